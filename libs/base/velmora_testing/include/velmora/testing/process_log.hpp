#pragma once

// The process's log as a test reads it. The first call of any of these
// installs the process-wide logger (the console as configured, and a log
// file at info level in a folder that lasts as long as the process); what
// was logged before is lost. A suite that calls them must not install a
// logger of its own.

#include <chrono>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::testing {

// Installs the logger, for a test that logs before it reads.
void install_process_log();

// Every line the log file holds so far.
std::string process_log();

// Waits, at most `limit`, until a line holds every one of `parts`, and gives
// the first such line.
std::optional<std::string> logged_line(std::initializer_list<std::string_view> parts,
                                       std::chrono::milliseconds limit = std::chrono::seconds(30));

// How many lines hold every one of `parts` so far.
std::size_t logged_count(std::initializer_list<std::string_view> parts);

}  // namespace velmora::testing
