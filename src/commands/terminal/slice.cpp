/*
 * Describes the terminal commands as data and registers their handlers. The table gives a
 * command's name, how it runs, its reply and its parameters, while the registration function
 * passes the shared registry to one function per group of commands. Nothing here derives one from
 * the other, so a renamed command or a changed parameter has to be edited both in its row and at
 * its handler.
 */
#include "velmora/commands/terminal/slice.hpp"

#include "velmora/bridge/command_rows.hpp"
#include "velmora/commands/terminal/capture_commands.hpp"
#include "velmora/commands/terminal/connect_device.hpp"
#include "velmora/commands/terminal/local_terminal_commands.hpp"
#include "velmora/commands/terminal/session_record_commands.hpp"
#include "velmora/commands/terminal/terminal_commands.hpp"

namespace velmora::commands {

// Kept by hand: each row is its name line and its parameter line.
// clang-format off
std::vector<bridge::CommandSpec> terminal_command_rows() {
  using namespace bridge::rows;
  // The app() and state() entries are handler arguments that the page does not send: a call to
  // send_input carries just sessionId and dataB64, though its row has three parameters. The others
  // are named as the page spells them, in the handler's order, and their widths follow the
  // handler: resize_pty takes cols and rows as 16-bit numbers, terminal_output_drawn takes end as
  // a 64-bit one. An empty list means that the call carries an empty object. Only
  // list_console_cables is marked main; the other rows are tasks.
  return {
    {"connect_device", task, "text (the new session id)",
     {app(), state("secrets", "SecretsState"), state("terminals", "TerminalsState"), text("deviceId")}},
    {"disconnect_session", task, "null",
     {state("terminals", "TerminalsState"), text("sessionId")}},
    {"list_open_sessions", task, "list of SshSessionInfo",
     {state("terminals", "TerminalsState")}},
    {"send_input", task, "null",
     {state("terminals", "TerminalsState"), text("sessionId"), text("dataB64")}},
    {"terminal_output_drawn", task, "null",
     {app(), state("terminals", "TerminalsState"), text("sessionId"), text("pageId"), u64("end")}},
    {"terminal_replay", task, "SessionData (the output kept, ending at `end`)",
     {state("terminals", "TerminalsState"), text("sessionId")}},
    {"resize_pty", task, "null",
     {state("terminals", "TerminalsState"), text("sessionId"), u16("cols"), u16("rows")}},
    {"clear_scrollback", task, "null",
     {state("terminals", "TerminalsState"), text("sessionId")}},
    {"start_session_log", task, "SessionLogInfo",
     {app(), state("terminals", "TerminalsState"), state("logState", "SessionLogState"), record("args", "StartLogArgs")}},
    {"stop_session_log", task, "null",
     {state("logState", "SessionLogState"), text("sessionId")}},
    {"list_session_logs", task, "list of SessionLogInfo",
     {state("logState", "SessionLogState")}},
    {"export_session", task, "SessionExportResult",
     {state("terminals", "TerminalsState"), record("args", "ExportSessionArgs")}},
    {"capture_command", task, "CaptureMeta",
     {state("terminals", "TerminalsState"), text("sessionId"), text("command")}},
    {"run_collection", task, "list of CaptureMeta",
     {state("terminals", "TerminalsState"), text("sessionId"), text_list("commands")}},
    {"list_captures", task, "list of CaptureMeta",
     {}},
    {"captures_dir_path", task, "text",
     {}},
    {"read_capture", task, "text",
     {text("id")}},
    {"delete_capture", task, "null",
     {text("id")}},
    {"diff_captures", task, "DiffResult",
     {text("a"), text("b")}},
    {"list_available_shells", task, "list of ShellInfo",
     {}},
    {"open_local_shell", task, "SessionLabel",
     {app(), state("terminals", "TerminalsState"), record("params", "OpenParams")}},
    {"restart_local_shell", task, "null",
     {app(), state("terminals", "TerminalsState"), text("sessionId")}},
    {"disconnect_local_session", task, "null",
     {state("terminals", "TerminalsState"), text("sessionId")}},
    {"list_console_cables", main, "list of SerialPortInfo",
     {state("state", "ConsoleState")}},
    {"list_console_driver_status", task, "ConsoleDriverStatus",
     {}},
    {"connect_console_cable", task, "SessionLabel",
     {app(), state("terminals", "TerminalsState"), state("consoleState", "ConsoleState"), record("args", "ConsoleConnectArgs")}},
    {"console_send_break", task, "null",
     {state("terminals", "TerminalsState"), text("sessionId")}},
    {"disconnect_console_session", task, "null",
     {state("terminals", "TerminalsState"), text("sessionId")}},
  };
}
// clang-format on

void register_terminal_slice(bridge::CommandRegistry& registry, const SliceSetup& setup) {
  // Needs nothing from the calls below: the capture tests register this group alone.
  register_capture_commands(registry);
  // send_input and terminal_output_drawn are registered with a second, immediate handler as well,
  // which the table does not show. When that one returns no value, for instance because the
  // session is not found at once, the task handler does the work and words the error.
  register_terminal_commands(registry);
  // The local terminal and session record groups also receive the pool from the setup; the other
  // three work with the registry alone.
  register_local_terminal_commands(registry, setup.pool);
  register_session_record_commands(registry, setup.pool);
  register_connect_commands(registry);
}

}  // namespace velmora::commands
