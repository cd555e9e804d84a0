/*
 * Answers the built-in "plugin:" commands that the page calls. A call is first put to the access
 * list, and a refusal ends it there with the list's own error text. Version, name, deep-link,
 * opener, restart and updater commands are answered directly on the calling thread, while
 * clipboard and dialog commands are queued to the main thread because they work on the window.
 * Results travel back through the reply function as JSON text with a success flag, and failures as
 * plain error text.
 */
#include "velmora/app/framework_commands.hpp"

#include "velmora/shell/desktop_window.hpp"

namespace velmora::app {

namespace {

std::string json_text(const nlohmann::json& value) {
  // Invalid UTF-8 is replaced with U+FFFD; under the default strict handler, dump would throw on
  // such a string, for example one from the clipboard or a file path.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

shell::PageReply ok(const nlohmann::json& value) { return {true, json_text(value)}; }
shell::PageReply err(std::string text) { return {false, std::move(text)}; }

// A non-object, a missing key and a value of another type all give an empty string, so callers
// can't tell them apart.
std::string string_member(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return {};
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Only a JSON true counts: 1 or "true" reads as false.
bool bool_member(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return false;
  const auto it = object.find(key);
  return it != object.end() && it->is_boolean() && it->get<bool>();
}

shell::DesktopWindow::FileDialog dialog_request(const nlohmann::json& args, bool save) {
  // The contains test must come first, since operator[] on a const object requires the key to
  // exist.
  const auto& options = args.is_object() && args.contains("options") ? args["options"] : nlohmann::json::object();
  shell::DesktopWindow::FileDialog d;
  d.kind = save ? shell::DesktopWindow::FileDialog::Kind::save : shell::DesktopWindow::FileDialog::Kind::open;
  d.title = string_member(options, "title");
  d.default_path = string_member(options, "defaultPath");
  d.directory = bool_member(options, "directory");
  d.multiple = bool_member(options, "multiple");
  if (options.is_object() && options.contains("filters") && options["filters"].is_array()) {
    for (const auto& f : options["filters"]) {
      shell::DesktopWindow::FileDialog::Filter filter;
      filter.name = string_member(f, "name");
      if (f.is_object() && f.contains("extensions") && f["extensions"].is_array()) {
        for (const auto& e : f["extensions"]) {
          if (e.is_string()) filter.extensions.push_back(e.get<std::string>());
        }
      }
      // An entry that is malformed still adds a filter, with an empty name or no extensions; only
      // non-string extensions are dropped.
      d.filters.push_back(std::move(filter));
    }
  }
  return d;
}

}  // namespace

void FrameworkCommands::call(const std::string& name, const nlohmann::json& args, shell::PageReplyFn reply) {
  // Only the application's own page reaches this point (the transports check
  // the origin), and it is the page of the window "main".
  const auto decision = host_.acl->check(name, "main", true);
  if (decision.verdict != shell::FrameworkAcl::Verdict::allowed) {
    reply(err(decision.error));
    return;
  }
  if (name == "plugin:app|version") return reply(ok(host_.version));
  if (name == "plugin:app|name") return reply(ok(host_.name));
  if (name == "plugin:app|identifier") return reply(ok(host_.identifier));
  if (name == "plugin:deep-link|get_current") {
    const auto current = host_.deep_links != nullptr ? host_.deep_links->current() : std::nullopt;
    // A present link is sent as a one-element array, an absent one as null.
    return reply(current ? ok(nlohmann::json::array({*current})) : ok(nullptr));
  }
  if (name == "plugin:opener|open_url") {
    const auto url = string_member(args, "url");
    if (!shell::FrameworkAcl::opener_allows(url)) return reply(err("Not allowed to open url " + url));
    if (!host_.open_url || !host_.open_url(url)) return reply(err("cannot open " + url));
    return reply(ok(nullptr));
  }
  if (name == "plugin:process|restart") {
    if (host_.restart) host_.restart();
    return reply(ok(nullptr));
  }
  if (name == "plugin:updater|check") return reply(ok(nullptr));  // no update is ever offered on Linux
  if (name == "plugin:updater|download_and_install") return reply(err("updates are not offered on Linux"));

  const bool clipboard_read = name == "plugin:clipboard-manager|read_text";
  const bool clipboard_write = name == "plugin:clipboard-manager|write_text";
  const bool dialog_open = name == "plugin:dialog|open";
  const bool dialog_save = name == "plugin:dialog|save";
  // Unknown names are turned away before queuing, so the last branch in the task below can only be
  // a dialog.
  if (!clipboard_read && !clipboard_write && !dialog_open && !dialog_save) {
    reply(err("Command " + name + " not found"));
    return;
  }
  // Arguments are captured by copy because the task may run after this call has returned; this
  // object itself must still exist then.
  host_.on_main_thread([this, name, args, reply, clipboard_read, clipboard_write, dialog_save]() {
    shell::DesktopWindow* window = host_.window ? host_.window() : nullptr;
    if (window == nullptr) {
      reply(err(name + " needs the program's window"));
      return;
    }
    if (clipboard_read) {
      auto text = window->clipboard_text();
      reply(text ? ok(*text) : err("the clipboard holds no text"));
    } else if (clipboard_write) {
      window->set_clipboard_text(string_member(args, "text"));
      reply(ok(nullptr));
    } else {
      const auto request = dialog_request(args, dialog_save);
      // The callback holds its own copies of reply and request, so it doesn't depend on this
      // task's locals.
      window->choose_files(request, [reply, request](std::optional<std::vector<std::string>> chosen) {
        if (!chosen || chosen->empty()) {
          reply(ok(nullptr));
        } else if (request.multiple && request.kind == shell::DesktopWindow::FileDialog::Kind::open) {
          reply(ok(*chosen));
        } else {
          reply(ok(chosen->front()));
        }
      });
    }
  });
}

}  // namespace velmora::app
