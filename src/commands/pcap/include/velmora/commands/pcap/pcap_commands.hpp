#pragma once

// The packet capture commands: the open captures, the capture viewer, the
// interfaces and live captures.

#include <cstddef>
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "velmora/bridge/dispatcher.hpp"
#include "velmora/commands/pcap/pcap_state.hpp"
#include "velmora/config/data_paths.hpp"
#include "velmora/runtime/blocking_pool.hpp"

namespace velmora::commands {

void register_pcap_commands(bridge::CommandRegistry& registry, runtime::BlockingPool& pool,
                            std::shared_ptr<config::FolderOpener> opener);

// Removes the control files (".running", ".beat") that live captures of an
// earlier run left in the capture folder when the program ended without
// stopping them, so that a supervisor still running from that run stops at
// once; called at start-up, before any capture of this run. Makes no folder.
// Gives how many went.
std::size_t clean_captures_left_behind();

// Stops every running capture at once and waits for them all, together at
// most one stop's bound; their files stay in the capture folder unopened.
boost::asio::awaitable<void> stop_captures_on_exit(std::shared_ptr<PcapState> state);

}  // namespace velmora::commands
