#pragma once

// Real files for the inventory tests: a fresh folder per test, and what
// Python's tomllib makes of a file.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "velmora/testing/testing.hpp"

namespace velmora::inventory::testing {

using ::velmora::testing::read_file;
using ::velmora::testing::TempDir;
using ::velmora::testing::write_file;

// What Python's tomllib makes of a file, as JSON; nullopt (and a test
// failure) when it refuses the file.
inline std::optional<nlohmann::json> tomllib_reads(const std::filesystem::path& file) {
  const std::string command =
      "python3 -c 'import json, sys, tomllib; print(json.dumps(tomllib.load(open(sys.argv[1], \"rb\"))))' '" +
      file.string() + "' 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  std::string out;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
  const int status = pclose(pipe);
  if (status != 0) {
    ADD_FAILURE() << "tomllib refused the file: " << out;
    return std::nullopt;
  }
  return nlohmann::json::parse(out);
}

}  // namespace velmora::inventory::testing
