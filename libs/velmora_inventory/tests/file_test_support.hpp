/*
 * Gives tests a temporary folder that lasts as long as its object, byte-exact file reading and
 * writing, and an independent reading of a TOML file through Python. The last one needs python3
 * with tomllib on the path.
 */
#pragma once

// Real files for the inventory tests: a fresh folder per test, and what
// Python's tomllib makes of a file.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace velmora::inventory::testing {

class TempDir {
 public:
  TempDir() {
    // mkdtemp replaces the six X characters in place, so the pattern must be a writable string.
    std::string pattern = (std::filesystem::temp_directory_path() / "velmora-inventory-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    // A test may have taken away permissions on the folder, which would stop its removal. Errors
    // go to the error code, so the destructor does not throw.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
  }
  // A copy would delete the same folder a second time, possibly while the other object is still in
  // use.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& rest) const { return path_ / rest; }

 private:
  std::filesystem::path path_;
};

inline void write_file(const std::filesystem::path& path, std::string_view content) {
  // Binary mode keeps line endings as given; an existing file is overwritten.
  std::ofstream out(path, std::ios::binary);
  out << content;
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// What Python's tomllib makes of a file, as JSON; nullopt (and a test
// failure) when it refuses the file.
inline std::optional<nlohmann::json> tomllib_reads(const std::filesystem::path& file) {
  // Standard error is merged into the output so that a Python traceback shows up in the test
  // failure. The file must hold no dates or times, because json.dumps raises on them and that
  // counts as a refusal.
  const std::string command =
      "python3 -c 'import json, sys, tomllib; print(json.dumps(tomllib.load(open(sys.argv[1], \"rb\"))))' '" +
      file.string() + "' 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  std::string out;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
  // The exit status is available only here, after the output has been read to its end.
  const int status = pclose(pipe);
  if (status != 0) {
    ADD_FAILURE() << "tomllib refused the file: " << out;
    return std::nullopt;
  }
  return nlohmann::json::parse(out);
}

}  // namespace velmora::inventory::testing
