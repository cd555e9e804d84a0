#pragma once

// SecretRef and AuthScheme in the inventory's TOML: read from a table (the tag
// key anywhere among the keys, other keys the variant's or ignored), from an
// array (the tag first, then the variant's values in declaration order), and
// written as inline tables.
//
// Both read by the same rules and texts as their JSON form (json_codec.hpp):
// the union's content is gathered first, so an error of a variant's key is
// positioned at the whole union value, while an error of the tag itself is
// positioned at the tag's value. A datetime reads as a table without the tag
// ("missing field `backend`").

#include "velmora/inventory/secret_ref.hpp"
#include "velmora/inventory/toml_read.hpp"
#include "velmora/toml/document.hpp"

namespace velmora::inventory {

TomlResult<SecretRef> decode_secret_ref_toml(const toml::Value& v);
TomlResult<AuthScheme> decode_auth_scheme_toml(const toml::Value& v);

// { backend = "...", <keys in declaration order> }; an absent fingerprint or
// passphrase is left out, a passphrase is a nested inline table.
toml::NewValue encode_secret_ref_toml(const SecretRef& ref);
// { scheme = "...", ... }: `header` always and `value_prefix` only when not
// empty for api_key, `username` for basic and login_credentials.
toml::NewValue encode_auth_scheme_toml(const AuthScheme& scheme);

template <>
struct TomlCodec<SecretRef> {
  static TomlResult<SecretRef> read(const toml::Value& v) { return decode_secret_ref_toml(v); }
  static toml::NewValue write(const SecretRef& ref) { return encode_secret_ref_toml(ref); }
};
template <>
struct TomlCodec<AuthScheme> {
  static TomlResult<AuthScheme> read(const toml::Value& v) { return decode_auth_scheme_toml(v); }
  static toml::NewValue write(const AuthScheme& scheme) { return encode_auth_scheme_toml(scheme); }
};

}  // namespace velmora::inventory
