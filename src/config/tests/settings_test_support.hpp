#pragma once

// Shared pieces of the settings tests: a test in a fresh temporary folder with
// none of the program's variables set, and a reading of a TOML file by
// Python's tomllib. Folders, files and the environment guard come from
// velmora_testing.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "velmora/testing/testing.hpp"

namespace velmora::testing {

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
  EnvGuard env_;
};

}  // namespace velmora::testing
