#pragma once

// The open packet captures and the live captures that are recording, and the
// packet queries the viewer and the agent share.

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "velmora/core/error.hpp"
#include "velmora/pcap/analysis/findings.hpp"
#include "velmora/pcap/analysis/flow.hpp"
#include "velmora/pcap/filter/cache.hpp"
#include "velmora/pcap/model.hpp"
#include "velmora/pcap/reader.hpp"
#include "velmora/pcap/records.hpp"
#include "velmora/runtime/task.hpp"

namespace velmora::commands {

// One indexed capture file; complete when registered and never changed after,
// except for the matches of the recent filters asked of it.
struct OpenCapture {
  std::string id;
  pcap::OpenedCapture file;
  pcap::analysis::CaptureIndex index;
  std::vector<pcap::analysis::Finding> findings;
  bool live = false;

  // By filter text (trimmed), so that paging through a filter or going back
  // to one does not dissect the capture again.
  mutable pcap::filter::FilterResults filter_results;
};

// A supervisor process, reaped once by whichever caller sees it end first.
class SupervisorProcess {
 public:
  explicit SupervisorProcess(pid_t pid) : pid_(pid) {}
  pid_t pid() const { return pid_; }
  // The wait status once ended; none while it runs.
  std::optional<int> try_reap();
  void kill();

 private:
  std::mutex mutex_;
  pid_t pid_;
  std::optional<int> status_;
};

struct LiveCapture {
  std::shared_ptr<SupervisorProcess> process;
  std::filesystem::path capture_path;  // the name dumpcap's ring files are made from
  std::filesystem::path sentinel_path;
  std::filesystem::path heartbeat_path;
  runtime::TaskHandle<void> ticker;
  // Set by whichever sends the capture's one "stopped" report first.
  std::shared_ptr<std::atomic<bool>> stop_reported = std::make_shared<std::atomic<bool>>(false);
};

struct PcapState {
  static constexpr std::string_view state_name = "PcapState";

  // The supervisor program and dumpcap; the program's own folder by default.
  std::filesystem::path supervisor_program;
  std::filesystem::path dumpcap_program = "/usr/bin/dumpcap";
  // Seconds without a fresh heartbeat after which a supervisor stops its capture.
  std::uint32_t heartbeat_stale_secs = 30;

  std::mutex state_mutex;  // "pcap state"
  std::unordered_map<std::string, std::shared_ptr<const OpenCapture>> captures;
  std::size_t opening = 0;  // opens that passed the limit and are still indexing
  std::mutex order_mutex;  // "pcap order"
  std::vector<std::string> order;
  std::mutex live_mutex;  // "pcap live state"
  std::unordered_map<std::string, LiveCapture> live;

  PcapState();
};

inline constexpr std::size_t k_open_capture_limit = 8;

std::shared_ptr<const OpenCapture> get_capture(PcapState& state, const std::string& id);
std::vector<std::shared_ptr<const OpenCapture>> open_captures_in_order(PcapState& state);
void insert_capture(PcapState& state, std::shared_ptr<const OpenCapture> capture);
void close_capture(PcapState& state, const std::string& id);

// Room for one more open capture, held from the limit check until the capture
// is in (fill) or the open fails (the slot is dropped), so that opens running
// side by side cannot pass the limit together.
class OpenSlot {
 public:
  explicit OpenSlot(PcapState& state) : state_(&state) {}
  OpenSlot(OpenSlot&& other) noexcept : state_(std::exchange(other.state_, nullptr)) {}
  OpenSlot& operator=(OpenSlot&&) = delete;
  ~OpenSlot();
  void fill(std::shared_ptr<const OpenCapture> capture);

 private:
  PcapState* state_;
};

Result<OpenSlot> reserve_open_slot(PcapState& state);

// "packet capture is disabled on this installation" when the switch is off.
Result<void> check_pcap_enabled();
Result<std::filesystem::path> resolve_captures_dir();

// Opens, indexes and analyses a capture file; blocking. A gzip capture is
// decompressed into `inflate_dir` (the system's temporary folder when empty).
Result<std::shared_ptr<OpenCapture>> index_capture_file(const std::filesystem::path& path,
                                                        const std::filesystem::path& inflate_dir = {});
pcap::records::CaptureSummary summarize_capture(const OpenCapture& capture);

// A packet query's failure: a filter that does not compile, or a file that
// cannot be read again.
struct RowsError {
  std::string message;
  bool filter = false;
};
template <class T>
using RowsResult = std::expected<T, RowsError>;

// Positions (0-based) of the packets the filter matches; blank means all.
RowsResult<std::shared_ptr<const std::vector<std::uint64_t>>> filter_packet_rows(const OpenCapture& capture,
                                                                                 std::string_view filter);
RowsResult<pcap::records::PacketRows> packet_rows_page(const OpenCapture& capture, std::string_view filter,
                                                       std::uint32_t offset, std::uint32_t limit);
Result<pcap::DissectedPacket> dissect_packet_by_number(const OpenCapture& capture, std::uint64_t number);
Result<pcap::RawPacket> read_packet_by_number(const OpenCapture& capture, std::uint64_t number);

}  // namespace velmora::commands
