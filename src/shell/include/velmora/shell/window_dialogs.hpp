#pragma once

// What the program's commands ask of the window, without the window's
// toolkit: the system clipboard and the system's file dialogs. The window
// (desktop_window.hpp) implements it; call it on the main thread.

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace velmora::shell {

struct FileDialog {
  enum class Kind { open, save } kind = Kind::open;
  std::string title;
  std::string default_path;
  bool directory = false;
  bool multiple = false;
  struct Filter {
    std::string name;
    std::vector<std::string> extensions;
  };
  std::vector<Filter> filters;
};

class WindowDialogs {
 public:
  virtual ~WindowDialogs() = default;
  // The system clipboard's text (none when it holds no text).
  virtual std::optional<std::string> clipboard_text() = 0;
  virtual void set_clipboard_text(const std::string& text) = 0;
  // Shows a native file dialog; `done` gets the chosen paths, or none when
  // the user cancels.
  virtual void choose_files(const FileDialog& dialog,
                            std::function<void(std::optional<std::vector<std::string>>)> done) = 0;
};

}  // namespace velmora::shell
