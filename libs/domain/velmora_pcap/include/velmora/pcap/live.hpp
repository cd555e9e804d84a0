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
// The interface must be listed, the filter must pass its text checks, the
// rotation values must be non-zero, and every value must be within dumpcap's
// limits.
std::optional<RequestError> check_request(const CaptureStartRequest& request,
                                          const std::vector<CaptureInterface>& interfaces);

// A capture filter is BPF as libpcap reads it: the trimmed text when libpcap
// compiles it for an Ethernet link, none when blank, or libpcap's own error.
Result<std::optional<std::string>> compile_capture_filter(std::string_view text);

// dumpcap's limits: the bytes kept per packet, a ring file's size in kB and
// the number of ring files.
inline constexpr std::uint32_t k_dumpcap_max_snaplen = 262144;
inline constexpr std::uint64_t k_dumpcap_max_file_kb = 4294967295ull;
inline constexpr std::uint32_t k_dumpcap_max_files = 100000;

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

// The files a capture wrote that hold packets (dumpcap's ring files, named
// after the capture path's stem), newest first.
std::vector<std::filesystem::path> latest_capture_files(const std::filesystem::path& capture_path);
// Whether a folder entry's name is a control file of a capture ("capture-"
// then ".running" or ".beat").
bool is_capture_control_file(std::string_view name);

// The log's notes. "done" is written only after the capture file is complete.
inline constexpr std::string_view k_note_done = "done";
// Whether the log's last note is "done".
bool supervisor_log_done(const std::filesystem::path& capture_path);
// The log holds a failure note ("FAILED:" or "failed (exit").
bool supervisor_log_failed(const std::filesystem::path& capture_path);
// What the log says of the capture's end, display-safe: the supervisor's last
// note, then the capture program's first lines; none when empty or unreadable.
std::optional<std::string> supervisor_log_summary(const std::filesystem::path& capture_path);

}  // namespace velmora::pcap::live
