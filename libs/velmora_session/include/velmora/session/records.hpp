#pragma once

// The JSON records of terminal sessions: the open SSH session listing, the
// output and close events of every session kind.

#include <cstdint>
#include <string>
#include <tuple>

#include "velmora/json/fields.hpp"

namespace velmora::session {

// One open SSH terminal session, as list_open_sessions returns it.
struct SshSessionInfo {
  std::string session_id;
  std::string host;
  std::uint16_t port = 0;
  std::string username;
  std::string opened_at;  // RFC 3339, UTC

  static constexpr json::RecordInfo record{.name = "SshSessionInfo"};
  static constexpr auto fields() {
    return std::tuple{json::required("session_id", &SshSessionInfo::session_id),
                      json::required("host", &SshSessionInfo::host), json::required("port", &SshSessionInfo::port),
                      json::required("username", &SshSessionInfo::username),
                      json::required("opened_at", &SshSessionInfo::opened_at)};
  }
};

// One output chunk: unpadded standard Base64 of the bytes as read.
struct SessionData {
  std::string session_id;
  std::string data_b64;

  static constexpr json::RecordInfo record{.name = "SessionData"};
  static constexpr auto fields() {
    return std::tuple{json::required("session_id", &SessionData::session_id),
                      json::required("data_b64", &SessionData::data_b64)};
  }
};

// The end of a session's output ("remote closed the channel" or "session torn down").
struct SessionClosed {
  std::string session_id;
  std::string reason;

  static constexpr json::RecordInfo record{.name = "SessionClosed"};
  static constexpr auto fields() {
    return std::tuple{json::required("session_id", &SessionClosed::session_id),
                      json::required("reason", &SessionClosed::reason)};
  }
};

}  // namespace velmora::session
