#pragma once

// The identity rows of an import preview: one `KeyProbe` per identity an import
// found, telling how it authenticates and which credential backend to suggest.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "velmora/importers/import.hpp"
#include "velmora/json/fields.hpp"
#include "velmora/json/writer.hpp"

namespace velmora::commands {

using SshAuthMethod = importers::ImportAuthKind;
using importers::ImportIdentity;
using importers::SuggestedBackend;

struct KeyProbe {
  std::string key;
  std::string login;
  std::uint64_t count = 0;
  std::string auth_kind;
  std::string suggested_backend;
  std::optional<std::string> key_path;

  static constexpr json::RecordInfo record{.name = "KeyProbe"};
  static constexpr auto fields() {
    return std::tuple{json::required("key", &KeyProbe::key),
                      json::required("login", &KeyProbe::login),
                      json::required("count", &KeyProbe::count),
                      json::required("auth_kind", &KeyProbe::auth_kind),
                      json::required("suggested_backend", &KeyProbe::suggested_backend),
                      json::optional("key_path", &KeyProbe::key_path)};
  }
  friend bool operator==(const KeyProbe&, const KeyProbe&) = default;
};

std::vector<KeyProbe> encode_import_identities(std::vector<ImportIdentity> identities);

}  // namespace velmora::commands
