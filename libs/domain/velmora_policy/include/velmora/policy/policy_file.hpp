#pragma once

// One vendor's policy document as written in its YAML file, before anything
// is checked or compiled.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/core/error.hpp"

namespace velmora::policy {

enum class PolicyFileMode { gated, unrestricted };
enum class Precedence { block_wins, allow_wins };

// "BlockWins" / "AllowWins", as the user-layer warnings spell them.
std::string_view precedence_name(Precedence p) noexcept;

struct Canonicalization {
  std::map<std::string, std::string> aliases;
};

// Fields in the order of the file format's key list.
struct PolicyFile {
  PolicyFileMode mode = PolicyFileMode::gated;
  std::optional<Precedence> precedence;
  Canonicalization canonicalization;
  std::vector<std::string> allowed;
  std::vector<std::string> blocked;
  std::vector<std::string> pipe_allowed;
  std::vector<std::string> pipe_blocked;
  std::optional<std::string> warning;
  std::vector<std::string> phrasebook;
};

// Reads the whole text of one policy file. Exactly one document; anchors,
// aliases and "<<" merge keys resolved; a repeated key at any depth, unknown
// keys, values of the wrong kind and documents beyond the reader's budget are
// refused with one message.
Result<PolicyFile> parse_policy_yaml(std::string_view text);

// Trimmed entries without control characters, square brackets and
// backquotes; empty ones and ones longer than 60 bytes dropped; at most 20.
std::vector<std::string> normalize_phrasebook(const std::vector<std::string>& phrasebook);

}  // namespace velmora::policy
