/*
 * Converts fingerprints and URL hosts to the text forms used for pins, and keeps the confirmed
 * pairs of host and fingerprint in a TOML file. Both record and confirms load that file through
 * read_confirmed while holding the object's mutex, so a lookup cannot fall between the read and
 * the write of a record call. Hosts are compared byte for byte, so both calls need the same
 * spelling, such as the one normalize_host gives.
 */
#include "velmora/commands/kernel/cert_pins.hpp"

#include <boost/url/url_view_base.hpp>

#include "velmora/core/atomic_file.hpp"
#include "velmora/core/log.hpp"
#include "velmora/core/paths.hpp"
#include "velmora/core/private_folder.hpp"
#include "velmora/core/read_file.hpp"
#include "velmora/inventory/toml_entries.hpp"

namespace velmora::commands {
namespace {

// Gives 0 to 15, or -1 for other characters, which the caller has to rule out before shifting; 'b'
// gives 98 - 97 + 10 = 11.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

constexpr const char* k_confirmed_target = "velmora_commands::confirmed_certs";

// The file's entries; a missing file has none, an unreadable one is an error.
Result<inventory::ConfirmedCertsFile> read_confirmed(const std::filesystem::path& path) {
  std::error_code ec;
  // exists also returns false when the check itself fails, so ec is tested too: such a path goes
  // on to read_file instead of passing for an empty record.
  if (!std::filesystem::exists(path, ec) && !ec) return inventory::ConfirmedCertsFile{};
  auto text = core::read_file(path);
  if (!text) return fail("cannot read " + path.string() + ": " + text.error().message);
  auto parsed = inventory::parse_confirmed_certs_toml(*text);
  if (!parsed) return fail(path.string() + ": " + parsed.error().text_form());
  return std::move(*parsed);
}

}  // namespace

std::optional<std::filesystem::path> ConfirmedCerts::default_path() {
  auto folder = core::app_data_dir();
  if (!folder) return std::nullopt;
  return *folder / "api_certs.toml";
}

Result<void> ConfirmedCerts::record(const std::string& host, const Sha256& sha256) {
  if (!path_) return fail("no config folder to record the confirmed certificate in");
  std::lock_guard lock(mutex_);
  auto file = read_confirmed(*path_);
  // Going on with an empty list here would overwrite the pairs already stored.
  if (!file) return std::unexpected(std::move(file.error()));
  // Leaves one entry per host after the push below, which matters because confirms decides by the
  // first match.
  std::erase_if(file->cert, [&](const inventory::ConfirmedCert& e) { return e.host == host; });
  file->cert.push_back({host, format_sha256_hex(sha256)});
  file->version = 1;
  if (auto folder = core::make_private_folder(path_->parent_path()); !folder) {
    return fail("cannot create " + folder.error().message);
  }
  auto written = core::persist_via_temp_file(*path_, inventory::encode_confirmed_certs_toml(*file));
  if (!written) return fail("cannot write " + path_->string() + ": " + written.error().cause);
  return {};
}

bool ConfirmedCerts::confirms(const std::string& host, const Sha256& sha256) const {
  if (!path_) return false;
  std::lock_guard lock(mutex_);
  auto file = read_confirmed(*path_);
  if (!file) {
    VLOG_WARN(k_confirmed_target, "confirmed certificates unreadable: {}", file.error().message);
    return false;
  }
  for (const auto& e : file->cert) {
    if (e.host != host) continue;
    // Comparing bytes instead of text lets upper-case digits in the file match. A malformed entry
    // confirms nothing, and later entries of the same host are not consulted.
    const auto stored = parse_sha256_hex(e.sha256);
    return stored && *stored == sha256;
  }
  return false;
}

std::optional<Sha256> parse_sha256_hex(std::string_view text) {
  Sha256 out{};
  // Checked first, so that the index 2 * i + 1 stays within the text.
  if (text.size() != out.size() * 2) return std::nullopt;
  for (std::size_t i = 0; i < out.size(); ++i) {
    const int high = hex_digit(text[2 * i]);
    const int low = hex_digit(text[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    // Both digits are 0 to 15 here, so the result fits a byte: "a7" gives 10 << 4 | 7 = 167.
    out[i] = static_cast<std::uint8_t>(high << 4 | low);
  }
  return out;
}

std::string format_sha256_hex(const Sha256& bytes) {
  static constexpr std::string_view digits = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const std::uint8_t b : bytes) {
    // The high digit goes first, as parse_sha256_hex expects: 167 gives 'a', then '7'.
    out += digits[b >> 4];
    out += digits[b & 0xF];
  }
  return out;
}

std::string normalize_host(const boost::urls::url_view_base& url) {
  switch (url.host_type()) {
    case boost::urls::host_type::ipv4: return url.host_ipv4_address().to_string();
    // Formatting the parsed address gives different spellings one key: 2001:DB8:0:0:0:0:0:1
    // becomes 2001:db8::1.
    case boost::urls::host_type::ipv6: return url.host_ipv6_address().to_string();
    default: return ascii_lower(url.host_name());
  }
}

}  // namespace velmora::commands
