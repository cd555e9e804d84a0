#pragma once

// The system prompt of every request of a chat turn: seven sections, the
// four fixed ones (tools, mandate, acceptable use, injection guard) and three
// rebuilt from the state of the round (API endpoints of open controller
// sessions, the policies of the open sessions' vendors, the open sessions
// with the open packet captures).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/agent/sources.hpp"
#include "velmora/inventory/device.hpp"
#include "velmora/llm/provider.hpp"
#include "velmora/policy/engine.hpp"

namespace velmora::chat {

struct VendorPolicyEntry {
  inventory::DeviceVendor vendor;
  policy::VendorPolicyView view;
};

struct AgentCaptureEntry {
  std::string capture_id;
  std::string name;
  std::string duration;  // "HH:MM:SS.mmm"
  std::uint64_t packets = 0;
  bool live = false;
};

inline constexpr std::size_t k_endpoint_budget = 14000;
inline constexpr std::size_t k_phrasebook_forms = 20;

// Seven sections in their fixed order; the tools, injection guard and
// policies sections carry a cache point.
std::vector<llm::SystemPart> build_prompt_sections(const std::vector<agent::OpenSessionEntry>& sessions,
                                                   const std::vector<VendorPolicyEntry>& policies,
                                                   const std::vector<AgentCaptureEntry>& captures);

// "label:" and one "  - item" line per item, or "label: (none)".
void write_labeled_list(std::string& out, std::string_view label, const std::vector<std::string>& items);

// Empty for no captures.
std::string render_open_captures_section(const std::vector<AgentCaptureEntry>& captures);

// A name from the inventory or a session as it may enter the prompt: control
// characters and line breaks dropped, so that it cannot add a line.
std::string prompt_name(std::string_view text);

// The policy entries of a turn: one per vendor the engine has a view of,
// sorted by vendor name (stable).
std::vector<VendorPolicyEntry> vendor_policy_entries(const policy::PolicyEngine& engine);

}  // namespace velmora::chat
