/*
 * Prices a model by its id and turns token counts into an estimated cost in whole microdollars.
 * price_for_model picks the rates, estimate_cost_microdollars applies them, and a product too
 * large for uint64 saturates at the maximum instead of wrapping. The local id test that bypasses
 * the price table also selects the longer stall timeout.
 */
#include "velmora/agent/pricing.hpp"

#include <array>
#include <cmath>
#include <limits>
#include <string>

namespace velmora::agent {
namespace {

constexpr std::uint64_t k_cost_max = std::numeric_limits<std::uint64_t>::max();

struct PriceRow {
  std::string_view key;
  ModelPrice price;
};

// Rows are tried from the top and the first key found anywhere in the id wins, so order matters.
// Keys must be lower case because the id is lowered before the search.
constexpr std::array<PriceRow, 7> k_prices{{
    {"opus", {5000000, 1.25, 0.1, 25000000}},
    {"sonnet", {2000000, 1.25, 0.1, 10000000}},
    {"haiku", {2000000, 1.25, 0.1, 10000000}},
    {"luna", {200000, 1.25, 0.1, 1200000}},
    {"terra", {2000000, 1.25, 0.1, 12000000}},
    {"gpt", {5000000, 1.25, 0.1, 30000000}},
    {"openai", {5000000, 1.25, 0.1, 30000000}},
}};
constexpr ModelPrice k_default_price{5000000, 1.25, 0.1, 25000000};

// Filters NaN and out-of-range products before the cast, whose result would otherwise be
// undefined.
std::uint64_t rate(std::uint64_t input, double factor) {
  const double r = static_cast<double>(input) * factor;
  if (std::isnan(r) || r <= 0.0) return 0;
  // 2^64 is exactly representable; anything at or above it saturates.
  if (r >= 18446744073709551616.0) return k_cost_max;
  return static_cast<std::uint64_t>(r);
}

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  std::uint64_t out = 0;
  if (__builtin_mul_overflow(a, b, &out)) return k_cost_max;
  return out;
}

}  // namespace

bool is_local_model_id(std::string_view model_id) {
  return model_id.starts_with("ollama:") || model_id.starts_with("endpoint:");
}

ModelPrice price_for_model(std::string_view model_id) {
  if (is_local_model_id(model_id)) return {};
  std::string lower(model_id);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (const auto& row : k_prices) {
    if (lower.find(row.key) != std::string::npos) return row.price;
  }
  return k_default_price;
}

std::uint64_t estimate_cost_microdollars(const llm::TokenUsage& usage, const ModelPrice& price) {
  constexpr std::uint64_t k_million = 1000000;
  // Dividing each product before adding keeps the sum of four terms from overflowing, and drops
  // the fraction of each term. At 5000000 per million, 1000 cache-write tokens use rate 6250000
  // and cost 6250.
  return saturating_mul(price.input_per_mtok, usage.input_uncached) / k_million +
         saturating_mul(rate(price.input_per_mtok, price.cache_write_factor), usage.input_cache_write) / k_million +
         saturating_mul(rate(price.input_per_mtok, price.cache_read_factor), usage.input_cache_read) / k_million +
         saturating_mul(usage.output, price.output_per_mtok) / k_million;
}

LoopLimits loop_limits_for_model(std::string_view model_id) {
  LoopLimits limits;
  limits.stall_timeout = is_local_model_id(model_id) ? std::chrono::seconds(600) : std::chrono::seconds(90);
  limits.max_cost_microdollars = 5000000;
  limits.max_rounds = 50;
  return limits;
}

}  // namespace velmora::agent
