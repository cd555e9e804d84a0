#pragma once

// Live capture on this machine: the interfaces that can be captured on, the
// capture filter subset that a live capture accepts, the names of a
// capture's files, and what its supervisor leaves in its log. The supervisor
// process itself is in live_supervisor.hpp.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "velmora/core/error.hpp"
#include "velmora/json/fields.hpp"

namespace velmora::pcap::live {

struct CaptureInterface {
  std::string name;
  std::string description;
  bool up = false;
  bool loopback = false;
  static constexpr json::RecordInfo record{.name = "CaptureInterface"};
  static constexpr auto fields() {
    using C = CaptureInterface;
    return std::tuple{json::required("name", &C::name), json::required("description", &C::description),
                      json::required("up", &C::up), json::required("loopback", &C::loopback)};
  }
  friend bool operator==(const CaptureInterface&, const CaptureInterface&) = default;
};

struct CaptureStartRequest {
  std::string interface;
  std::optional<std::string> bpf;
  std::uint32_t snaplen = 0;
  std::uint32_t max_file_mb = 0;
  std::uint32_t max_files = 0;
  std::uint64_t max_duration_secs = 0;
  static constexpr json::RecordInfo record{.name = "CaptureStartRequest"};
  static constexpr auto fields() {
    using R = CaptureStartRequest;
    return std::tuple{
        json::required("interface", &R::interface), json::optional("bpf", &R::bpf),
        json::required("snaplen", &R::snaplen),     json::required("max_file_mb", &R::max_file_mb),
        json::required("max_files", &R::max_files), json::required("max_duration_secs", &R::max_duration_secs)};
  }
};

// The interfaces the system lists (getifaddrs), one row per interface name in
// the order of the system's index. `name` is the interface name dumpcap takes.
Result<std::vector<CaptureInterface>> list_interfaces();

// The character and length checks of a capture filter text.
Result<void> check_capture_filter_text(std::string_view text);

enum class RequestFault : std::uint8_t { not_found, invalid_input };
struct RequestError {
  RequestFault fault = RequestFault::invalid_input;
  std::string message;
};
// The interface must be listed, the filter must pass its text checks, and the
// rotation values must be non-zero.
std::optional<RequestError> check_request(const CaptureStartRequest& request,
                                          const std::vector<CaptureInterface>& interfaces);

namespace term {
struct Host {
  std::string address;
  friend bool operator==(const Host&, const Host&) = default;
};
struct Port {
  std::uint16_t number = 0;
  friend bool operator==(const Port&, const Port&) = default;
};
struct Protocol {
  std::string name;  // "tcp", "udp" or "icmp"
  friend bool operator==(const Protocol&, const Protocol&) = default;
};
struct Vlan {
  std::uint16_t id = 0;
  friend bool operator==(const Vlan&, const Vlan&) = default;
};
struct Mac {
  std::string address;
  friend bool operator==(const Mac&, const Mac&) = default;
};
}  // namespace term
using CaptureFilterTerm = std::variant<term::Host, term::Port, term::Protocol, term::Vlan, term::Mac>;

// The `and`-joined subset: host, port, tcp, udp, icmp, tcp/udp port, vlan,
// ether host. Anything else fails with a text that says what is accepted.
Result<std::vector<CaptureFilterTerm>> translate_capture_filter(std::string_view text);
// The counts the subset allows (two hosts, ports and MACs, one VLAN, one
// protocol); gives the filter dumpcap is given, built from the terms.
Result<std::string> capture_filter_expression(const std::vector<CaptureFilterTerm>& terms);

// <folder>/capture-<stamp>-<short id>.pcap
std::filesystem::path capture_file_path(const std::filesystem::path& folder, std::string_view stamp,
                                        std::string_view short_id);
// The 17 digits of a UTC time: year to milliseconds.
std::string capture_stamp(std::int64_t micros_since_epoch);

// The side files of a capture, named after its path.
struct SupervisorPaths {
  std::filesystem::path output;
  std::filesystem::path sentinel;
  std::filesystem::path heartbeat;
  std::filesystem::path log;
};
SupervisorPaths supervisor_paths(const std::filesystem::path& capture_path);

// The log's notes. "done" is written only after the capture file is complete.
inline constexpr std::string_view k_note_done = "done";
// Whether the log's last note is "done".
bool supervisor_log_done(const std::filesystem::path& capture_path);
// The log holds a failure note ("FAILED:" or "failed (exit").
bool supervisor_log_failed(const std::filesystem::path& capture_path);
// The last 12 lines of the log, display-safe; none when empty or unreadable.
std::optional<std::string> supervisor_log_tail(const std::filesystem::path& capture_path);

}  // namespace velmora::pcap::live
