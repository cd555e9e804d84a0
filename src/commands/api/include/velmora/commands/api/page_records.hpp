#pragma once

// The records the api slice's rows and events name, in the page's types
// (ui/src/api/generated/records.ts, written by records_ts): a record the
// slice adds to its commands or events is listed here.

#include <tuple>

#include "velmora/commands/api/api_records.hpp"
#include "velmora/json/typescript.hpp"

namespace velmora::commands {

using api_page_records =
    std::tuple<json::ReplyRecord<commands::ApiSessionView>, json::InputRecord<commands::ApiSessionInput>>;

}  // namespace velmora::commands
