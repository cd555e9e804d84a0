#pragma once

// The inventory's tagged unions and endpoint kind in JSON command arguments;
// the unions read and write through their declared alternatives (an
// AuthScheme's empty `value_prefix` is left out). Errors are bare texts (the
// command layer frames them).
//
//   null                              "invalid type: null, expected internally tagged enum SecretRef"
//   {"key":"k"}                       "missing field `backend`"
//   {"backend":"Keyring"}             "unknown variant, expected one of `keyring`, ..."
//   ["keyring"]                       "invalid length 0, expected struct variant SecretRef::Keyring with 1 element"
//   {"backend":"ssh_agent","public_key_fingerprint":null}   an agent reference without pin
//
// A ValueReader specialisation lets record readers take the endpoint kind as a field.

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

}  // namespace velmora::inventory

namespace velmora::json {

template <>
struct ValueReader<inventory::ApiEndpointKind> {
  static constexpr std::string_view name = "ApiEndpointKind";
  static Result<inventory::ApiEndpointKind> read(const nlohmann::json& v) {
    return inventory::decode_api_endpoint_kind_json(v);
  }
};

}  // namespace velmora::json
