#pragma once

// The page events of the SSH connection road, each declared once with its name
// (fixed, or with one id part), its payload record and its area. The
// list at the end is the road's part of the program's event table.

#include <tuple>

#include "velmora/bridge/page_event.hpp"
#include "velmora/session/records.hpp"

namespace velmora::connect::page_events {

using bridge::NoPayload;
using bridge::PageEvent;
using bridge::PageEventPattern;

// The SSH connection's questions.
inline constexpr PageEvent<session::HostKeyPrompt> host_key_confirm{"host-key:confirm", "ssh"};
inline constexpr PageEvent<session::KbiRequest> auth_kbi_request{"auth:kbi:request", "ssh"};
inline constexpr PageEvent<session::WeakCryptoPrompt> weak_crypto_confirm{"weak-crypto:confirm", "ssh"};

// The road's part of the program's event table (velmora/app/page_event_table.hpp),
// in the page's order; a new event is declared above and listed here.
inline auto connect_page_events() { return std::tie(host_key_confirm, auth_kbi_request, weak_crypto_confirm); }

}  // namespace velmora::connect::page_events
