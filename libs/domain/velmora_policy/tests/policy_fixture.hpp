#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "velmora/policy/loader.hpp"
#include "velmora/testing/testing.hpp"

namespace velmora::policy::test {

// A policy compiled from YAML text the way the loader compiles a file.
inline CompiledPolicy compile(std::string_view yaml, std::string_view file = "junos.yaml") {
  velmora::testing::TempDir dir;
  velmora::testing::write_file(dir / std::string(file), yaml);
  auto loaded = load_policy_file(dir / std::string(file));
  if (!loaded) ADD_FAILURE() << loaded.error().text();
  return loaded ? std::move(loaded->second) : CompiledPolicy{};
}

}  // namespace velmora::policy::test
