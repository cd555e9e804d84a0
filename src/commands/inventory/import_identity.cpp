/*
 * Turns the identities found in an import into the rows shown to the page, writing the
 * authentication method and the suggested backend as fixed texts.
 */
#include "velmora/commands/inventory/import_identity.hpp"

#include "velmora/core/utf8.hpp"

namespace velmora::commands {

namespace {

std::string auth_kind_text(SshAuthMethod m) {
  switch (m) {
    case SshAuthMethod::public_key_file: return "public_key_file";
    case SshAuthMethod::agent: return "agent";
    case SshAuthMethod::password: return "password";
    case SshAuthMethod::unknown: return "unknown";
  }
  // Reached only by a value outside the enumerators, since each of them returns above.
  return "unknown";
}

}  // namespace

std::vector<KeyProbe> encode_import_identities(std::vector<ImportIdentity> identities) {
  std::vector<KeyProbe> rows;
  rows.reserve(identities.size());
  for (auto& id : identities) {
    // Takes the texts out of `identities`, which is this function's own copy. The backend is
    // filled in by the switch below, and the key path only for an SSH key.
    KeyProbe row{std::move(id.key), std::move(id.login), id.count, auth_kind_text(id.auth), {}, std::nullopt};
    switch (id.suggested.kind) {
      case SuggestedBackend::Kind::ssh_agent: row.suggested_backend = "ssh_agent"; break;
      case SuggestedBackend::Kind::keyring: row.suggested_backend = "keyring"; break;
      case SuggestedBackend::Kind::ssh_key:
        row.suggested_backend = "ssh_key";
        row.key_path = core::decode_utf8_lossy(id.suggested.key_path.native());  // paths are bytes here
        break;
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace velmora::commands
