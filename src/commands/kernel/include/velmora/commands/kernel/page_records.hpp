#pragma once

// The records the kernel slice's rows and events name, in the page's types
// (ui/src/api/generated/records.ts, written by records_ts): a record the
// slice adds to its commands or events is listed here.

#include <tuple>

#include "velmora/commands/kernel/ssh_prompt_args.hpp"
#include "velmora/json/typescript.hpp"
#include "velmora/session/records.hpp"

namespace velmora::commands {

using kernel_page_records =
    std::tuple<json::ReplyRecord<session::HostKeyPrompt>, json::ReplyRecord<session::KbiPrompt>,
               json::ReplyRecord<session::KbiRequest>, json::ReplyRecord<session::WeakCryptoPrompt>,
               json::InputRecord<commands::VerifyHostKeyArgs>, json::InputRecord<commands::SubmitKbiAnswersArgs>,
               json::InputRecord<commands::CancelKbiArgs>, json::InputRecord<commands::WeakCryptoDecisionArgs>>;

}  // namespace velmora::commands
