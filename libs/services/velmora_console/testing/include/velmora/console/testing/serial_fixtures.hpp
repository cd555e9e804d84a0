#pragma once

// Stand-ins for a console cable in tests: two linked pseudo-terminals made by
// socat (one end for the session, the other for the "device"), and a fake
// sysfs tree of USB serial adapters.
//
//   SerialPair cable(dir);                 // dir/port for the session
//   cable.device_write("login: ");
//   cable.wait_device_read("show version");
//   FakeSysfs sys(dir / "sys");
//   sys.add_usb_port("ttyUSB0", {0x0403, 0x6001, "FTDI", "FT232R", "A1"});

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "velmora/console/records.hpp"
#include "velmora/core/unique_fd.hpp"
#include "velmora/testing/testing.hpp"

namespace velmora::console::testing {

class SerialPair {
 public:
  // Starts socat with the session end linked at `dir`/`name` and waits (at
  // most 10 s) until both ends exist. Throws when socat does not start.
  explicit SerialPair(const std::filesystem::path& dir, std::string name = "port");
  ~SerialPair();

  const std::filesystem::path& port() const { return port_; }
  // The device end's path, for a program that plays the device.
  const std::filesystem::path& device() const { return device_; }
  // The device end, opened raw on first use.
  void device_write(std::string_view bytes);
  // Reads the device end until what it got holds `text` (at most `timeout`);
  // everything read so far is kept in device_received().
  bool wait_device_read(std::string_view text, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  const std::string& device_received() const { return received_; }
  // The cable pulled: socat ends and both pseudo-terminals go away.
  void unplug();
  // Plugged back under the same name.
  void plug();

 private:
  void start();
  int device_fd();

  std::filesystem::path dir_;
  std::filesystem::path port_;
  std::filesystem::path device_;
  std::unique_ptr<velmora::testing::Process> socat_;
  core::UniqueFd device_fd_;
  std::string received_;
};

class FakeSysfs {
 public:
  explicit FakeSysfs(std::filesystem::path root);
  const std::filesystem::path& root() const { return root_; }

  // A tty below a USB device folder that carries `usb`'s identity files.
  void add_usb_port(const std::string& name, const UsbInfo& usb);
  // A tty on a built-in (platform) serial device: no USB ancestor.
  void add_builtin_port(const std::string& name);
  void remove_port(const std::string& name);

 private:
  std::filesystem::path root_;
  int next_bus_ = 1;
};

}  // namespace velmora::console::testing
