#pragma once

// The USB serial adapters of the machine, found by a walk of sysfs: every
// /sys/class/tty entry whose device sits below a USB device (the folder with
// idVendor and idProduct) is listed as /dev/<name> with that USB identity.
// Built-in, PCI and Bluetooth ports have no such ancestor and are left out.
//
//   auto ports = list_serial_ports();                   // the live system
//   auto ports = list_serial_ports({.sysfs = tmp});     // a tree a test built

#include <filesystem>
#include <string>
#include <vector>

#include "velmora/console/records.hpp"

namespace velmora::console {

struct PortRoots {
  std::filesystem::path sysfs = "/sys";
  std::filesystem::path dev = "/dev";
};

// Sorted by port name; never fails (an unreadable tree lists nothing).
std::vector<SerialPortInfo> list_serial_ports(const PortRoots& roots = {});

// "<manufacturer> <product> (<serial>)", with what is known of each; the
// port path for a port without USB identity.
std::string port_display_label(const SerialPortInfo& port);

}  // namespace velmora::console
