#pragma once

// The records the files slice's rows and events name, in the page's types
// (ui/src/api/generated/records.ts, written by records_ts): a record the
// slice adds to its commands or events is listed here.

#include <tuple>

#include "velmora/commands/files/files_commands.hpp"
#include "velmora/files/records.hpp"
#include "velmora/json/typescript.hpp"

namespace velmora::commands {

using files_page_records =
    std::tuple<json::ReplyRecord<files::FileEntry>, json::ReplyRecord<files::DirectoryListing>,
               json::ReplyRecord<files::FilesSessionInfo>, json::ReplyRecord<files::LocalRoot>,
               json::InputRecord<files::TransferItem>, json::InputRecord<files::FilesConflictArgs>,
               json::InputRecord<files::FilesEnqueueArgs>, json::ReplyRecord<files::TransferTicket>,
               json::ReplyRecord<files::TransferUpdate>, json::ReplyRecord<commands::OpenTerminalTab>,
               json::ReplyRecord<commands::OpenFilesTab>, json::ReplyRecord<commands::OpenWorkspace>>;

}  // namespace velmora::commands
