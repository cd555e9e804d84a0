#pragma once

// The JSON records of terminal sessions: the open SSH session listing, the
// output and close events of every session kind, the opened console's label,
// an active session log, and the three questions a connection puts to the
// user. All are only ever written.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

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

// One output chunk: unpadded standard Base64 of the bytes as read, and the
// count of the session's output bytes sent up to its end, which a page
// reports back once it has drawn the chunk.
struct SessionData {
  std::string session_id;
  std::string data_b64;
  std::uint64_t end = 0;

  static constexpr json::RecordInfo record{.name = "SessionData"};
  static constexpr auto fields() {
    return std::tuple{json::required("session_id", &SessionData::session_id),
                      json::required("data_b64", &SessionData::data_b64), json::required("end", &SessionData::end)};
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

namespace velmora::session {

// A host key that needs the user's decision ("host-key:confirm").
struct HostKeyPrompt {
  std::string host;
  std::uint16_t port = 0;
  std::string fingerprint;  // "SHA256:" and 43 characters
  std::string algorithm;
  std::optional<std::string> previous_fingerprint;  // null when nothing was pinned
  // The inventory device behind the address, and for a jump host its place in
  // the chain ("jump host 1 of 2 for core-sw1"); left out when unknown.
  std::optional<std::string> device_id;
  std::optional<std::string> hop;

  static constexpr json::RecordInfo record{.name = "HostKeyPrompt"};
  static constexpr auto fields() {
    return std::tuple{json::required("host", &HostKeyPrompt::host),
                      json::required("port", &HostKeyPrompt::port),
                      json::required("fingerprint", &HostKeyPrompt::fingerprint),
                      json::required("algorithm", &HostKeyPrompt::algorithm),
                      json::optional("previous_fingerprint", &HostKeyPrompt::previous_fingerprint),
                      json::optional("device_id", &HostKeyPrompt::device_id).left_out_when_none(),
                      json::optional("hop", &HostKeyPrompt::hop).left_out_when_none()};
  }
};

// One question of a keyboard-interactive challenge.
struct KbiPrompt {
  std::string text;
  bool echo = false;

  static constexpr json::RecordInfo record{.name = "KbiPrompt"};
  static constexpr auto fields() {
    return std::tuple{json::required("text", &KbiPrompt::text), json::required("echo", &KbiPrompt::echo)};
  }
};

// A keyboard-interactive challenge ("auth:kbi:request"); the server's texts
// arrive cleaned by the SSH transport.
struct KbiRequest {
  std::string host;
  std::uint16_t port = 0;
  std::string username;
  std::string name;
  std::string instruction;
  std::vector<KbiPrompt> prompts;

  static constexpr json::RecordInfo record{.name = "KbiRequest"};
  static constexpr auto fields() {
    return std::tuple{json::required("host", &KbiRequest::host),
                      json::required("port", &KbiRequest::port),
                      json::required("username", &KbiRequest::username),
                      json::required("name", &KbiRequest::name),
                      json::required("instruction", &KbiRequest::instruction),
                      json::required("prompts", &KbiRequest::prompts)};
  }
};

// A device that can only be reached with weak algorithms ("weak-crypto:confirm").
struct WeakCryptoPrompt {
  std::string host;
  std::uint16_t port = 0;
  std::string device_id;
  std::string kind;  // "RSA key signature", "Kex", "Key", "Cipher", "Compression", "Mac" or "handshake"
  std::vector<std::string> offered;

  static constexpr json::RecordInfo record{.name = "WeakCryptoPrompt"};
  static constexpr auto fields() {
    return std::tuple{json::required("host", &WeakCryptoPrompt::host), json::required("port", &WeakCryptoPrompt::port),
                      json::required("device_id", &WeakCryptoPrompt::device_id),
                      json::required("kind", &WeakCryptoPrompt::kind),
                      json::required("offered", &WeakCryptoPrompt::offered)};
  }
};

// A serial console session that was opened.
struct SessionLabel {
  std::string session_id;
  std::string label;

  static constexpr json::RecordInfo record{.name = "SessionLabel"};
  static constexpr auto fields() {
    return std::tuple{json::required("session_id", &SessionLabel::session_id),
                      json::required("label", &SessionLabel::label)};
  }
};

// One active session log.
struct SessionLogInfo {
  std::string session_id;
  std::filesystem::path path;

  static constexpr json::RecordInfo record{.name = "SessionLogInfo"};
  static constexpr auto fields() {
    return std::tuple{json::required("session_id", &SessionLogInfo::session_id),
                      json::required("path", &SessionLogInfo::path)};
  }
};

}  // namespace velmora::session
