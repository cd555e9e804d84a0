/*
 * Implements the page's commands for opening, listing, closing and viewing packet captures, and
 * registers them with the bridge. Work that indexes, dissects or filters is written as a coroutine
 * that sends a job to the blocking pool and awaits it, while short requests answer directly.
 * Viewer commands on one capture first go through a common lookup that checks the switch and takes
 * a shared pointer, so closing a capture does not disturb a query in progress. Failures come back
 * as error results, including exceptions thrown inside a pool job.
 */
#include "velmora/commands/pcap/pcap_commands.hpp"

#include <algorithm>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "velmora/core/white_space.hpp"
#include "velmora/pcap/analysis/digest.hpp"
#include "velmora/pcap/filter/cache.hpp"
#include "velmora/pcap/filter/eval.hpp"
#include "velmora/pcap/filter/parse.hpp"

namespace velmora::commands {

// Declared here and not in a header, so this signature must be kept equal to the definition by
// hand; a difference shows up only when linking.
void register_pcap_live_commands(bridge::CommandRegistry& registry, runtime::BlockingPool& pool);

namespace {

namespace pcap_records = pcap::records;

// The switch is checked before the lookup, so while capture is off even the id of an open capture
// gets the disabled message. The returned pointer shares ownership with the state.
Result<std::shared_ptr<const OpenCapture>> enabled_capture(PcapState& state, const std::string& id) {
  if (auto on = check_pcap_enabled(); !on) return std::unexpected(on.error());
  auto capture = get_capture(state, id);
  if (!capture) return fail("no capture is open with id " + id);
  return capture;
}

// Rethrows to get at the exception's type, so `error` must not be null. Anything not derived from
// std::exception has no text to offer and gets a fixed one.
std::string exception_text(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown failure";
  }
}

// Runs `job` on the pool; a job that throws fails with `prefix` and its text.
template <class T, class F>
boost::asio::awaitable<Result<T>> on_pool(runtime::BlockingPool& pool, const char* prefix, F job) {
  std::exception_ptr thrown;
  // Optional because there is no result to hold until the job has ended. After the try block
  // either this or `thrown` is set, never both.
  std::optional<Result<T>> result;
  try {
    auto done = co_await pool.spawn_blocking(std::move(job));
    result.emplace(std::move(done));
  } catch (...) {
    thrown = std::current_exception();
  }
  if (thrown) co_return fail(std::string(prefix) + exception_text(thrown));
  co_return std::move(*result);
}

boost::asio::awaitable<Result<pcap_records::CaptureSummary>> pcap_open_file(runtime::BlockingPool& pool,
                                                                            std::shared_ptr<PcapState> state,
                                                                            std::string path) {
  if (auto on = check_pcap_enabled(); !on) co_return std::unexpected(on.error());
  // Taken before the slow indexing, so a full list is refused at once and opens running side by
  // side count against the limit. Each failure return after this gives the place back when `slot`
  // is destroyed.
  auto slot = reserve_open_slot(*state);
  if (!slot) co_return std::unexpected(slot.error());
  // A compressed capture is inflated beside the user's captures, not in
  // the temporary folder that every program shares (often in memory).
  auto job = [path = std::move(path)] {
    auto folder = resolve_captures_dir();
    // If the capture folder cannot be had, the empty path makes the indexer use the system's
    // temporary folder, so the open does not fail for that reason.
    return index_capture_file(path, folder ? *folder : std::filesystem::path());
  };
  auto indexed = co_await on_pool<std::shared_ptr<OpenCapture>>(pool, "indexing task failed: ", std::move(job));
  if (!indexed) co_return std::unexpected(indexed.error());
  // Has to come before fill, which moves the pointer away and leaves `indexed` without a capture.
  auto summary = summarize_capture(**indexed);
  slot->fill(std::move(*indexed));
  co_return summary;
}

// Does not ask the switch, so captures opened earlier are still listed after it is turned off.
Result<std::vector<pcap_records::CaptureSummary>> pcap_list_open(PcapState& state) {
  std::vector<pcap_records::CaptureSummary> out;
  for (const auto& capture : open_captures_in_order(state)) out.push_back(summarize_capture(*capture));
  return out;
}

// Reports success whatever the id, as close_capture returns nothing. It skips the switch too, so
// open captures can still be closed while capture is off.
Result<void> pcap_close(PcapState& state, std::string id) {
  close_capture(state, id);
  return {};
}

Result<std::string> pcap_captures_dir() {
  if (auto on = check_pcap_enabled(); !on) return std::unexpected(on.error());
  auto folder = resolve_captures_dir();
  if (!folder) return std::unexpected(folder.error());
  return config::path_display_text(*folder);
}

Result<void> pcap_open_captures_dir(config::FolderOpener& opener, bridge::AppHandle) {
  if (auto on = check_pcap_enabled(); !on) return std::unexpected(on.error());
  auto folder = resolve_captures_dir();
  if (!folder) return std::unexpected(folder.error());
  if (auto opened = opener.open_folder(*folder); !opened) {
    return fail("could not open the capture folder: " + opened.error().message);
  }
  return {};
}

void register_registry_commands(bridge::CommandRegistry& registry, runtime::BlockingPool& pool,
                                std::shared_ptr<config::FolderOpener> opener) {
  // The pool is not an argument the page sends, so the lambda binds it. It is held by reference
  // and must outlive the registered command.
  registry.task("pcap_open_file", [&pool](std::shared_ptr<PcapState> state, std::string path) {
    return pcap_open_file(pool, std::move(state), std::move(path));
  });
  registry.main("pcap_list_open", &pcap_list_open);
  registry.main("pcap_close", &pcap_close);
  registry.main("pcap_captures_dir", &pcap_captures_dir);
  registry.main("pcap_open_captures_dir",
                [opener = std::move(opener)](bridge::AppHandle app) { return pcap_open_captures_dir(*opener, app); });
}

boost::asio::awaitable<Result<std::string>> pcap_overview(runtime::BlockingPool& pool, std::shared_ptr<PcapState> state,
                                                          std::string id) {
  auto capture = enabled_capture(*state, id);
  if (!capture) co_return std::unexpected(capture.error());
  // The job gets its own copy of the shared pointer, since it runs on another thread while the
  // page may close the capture.
  auto job = [c = *capture]() -> Result<std::string> {
    return pcap::analysis::render_capture_digest(c->index, c->findings, pcap::analysis::DigestLimits{});
  };
  auto digest = co_await on_pool<std::string>(pool, "digest failed: ", std::move(job));
  co_return digest;
}

boost::asio::awaitable<Result<pcap_records::PacketRows>> pcap_rows(runtime::BlockingPool& pool,
                                                                   std::shared_ptr<PcapState> state, std::string id,
                                                                   std::optional<std::string> filter,
                                                                   std::uint32_t offset, std::uint32_t limit) {
  auto capture = enabled_capture(*state, id);
  if (!capture) co_return std::unexpected(capture.error());
  // Only the upper end is bounded: a limit of 0 stays 0, unlike in the agent's queries, where it
  // becomes 1.
  const auto clamped = std::min(limit, pcap_records::k_max_page_rows);
  // The filter is copied into the job as a string of its own, so the text outlives the call that
  // supplied it. No filter becomes the empty text, which matches all packets.
  auto job = [c = *capture, filter = filter.value_or(""), offset, clamped]() -> Result<pcap_records::PacketRows> {
    auto page = packet_rows_page(*c, filter, offset, clamped);
    // Only the message goes on to the page; the mark that tells a bad filter from an unreadable
    // file is dropped here.
    if (!page) return fail(std::move(page.error().message));
    return std::move(*page);
  };
  auto rows = co_await on_pool<pcap_records::PacketRows>(pool, "row query failed: ", std::move(job));
  co_return rows;
}

boost::asio::awaitable<Result<std::vector<pcap_records::ProtocolLayer>>> pcap_packet_detail(
    runtime::BlockingPool& pool, std::shared_ptr<PcapState> state, std::string id, std::uint64_t number) {
  auto capture = enabled_capture(*state, id);
  if (!capture) co_return std::unexpected(capture.error());
  auto job = [c = *capture, number]() -> Result<std::vector<pcap_records::ProtocolLayer>> {
    auto packet = dissect_packet_by_number(*c, number);
    if (!packet) return std::unexpected(packet.error());
    return pcap_records::protocol_layers(*packet);
  };
  auto layers = co_await on_pool<std::vector<pcap_records::ProtocolLayer>>(pool, "dissection failed: ", std::move(job));
  co_return layers;
}

// Fetches a single packet directly in the call, without a pool job, and moves its bytes out
// instead of copying them.
Result<std::vector<std::uint8_t>> pcap_packet_bytes(PcapState& state, std::string id, std::uint64_t number) {
  auto capture = enabled_capture(state, id);
  if (!capture) return std::unexpected(capture.error());
  auto raw = read_packet_by_number(**capture, number);
  if (!raw) return std::unexpected(raw.error());
  return std::move(raw->bytes);
}

Result<std::vector<pcap_records::Finding>> pcap_findings(PcapState& state, std::string id) {
  auto capture = enabled_capture(state, id);
  if (!capture) return std::unexpected(capture.error());
  std::vector<pcap_records::Finding> out;
  for (const auto& f : (*capture)->findings) out.push_back(pcap_records::finding_record(f));
  return out;
}

Result<std::vector<pcap_records::FlowRow>> pcap_conversations(PcapState& state, std::string id, std::string by,
                                                              std::uint32_t limit) {
  auto capture = enabled_capture(state, id);
  if (!capture) return std::unexpected(capture.error());
  return pcap_records::conversation_rows((*capture)->index, by, limit);
}

Result<std::vector<pcap_records::ProtocolTreeEntry>> pcap_protocol_tree(PcapState& state, std::string id) {
  auto capture = enabled_capture(state, id);
  if (!capture) return std::unexpected(capture.error());
  return pcap_records::protocol_tree((*capture)->index);
}

Result<std::vector<std::pair<std::string, std::string>>> pcap_filter_fields() { return pcap_records::filter_fields(); }

Result<void> pcap_validate_filter(std::string expr) {
  // Blank counts as valid because the row query takes it to mean all packets; the compiler is not
  // asked.
  if (core::trim_white_space(expr).empty()) return {};
  // The outcome holds either an error or a compiled filter, and only the error matters here. No
  // capture is needed, so a filter can be checked with none open.
  auto compiled = pcap::filter::shared_compiled_filters().compile(expr);
  if (const auto* e = std::get_if<pcap::filter::FilterError>(&compiled)) {
    return fail(pcap::filter::fmt_filter_error(*e));
  }
  return {};
}

// Commands registered as tasks return coroutines and get the pool through a lambda; those
// registered as main are plain functions that finish within the call.
void register_viewer_commands(bridge::CommandRegistry& registry, runtime::BlockingPool& pool) {
  registry.task("pcap_overview", [&pool](std::shared_ptr<PcapState> state, std::string id) {
    return pcap_overview(pool, std::move(state), std::move(id));
  });
  registry.task("pcap_rows", [&pool](std::shared_ptr<PcapState> state, std::string id,
                                     std::optional<std::string> filter, std::uint32_t offset, std::uint32_t limit) {
    return pcap_rows(pool, std::move(state), std::move(id), std::move(filter), offset, limit);
  });
  registry.task("pcap_packet_detail", [&pool](std::shared_ptr<PcapState> state, std::string id, std::uint64_t number) {
    return pcap_packet_detail(pool, std::move(state), std::move(id), number);
  });
  registry.main("pcap_packet_bytes", &pcap_packet_bytes);
  registry.main("pcap_findings", &pcap_findings);
  registry.main("pcap_conversations", &pcap_conversations);
  registry.main("pcap_protocol_tree", &pcap_protocol_tree);
  registry.main("pcap_filter_fields", &pcap_filter_fields);
  registry.main("pcap_validate_filter", &pcap_validate_filter);
}

}  // namespace

void register_pcap_commands(bridge::CommandRegistry& registry, runtime::BlockingPool& pool,
                            std::shared_ptr<config::FolderOpener> opener) {
  // Only this group opens folders, so the opener is moved into it and is empty afterwards.
  register_registry_commands(registry, pool, std::move(opener));
  register_viewer_commands(registry, pool);
  register_pcap_live_commands(registry, pool);
}

}  // namespace velmora::commands
