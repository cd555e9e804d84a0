#pragma once

// A figure and its anchors measured in turns within one benchmark, so that a
// change in the machine's load meets every side alike: each round runs every
// side once, and the side that goes first moves on by one each round.

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

namespace velmora::bench {

// One round: calls `side(s)` for each of `sides` sides, starting at side
// `round % sides`; stops at the first call that answers false and answers
// false itself.
template <class Side>
bool round_in_turns(std::size_t round, int sides, Side&& side) {
  for (int i = 0; i < sides; ++i) {
    if (!side(static_cast<int>((round + static_cast<std::size_t>(i)) % static_cast<std::size_t>(sides)))) return false;
  }
  return true;
}

inline double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The least, the median and the most of a side's rounds.
struct Spread {
  double min = 0, median = 0, max = 0;
};

inline Spread spread_of(const std::vector<double>& values) {
  if (values.empty()) return {};
  const auto [lo, hi] = std::minmax_element(values.begin(), values.end());
  return {*lo, median(values), *hi};
}

// The median of `values` times `scale` as counter `name`, their least and
// most as `name`_min and `name`_max.
inline void spread_counters(benchmark::State& state, const std::string& name, const std::vector<double>& values,
                            double scale = 1) {
  const auto s = spread_of(values);
  state.counters[name] = s.median * scale;
  state.counters[name + "_min"] = s.min * scale;
  state.counters[name + "_max"] = s.max * scale;
}

// The least and the most of `amount` per second over the rounds' `seconds`,
// as counters `name`_min and `name`_max, beside a speed figure the caller
// sets.
inline void rate_spread_counters(benchmark::State& state, const std::string& name, const std::vector<double>& seconds,
                                 double amount) {
  std::vector<double> rates;
  for (double s : seconds) rates.push_back(amount / s);
  const auto s = spread_of(rates);
  state.counters[name + "_min"] = s.min;
  state.counters[name + "_max"] = s.max;
}

inline double sum(const std::vector<double>& values) {
  double total = 0;
  for (double v : values) total += v;
  return total;
}

}  // namespace velmora::bench
