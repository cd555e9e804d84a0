#pragma once

// Secrets read through 1Password's command-line tool: `op read -- <ref>`,
// started directly (no shell), with a time limit, and killed when the limit
// passes or its caller stops waiting.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "velmora/auth/registry.hpp"
#include "velmora/auth/secret_backend.hpp"

namespace velmora::auth {

// Looks for an executable regular file "op" in the absolute folders of
// `path_var` (a PATH value; relative entries are skipped), in order. When it
// is missing the hint depends on whether one of `markers` (signs of a
// 1Password install) exists.
OpProbe find_op_cli(std::optional<std::string_view> path_var, const std::vector<std::filesystem::path>& markers);

class OpBackend final : public SecretBackend {
 public:
  OpBackend(OpProbe probe, std::chrono::milliseconds time_limit);

  std::string_view name() const noexcept override { return "op"; }
  boost::asio::awaitable<SecretResult<core::SecretString>> resolve_value(inventory::SecretRef ref) override;
  boost::asio::awaitable<SecretResult<void>> enroll(inventory::SecretRef ref, core::SecretString value) override;

  const std::optional<std::filesystem::path>& op_path() const noexcept { return probe_.op_path; }
  const BackendAvailability& availability() const noexcept { return probe_.availability; }

 private:
  OpProbe probe_;
  std::chrono::milliseconds time_limit_;
};

}  // namespace velmora::auth
