#pragma once

// The price of a model's tokens, the cost estimate of a turn, and the limits
// of one turn.

#include <chrono>
#include <cstdint>
#include <string_view>

#include "velmora/llm/provider.hpp"

namespace velmora::agent {

struct ModelPrice {
  std::uint64_t input_per_mtok = 0;  // micro-dollars per million uncached input tokens
  double cache_write_factor = 0.0;   // multipliers of the input price
  double cache_read_factor = 0.0;
  std::uint64_t output_per_mtok = 0;
  friend bool operator==(const ModelPrice&, const ModelPrice&) = default;
};

// "ollama:…" or "endpoint:…", case-sensitive.
bool is_local_model_id(std::string_view model_id);

// By the family the id names; local models cost nothing.
ModelPrice price_for_model(std::string_view model_id);

// Whole micro-dollars; every step saturates instead of overflowing.
std::uint64_t estimate_cost_microdollars(const llm::TokenUsage& usage, const ModelPrice& price);

struct LoopLimits {
  std::chrono::nanoseconds stall_timeout{};  // one round's whole streamed reply
  std::uint64_t max_cost_microdollars = 0;
  std::uint32_t max_rounds = 0;
};

// 600 s for local models, else 90 s; five dollars; 50 rounds.
LoopLimits loop_limits_for_model(std::string_view model_id);

}  // namespace velmora::agent
