#pragma once

// The inventory's tagged records and endpoint kind in JSON command arguments,
// and the JSON form of an AuthScheme in results. Errors are bare texts (the
// command layer frames them).
//
//   null                              "invalid type: null, expected internally tagged enum SecretRef"
//   {"key":"k"}                       "missing field `backend`"
//   {"backend":"Keyring"}             "unknown variant `Keyring`, expected one of `keyring`, ..."
//   ["keyring"]                       "invalid length 0, expected struct variant SecretRef::Keyring with 1 element"
//   {"backend":"ssh_agent","public_key_fingerprint":null}   an agent reference without pin
//
// ValueReader specialisations let record readers take these types as fields.

#include <nlohmann/json.hpp>

#include "velmora/core/error.hpp"
#include "velmora/inventory/api_session.hpp"
#include "velmora/inventory/secret_ref.hpp"
#include "velmora/json/value_reader.hpp"
#include "velmora/json/writer.hpp"

namespace velmora::inventory {

Result<SecretRef> decode_secret_ref_json(const nlohmann::json& v);
Result<AuthScheme> decode_auth_scheme_json(const nlohmann::json& v);
// A text, or an object whose one key is the text holding null.
Result<ApiEndpointKind> decode_api_endpoint_kind_json(const nlohmann::json& v);

// One JSON object: `scheme` first, then `header` and (when not empty)
// `value_prefix` for api_key, `username` for basic and login_credentials.
void encode_auth_scheme_json(json::Writer& w, const AuthScheme& scheme);
inline void write_json(json::Writer& w, const AuthScheme& scheme) { encode_auth_scheme_json(w, scheme); }

}  // namespace velmora::inventory

namespace velmora::json {

template <>
struct ValueReader<inventory::SecretRef> {
  static constexpr std::string_view name = "SecretRef";
  static Result<inventory::SecretRef> read(const nlohmann::json& v) { return inventory::decode_secret_ref_json(v); }
};

template <>
struct ValueReader<inventory::AuthScheme> {
  static constexpr std::string_view name = "AuthScheme";
  static Result<inventory::AuthScheme> read(const nlohmann::json& v) { return inventory::decode_auth_scheme_json(v); }
};

template <>
struct ValueReader<inventory::ApiEndpointKind> {
  static constexpr std::string_view name = "ApiEndpointKind";
  static Result<inventory::ApiEndpointKind> read(const nlohmann::json& v) {
    return inventory::decode_api_endpoint_kind_json(v);
  }
};

}  // namespace velmora::json
