#pragma once

// SecretRef and AuthScheme in the inventory's TOML, through their declared
// alternatives (TomlCodec of a declared union, toml_read.hpp): read by the
// rules and texts of their JSON form from a table or an array, written as
// inline tables with the tag first, an absent fingerprint or passphrase and an
// empty `value_prefix` left out, `header` always written.

#include "velmora/inventory/secret_ref.hpp"
#include "velmora/inventory/toml_read.hpp"
#include "velmora/toml/document.hpp"

namespace velmora::inventory {

extern template TomlResult<SecretRef> read_toml_union<SecretRef>(const toml::Value&);
extern template TomlResult<AuthScheme> read_toml_union<AuthScheme>(const toml::Value&);

inline TomlResult<SecretRef> decode_secret_ref_toml(const toml::Value& v) { return TomlCodec<SecretRef>::read(v); }
inline TomlResult<AuthScheme> decode_auth_scheme_toml(const toml::Value& v) { return TomlCodec<AuthScheme>::read(v); }
inline toml::NewValue encode_secret_ref_toml(const SecretRef& ref) { return TomlCodec<SecretRef>::write(ref); }
inline toml::NewValue encode_auth_scheme_toml(const AuthScheme& scheme) { return TomlCodec<AuthScheme>::write(scheme); }

}  // namespace velmora::inventory
