/*
 * Instantiates the TOML union reader for SecretRef and AuthScheme, so other sources can link to
 * it.
 */
#include "velmora/inventory/secret_ref_toml.hpp"

#include "toml_union.hpp"

namespace velmora::inventory {

template TomlResult<SecretRef> read_toml_union<SecretRef>(const toml::Value&);
template TomlResult<AuthScheme> read_toml_union<AuthScheme>(const toml::Value&);

}  // namespace velmora::inventory
