// A SecureCRT configuration exported as XML: a tree of named `key` elements
// under "Sessions", with shared credential sets under "Credentials".

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "text_scan.hpp"
#include "velmora/importers/import.hpp"
#include "xml_doc.hpp"

namespace velmora::importers {
namespace {

using pugi::xml_node;

// Fallback values that sessions share by title; add_session uses a field only where the session
// has none of its own.
struct CredentialSet {
  std::optional<std::string> username;
  std::optional<std::filesystem::path> identity_file;
  std::optional<std::string> methods;
};

xml_node xml_child_named(const xml_node& parent, std::string_view tag, std::string_view name) {
  for (xml_node child : parent.children()) {
    // The attribute itself is checked as well, since a missing one reads as empty text and would
    // match an empty name.
    if (child.type() == pugi::node_element && std::string_view(child.name()) == tag &&
        std::string_view(child.attribute("name").value()) == name && child.attribute("name")) {
      return child;
    }
  }
  return {};
}

xml_node securecrt_child_key(const xml_node& parent, std::string_view name) {
  return xml_child_named(parent, "key", name);
}

// Blank text counts as absent, so an empty element in a session still lets the credential set
// supply the value.
std::optional<std::string> securecrt_value(const xml_node& key, std::string_view tag, std::string_view name) {
  const xml_node n = xml_child_named(key, tag, name);
  if (!n) return std::nullopt;
  const std::string_view v = detail::trim(n.child_value());
  if (v.empty()) return std::nullopt;
  return std::string(v);
}

std::optional<std::string> securecrt_string(const xml_node& key, std::string_view name) {
  return securecrt_value(key, "string", name);
}

bool is_default_key(std::string_view name) {
  return name == "Default" || name == "Default_RDP" || name == "Default_LocalShell";
}

// The first non-empty method decides: "publickey,password" gives public_key_file with an identity
// and agent without one. If that first method is not one of those tested, the later ones are not
// consulted and the identity alone decides.
ImportAuthKind auth_kind_of(const std::optional<std::string>& methods, bool has_identity) {
  if (methods) {
    std::string_view rest = *methods;
    while (!rest.empty()) {
      const std::size_t comma = rest.find(',');
      const std::string_view piece = detail::trim(rest.substr(0, comma));
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
      if (piece.empty()) continue;
      if (piece == "password" || piece == "keyboard-interactive") return ImportAuthKind::password;
      if (piece == "publickey") return has_identity ? ImportAuthKind::public_key_file : ImportAuthKind::agent;
      break;
    }
  }
  return has_identity ? ImportAuthKind::public_key_file : ImportAuthKind::unknown;
}

// State shared by the recursive walk. It refers to the credentials and the output without owning
// them, so both must outlive it. The folders are the path to the key being read, and too_deep
// limits the depth warning to one.
struct CrtWalk {
  const std::map<std::string, CredentialSet>& credentials;
  ParsedImport& out;
  std::vector<std::string> folders;
  bool too_deep = false;
};

// Adds one connection, or only a warning when the protocol is not SSH2; a missing protocol is
// shown as "?".
void add_session(CrtWalk& w, const xml_node& key, std::string_view name, std::string host) {
  const std::string protocol = securecrt_string(key, "Protocol Name").value_or("?");
  if (protocol != "SSH2") {
    w.out.warnings.push_back("skipped non-SSH session '" + std::string(name) + "' (protocol: " + protocol + ")");
    return;
  }
  ImportedConnection c;
  c.name = std::string(name);
  c.host = std::move(host);
  if (auto port = securecrt_value(key, "dword", "[SSH2] Port")) {
    // A port that can't be read falls back to the default instead of dropping the session.
    c.port = read_port_text(*port).value_or(k_default_ssh_port);
  }
  if (auto jump = securecrt_string(key, "Firewall Name")) {
    std::string lower = *jump;
    for (char& ch : lower) {
      if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    }
    // "None" in any letter case means no jump host; any other name is kept as written.
    if (lower != "none") c.jump_host = std::move(*jump);
  }
  c.credential = securecrt_string(key, "Credential Title");
  c.username = securecrt_string(key, "Username");
  std::optional<std::filesystem::path> identity;
  if (auto file = securecrt_string(key, "Identity Filename V2")) identity = expand_home(*file);
  std::optional<std::string> methods = securecrt_string(key, "SSH2 Authentications V2");
  // Each field is filled in separately, so a session with its own username can still take the
  // identity file from the set. This has to come before the authentication kind, which depends on
  // the merged identity and methods.
  if (c.credential) {
    if (auto it = w.credentials.find(*c.credential); it != w.credentials.end()) {
      if (!c.username) c.username = it->second.username;
      if (!identity) identity = it->second.identity_file;
      if (!methods) methods = it->second.methods;
    }
  }
  c.identity_file = std::move(identity);
  c.auth_kind = auth_kind_of(methods, c.identity_file.has_value());
  c.group = detail::join_group(w.folders);
  w.out.connections.push_back(std::move(c));
}

// A key with a hostname is a session and its children are not visited; one without is a folder and
// is entered. Default keys and unnamed keys are passed over with everything below them.
void walk_securecrt_sessions(CrtWalk& w, const xml_node& parent) {
  for (xml_node key : parent.children("key")) {
    const pugi::xml_attribute name_attr = key.attribute("name");
    if (!name_attr) continue;
    const std::string_view name = name_attr.value();
    if (is_default_key(name)) continue;
    if (auto host = securecrt_string(key, "Hostname")) {
      add_session(w, key, name, std::move(*host));
      continue;
    }
    // Bounds the recursion. Sessions directly inside the deepest allowed folder are still read;
    // only folders below it are left out.
    if (w.folders.size() >= detail::k_max_folder_depth) {
      if (!w.too_deep) w.out.warnings.push_back(detail::too_deep_warning());
      w.too_deep = true;
      continue;
    }
    // add_session takes the group from this path, so each push needs its pop before the next
    // sibling is read.
    w.folders.push_back(detail::folder_segment(name));
    walk_securecrt_sessions(w, key);
    w.folders.pop_back();
  }
}

}  // namespace

// Fails if the XML does not load, the root is another element or there is no "Sessions" key. A
// "Sessions" key with nothing usable in it still succeeds, with no connections.
ImportOutcome parse_securecrt_sessions(std::string_view text) {
  pugi::xml_document doc;
  if (auto loaded = detail::load_xml(doc, text); !loaded) return std::unexpected(std::move(loaded.error()));
  const xml_node root = doc.document_element();
  if (std::string_view(root.name()) != "VanDyke") {
    return std::unexpected(ImportError{ImportError::Kind::xml, "not a SecureCRT config (missing <VanDyke> root)"});
  }
  // Collected before the walk, because sessions look their set up by title as they are added. Only
  // keys directly under "Credentials" are read.
  std::map<std::string, CredentialSet> credentials;
  if (const xml_node creds = securecrt_child_key(root, "Credentials")) {
    for (xml_node set : creds.children("key")) {
      const pugi::xml_attribute title = set.attribute("name");
      if (!title) continue;
      CredentialSet c;
      c.username = securecrt_string(set, "Username");
      if (auto file = securecrt_string(set, "Identity Filename V2")) c.identity_file = expand_home(*file);
      c.methods = securecrt_string(set, "SSH2 Authentications V2");
      // If two sets share a title, the later one replaces the earlier.
      credentials[title.value()] = std::move(c);
    }
  }
  const xml_node sessions = securecrt_child_key(root, "Sessions");
  if (!sessions) {
    return std::unexpected(ImportError{ImportError::Kind::nothing_importable, "no <key name=\"Sessions\"> dictionary"});
  }
  ParsedImport out;
  CrtWalk w{credentials, out, {}, false};
  walk_securecrt_sessions(w, sessions);
  return out;
}

}  // namespace velmora::importers
