/*
 * Turns settings structs and the export result into JSON objects, sent straight to a json::Writer.
 * Each write_json overload opens an object, hands its fields one by one to the member template,
 * and closes the object, so the keys come out in the order of the calls. The key strings are
 * spelled out here: renaming a struct field leaves the JSON as it was, and a new field stays out
 * of it until it gets a line of its own.
 */
#include "velmora/config/settings_views.hpp"

#include <string_view>

namespace velmora::config {
namespace {

// The unqualified call depends on T, so the overload is chosen per value type, and
// argument-dependent lookup also finds overloads in the writer's own namespace.
template <class T>
void member(json::Writer& w, std::string_view key, const T& value) {
  w.key(key);
  write_json(w, value);
}

}  // namespace

void write_json(json::Writer& w, const StrictTlsSettings& v) {
  w.begin_object();
  member(w, "strict_tls", v.strict_tls);
  member(w, "env_override", v.env_override);
  w.end_object();
}

void write_json(json::Writer& w, const DeveloperSettings& v) {
  w.begin_object();
  member(w, "log_to_file", v.log_to_file);
  member(w, "log_dir", v.log_dir);
  member(w, "log_level", v.log_level);
  member(w, "max_level", v.max_level);
  member(w, "verbose_available", v.verbose_available);
  w.end_object();
}

void write_json(json::Writer& w, const AgentChatSettings& v) {
  w.begin_object();
  member(w, "persist_history", v.persist_history);
  member(w, "history_dir", v.history_dir);
  member(w, "history_dir_configured", v.history_dir_configured);
  member(w, "history_dir_error", v.history_dir_error);
  member(w, "persist_history_env_override", v.persist_history_env_override);
  member(w, "history_dir_env_override", v.history_dir_env_override);
  member(w, "save_to_file", v.save_to_file);
  member(w, "save_dir", v.save_dir);
  member(w, "save_dir_configured", v.save_dir_configured);
  member(w, "save_dir_error", v.save_dir_error);
  member(w, "save_to_file_env_override", v.save_to_file_env_override);
  member(w, "save_dir_env_override", v.save_dir_env_override);
  w.end_object();
}

void write_json(json::Writer& w, const LocalModelsSettings& v) {
  w.begin_object();
  member(w, "enabled", v.enabled);
  member(w, "base_url", v.base_url);
  // The cast settles which write_json overload is taken; the number itself is unchanged, so 16384
  // is written as 16384.
  member(w, "num_ctx", static_cast<std::uint64_t>(v.num_ctx));
  member(w, "keep_alive", v.keep_alive);
  member(w, "env_override", v.env_override);
  member(w, "warning", v.warning);
  w.end_object();
}

void write_json(json::Writer& w, const PolicySettings& v) {
  w.begin_object();
  member(w, "user_dir", v.user_dir);
  member(w, "env_override", v.env_override);
  member(w, "vendors", v.vendors);
  member(w, "warnings", v.warnings);
  w.end_object();
}

void write_json(json::Writer& w, const ExportResult& v) {
  w.begin_object();
  member(w, "bytes_written", v.bytes_written);
  member(w, "path", v.path);
  member(w, "count", v.count);
  w.end_object();
}

}  // namespace velmora::config
