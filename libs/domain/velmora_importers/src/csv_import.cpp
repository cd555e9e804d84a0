// A comma-separated connection list under a header row with at least a host
// column.

#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "text_scan.hpp"
#include "velmora/importers/import.hpp"

namespace velmora::importers {
namespace {

// Reads records one at a time: fields split at commas, a record ending at a
// line feed, a carriage return or both; double-quoted fields hold commas,
// line breaks and doubled quotes. Lines with nothing on them are skipped.
class CsvRecords {
 public:
  explicit CsvRecords(std::string_view text) : text_(text) {
    if (text_.starts_with("\xEF\xBB\xBF")) text_.remove_prefix(3);
  }

  // False at the end of the text; a fault in `error`.
  bool next(std::vector<std::string>& fields, std::string& error) {
    fields.clear();
    error.clear();
    while (pos_ < text_.size() && (text_[pos_] == '\n' || text_[pos_] == '\r')) ++pos_;
    if (pos_ >= text_.size()) return false;
    std::string field;
    bool quoted = false;
    // A quote opens a quoted field only as its first character; anywhere
    // else it is text (a stray inch mark must not swallow the file).
    bool at_start = true;
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (quoted) {
        ++pos_;
        if (c != '"') {
          field.push_back(c);
        } else if (pos_ < text_.size() && text_[pos_] == '"') {
          field.push_back('"');
          ++pos_;
        } else {
          quoted = false;
        }
        continue;
      }
      if (c == '"' && at_start) {
        quoted = true;
        at_start = false;
        ++pos_;
      } else if (c == ',') {
        fields.push_back(std::move(field));
        field.clear();
        at_start = true;
        ++pos_;
      } else if (c == '\n' || c == '\r') {
        ++pos_;
        if (c == '\r' && pos_ < text_.size() && text_[pos_] == '\n') ++pos_;
        break;
      } else {
        field.push_back(c);
        at_start = false;
        ++pos_;
      }
    }
    if (quoted) {
      error = "a quoted field is not closed before the end of the file";
      pos_ = text_.size();
    }
    fields.push_back(std::move(field));
    return true;
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

// A header name as compared: ASCII letters in lower case, and blanks, "_",
// "-" and "." left out, so that "Host Name", "host_name" and "HostName" meet.
std::string header_key(std::string_view name) {
  std::string key;
  for (const char ch : name) {
    if (ch == ' ' || ch == '_' || ch == '-' || ch == '.' || ch == '\t') continue;
    key.push_back((ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch - 'A' + 'a') : ch);
  }
  return key;
}

// The column of the first of `names` (keys of header_key) the header has.
std::optional<std::size_t> find_column(const std::vector<std::string>& header,
                                       std::initializer_list<std::string_view> names) {
  for (std::string_view name : names) {
    for (std::size_t i = 0; i < header.size(); ++i) {
      if (header_key(header[i]) == name) return i;
    }
  }
  return std::nullopt;
}

std::optional<std::string> cell(const std::vector<std::string>& row, std::optional<std::size_t> column) {
  if (!column || *column >= row.size()) return std::nullopt;
  const std::string_view v = detail::trim(row[*column]);
  if (v.empty()) return std::nullopt;
  return std::string(v);
}

ImportError csv_error(std::string detail) { return ImportError{ImportError::Kind::csv, std::move(detail)}; }

}  // namespace

ImportOutcome parse_csv_connections(std::string_view text) {
  CsvRecords records(text);
  std::vector<std::string> header;
  std::string error;
  if (records.next(header, error) && !error.empty()) {
    return std::unexpected(csv_error("could not read header row: " + error));
  }
  for (std::string& h : header) h = std::string(detail::trim(h));
  const auto host_col = find_column(header, {"host", "hostname", "address", "hostaddress", "ipaddress", "ip", "ipv4",
                                             "managementip", "mgmtip", "server"});
  if (!host_col) return std::unexpected(csv_error("missing required `host` column"));
  const auto name_col = find_column(header, {"name", "id", "sessionname", "session", "displayname", "label",
                                             "devicename", "device"});
  const auto port_col = find_column(header, {"port", "sshport"});
  const auto user_col = find_column(header, {"username", "user", "login", "loginname"});
  const auto vendor_col = find_column(header, {"vendor", "platform", "devicetype", "os"});
  const auto group_col = find_column(header, {"group", "folder", "site"});
  const auto key_col = find_column(header, {"keypath", "identityfile", "keyfile", "privatekey", "privatekeyfile",
                                            "publickeyfile"});

  // Which column went where, and which were left out.
  const std::pair<std::optional<std::size_t>, std::string_view> roles[] = {
      {name_col, "name"},     {host_col, "host"},   {port_col, "port"},    {user_col, "username"},
      {vendor_col, "vendor"}, {group_col, "group"}, {key_col, "key_path"},
  };
  std::string read;
  std::string ignored;
  for (std::size_t i = 0; i < header.size(); ++i) {
    std::string_view role;
    for (const auto& [column, what] : roles) {
      if (column == i) role = what;
    }
    if (role.empty()) {
      if (header[i].empty()) continue;
      ignored += (ignored.empty() ? "" : ", ") + header[i];
    } else if (header_key(header[i]) != header_key(role)) {
      read += (read.empty() ? "" : ", ") + header[i] + " as " + std::string(role);
    }
  }

  ParsedImport out;
  if (!read.empty()) out.warnings.push_back("read the column(s) " + read);
  if (!ignored.empty()) out.warnings.push_back("ignored the column(s) " + ignored);
  std::vector<std::string> row;
  std::uint64_t number = 1;
  while (records.next(row, error)) {
    ++number;
    const std::string row_text = std::to_string(number);
    if (!error.empty()) return std::unexpected(csv_error("row " + row_text + ": " + error));
    auto host = cell(row, host_col);
    if (!host) {
      out.warnings.push_back("row " + row_text + ": skipped (no host)");
      continue;
    }
    ImportedConnection c;
    c.name = cell(row, name_col).value_or(*host);
    c.host = std::move(*host);
    if (auto port = cell(row, port_col)) {
      // A port that is no port is kept as 0, which the review flags.
      const auto read_port = read_port_text(*port);
      c.port = read_port.value_or(0);
      if (!read_port || *read_port == 0) {
        out.warnings.push_back("row " + row_text + ": port `" + *port + "` is not a port number (1\xE2\x80\x93" +
                               "65535)");
      }
    }
    c.username = cell(row, user_col);
    c.group = cell(row, group_col);
    c.vendor = cell(row, vendor_col);
    if (c.vendor) c.vendor = recognise_vendor(*c.vendor).value_or(*c.vendor);
    if (auto key = cell(row, key_col)) {
      c.identity_file = expand_home(*key);
      c.auth_kind = ImportAuthKind::public_key_file;
    }
    out.connections.push_back(std::move(c));
  }
  return out;
}

}  // namespace velmora::importers
