#pragma once

#include <string>
#include <string_view>

namespace velmora::core {

// Terminal output as plain text: control sequences (CSI, OSC, DCS and the
// other string sequences, two- and three-byte escape sequences) are removed
// whole, carriage returns directly before a line feed are dropped, and so
// are C0 controls other than tab, line feed and carriage return; carriage
// returns that only removed bytes separate from a line feed go too, and so do
// those at the start of a line. A sequence
// cut off by the end of `bytes` is dropped; a sequence broken by a byte that
// cannot belong to it ends there and that byte is kept. Bytes of 0x80 and
// above pass unchanged.
std::string strip_terminal_controls(std::string_view bytes);

}  // namespace velmora::core
