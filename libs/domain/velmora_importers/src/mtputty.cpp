// The server list of the MTPuTTY front end (mtputty.xml): `Node` elements,
// servers (Type 1) inside folders.

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "text_scan.hpp"
#include "velmora/importers/import.hpp"
#include "xml_doc.hpp"

namespace velmora::importers {
namespace {

using pugi::xml_node;

// Without a match the result is a null node, which tests as false.
xml_node first_child_element(const xml_node& parent, std::string_view tag) {
  for (xml_node child : parent.children()) {
    if (child.type() == pugi::node_element && detail::local_name(child) == tag) return child;
  }
  return {};
}

// A missing, empty or blank element gives nullopt alike, so the `value_or` chains of the callers
// move on to their next choice in all three cases.
std::optional<std::string> xml_child_text(const xml_node& parent, std::string_view tag) {
  const xml_node n = first_child_element(parent, tag);
  if (!n) return std::nullopt;
  const std::string_view v = detail::trim(n.child_value());
  if (v.empty()) return std::nullopt;
  return std::string(v);
}

// PuTTY options that take a value: the value is consumed with the option, so
// a password given with -pw is dropped and never read as the host.
constexpr std::array<std::string_view, 17> k_valued_options = {
    "-load", "-l",      "-P",       "-i",        "-pw",      "-pwfile",     "-L",      "-R",        "-D",
    "-m",    "-sercfg", "-hostkey", "-proxycmd", "-loghost", "-sessionlog", "-sshlog", "-sshrawlog"};

// The match is exact and case counts: "-l" is the login name and "-L" a port forwarding.
bool takes_value(std::string_view token) {
  for (std::string_view o : k_valued_options) {
    if (o == token) return true;
  }
  return false;
}

struct CommandLine {
  std::optional<std::string> user;
  std::optional<std::uint16_t> port;
  std::optional<std::filesystem::path> key_file;
  std::optional<std::string> host;
};

CommandLine read_command_line(std::string_view params) {
  CommandLine cl;
  const auto tokens = detail::split_white_space(params);
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const std::string_view t = tokens[i];
    if (!t.empty() && t[0] == '-') {
      if (!takes_value(t)) continue;
      // An option at the very end has no value; for -l, -P and -i that clears the field.
      const bool has_value = i + 1 < tokens.size();
      const std::string_view value = has_value ? tokens[i + 1] : std::string_view();
      if (t == "-l") {
        cl.user = has_value ? std::optional<std::string>(std::string(value)) : std::nullopt;
      } else if (t == "-P") {
        cl.port = has_value ? read_port_text(value) : std::nullopt;
      } else if (t == "-i") {
        cl.key_file = has_value ? std::optional<std::filesystem::path>(expand_home(value)) : std::nullopt;
      }
      // Steps over the value; otherwise the next round would take it for the host.
      if (has_value) ++i;
      continue;
    }
    // The first word that is no option is the host; later ones are ignored.
    if (cl.host) continue;
    if (const std::size_t at = t.find('@'); at != std::string_view::npos) {
      // A user set by an earlier -l is kept, and a later -l with a value overwrites this one, so
      // the option wins wherever it stands.
      if (!cl.user) cl.user = std::string(t.substr(0, at));
      cl.host = std::string(t.substr(at + 1));
    } else {
      cl.host = std::string(t);
    }
  }
  return cl;
}

std::string connection_type_word(const std::string& type) {
  if (type == "1") return "raw";
  if (type == "2") return "telnet";
  if (type == "3") return "rlogin";
  if (type == "4") return "SSH";
  if (type == "5") return "serial";
  return type;
}

// State of one walk over the tree. `out` is borrowed and must outlive it. `depth` counts all open
// folders but `folders` only those with a name, so the two can differ.
struct MtWalk {
  ParsedImport& out;
  std::vector<std::string> folders;
  std::size_t depth = 0;
  bool too_deep = false;
};

// Elements of the node outrank its command line for host, port and user. A server that cannot be
// used leaves one warning and no connection.
void parse_mtputty_server(MtWalk& w, const xml_node& node) {
  const std::string saved = xml_child_text(node, "SavedSession").value_or("");
  const auto server_name = xml_child_text(node, "ServerName");
  const std::string name = xml_child_text(node, "DisplayName").value_or(server_name.value_or(saved));
  CommandLine cl = read_command_line(xml_child_text(node, "CLParams").value_or(""));
  std::optional<std::string> host = server_name ? server_name : cl.host;
  // A command line such as "admin@" leaves a host that is set but empty; it counts as none.
  if (host && host->empty()) host.reset();
  if (!host) {
    if (!saved.empty()) {
      w.out.warnings.push_back("skipped '" + name + "': its connection details live in the PuTTY saved session '" +
                               saved + "' (Windows registry), not in mtputty.xml");
    } else {
      w.out.warnings.push_back("skipped '" + name + "': no host");
    }
    return;
  }
  // A server without a connection type is taken as SSH.
  if (auto type = xml_child_text(node, "PuttyConType"); type && *type != "4") {
    w.out.warnings.push_back("skipped non-SSH server '" + name + "' (connection type: " + connection_type_word(*type) +
                             ")");
    return;
  }
  ImportedConnection c;
  c.name = name;
  c.host = std::move(*host);
  std::optional<std::uint16_t> port;
  // An unreadable Port gives way to -P, and that to the default: Port "abc" with "-P 2222" gives
  // 2222.
  if (auto p = xml_child_text(node, "Port")) port = read_port_text(*p);
  c.port = port ? *port : cl.port.value_or(k_default_ssh_port);
  c.username = xml_child_text(node, "UserName");
  if (!c.username) c.username = cl.user;
  // A key file outranks a stored password. Of the password only its presence is noted; its text
  // does not enter the connection.
  if (cl.key_file) {
    c.identity_file = std::move(cl.key_file);
    c.auth_kind = ImportAuthKind::public_key_file;
  } else if (xml_child_text(node, "Password") || xml_child_text(node, "PlainPassword")) {
    c.auth_kind = ImportAuthKind::password;
  }
  c.group = detail::join_group(w.folders);
  w.out.connections.push_back(std::move(c));
}

// Type 1 is a server; a `Node` of any other type, or of none, is treated as a folder and walked in
// turn.
void walk_mtputty_nodes(MtWalk& w, const xml_node& parent) {
  for (xml_node node : parent.children()) {
    if (node.type() != pugi::node_element || detail::local_name(node) != "Node") continue;
    if (std::string_view(node.attribute("Type").value()) == "1") {
      parse_mtputty_server(w, node);
      continue;
    }
    // Bounds the recursion. A folder at the limit is left out with all it holds, while its
    // siblings are still read; the warning comes once per import.
    if (w.depth >= detail::k_max_folder_depth) {
      if (!w.too_deep) w.out.warnings.push_back(detail::too_deep_warning());
      w.too_deep = true;
      continue;
    }
    ++w.depth;
    // A folder without a name shows its servers at its own level.
    const auto name = xml_child_text(node, "DisplayName");
    // The push and the pop after the recursion depend on the same `name`, so the list is back to
    // its former state for the next sibling.
    if (name) w.folders.push_back(detail::folder_segment(*name));
    walk_mtputty_nodes(w, node);
    if (name) w.folders.pop_back();
    --w.depth;
  }
}

}  // namespace

