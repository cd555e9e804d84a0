#include "velmora/console/ports.hpp"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <set>
#include <string_view>
#include <system_error>

#include "velmora/core/log.hpp"
#include "velmora/core/white_space.hpp"

namespace velmora::console {
namespace {

namespace fs = std::filesystem;

constexpr auto k_ports_target = "velmora_console::session";

// A sysfs attribute, trimmed; nothing when absent or empty.
std::optional<std::string> attribute(const fs::path& dir, const char* name) {
  std::ifstream file(dir / name);
  if (!file) return std::nullopt;
  std::string text;
  std::getline(file, text, '\0');
  auto trimmed = core::trim_white_space(text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::optional<std::uint16_t> hex_id(const fs::path& dir, const char* name) {
  auto text = attribute(dir, name);
  if (!text || text->size() > 4) return std::nullopt;
  std::uint16_t value = 0;
  auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value, 16);
  if (ec != std::errc() || end != text->data() + text->size()) return std::nullopt;
  return value;
}

// The USB device a tty hangs below: the nearest ancestor of its device
// folder, inside the sysfs root, that carries a vendor and product id.
std::optional<UsbInfo> usb_identity(const fs::path& top, const fs::path& tty_entry) {
  std::error_code ec;
  // Most ttys are virtual and have no device link: one look, instead of
  // resolving every part of the path, keeps the scan each second cheap.
  if (!fs::is_symlink(fs::symlink_status(tty_entry / "device", ec))) return std::nullopt;
  auto dir = fs::canonical(tty_entry / "device", ec);
  if (ec) return std::nullopt;
  for (int depth = 0; depth < 32 && dir != top && dir.has_relative_path(); ++depth, dir = dir.parent_path()) {
    auto [stop, _] = std::mismatch(top.begin(), top.end(), dir.begin(), dir.end());
    if (stop != top.end()) return std::nullopt;
    auto vid = hex_id(dir, "idVendor");
    auto pid = hex_id(dir, "idProduct");
    if (!vid || !pid) continue;
    return UsbInfo{.vid = *vid,
                   .pid = *pid,
                   .manufacturer = attribute(dir, "manufacturer"),
                   .product = attribute(dir, "product"),
                   .serial_number = attribute(dir, "serial")};
  }
  return std::nullopt;
}

}  // namespace

std::vector<SerialPortInfo> list_serial_ports(const PortRoots& roots) {
  std::vector<SerialPortInfo> ports;
  std::error_code ec;
  fs::directory_iterator it(roots.sysfs / "class" / "tty", ec);
  if (ec) {
    VLOG_WARN(k_ports_target, "serial port enumeration failed; returning an empty list e={}", ec.message());
    return ports;
  }
  const auto top = fs::canonical(roots.sysfs, ec);
  if (ec) return ports;
  for (const auto& entry : it) {
    const auto name = entry.path().filename().string();
    auto usb = usb_identity(top, entry.path());
    if (!usb) continue;
    ports.push_back(SerialPortInfo{.port_path = (roots.dev / name).string(), .usb = std::move(usb)});
  }
  std::ranges::sort(ports, {}, &SerialPortInfo::port_path);
  // One device listed as both /dev/cu.X and /dev/tty.X keeps the first.
  std::set<std::string, std::less<>> callout;
  constexpr std::string_view cu = "/dev/cu.", tty = "/dev/tty.";
  for (const auto& p : ports)
    if (p.port_path.starts_with(cu)) callout.insert(p.port_path.substr(cu.size()));
  std::erase_if(ports, [&](const SerialPortInfo& p) {
    return p.port_path.starts_with(tty) && callout.contains(std::string_view(p.port_path).substr(tty.size()));
  });
  return ports;
}

std::string port_display_label(const SerialPortInfo& port) {
  if (!port.usb) return port.port_path;
  const auto& usb = *port.usb;
  std::string name;
  if (usb.manufacturer && usb.product) name = *usb.manufacturer + " " + *usb.product;
  else if (usb.manufacturer) name = *usb.manufacturer;
  else if (usb.product) name = *usb.product;
  else name = "USB serial";
  if (usb.serial_number && !usb.serial_number->empty()) name += " (" + *usb.serial_number + ")";
  return name;
}

}  // namespace velmora::console
