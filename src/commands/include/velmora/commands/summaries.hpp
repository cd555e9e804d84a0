#pragma once

// Rows built from the session and shell records for the commands that report
// on them. Read-only, input order kept, exact text comparison, no failures.
// The session listings are collect_ssh_listing (velmora/ssh/agent_session.hpp)
// and collect_console_listing (open_sessions.hpp), which also has the
// console re-open rows (collect_console_reconnects). The chat rows are
// collect_chat_entries (velmora/chat/chat_state.hpp) and
// collect_pending_proposals (velmora/chat/approvals.hpp); the policy views
// are collect_vendor_policy_views (velmora/policy/engine.hpp).

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velmora/commands/session_record_commands.hpp"
#include "velmora/localpty/discovery.hpp"
#include "velmora/session/records.hpp"
#include "velmora/ssh/kbi.hpp"

namespace velmora::commands {

// One row per active session log: its session id and its file, map order.
// The caller holds the table's lock.
std::vector<session::SessionLogInfo> collect_session_logs(const std::map<std::string, SessionLogState::Active>& active);

// The server's keyboard-interactive questions (text, echo) made safe to show:
// of each text's first 512 characters only printable ASCII, tab and line
// feed are kept.
std::vector<session::KbiPrompt> sanitize_kbi_prompts(const std::vector<std::pair<std::string, bool>>& prompts);

// The questions of a request, copied for the "auth:kbi:request" payload.
std::vector<session::KbiPrompt> collect_kbi_prompts(const std::vector<ssh::KbiPrompt>& prompts);

// One shell entry per distribution line of the WSL list: lines end at "\n"
// (a "\r" before it goes too), are trimmed, and empty lines and Docker
// Desktop's own distributions are skipped.
std::vector<localpty::ShellInfo> collect_shell_entries(std::string_view distribution_list, const std::string& wsl_path);

}  // namespace velmora::commands
