#pragma once

// save_chat_snippet: a chat's code block saved where the user picks in the
// platform's save dialog, which proposes a safe name in the snippet folder.
// A page without the program's window sends the path the user typed as
// `destination` instead; the dialog is then not asked.

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "velmora/bridge/dispatcher.hpp"

namespace velmora::commands {

// The user's answer: none when cancelled; else the chosen place as a local
// path, or the text saying why it is not one.
using SaveDialogAnswer = std::optional<std::expected<std::filesystem::path, std::string>>;

// The platform's save-file dialog, with no filters and no title. `done` is
// called once with the answer, or dropped unanswered when the dialog cannot
// be shown.
class SaveFileDialog {
 public:
  virtual ~SaveFileDialog() = default;
  // Whether there is a window to show the dialog over; without one `ask` is
  // not called.
  virtual bool available() const = 0;
  virtual void ask(std::filesystem::path start_folder, std::string proposed_name,
                   std::move_only_function<void(SaveDialogAnswer)> done) = 0;
};

struct SaveDialogState {
  static constexpr std::string_view state_name = "SaveDialogState";
  std::shared_ptr<SaveFileDialog> dialog;
};

void register_chat_snippet_command(bridge::CommandRegistry& registry);

}  // namespace velmora::commands
