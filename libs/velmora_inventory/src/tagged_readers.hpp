#pragma once

// The readers of the two tagged unions, shared by their JSON and TOML forms:
// the TOML readers gather a union's content into a JSON value and hand it to
// the same reader, so both forms follow one set of rules and texts.

#include "velmora/inventory/secret_ref.hpp"
#include "velmora/json/tagged.hpp"

namespace velmora::inventory::detail {

const json::TaggedReader<SecretRef>& secret_ref_reader();
const json::TaggedReader<AuthScheme>& auth_scheme_reader();

}  // namespace velmora::inventory::detail
