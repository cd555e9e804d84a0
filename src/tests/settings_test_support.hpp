#pragma once

// Shared pieces of the settings tests: a fresh temporary folder per test, an
// environment with none of the program's variables set, file helpers and a
// reading of a TOML file by Python's tomllib.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace velmora::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Sets (or, with no value, unsets) a variable for the lifetime of the object.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

void write_file(const std::filesystem::path& path, std::string_view bytes);
std::string read_file(const std::filesystem::path& path);
// The names in a folder, sorted.
std::vector<std::string> folder_names(const std::filesystem::path& folder);

// The file as Python's tomllib reads it, as JSON text whose objects keep the
// file's key order (datetimes as ISO text, floats that JSON cannot hold as
// their Python text); absent when tomllib refuses the file.
std::optional<std::string> tomllib_json(const std::filesystem::path& file);

// A test in a fresh folder: HOME and XDG_CONFIG_HOME inside it, none of the
// program's variables set, so the configuration file is
// <tmp>/xdg/Velmora/config.toml unless a test sets VELMORA_CONFIG.
class SettingsTest : public ::testing::Test {
 protected:
  SettingsTest();
  ~SettingsTest() override;

  const std::filesystem::path& tmp() const { return tmp_.path(); }
  std::filesystem::path home() const { return tmp() / "home"; }
  std::filesystem::path app_data() const { return tmp() / "xdg" / "Velmora"; }
  std::filesystem::path default_config() const { return app_data() / "config.toml"; }
  // Sets VELMORA_CONFIG to `path` for the rest of the test.
  void use_config(const std::filesystem::path& path);
  void set_env(const std::string& name, std::optional<std::string> value);

 private:
  TempDir tmp_;
  std::vector<std::unique_ptr<ScopedEnv>> env_;
};

}  // namespace velmora::testing
