#pragma once

// Switching a device's output paging off once per login: the vendor's line,
// typed after the device's first prompt.
//
//   if (auto line = pager_off_line(vendor)) {
//     auto output = session_output.subscribe();    // before the reader starts
//     runtime::spawn(ex, run_paging_init(std::move(output), writer_queue, *line));
//   }

#include <memory>
#include <optional>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "velmora/inventory/device.hpp"
#include "velmora/runtime/channel.hpp"
#include "velmora/session/terminal_session.hpp"

namespace velmora::session {

// Whether received output ends in a command prompt: the last line that is
// not blank, without its trailing white space, is 1 to 120 bytes and ends in
// '#', '$', '%' or '>'. Invalid UTF-8 counts as U+FFFD.
bool looks_like_prompt(std::string_view bytes);

// `text` up to the start of its last line that is not blank, when that line
// is a prompt by looks_like_prompt; else `text` whole.
std::string_view without_trailing_prompt(std::string_view text);

// The vendor's pager-off line, ending in one line feed; none for vendors
// without a pager (Linux, UniFi, local shells, unknown and custom vendors).
std::optional<std::string_view> pager_off_line(const inventory::DeviceVendor& vendor);

// Waits for the first prompt (output quiet for 400 ms with a prompt at its
// end), at most 5 s, then queues `line` once on the session's writer queue.
// Output that ends first sends the line at once; a refused line is not
// reported. It holds no reference to the session itself.
boost::asio::awaitable<void> run_paging_init(runtime::BroadcastReceiver<OutputChunk> output,
                                             runtime::Sender<WriterMsg> writer, std::string_view line);

}  // namespace velmora::session
