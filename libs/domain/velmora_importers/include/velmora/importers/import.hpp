#pragma once

// Connection import: each importer is a pure function from a file's text to
// the connections it found and a warning per item it skipped. Nothing here
// reads another file, runs a program or touches the inventory.

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/json/enums.hpp"

namespace velmora::importers {

enum class ImportAuthKind { public_key_file, agent, password, unknown };
inline constexpr std::array<std::string_view, 4> k_import_auth_kind_texts = {"public_key_file", "agent", "password",
                                                                             "unknown"};
std::string_view to_text(ImportAuthKind kind);

inline constexpr std::uint16_t k_default_ssh_port = 22;

// One connection as an importer found it.
struct ImportedConnection {
  std::string name;  // may be empty
  std::string host;  // never empty
  std::optional<std::string> username;
  std::optional<std::string> group;  // folders outermost first, joined by "/"
  std::optional<std::string> jump_host;
  std::optional<std::filesystem::path> identity_file;
  std::optional<std::string> vendor;
  std::optional<std::string> credential;  // a credential set shared in the source
  std::uint16_t port = k_default_ssh_port;
  ImportAuthKind auth_kind = ImportAuthKind::unknown;

  friend bool operator==(const ImportedConnection&, const ImportedConnection&) = default;
};

struct ParsedImport {
  std::vector<ImportedConnection> connections;
  std::vector<std::string> warnings;
};

// The whole file could not be read as its format.
struct ImportError {
  enum class Kind { csv, xml, nothing_importable };
  Kind kind;
  std::string detail;
  friend bool operator==(const ImportError&, const ImportError&) = default;
};
std::string format_import_error(const ImportError& e);

using ImportOutcome = std::expected<ParsedImport, ImportError>;

// The largest file an import reads.
inline constexpr std::uint64_t k_import_file_limit = 64ull * 1024 * 1024;

// UTF-8 as it stands (a leading byte-order mark kept); a file that begins with
// a UTF-16 byte-order mark as UTF-16 of that byte order (the mark dropped,
// unpaired surrogates as U+FFFD), and so is one without a mark whose zero
// bytes fall on one side of its byte pairs; anything else byte by byte as
// Windows-1252.
std::string decode_import_text(std::string_view bytes);

// The importer of the source; a connection whose host holds white space, a
// quote or a control character is skipped with a warning, and a last warning
// counts the connections that name no vendor.
ImportOutcome parse_import_source(json::ImportSource source, std::string_view text);

// The inventory's spelling of a vendor written the way exports and tools
// commonly write it ("cisco_nxos", "Cisco IOS-XE", "Juniper"); none for a
// text it does not know.
std::optional<std::string> recognise_vendor(std::string_view text);

ImportOutcome parse_ssh_config(std::string_view text);  // never fails
ImportOutcome parse_csv_connections(std::string_view text);
ImportOutcome parse_securecrt_sessions(std::string_view text);
ImportOutcome parse_mtputty_servers(std::string_view text);
ImportOutcome parse_mobaxterm_bookmarks(std::string_view text);

// ASCII letters, digits, '_' and '-' kept; each run of other characters one
// '-' (none at the start); trailing '-' removed. Possibly empty.
std::string slugify_id(std::string_view text);
// The slug of the name, else of the host, else "device".
std::string derive_device_id(std::string_view name, std::string_view host);

// A leading "~" or "~/" / "~\" replaced by the home folder: HOME when set
// (an empty HOME means none), else USERPROFILE. Anything else as written.
std::filesystem::path expand_home(std::string_view path);

// The patterns that name one host (no '*' or '?', not starting with '!').
std::vector<std::string_view> collect_concrete_host_patterns(std::span<const std::string> patterns);

// "cred:<credential>", else "user:<username>|<identity file>".
std::string format_import_entry_label(const ImportedConnection& c);

// The login an identity without a user name shows; never a user name itself.
inline constexpr std::string_view k_default_user_login = "(default user)";

struct SuggestedBackend {
  enum class Kind { ssh_agent, keyring, ssh_key };
  Kind kind = Kind::ssh_agent;
  std::filesystem::path key_path;  // only for ssh_key
};

// The connections that share an identity key, as the first of them says.
struct ImportIdentity {
  std::string key;
  std::string login;
  std::uint64_t count = 0;
  ImportAuthKind auth = ImportAuthKind::unknown;
  SuggestedBackend suggested;
};
std::vector<ImportIdentity> collect_import_identities(std::span<const ImportedConnection> connections);

// A port text: an optional "+", then decimal digits up to 65535. Port 0 reads
// as 0, which the review flags as no port.
std::optional<std::uint16_t> read_port_text(std::string_view text);

}  // namespace velmora::importers
