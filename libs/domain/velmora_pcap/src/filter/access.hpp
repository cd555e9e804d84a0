#pragma once

// How display filters read the registry's fields: the accessors that the
// rows of fields.def name.

#include "velmora/pcap/filter/eval.hpp"

namespace velmora::pcap::filter::access {

#define VELMORA_FIELD(group, handle, name, label, type)
#define VELMORA_FILTER_FIELD(group, handle, name, label, type, accessor, description) extern const FieldAccess accessor;
#include "velmora/pcap/fields.def"

}  // namespace velmora::pcap::filter::access
