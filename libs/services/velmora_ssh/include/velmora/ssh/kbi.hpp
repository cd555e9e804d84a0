#pragma once

// Keyboard-interactive rounds put to the user: one request per round that
// has prompts, answered (or cancelled) by whoever shows it.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "velmora/core/secret_string.hpp"

namespace velmora::ssh {

// A server that keeps asking is cut off after this many answered rounds, and
// a round with more prompts than this is refused.
inline constexpr int k_kbi_round_limit = 16;
inline constexpr int k_kbi_prompt_limit = 8;

struct KbiPrompt {
  std::string text;  // sanitised
  bool echo = false;
  friend bool operator==(const KbiPrompt&, const KbiPrompt&) = default;
};

// Server texts are sanitised (printable ASCII, tab, line feed; 512 at most).
struct KbiPromptRequest {
  std::string host;
  std::uint16_t port = 0;
  std::string username;
  std::string name;
  std::string instruction;
  std::vector<KbiPrompt> prompts;  // 1 to 8
};

// `delivered` false: nobody receives prompts any more. `answers` empty: the
// user cancelled, or the question was dropped unanswered.
struct KbiAnswer {
  bool delivered = true;
  std::optional<std::vector<core::SecretString>> answers;
};

// Called on the connection's own thread, which waits for the answer.
using KbiPromptFn = std::function<KbiAnswer(const KbiPromptRequest&)>;

}  // namespace velmora::ssh
