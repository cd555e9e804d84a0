/*
 * Reads, checks and rewrites the endpoint list stored as an array at `local_models.endpoints`.
 * Each stored item passes through the record codec and then the validator, and an item that fails
 * either is skipped, so one bad entry does not hide the others. An edit reads the list from the
 * table that `update_config` hands it, changes it, and writes the whole array back into that same
 * table. What is written back is therefore the filtered list, not the raw items.
 */
#include "velmora/config/local_endpoints.hpp"

#include <algorithm>

#include "velmora/config/config_file.hpp"
#include "velmora/config/config_record.hpp"
#include "velmora/config/model_urls.hpp"
#include "velmora/core/white_space.hpp"
#include "velmora/json/messages.hpp"
#include "velmora/json/writer.hpp"

namespace velmora::config {
namespace {

// The position of the text in the table becomes the enum value, so the texts must stay in the
// order of the `LocalEndpointKind` enumerators.
Result<LocalEndpointKind> read_kind_name(std::string_view name) {
  const auto& texts = llm::k_endpoint_kind_texts;
  if (const auto* at = std::find(texts.begin(), texts.end(), name); at != texts.end()) {
    return static_cast<LocalEndpointKind>(at - texts.begin());
  }
  return fail(json::unknown_variant(std::span<const std::string_view>(texts)));
}

// Lengths are 1 to 32 bytes. For example, "gpu-1" and "a-" pass, while "-gpu" and "GPU" do not.
bool valid_id(std::string_view id) {
  if (id.empty() || id.size() > 32) return false;
  const auto alnum = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  if (!alnum(id.front())) return false;
  return std::all_of(id.begin(), id.end(), [&](char c) { return alnum(c) || c == '-'; });
}

}  // namespace

// The text of a variant, or a table whose only key names it with an empty
// table or array.
template <>
struct ConfigCodec<LocalEndpointKind> {
  static ConfigRead<LocalEndpointKind> read(const ConfigValue& value) {
    const auto named = [](std::string_view name) -> ConfigRead<LocalEndpointKind> {
      auto kind = read_kind_name(name);
      if (!kind) return ConfigFault::message(kind.error().message);
      return *kind;
    };
    if (const std::string* text = value_as<std::string>(value)) return named(*text);
    const ConfigTable* table = value_as<ConfigTable>(value);
    if (table == nullptr) return ConfigFault::wrong_type(json::expect::string_or_map);
    // Exactly one key is required before the first entry is taken below; an empty table has no
    // entry to take.
    if (table->size() != 1) {
      return ConfigFault::message(json::invalid_value(json::found_map(), json::expect::single_key_map));
    }
    const auto& [name, unit] = *table->begin();
    const auto* unit_table = value_as<ConfigTable>(unit);
    const auto* unit_array = value_as<ConfigArray>(unit);
    // A scalar leaves both pointers null, so it is refused as well as a table or array that has
    // content.
    const bool empty_unit = (unit_table != nullptr && unit_table->empty()) ||
                            (unit_array != nullptr && unit_array->empty());
    if (!empty_unit) return ConfigFault::wrong_type(json::expect::unit);
    return named(name);
  }
  static ConfigValue write(LocalEndpointKind kind) { return ConfigValue{std::string(to_text(kind))}; }
};

// The checks run in order and the first failure is the one reported.
Result<void> validate_local_endpoint(const LocalEndpoint& endpoint) {
  if (!valid_id(endpoint.id)) {
    return fail("endpoint id must be 1\u201332 chars of a-z, 0-9, or '-' (starting alphanumeric)");
  }
  // Trimming serves the check only: a name of nothing but white space counts as 0 and is refused,
  // and an accepted name keeps its outer white space.
  const std::size_t name_bytes = core::trim_white_space(endpoint.name).size();
  if (name_bytes < 1 || name_bytes > 64) return fail("endpoint name must be 1\u201364 characters");
  if (auto url = validate_endpoint_url(endpoint.base_url); !url) return url;
  if (endpoint.context_length < 1024 || endpoint.context_length > 2097152) {
    return fail("context_length must be between 1024 and 2097152");
  }
  return {};
}

Result<LocalEndpoint> decode_local_endpoint_toml(const ConfigValue& value) {
  return read_config_record<LocalEndpoint>(value);
}

ConfigValue encode_local_endpoint_toml(const LocalEndpoint& endpoint) {
  ConfigTable table;
  write_config_record(endpoint, table);
  return ConfigValue{std::move(table)};
}

namespace {

// A missing key or a value that is not an array gives an empty list, not an error.
std::vector<LocalEndpoint> endpoints_of(const ConfigTable& root) {
  std::vector<LocalEndpoint> list;
  const ConfigValue* stored = config_value(root, "local_models", "endpoints");
  const ConfigArray* items = stored != nullptr ? value_as<ConfigArray>(*stored) : nullptr;
  if (items == nullptr) return list;
  for (const auto& item : *items) {
    auto endpoint = decode_local_endpoint_toml(item);
    if (!endpoint || !validate_local_endpoint(*endpoint)) continue;
    // The first entry with an id wins; later ones with the same id are left out.
    const bool taken = std::any_of(list.begin(), list.end(),
                                   [&](const LocalEndpoint& e) { return e.id == endpoint->id; });
    if (taken) continue;
    list.push_back(std::move(*endpoint));
    // Only accepted entries count towards the limit, so skipped ones do not use up places.
    if (list.size() == k_max_local_endpoints) break;
  }
  return list;
}

void put_endpoints(ConfigTable& root, const std::vector<LocalEndpoint>& endpoints) {
  ConfigTable* section = section_for_update(root, "local_models");
  if (section == nullptr) return;
  // An empty list removes the key instead of storing an empty array; both read back as no
  // endpoints.
  if (endpoints.empty()) {
    section->erase("endpoints");
    return;
  }
  ConfigArray encoded;
  encoded.reserve(endpoints.size());
  for (const auto& endpoint : endpoints) encoded.push_back(encode_local_endpoint_toml(endpoint));
  (*section)["endpoints"] = ConfigValue{std::move(encoded)};
}

}  // namespace

std::vector<LocalEndpoint> list_local_endpoints() { return endpoints_of(load_config()); }

Result<void> edit_local_endpoints(const std::function<Result<void>(std::vector<LocalEndpoint>&)>& edit) {
  return update_config(config_file_path(), [&](ConfigTable& root) -> Result<void> {
    // The list must come from `root`, not from an earlier `list_local_endpoints` call, so that the
    // edit applies to the table being updated.
    auto list = endpoints_of(root);
    // A failed edit returns before `put_endpoints`, leaving `root` as it was.
    if (auto edited = edit(list); !edited) return edited;
    put_endpoints(root, list);
    return {};
  });
}

// Replaces the stored list without reading it. Entries are written as given, so one that fails
// validation or repeats an id is left out by the next read.
Result<void> save_local_endpoints(const std::vector<LocalEndpoint>& endpoints) {
  return update_config(config_file_path(), [&](ConfigTable& root) -> Result<void> {
    put_endpoints(root, endpoints);
    return {};
  });
}

}  // namespace velmora::config
