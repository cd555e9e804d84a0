/*
 * Holds the state behind the packet capture commands: the open captures, their tab order, the
 * slots of captures still being opened, and the handle of a supervisor process. A file is indexed
 * once into an OpenCapture, which is then shared as const; pages of rows and single packets are
 * read by reopening the file and seeking with offsets from that index. state_mutex guards the
 * captures and the opening count, order_mutex guards the order. Where both are held at once,
 * state_mutex is taken first.
 */
#include "velmora/commands/pcap/pcap_state.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>

#include "velmora/config/data_paths.hpp"
#include "velmora/config/switches.hpp"
#include "velmora/core/private_folder.hpp"
#include "velmora/core/uuid.hpp"
#include "velmora/core/white_space.hpp"
#include "velmora/pcap/dissect.hpp"
#include "velmora/pcap/filter/eval.hpp"
#include "velmora/pcap/filter/parse.hpp"
#include "velmora/pcap/filter/select.hpp"

namespace velmora::commands {
namespace {

// Gives an empty path when the link cannot be read; the supervisor's path is then its bare file
// name.
std::filesystem::path own_folder() {
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : self.parent_path();
}

// Each caller gets its own PacketFile, so readers of one shared capture do not disturb each
// other's file position. The sections found while indexing are passed along.
Result<pcap::PacketFile> reopen(const OpenCapture& capture) {
  auto file = pcap::open_capture_file(capture.file, capture.index.sections);
  if (!file) return fail(file.error().message());
  return std::move(*file);
}

}  // namespace

// Does not block: an empty result means the child has not been collected yet. waitpid can deliver
// an exit status only once, so the first one is stored and given to later callers. With no such
// child to wait for, -1 is stored, so that polling loops still end.
std::optional<int> SupervisorProcess::try_reap() {
  std::lock_guard lock(mutex_);
  if (status_) return status_;
  int status = 0;
  const pid_t done = ::waitpid(pid_, &status, WNOHANG);
  if (done == pid_) {
    status_ = status;
  } else if (done < 0 && errno == ECHILD) {
    status_ = -1;
  }
  return status_;
}

void SupervisorProcess::kill() {
  std::lock_guard lock(mutex_);
  // After reaping, the system may give the pid to another process, so the signal is sent only
  // while no status is stored. Sharing the mutex with try_reap keeps a reap from slipping in
  // between. The caller still has to reap the child.
  if (!status_) ::kill(pid_, SIGKILL);
}

PcapState::PcapState() : supervisor_program(own_folder() / "velmora-capture-supervisor") {}

// The shared pointer keeps the capture alive for its holder even if the tab is closed meanwhile;
// an unknown id gives null.
std::shared_ptr<const OpenCapture> get_capture(PcapState& state, const std::string& id) {
  std::lock_guard lock(state.state_mutex);
  auto found = state.captures.find(id);
  return found == state.captures.end() ? nullptr : found->second;
}

std::vector<std::shared_ptr<const OpenCapture>> open_captures_in_order(PcapState& state) {
  std::lock_guard captures(state.state_mutex);
  std::lock_guard order(state.order_mutex);
  std::vector<std::shared_ptr<const OpenCapture>> out;
  for (const auto& id : state.order) {
    auto found = state.captures.find(id);
    // insert_capture and close_capture update the map and the order under separate locks, so an id
    // can briefly stand in the order without a capture. Such an id is skipped.
    if (found != state.captures.end()) out.push_back(found->second);
  }
  return out;
}

void insert_capture(PcapState& state, std::shared_ptr<const OpenCapture> capture) {
  // Copied first, because the capture is moved into the map before its id is needed for the order.
  const auto id = capture->id;
  {
    std::lock_guard lock(state.state_mutex);
    state.captures[id] = std::move(capture);
  }
  std::lock_guard lock(state.order_mutex);
  state.order.push_back(id);
}

void close_capture(PcapState& state, const std::string& id) {
  // Declared ahead of both locks so that it is destroyed after they are released: if this was the
  // last reference, freeing a large index does not hold up other callers. An unknown id changes
  // nothing.
  std::shared_ptr<const OpenCapture> released;
  {
    std::lock_guard lock(state.state_mutex);
    auto found = state.captures.find(id);
    if (found != state.captures.end()) {
      released = std::move(found->second);
      state.captures.erase(found);
    }
  }
  std::lock_guard lock(state.order_mutex);
  std::erase(state.order, id);
}

Result<OpenSlot> reserve_open_slot(PcapState& state) {
  std::lock_guard lock(state.state_mutex);
  // Captures still being opened count too: with 3 open and 2 opening the sum is 5. Without them,
  // several opens at once could all pass the check and go over the limit together.
  const std::size_t open = state.captures.size() + state.opening;
  if (open >= k_open_capture_limit) {
    return fail(std::to_string(open) +
                " captures are already open, which is the limit — each one keeps its index in memory. Close a "
                "capture tab and try again.");
  }
  ++state.opening;
  return OpenSlot(state);
}

// Gives the reservation back when an open fails before fill. After fill the pointer is null and
// nothing is counted down twice.
OpenSlot::~OpenSlot() {
  if (!state_) return;
  std::lock_guard lock(state_->state_mutex);
  --state_->opening;
}

void OpenSlot::fill(std::shared_ptr<const OpenCapture> capture) {
  // Clearing state_ hands the reservation over, so a slot can be filled only once; a second call
  // would work on a null pointer. The count goes down and the capture goes in under one lock, so
  // reserve_open_slot never sees the capture twice or not at all.
  auto* state = std::exchange(state_, nullptr);
  const auto id = capture->id;
  {
    std::lock_guard lock(state->state_mutex);
    --state->opening;
    state->captures[id] = std::move(capture);
  }
  std::lock_guard lock(state->order_mutex);
  state->order.push_back(id);
}

Result<void> check_pcap_enabled() {
  if (!config::pcap_enabled_flag()) return fail("packet capture is disabled on this installation");
  return {};
}

namespace {

// Captures hold other people's traffic: a folder made for them is the
// user's alone, and so is the program's own folder.
Result<void> make_captures_folder(const std::filesystem::path& folder, bool own) {
  return core::make_private_folder(folder, {.tighten_existing = own});
}

}  // namespace

Result<std::filesystem::path> resolve_captures_dir() {
  // A configured folder that fails its check or cannot be made is an error; there is no fallback
  // to the default folder. It is passed with own = false, so the permissions of an existing one
  // are not tightened.
  if (auto configured = config::captures_dir_path_config()) {
    if (auto checked = config::check_folder_path(configured->string()); !checked) {
      return std::unexpected(checked.error());
    }
    if (auto made = make_captures_folder(*configured, false); !made) {
      return fail("the configured capture folder " + config::path_display_text(*configured) +
                  " cannot be used: " + made.error().message);
    }
    return *configured;
  }
  auto folder = config::app_data_subfolder("captures");
  if (!folder) return fail("could not locate a directory for captures");
  if (auto made = make_captures_folder(*folder, true); !made) return std::unexpected(made.error());
  return *folder;
}

// Opens the file, builds the flow table and derives the findings, each time under a new id. The
// result belongs to no state until the caller inserts it or fills a slot with it.
Result<std::shared_ptr<OpenCapture>> index_capture_file(const std::filesystem::path& path,
                                                        const std::filesystem::path& inflate_dir) {
  auto opened = pcap::open_capture(path, inflate_dir);
  if (!opened) return fail(opened.error().message());
  auto index = pcap::analysis::build_flow_table(*opened, pcap::analysis::FlowPassLimits{});
  if (!index) return fail(index.error().message());
  auto capture = std::make_shared<OpenCapture>();
  // Has to run before the index is moved into the capture below.
  capture->findings = pcap::analysis::compute_findings(*index);
  capture->id = core::new_uuid_v4();
  capture->file = std::move(*opened);
  capture->index = std::move(*index);
  return capture;
}

pcap::records::CaptureSummary summarize_capture(const OpenCapture& capture) {
  return pcap::records::capture_summary(capture.index, capture.id, capture.live, capture.findings.size());
}

namespace {

struct Matches {
  // Zero-based row positions of the matches, shared with the result cache and so not to be
  // changed.
  pcap::filter::Positions positions;
  // Dissections the filter's pass made of matches the page shows.
  std::vector<std::pair<std::uint64_t, pcap::DissectedPacket>> kept;
};

// The filter's matches, from the capture's recent results or from a pass
// that keeps the dissections it makes of the matches `keep` asks for.
RowsResult<Matches> find_matches(const OpenCapture& capture, std::string_view filter,
                                 const pcap::filter::SelectOptions& keep) {
  // Trimming comes before the lookup, so " tcp " and "tcp" share one cached result.
  const auto text = std::string(core::trim_white_space(filter));
  if (text.empty()) {
    // No filter means every row matches: three rows give 0, 1, 2.
    auto all = std::make_shared<std::vector<std::uint64_t>>(capture.index.rows.size());
    for (std::uint64_t i = 0; i < all->size(); ++i) (*all)[i] = i;
    return Matches{std::move(all), {}};
  }
  // The cache holds positions only, so on a hit `kept` is empty and the page dissects its rows
  // itself.
  if (auto found = capture.filter_results.find(text, capture.index)) return Matches{std::move(found), {}};
  auto compiled = pcap::filter::shared_compiled_filters().compile(text);
  if (const auto* e = std::get_if<pcap::filter::FilterError>(&compiled)) {
    // The `true` sets errors in the filter text apart from failures to read the file, which leave
    // it out.
    return std::unexpected(RowsError{pcap::filter::fmt_filter_error(*e), true});
  }
  const auto& display_filter = *std::get<std::shared_ptr<const pcap::filter::DisplayFilter>>(compiled);
  auto selected = pcap::filter::select_matches(display_filter, capture.index, capture.file, keep);
  if (!selected) return std::unexpected(RowsError{selected.error().message()});
  auto positions = std::make_shared<const std::vector<std::uint64_t>>(std::move(selected->positions));
  capture.filter_results.store(text, capture.index, positions);
  return Matches{std::move(positions), std::move(selected->kept)};
}

}  // namespace

RowsResult<std::shared_ptr<const std::vector<std::uint64_t>>> filter_packet_rows(const OpenCapture& capture,
                                                                                 std::string_view filter) {
  auto matches = find_matches(capture, filter, {});
  if (!matches) return std::unexpected(matches.error());
  return std::move(matches->positions);
}

// Builds the rows from `offset` on, up to `limit` of them. With 120 matches, offset 100 and limit
// 50, the end is 120 and 20 rows are built. An offset past the end gives no rows but still the
// total. A packet that cannot be read is left out, so a page can be shorter than asked.
RowsResult<pcap::records::PacketRows> packet_rows_page(const OpenCapture& capture, std::string_view filter,
                                                       std::uint32_t offset, std::uint32_t limit) {
  auto matches = find_matches(capture, filter, {offset, limit});
  if (!matches) return std::unexpected(matches.error());
  const auto& positions = *matches->positions;
  pcap::records::PacketRows out;
  out.offset = offset;
  out.total_matched = positions.size();
  if (limit == 0 || offset >= positions.size()) return out;
  // Walks `kept` alongside the positions in a single pass, which relies on both being in ascending
  // order.
  auto kept = matches->kept.begin();
  std::optional<pcap::PacketFile> file;
  // The sum is made in 64 bits: in 32 bits, offset 4294967290 plus limit 10 would wrap around to
  // 4.
  const std::uint64_t end = std::min<std::uint64_t>(positions.size(), std::uint64_t{offset} + limit);
  for (std::uint64_t i = offset; i < end; ++i) {
    const auto position = positions[i];
    while (kept != matches->kept.end() && kept->first < position) ++kept;
    if (kept != matches->kept.end() && kept->first == position) {
      out.rows.push_back(pcap::records::packet_row(capture.index, position, kept->second));
      continue;
    }
    // The file is opened only at the first row without a kept dissection, and then reused for the
    // rest of the page.
    if (!file) {
      auto opened = reopen(capture);
      if (!opened) return std::unexpected(RowsError{opened.error().message});
      file.emplace(std::move(*opened));
    }
    // Positions count from zero and packet numbers from one, hence the + 1.
    auto raw = file->read_packet_at(position + 1, capture.index.rows[position].record_offset);
    if (!raw) continue;
    out.rows.push_back(pcap::records::packet_row(
        capture.index, position,
        pcap::dissect_frame(raw->ref(), true, pcap::analysis::row_retransmitted(capture.index, position))));
  }
  return out;
}

Result<pcap::RawPacket> read_packet_by_number(const OpenCapture& capture, std::uint64_t number) {
  // Numbers start at 1, so packet 1 is rows[0]. Zero is refused here because number - 1 would wrap
  // around below.
  if (number == 0 || number > capture.index.rows.size()) {
    return fail("packet " + std::to_string(number) + " is not in this capture");
  }
  auto file = reopen(capture);
  if (!file) return std::unexpected(file.error());
  auto raw = file->read_packet_at(number, capture.index.rows[number - 1].record_offset);
  if (!raw) return fail(raw.error().message());
  return std::move(*raw);
}

Result<pcap::DissectedPacket> dissect_packet_by_number(const OpenCapture& capture, std::uint64_t number) {
  auto raw = read_packet_by_number(capture, number);
  if (!raw) return std::unexpected(raw.error());
  // The read above has already checked the range, so number - 1 is a valid row. Whether the packet
  // is a retransmission comes from the index, as the frame alone cannot show it.
  return pcap::dissect_frame(raw->ref(), true, pcap::analysis::row_retransmitted(capture.index, number - 1));
}

}  // namespace velmora::commands
