#pragma once

#include <memory>

#include <spdlog/formatter.h>

namespace velmora::core {

// One log line: "<UTC time> <LEVEL> <target>: <message and fields>\n", the
// level right-aligned in five columns and marked as the coloured range; the
// target (the record's logger name) only when `show_target`.
class LineFormatter final : public spdlog::formatter {
 public:
  explicit LineFormatter(bool show_target) : show_target_(show_target) {}

  void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override;
  std::unique_ptr<spdlog::formatter> clone() const override { return std::make_unique<LineFormatter>(show_target_); }

 private:
  bool show_target_;
};

}  // namespace velmora::core
