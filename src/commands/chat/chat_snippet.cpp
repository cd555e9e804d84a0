/*
 * Saves a chat's code block as a file and replies with the path as display text. The coroutine
 * checks the save settings and the contents first, then takes the place either from the caller or
 * from the save dialog; both ways end in `write_snippet`. The dialog answers through a callback,
 * which a oneshot channel turns into something the coroutine can await. A cancelled dialog is a
 * success with an empty optional, so the page can tell it from an error.
 */
#include "velmora/commands/chat/chat_snippet.hpp"

#include "velmora/chat/history_files.hpp"
#include "velmora/chat/snippets.hpp"
#include "velmora/config/data_paths.hpp"
#include "velmora/config/page_paths.hpp"
#include "velmora/core/atomic_file.hpp"
#include "velmora/core/private_folder.hpp"
#include "velmora/runtime/oneshot.hpp"

namespace velmora::commands {
namespace {

namespace asio = boost::asio;

// Checks the destination before writing, so a refused path leaves the disk untouched. Places
// picked in the dialog pass the same check as typed ones.
Result<std::optional<std::string>> write_snippet(const std::filesystem::path& chosen, const std::string& contents) {
  if (auto allowed = config::check_page_destination(chosen); !allowed) return std::unexpected(allowed.error());
  auto written = core::persist_via_temp_file(chosen, contents);
  if (!written) return fail(written.error().message());
  return std::optional<std::string>{config::path_display_text(chosen)};
}

asio::awaitable<Result<std::optional<std::string>>> save_chat_snippet(bridge::AppHandle app, std::string contents,
                                                                      std::string suggested_name,
                                                                      std::optional<std::filesystem::path> destination) {
  auto dirs = config::chat_save_dir();
  if (!dirs) co_return std::unexpected(dirs.error());
  if (auto ok = chat::check_snippet(dirs->enabled, contents); !ok) co_return std::unexpected(ok.error());
  // Only the dialog uses this name; a given `destination` keeps its own.
  const std::string name = chat::sanitize_file_name(suggested_name);
  // Made even when the user picks another place: the page's path field and
  // the dialog both start there.
  [[maybe_unused]] auto made = core::make_private_folder(dirs->folder);
  if (destination) co_return write_snippet(*destination, contents);

  auto dialog = app.state<SaveDialogState>()->dialog;
  if (!dialog->available()) co_return fail("The save dialog needs Velmora's window; give the file's path instead.");
  auto [tx, rx] = runtime::oneshot<SaveDialogAnswer>();
  // The callback owns the only sender. If the dialog drops it unanswered, the sender dies with it
  // and `recv` ends without a value instead of waiting forever.
  dialog->ask(dirs->folder, name, [tx = std::move(tx)](SaveDialogAnswer answer) mutable {
    [[maybe_unused]] auto sent = tx.send(std::move(answer));
  });
  auto answer = co_await rx.recv();
  if (!answer) co_return fail("couldn't open the save dialog");
  // The layers are peeled in order: no value from the channel, then no answer (cancelled), then a
  // place that is not a local path.
  if (!*answer) co_return std::optional<std::string>{};
  auto& chosen = **answer;
  if (!chosen) co_return fail("unusable save location: " + chosen.error());
  co_return write_snippet(*chosen, contents);
}

}  // namespace

void register_chat_snippet_command(bridge::CommandRegistry& registry) {
  registry.task("save_chat_snippet", &save_chat_snippet);
}

}  // namespace velmora::commands
