#pragma once

// The records the frame slice's rows and events name, in the page's types
// (ui/src/api/generated/records.ts, written by records_ts): a record the
// slice adds to its commands or events is listed here.

#include <tuple>

#include "velmora/cloud_client/records.hpp"
#include "velmora/commands/frame/framework.hpp"
#include "velmora/commands/frame/network.hpp"
#include "velmora/commands/frame/settings_commands.hpp"
#include "velmora/config/settings_views.hpp"
#include "velmora/json/typescript.hpp"

namespace velmora::commands {

using frame_page_records =
    std::tuple<json::ReplyRecord<commands::NetworkStateChanged>, json::ReplyRecord<config::StrictTlsSettings>,
               json::ReplyRecord<config::DeveloperSettings>, json::ReplyRecord<config::AgentChatSettings>,
               json::InputRecord<commands::AgentChatSettingsInput>, json::ReplyRecord<config::PolicySettings>,
               json::ReplyRecord<commands::FileDialogPlaces>, json::ReplyRecord<cloud_client::Usage>,
               json::ReplyRecord<cloud_client::Notice>, json::ReplyRecord<cloud_client::OrgInfo>,
               json::ReplyRecord<cloud_client::MeResponse>>;

}  // namespace velmora::commands