// The nodes are handles into `doc`, which therefore has to live until the walk is done. Either a
// `Servers` root or one inside `MTPutty` is accepted.
ImportOutcome parse_mtputty_servers(std::string_view text) {
  pugi::xml_document doc;
  if (auto loaded = detail::load_xml(doc, text); !loaded) return std::unexpected(std::move(loaded.error()));
  const xml_node root = doc.document_element();
  xml_node list;
  if (detail::local_name(root) == "Servers") {
    list = root;
  } else if (detail::local_name(root) == "MTPutty") {
    list = first_child_element(root, "Servers");
    if (!list) return std::unexpected(ImportError{ImportError::Kind::nothing_importable, "no <Servers> element"});
  } else {
    return std::unexpected(ImportError{ImportError::Kind::xml,
                                       "not an MTPuTTY server list (expected a <Servers> or <MTPutty> root)"});
  }
  ParsedImport out;
  MtWalk w{out, {}, 0, false};
  // Each element under the list is a container whatever its name, and only the nodes inside it are
  // walked. All containers share `w`, whose folders and depth are empty again after each.
  for (xml_node container : list.children()) {
    if (container.type() != pugi::node_element) continue;
    walk_mtputty_nodes(w, container);
  }
  return out;
}

}  // namespace velmora::importers
