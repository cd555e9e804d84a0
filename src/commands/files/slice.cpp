/*
 * Describes the files commands as data and passes their registration on. Each row from
 * files_command_rows gives a command's name, its result and its parameters, but holds no handler;
 * the handlers come from register_files_commands, which register_files_slice calls with the
 * registry and the blocking pool.
 */
#include "velmora/commands/files/slice.hpp"

#include "velmora/bridge/command_rows.hpp"
#include "velmora/commands/files/files_commands.hpp"

namespace velmora::commands {

// Kept by hand: each row is its name line and its parameter line.
// clang-format off
std::vector<bridge::CommandSpec> files_command_rows() {
  using namespace bridge::rows;
  // The parameters show what each command reaches. Connecting and reconnecting take the app and
  // the secrets as well as the files state; the other remote and transfer commands take the files
  // state without the secrets. Local commands that change something take the app, while the two
  // that only look take no state. Direct parameters are spelt like sessionId, but the fields
  // inside an args record are spelt like session_id.
  return {
    {"files_connect", task, "FilesSessionInfo",
     {app(), state("secrets", "SecretsState"), state("files", "FilesState"), text("deviceId")}},
    {"files_reconnect", task, "{home: text}",
     {app(), state("secrets", "SecretsState"), state("files", "FilesState"), text("sessionId")}},
    {"files_disconnect", task, "null",
     {state("files", "FilesState"), text("sessionId")}},
    {"files_list_dir", task, "DirectoryListing",
     {state("files", "FilesState"), text("sessionId"), text("path")}},
    {"files_mkdir", task, "null",
     {state("files", "FilesState"), text("sessionId"), text("path")}},
    {"files_rename", task, "null",
     {state("files", "FilesState"), text("sessionId"), text("from"), text("to")}},
    {"files_delete", task, "null",
     {state("files", "FilesState"), text("sessionId"), text("path"), boolean("recursive")}},
    {"files_enqueue", task, "list of TransferTicket",
     {state("files", "FilesState"), record("args", "FilesEnqueueArgs")}},
    {"files_check_conflicts", task, "list of texts",
     {state("files", "FilesState"), record("args", "FilesConflictArgs")}},
    {"files_cancel", task, "null",
     {state("files", "FilesState"), text("transferId")}},
    {"list_open_workspace", task, "OpenWorkspace",
     {state("terminals", "TerminalsState"), state("files", "FilesState")}},
    {"files_retry", task, "TransferTicket",
     {state("files", "FilesState"), text("transferId")}},
    {"files_local_roots", task, "list of LocalRoot",
     {}},
    {"files_local_list_dir", task, "DirectoryListing",
     {optional_text("path")}},
    {"files_local_mkdir", task, "null",
     {app(), text("path")}},
    {"files_local_rename", task, "null",
     {app(), text("from"), text("to")}},
    {"files_local_delete", task, "null",
     {app(), text("path"), boolean("recursive")}},
  };
}
// clang-format on

void register_files_slice(bridge::CommandRegistry& registry, const SliceSetup& setup) {
  register_files_commands(registry, setup.pool);
}

}  // namespace velmora::commands
