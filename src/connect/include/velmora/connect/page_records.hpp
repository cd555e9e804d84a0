#pragma once

// The records the connect road's rows and events name, in the page's types
// (ui/src/api/generated/records.ts, written by records_ts): a record the
// road adds to its commands or events is listed here.

#include <tuple>

#include "velmora/connect/ssh_prompt_args.hpp"
#include "velmora/json/typescript.hpp"
#include "velmora/session/records.hpp"

namespace velmora::connect {

using connect_page_records =
    std::tuple<json::ReplyRecord<session::HostKeyPrompt>, json::ReplyRecord<session::KbiPrompt>,
               json::ReplyRecord<session::KbiRequest>, json::ReplyRecord<session::WeakCryptoPrompt>,
               json::InputRecord<VerifyHostKeyArgs>, json::InputRecord<SubmitKbiAnswersArgs>,
               json::InputRecord<CancelKbiArgs>, json::InputRecord<WeakCryptoDecisionArgs>>;

}  // namespace velmora::connect
