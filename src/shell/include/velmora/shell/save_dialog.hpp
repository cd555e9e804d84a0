#pragma once

// GTK's save-file dialog, with no filters and no title.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace velmora::shell {

class MainLoop;

// None when the user cancelled; else the chosen place as a local path, or
// why it is not one.
using SaveLocation = std::optional<std::expected<std::filesystem::path, std::string>>;

// Shows the dialog on the main thread over `parent` (a GtkWindow*), starting
// in `folder` with `name` proposed; `done` gets the answer. Without a parent
// nothing is shown and `done` is dropped unanswered.
void ask_save_location(MainLoop& loop, void* parent, std::filesystem::path folder, std::string name,
                       std::move_only_function<void(SaveLocation)> done);

}  // namespace velmora::shell
