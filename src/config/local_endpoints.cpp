#include "velmora/config/local_endpoints.hpp"

#include <algorithm>
#include <array>

#include "velmora/config/config_file.hpp"
#include "velmora/config/model_urls.hpp"
#include "velmora/core/white_space.hpp"
#include "velmora/json/messages.hpp"
#include "velmora/json/writer.hpp"

namespace velmora::config {
namespace {

constexpr std::array<std::string_view, 5> k_fields = {"id", "name", "kind", "base_url", "context_length"};

Result<std::string> read_text_field(const ConfigValue& value, std::string_view field) {
  const std::string* text = value_as<std::string>(value);
  if (text == nullptr) return fail("invalid type for `" + std::string(field) + "`, expected " + std::string(json::expect::string));
  return *text;
}

Result<LocalEndpointKind> read_kind_name(std::string_view name) {
  if (name == "ollama") return LocalEndpointKind::ollama;
  if (name == "openai_compat") return LocalEndpointKind::openai_compat;
  return fail(json::unknown_variant(name, {"ollama", "openai_compat"}));
}

Result<LocalEndpointKind> read_kind(const ConfigValue& value) {
  if (const std::string* text = value_as<std::string>(value)) return read_kind_name(*text);
  const ConfigTable* table = value_as<ConfigTable>(value);
  if (table == nullptr) return fail("invalid type for `kind`, expected " + std::string(json::expect::string_or_map));
  if (table->size() != 1) return fail(json::invalid_value(json::found_map(), json::expect::single_key_map));
  const auto& [name, unit] = *table->begin();
  const auto* unit_table = value_as<ConfigTable>(unit);
  const auto* unit_array = value_as<ConfigArray>(unit);
  const bool empty_unit = (unit_table != nullptr && unit_table->empty()) || (unit_array != nullptr && unit_array->empty());
  if (!empty_unit) return fail("invalid type for `kind`, expected " + std::string(json::expect::unit));
  return read_kind_name(name);
}

Result<std::uint32_t> read_context_length(const ConfigValue& value) {
  const std::int64_t* number = value_as<std::int64_t>(value);
  if (number == nullptr) return fail("invalid type for `context_length`, expected " + std::string(json::expect::u32));
  if (*number < 0 || *number > 0xFFFFFFFFll) {
    return fail("invalid value for `context_length`, expected " + std::string(json::expect::u32));
  }
  return static_cast<std::uint32_t>(*number);
}

template <class T>
Result<void> store(Result<T> read, T& field) {
  if (!read) return std::unexpected(read.error());
  field = std::move(*read);
  return {};
}

// Reads the field at position `index` of k_fields into `out`.
Result<void> read_field(std::size_t index, const ConfigValue& value, LocalEndpoint& out) {
  switch (index) {
    case 0:
      return store(read_text_field(value, "id"), out.id);
    case 1:
      return store(read_text_field(value, "name"), out.name);
    case 2:
      return store(read_kind(value), out.kind);
    case 3:
      return store(read_text_field(value, "base_url"), out.base_url);
    default:
      return store(read_context_length(value), out.context_length);
  }
}

bool valid_id(std::string_view id) {
  if (id.empty() || id.size() > 32) return false;
  const auto alnum = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  if (!alnum(id.front())) return false;
  return std::all_of(id.begin(), id.end(), [&](char c) { return alnum(c) || c == '-'; });
}

}  // namespace

std::string_view to_text(LocalEndpointKind kind) {
  return kind == LocalEndpointKind::ollama ? "ollama" : "openai_compat";
}

void write_json(json::Writer& w, LocalEndpointKind kind) { w.value(to_text(kind)); }

Result<void> validate_local_endpoint(const LocalEndpoint& endpoint) {
  if (!valid_id(endpoint.id)) {
    return fail("endpoint id must be 1\u201332 chars of a-z, 0-9, or '-' (starting alphanumeric)");
  }
  const std::size_t name_bytes = core::trim_white_space(endpoint.name).size();
  if (name_bytes < 1 || name_bytes > 64) return fail("endpoint name must be 1\u201364 characters");
  if (auto url = validate_endpoint_url(endpoint.base_url); !url) return url;
  if (endpoint.context_length < 1024 || endpoint.context_length > 2097152) {
    return fail("context_length must be between 1024 and 2097152");
  }
  return {};
}

Result<LocalEndpoint> decode_local_endpoint_toml(const ConfigValue& value) {
  LocalEndpoint endpoint;
  if (const ConfigTable* table = value_as<ConfigTable>(value)) {
    std::array<bool, k_fields.size()> seen{};
    for (const auto& [key, item] : *table) {
      const auto it = std::find(k_fields.begin(), k_fields.end(), key);
      if (it == k_fields.end()) continue;
      const auto index = static_cast<std::size_t>(it - k_fields.begin());
      if (auto read = read_field(index, item, endpoint); !read) return std::unexpected(read.error());
      seen[index] = true;
    }
    for (std::size_t i = 0; i < k_fields.size(); ++i) {
      if (!seen[i]) return fail(json::missing_field(k_fields[i]));
    }
    return endpoint;
  }
  if (const ConfigArray* items = value_as<ConfigArray>(value)) {
    if (items->size() != k_fields.size()) {
      return fail(json::invalid_length(items->size(), "struct LocalEndpoint with 5 elements"));
    }
    for (std::size_t i = 0; i < k_fields.size(); ++i) {
      if (auto read = read_field(i, (*items)[i], endpoint); !read) return std::unexpected(read.error());
    }
    return endpoint;
  }
  return fail("invalid type: expected struct LocalEndpoint");
}

ConfigValue encode_local_endpoint_toml(const LocalEndpoint& endpoint) {
  ConfigTable table;
  table.emplace("id", ConfigValue{endpoint.id});
  table.emplace("name", ConfigValue{endpoint.name});
  table.emplace("kind", ConfigValue{std::string(to_text(endpoint.kind))});
  table.emplace("base_url", ConfigValue{endpoint.base_url});
  table.emplace("context_length", ConfigValue{std::int64_t{endpoint.context_length}});
  return ConfigValue{std::move(table)};
}

std::vector<LocalEndpoint> list_local_endpoints() {
  std::vector<LocalEndpoint> list;
  const ConfigTable root = load_config();
  const ConfigValue* stored = config_value(root, "local_models", "endpoints");
  const ConfigArray* items = stored != nullptr ? value_as<ConfigArray>(*stored) : nullptr;
  if (items == nullptr) return list;
  for (const auto& item : *items) {
    auto endpoint = decode_local_endpoint_toml(item);
    if (!endpoint || !validate_local_endpoint(*endpoint)) continue;
    const bool taken =
        std::any_of(list.begin(), list.end(), [&](const LocalEndpoint& e) { return e.id == endpoint->id; });
    if (taken) continue;
    list.push_back(std::move(*endpoint));
    if (list.size() == k_max_local_endpoints) break;
  }
  return list;
}

Result<void> save_local_endpoints(const std::vector<LocalEndpoint>& endpoints) {
  ConfigArray encoded;
  encoded.reserve(endpoints.size());
  for (const auto& endpoint : endpoints) encoded.push_back(encode_local_endpoint_toml(endpoint));
  return update_config(config_file_path(), [&](ConfigTable& root) {
    ConfigTable* section = section_for_update(root, "local_models");
    if (section == nullptr) return;
    if (encoded.empty()) {
      section->erase("endpoints");
    } else {
      (*section)["endpoints"] = ConfigValue{std::move(encoded)};
    }
  });
}

}  // namespace velmora::config
