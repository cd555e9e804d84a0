#pragma once

// The records the terminal slice's rows and events name, in the page's types
// (ui/src/api/generated/records.ts, written by records_ts): a record the
// slice adds to its commands or events is listed here.

#include <tuple>

#include "velmora/commands/terminal/capture_commands.hpp"
#include "velmora/commands/terminal/session_record_args.hpp"
#include "velmora/console/records.hpp"
#include "velmora/json/typescript.hpp"
#include "velmora/localpty/discovery.hpp"
#include "velmora/localpty/session.hpp"
#include "velmora/records/capture_store.hpp"
#include "velmora/records/session_export.hpp"
#include "velmora/session/records.hpp"

namespace velmora::commands {

using terminal_page_records =
    std::tuple<json::ReplyRecord<records::CaptureRecord>, json::ReplyRecord<records::CaptureMeta>,
               json::ReplyRecord<commands::DiffLineRow>, json::ReplyRecord<commands::DiffResult>,
               json::ReplyRecord<records::SessionExportResult>, json::ReplyRecord<session::SshSessionInfo>,
               json::ReplyRecord<session::SessionData>, json::ReplyRecord<session::SessionClosed>,
               json::ReplyRecord<session::SessionLabel>, json::ReplyRecord<session::SessionLogInfo>,
               json::InputRecord<commands::StartLogArgs>, json::InputRecord<commands::ExportEncryption>,
               json::InputRecord<commands::ExportSessionArgs>, json::ReplyRecord<localpty::ShellInfo>,
               json::InputRecord<localpty::OpenParams>, json::ReplyRecord<console::UsbInfo>,
               json::ReplyRecord<console::SerialPortInfo>, json::ReplyRecord<console::HotplugEvent>,
               json::ReplyRecord<console::DriverHint>, json::ReplyRecord<console::ConsoleDriverStatus>,
               json::InputRecord<console::ConnectParams>>;

}  // namespace velmora::commands
