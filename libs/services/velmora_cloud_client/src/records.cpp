/*
 * Turns reply bodies of the cloud service into typed records and writes the account record back as
 * JSON. Both readers go through read_reply, which parses the text and then maps it to a record,
 * handing on the first error. The refresh reply is read into a private wire record first, and its
 * secrets are then moved into the public type.
 */
#include "velmora/cloud_client/records.hpp"

#include "velmora/json/reader.hpp"
#include "velmora/json/record_reader.hpp"
#include "velmora/json/value_reader.hpp"
#include "velmora/json/writer.hpp"

namespace velmora::cloud_client {
namespace {

template <class T>
Result<T> read_reply(std::string_view body) {
  // A repeated key would leave it open which of its values the service means.
  auto value = json::parse_text(body, {.refuse_repeated_keys = true});
  if (!value) return std::unexpected(value.error());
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
  // A record that cannot be encoded becomes the JSON text null, so the caller gets no error to
  // handle.
  return text ? *text : std::string("null");
}

}  // namespace velmora::cloud_client
