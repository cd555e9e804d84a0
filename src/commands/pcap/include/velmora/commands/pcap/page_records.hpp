#pragma once

// The records the pcap slice's rows and events name, in the page's types
// (ui/src/api/generated/records.ts, written by records_ts): a record the
// slice adds to its commands or events is listed here.

#include <tuple>

#include "velmora/json/typescript.hpp"
#include "velmora/pcap/live.hpp"
#include "velmora/pcap/records.hpp"

namespace velmora::commands {

using pcap_page_records =
    std::tuple<json::ReplyRecord<pcap::records::CaptureSummary>, json::ReplyRecord<pcap::records::PacketRow>,
               json::ReplyRecord<pcap::records::PacketRows>, json::ReplyRecord<pcap::records::DissectedField>,
               json::ReplyRecord<pcap::records::ProtocolLayer>, json::ReplyRecord<pcap::records::FlowRow>,
               json::ReplyRecord<pcap::records::Finding>, json::ReplyRecord<pcap::records::LiveCaptureStatus>,
               json::ReplyRecord<pcap::live::CaptureInterface>, json::InputRecord<pcap::live::CaptureStartRequest>>;

}  // namespace velmora::commands
