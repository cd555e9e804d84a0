/*
 * Decodes JSON replies into records and encodes the account view. A reply is parsed first, then
 * walked a second time for repeated keys, and only then read into its record, so a syntax error is
 * reported before a repeated key, and a repeated key before a wrong field. The refresh tokens pass
 * through a private record and are moved into the public one.
 */
#include "velmora/cloud_client/records.hpp"

#include <set>

#include <nlohmann/json.hpp>

#include "velmora/json/messages.hpp"
#include "velmora/json/reader.hpp"
#include "velmora/json/record_reader.hpp"
#include "velmora/json/value_reader.hpp"
#include "velmora/json/writer.hpp"

namespace velmora::cloud_client {
namespace {

// The strict reader keeps the last of repeated keys; these replies refuse them.
Result<void> refuse_repeated_keys(std::string_view text) {
  // One set of seen keys for each object still open, innermost last. The same key at another depth
  // is no repeat: {"a":{"a":1}} passes, {"a":1,"a":2} does not.
  std::vector<std::set<std::string>> open;
  std::optional<std::string> repeated;
  auto watch = [&](int, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
    switch (event) {
      case nlohmann::json::parse_event_t::object_start: open.emplace_back(); break;
      case nlohmann::json::parse_event_t::object_end:
        if (!open.empty()) open.pop_back();
        break;
      case nlohmann::json::parse_event_t::key:
        // insert() reports false for a key this object already has; the first such key is kept for
        // the error text.
        if (!open.empty() && !open.back().insert(parsed.get<std::string>()).second && !repeated) {
          repeated = parsed.get<std::string>();
        }
        break;
      default: break;
    }
    return true;
  };
  // read_reply calls this only after parse_text has accepted the text, so the result is dropped
  // and just the recorded key matters.
  const auto walked = nlohmann::json::parse(text, watch, false);
  (void)walked;
  if (repeated) return fail(json::duplicate_field(*repeated));
  return {};
}

template <class T>
Result<T> read_reply(std::string_view body) {
  auto value = json::parse_text(body);
  if (!value) return std::unexpected(value.error());
  if (auto unique = refuse_repeated_keys(body); !unique) return std::unexpected(unique.error());
  return json::read_value<T>(*value);
}

// The refresh reply's two tokens, as secrets.
struct RefreshWire {
  core::SecretString access_token;
  core::SecretString refresh_token;

  static constexpr json::RecordInfo record{.name = "RefreshResponse"};
  static constexpr auto fields() {
    return std::tuple{json::required("access_token", &RefreshWire::access_token).secret_value(),
                      json::required("refresh_token", &RefreshWire::refresh_token).secret_value()};
  }
};

}  // namespace

Result<MeResponse> read_me_response(std::string_view body) { return read_reply<MeResponse>(body); }

Result<RefreshResponse> read_refresh_response(std::string_view body) {
  auto wire = read_reply<RefreshWire>(body);
  if (!wire) return std::unexpected(wire.error());
  return RefreshResponse{std::move(wire->access_token), std::move(wire->refresh_token)};
}

std::string write_account_view(const MeResponse& me) {
  auto text = json::encode_compact(me);
  // The return type has no room for an error, so a failed encoding yields the JSON text null.
  return text ? *text : std::string("null");
}

}  // namespace velmora::cloud_client
