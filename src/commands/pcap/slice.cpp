/*
 * Gives the bridge the packet capture commands in two independent parts. One function returns a
 * table with a row for each command: its name, a task or main mark, the shape of its answer and
 * its parameters in order. The other registers the handlers, passing on the pool and the folder
 * opener it gets from the setup. Nothing here compares the two, so a command that is renamed or
 * takes another parameter has to be changed in its row as well as in its handler.
 */
#include "velmora/commands/pcap/slice.hpp"

#include "velmora/bridge/command_rows.hpp"
#include "velmora/commands/pcap/pcap_commands.hpp"

namespace velmora::commands {

// Kept by hand: each row is its name line and its parameter line.
// clang-format off
std::vector<bridge::CommandSpec> pcap_command_rows() {
  using namespace bridge::rows;
  // The app() and state() entries are not arguments that a caller sends: the tests close a capture
  // with captureId alone.
  return {
    {"pcap_list_interfaces", task, "list of CaptureInterface",
     {}},
    {"pcap_capture_start", task, "text (the capture id)",
     {app(), state("state", "PcapState"), record("request", "CaptureStartRequest")}},
    {"pcap_capture_stop", task, "CaptureSummary",
     {app(), state("state", "PcapState"), text("captureId")}},
    {"pcap_open_file", task, "CaptureSummary",
     {state("state", "PcapState"), text("path")}},
    {"pcap_list_open", main, "list of CaptureSummary",
     {state("state", "PcapState")}},
    {"pcap_close", main, "null",
     {state("state", "PcapState"), text("captureId")}},
    {"pcap_overview", task, "text",
     {state("state", "PcapState"), text("captureId")}},
    {"pcap_rows", task, "PacketRows",
     {state("state", "PcapState"), text("captureId"), optional_text("filter"), u32("offset"), u32("limit")}},
    {"pcap_packet_detail", task, "list of ProtocolLayer",
     {state("state", "PcapState"), text("captureId"), u64("number")}},
    {"pcap_packet_bytes", main, "list of numbers (one per byte of the packet, 0 to 255)",
     {state("state", "PcapState"), text("captureId"), u64("number")}},
    {"pcap_protocol_tree", main, "list of ProtocolTreeRow",
     {state("state", "PcapState"), text("captureId")}},
    {"pcap_findings", main, "list of Finding",
     {state("state", "PcapState"), text("captureId")}},
    {"pcap_conversations", main, "list of FlowRow",
     {state("state", "PcapState"), text("captureId"), text("by"), u32("limit")}},
    {"pcap_filter_fields", main, "list of unknown (field descriptions)",
     {}},
    {"pcap_validate_filter", main, "null",
     {text("expr")}},
    {"pcap_captures_dir", main, "text",
     {}},
    {"pcap_open_captures_dir", main, "null",
     {app()}},
  };
}
// clang-format on

void register_pcap_slice(bridge::CommandRegistry& registry, const SliceSetup& setup) {
  // The tests register through this same function, with a pool and an opener of their own.
  register_pcap_commands(registry, setup.pool, setup.folder_opener);
}

}  // namespace velmora::commands
