/*
 * Plays a serial cable with a socat child process and builds folder trees shaped like sysfs for
 * port listing. The session end of the cable is only a path for the code under test, while the
 * device end is opened on first use and then shared by writes and reads until the cable is
 * unplugged. What the device end reads gathers in one buffer that is emptied on plug. Fake ports
 * are real folders under devices, reached through a link under class/tty.
 */
#include "velmora/console/testing/serial_fixtures.hpp"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <thread>

namespace velmora::console::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

SerialPair::SerialPair(const fs::path& dir, std::string name)
    : dir_(dir), port_(dir / name), device_(dir / (name + "-device")) {
  start();
}

SerialPair::~SerialPair() {
  device_fd_.reset();
  if (socat_) socat_->kill_and_reap();
}

void SerialPair::start() {
  socat_ = std::make_unique<velmora::testing::Process>(std::vector<std::string>{
      "socat", "pty,raw,echo=0,link=" + port_.string(), "pty,raw,echo=0,link=" + device_.string()});
  // The links appear some time after the process starts, so both are polled, 1000 times 10 ms
  // apart. An error from exists counts as not there yet.
  for (int i = 0; i < 1000; ++i) {
    std::error_code ec;
    if (fs::exists(port_, ec) && fs::exists(device_, ec)) return;
    std::this_thread::sleep_for(10ms);
  }
  throw std::runtime_error("socat did not make the pseudo-terminal pair");
}

int SerialPair::device_fd() {
  if (!device_fd_) {
    // Non-blocking, so that a full or empty terminal returns at once and the callers' poll loops
    // keep their time limits.
    device_fd_ = core::UniqueFd(::open(device_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!device_fd_) throw std::runtime_error("cannot open the device end " + device_.string());
    // Without raw mode the terminal could echo input or turn "\r" into "\n", and byte-exact
    // comparisons would fail.
    termios tio{};
    ::tcgetattr(device_fd_.get(), &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(device_fd_.get(), TCSANOW, &tio);
  }
  return device_fd_.get();
}

void SerialPair::device_write(std::string_view bytes) {
  const int fd = device_fd();
  // A write may take only part of the bytes; the rest stays in the view for the next try. Partial
  // writes and 10 ms waits both count towards the 1000 tries.
  for (int tries = 0; !bytes.empty() && tries < 1000; ++tries) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    pollfd p{fd, POLLOUT, 0};
    ::poll(&p, 1, 10);
  }
  if (!bytes.empty()) throw std::runtime_error("the device end did not take the bytes");
}

bool SerialPair::wait_device_read(std::string_view text, std::chrono::milliseconds timeout) {
  const int fd = device_fd();
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // The whole buffer is searched, so text split over two reads is found, and text that came
  // earlier succeeds even with a zero timeout.
  while (received_.find(text) == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 50))) <= 0) continue;
    char buf[4096];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) received_.append(buf, static_cast<std::size_t>(n));
  }
  return true;
}

void SerialPair::unplug() {
  device_fd_.reset();
  if (socat_) socat_->kill_and_reap();
  socat_.reset();
  // The error code makes an already missing link no failure, so a second unplug does nothing.
  std::error_code ec;
  fs::remove(port_, ec);
  fs::remove(device_, ec);
}

void SerialPair::plug() {
  // Text from before the pull must not satisfy a later wait.
  received_.clear();
  start();
}

FakeSysfs::FakeSysfs(fs::path root) : root_(std::move(root)) {
  fs::create_directories(root_ / "class" / "tty");
  fs::create_directories(root_ / "devices");
}

void FakeSysfs::add_usb_port(const std::string& name, const UsbInfo& usb) {
  // A new number for each call keeps a port added again after remove_port clear of its old
  // folders, which stay behind.
  const int bus = next_bus_++;
  const auto n = std::to_string(bus);
  const auto device = root_ / "devices" / "pci0000:00" / ("usb" + n) / (n + "-1");
  const auto interface = device / (n + "-1:1.0");
  auto hex = [](std::uint16_t id) {
    char text[8];
    // For example 0x0403 becomes "0403" and a newline: with the end mark six bytes of the eight.
    std::snprintf(text, sizeof text, "%04x\n", id);
    return std::string(text);
  };
  const auto tty = interface / name / "tty" / name;
  fs::create_directories(tty);
  velmora::testing::write_file(device / "idVendor", hex(usb.vid));
  velmora::testing::write_file(device / "idProduct", hex(usb.pid));
  // An absent value leaves its file out, which is different from an empty file.
  if (usb.manufacturer) velmora::testing::write_file(device / "manufacturer", *usb.manufacturer + "\n");
  if (usb.product) velmora::testing::write_file(device / "product", *usb.product + "\n");
  if (usb.serial_number) velmora::testing::write_file(device / "serial", *usb.serial_number + "\n");
  // From this link's target the folder with the identity files is two levels up: port, interface,
  // device.
  fs::create_directory_symlink(interface / name, tty / "device");
  // Linked last, so a poller scanning meanwhile does not find a port whose identity files are
  // still being written.
  fs::create_directory_symlink(tty, root_ / "class" / "tty" / name);
}

void FakeSysfs::add_builtin_port(const std::string& name) {
  const auto device = root_ / "devices" / "platform" / "serial8250" / name;
  const auto tty = device / "tty" / name;
  fs::create_directories(tty);
  fs::create_directory_symlink(device, tty / "device");
  fs::create_directory_symlink(tty, root_ / "class" / "tty" / name);
}

// Removes the link itself and not the tree it points to.
void FakeSysfs::remove_port(const std::string& name) { fs::remove(root_ / "class" / "tty" / name); }

}  // namespace velmora::console::testing
