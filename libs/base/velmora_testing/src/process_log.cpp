/*
 * Sends the process's log to a file in a temporary folder and reads it back for tests. Every
 * reader goes through log_folder, whose function-local statics make the folder and install the
 * logger once, even when threads race for the first call. Lines are not cached: each read opens
 * the files again, so polling picks up what was written since.
 */
#include "velmora/testing/process_log.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

#include "velmora/core/log.hpp"
#include "velmora/testing/testing.hpp"

namespace velmora::testing {
namespace {

// Outlives the logger's file: the logger closes its file at exit, before
// this folder, made earlier, is removed.
const std::filesystem::path& log_folder() {
  static TempDir folder;
  static const bool installed = [] {
    core::FileLogSettings file;
    file.level = core::LogLevel::info;
    file.folder = folder.path();
    if (!core::init_logging(file)) std::abort();
    return true;
  }();
  (void)installed;
  return folder.path();
}

std::vector<std::string> log_lines() {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(log_folder())) files.push_back(entry.path());
  // Directory order is unspecified; sorting puts the lines in order of file name, then of position
  // in the file.
  std::sort(files.begin(), files.end());
  std::vector<std::string> lines;
  for (const auto& file : files) {
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
  }
  return lines;
}

// Parts are plain substrings, in any order, and may overlap. An empty list matches every line.
bool holds_all(std::string_view line, std::initializer_list<std::string_view> parts) {
  return std::all_of(parts.begin(), parts.end(),
                     [line](std::string_view part) { return line.find(part) != std::string_view::npos; });
}

}  // namespace

void install_process_log() { log_folder(); }

std::string process_log() {
  std::string text;
  for (const auto& line : log_lines()) text += line + "\n";
  return text;
}

std::optional<std::string> logged_line(std::initializer_list<std::string_view> parts, std::chrono::milliseconds limit) {
  std::optional<std::string> found;
  // eventually asks once more after the deadline, so even a limit of zero gets one look at the
  // log.
  eventually(
      [&] {
        for (auto& line : log_lines()) {
          if (holds_all(line, parts)) {
            found = std::move(line);
            return true;
          }
        }
        return false;
      },
      limit);
  return found;
}

std::size_t logged_count(std::initializer_list<std::string_view> parts) {
  const auto lines = log_lines();
  return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(),
                                                [&](const std::string& line) { return holds_all(line, parts); }));
}

}  // namespace velmora::testing
