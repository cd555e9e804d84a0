/*
 * Turns raw data into display text or comparable values: vendor names, API headers, version
 * numbers and folder entries. Version text is split at its dots, each piece goes through
 * next_version_component, and version_at_least compares the two number lists. One unreadable piece
 * makes the whole comparison unknown. The functions share no state.
 */
#include "velmora/commands/conversions.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <charconv>

#include "velmora/core/utf8.hpp"
#include "velmora/core/white_space.hpp"

namespace velmora::commands {
namespace {

// The largest character boundary of valid UTF-8 `text` not beyond `limit`.
std::size_t boundary_at_most(std::string_view text, std::size_t limit) {
  // Needs limit below text.size(), since text[limit] is read. Continuation bytes look like
  // 10xxxxxx: for the bytes 61 C3 A9 and limit 2, cut steps back from A9 to 1 and keeps only the
  // 61.
  std::size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return cut;
}

std::optional<std::vector<std::uint64_t>> version_components(std::string_view text) {
  text = core::trim_white_space(text);
  while (text.starts_with('v')) text.remove_prefix(1);
  std::vector<std::uint64_t> components;
  for (;;) {
    const auto dot = text.find('.');
    auto component = next_version_component(text.substr(0, dot));
    if (!component) return std::nullopt;
    components.push_back(*component);
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  return components;
}

}  // namespace

std::vector<std::string> collect_vendor_names(std::vector<inventory::DeviceVendor> vendors) {
  std::vector<std::string> names;
  names.reserve(vendors.size());
  for (const auto& vendor : vendors) names.emplace_back(inventory::device_vendor_text(vendor));
  return names;
}

std::vector<std::pair<std::string, std::string>> collect_api_headers(
    std::span<const std::pair<std::string_view, std::string_view>> headers) {
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const auto& [name, raw] : headers) {
    if (pairs.size() == k_max_api_headers) break;
    // Decoding comes before the length check, because replacing bad bytes can lengthen the text.
    std::string value = core::decode_utf8_lossy(raw);
    if (value.size() > k_max_api_header_value_bytes) {
      value.resize(boundary_at_most(value, k_max_api_header_value_bytes));
      value += "\u2026";
    }
    pairs.emplace_back(std::string(name), std::move(value));
  }
  return pairs;
}

std::optional<std::uint64_t> next_version_component(std::string_view piece) {
  // "3-rc1" is read as 3, while "-1" becomes empty and fails.
  piece = piece.substr(0, piece.find('-'));
  if (piece.starts_with('+')) piece.remove_prefix(1);
  if (piece.empty()) return std::nullopt;
  for (char c : piece) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint64_t value = 0;
  // Only digits are left here, so a failure means the number does not fit 64 bits.
  const auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
  if (ec != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
  return value;
}

VersionOrder version_at_least(std::string_view version, std::string_view minimum) {
  const auto have = version_components(version);
  const auto need = version_components(minimum);
  if (!have || !need) return VersionOrder::unknown;
  // Vectors compare number by number, so 1.10 is at least 1.9.
  return *have >= *need ? VersionOrder::at_least : VersionOrder::below;
}

std::vector<std::string> next_capture_dir_entry(const std::filesystem::path& folder) {
  std::vector<std::string> texts;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return texts;
  const int dir_fd = ::dirfd(dir);
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat info {};
    // A link is not followed, so its own size is shown; an entry that cannot be examined is left
    // out.
    if (::fstatat(dir_fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    texts.push_back(core::decode_utf8_lossy(name) + " (" + std::to_string(info.st_size) + " B)");
  }
  ::closedir(dir);
  return texts;
}

}  // namespace velmora::commands
