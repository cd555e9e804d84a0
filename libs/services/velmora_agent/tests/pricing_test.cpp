/*
 * Checks the price row chosen for a model id, the cost computed from token counts, and the loop
 * limits. Rates are micro-dollars per million tokens, and the two middle price fields are factors
 * on the input rate. The cost cases go through price_for_model first, so a wrong row also shows up
 * as a wrong cost.
 */
#include "velmora/agent/pricing.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace velmora::agent {
namespace {

TEST(ModelPrice, FamilyRowsByModelId) {
  const ModelPrice opus{5000000, 1.25, 0.1, 25000000};
  const ModelPrice sonnet{2000000, 1.25, 0.1, 10000000};
  const ModelPrice luna{200000, 1.25, 0.1, 1200000};
  const ModelPrice terra{2000000, 1.25, 0.1, 12000000};
  const ModelPrice gpt{5000000, 1.25, 0.1, 30000000};
  const ModelPrice local{};
  struct Case {
    const char* id;
    ModelPrice price;
  };
  // Family words match in any letter case, and "opus" beats "gpt" when both occur. An unknown id
  // gets the opus row. The free local row needs the exact lower-case prefix with its colon, so
  // "ollama" alone is priced as opus.
  const Case cases[] = {
      {"claude-opus-4", opus},
      {"CLAUDE-OPUS-4", opus},
      {"claude-sonnet-4-5", sonnet},
      {"claude-haiku-4", sonnet},
      {"luna-mini", luna},
      {"Terra-1", terra},
      {"gpt-5", gpt},
      {"openai/o3", gpt},
      {"gpt-opus", opus},
      {"mystery-model", opus},
      {"ollama:qwen3", local},
      {"endpoint:lab/qwen3", local},
      {"ollama:", local},
      {"OLLAMA:qwen3", opus},
      {"endpoint", opus},
      {"ollama", opus},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(price_for_model(c.id), c.price);
  }
}

TEST(ModelPrice, CostEstimateRoundsEachTermDownAndSaturates) {
  const auto max = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    const char* id;
    llm::TokenUsage usage;
    std::uint64_t cost;
  };
  // One token at 5000000 × 0.1 per million is 0.5 and rounds down to 0. With maximum counts each
  // product stops at the 64-bit limit before the division, hence four times max / 1000000.
  const Case cases[] = {
      {"claude-opus-4", {1000000, 0, 0, 1000000}, 30000000},
      {"gpt-5", {0, 0, 0, 999999}, 29999970},
      {"gpt-5", {1, 0, 0, 0}, 5},
      {"gpt-5", {0, 0, 1, 0}, 0},
      {"claude-opus-4", {0, 1000000, 1000000, 0}, 6250000 + 500000},
      {"claude-sonnet-4", {0, 1000000, 1000000, 0}, 2500000 + 200000},
      {"luna-1", {0, 1000000, 1000000, 0}, 250000 + 20000},
      {"ollama:llama3", {max, max, max, max}, 0},
      {"claude-opus-4", {max, max, max, max}, 4 * (max / 1000000)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(estimate_cost_microdollars(c.usage, price_for_model(c.id)), c.cost);
  }
  // Factors that are negative or not a number give a zero rate.
  EXPECT_EQ(estimate_cost_microdollars({0, 1000000, 1000000, 0}, {5000000, -1.0, std::nan(""), 0}), 0u);
}

TEST(LoopLimits, LocalModelsGetTheLongerStallLimit) {
  struct Case {
    const char* id;
    int seconds;
  };
  // The same prefix rule as for prices: lower case and the colon are both required, otherwise the
  // limit is 90 seconds.
  const Case cases[] = {{"ollama:llama3", 600}, {"endpoint:lab/m", 600}, {"Ollama:llama3", 90},
                        {"ollama", 90},         {"endpoint", 90},        {"claude-opus-4", 90}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    const auto limits = loop_limits_for_model(c.id);
    EXPECT_EQ(limits.stall_timeout, std::chrono::seconds(c.seconds));
    EXPECT_EQ(limits.max_cost_microdollars, 5000000u);
    EXPECT_EQ(limits.max_rounds, 50u);
  }
}

}  // namespace
}  // namespace velmora::agent
