/*
 * Asks the user for a place to save a file through a GTK chooser and passes the outcome to a
 * callback. The request is handed to the main loop, and the dialog is built, run and destroyed in
 * one go before the callback gets the answer. A chosen local path, a cancelled dialog and a choice
 * with no local path give three different answers.
 */
#include "velmora/shell/save_dialog.hpp"

#include <gtk/gtk.h>

#include <memory>

#include "velmora/shell/main_loop.hpp"

namespace velmora::shell {
namespace {

SaveLocation run_dialog(void* parent, const std::filesystem::path& folder, const std::string& name) {
  GtkWidget* dialog = gtk_file_chooser_dialog_new(nullptr, parent != nullptr ? GTK_WINDOW(parent) : nullptr,
                                                  GTK_FILE_CHOOSER_ACTION_SAVE, "_Cancel", GTK_RESPONSE_CANCEL, "_Save",
                                                  GTK_RESPONSE_ACCEPT, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  gtk_file_chooser_set_current_folder(chooser, folder.c_str());
  gtk_file_chooser_set_current_name(chooser, name.c_str());
  SaveLocation answer;
  // This blocks in a nested main loop until the user responds; on anything but accept, answer
  // keeps its default-constructed value.
  if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
    GFile* file = gtk_file_chooser_get_file(chooser);
    char* path = file != nullptr ? g_file_get_path(file) : nullptr;
    if (path != nullptr) {
      answer = std::filesystem::path(path);
    } else {
      char* uri = file != nullptr ? g_file_get_uri(file) : nullptr;
      answer = std::unexpected(std::string("not a local file: ") + (uri != nullptr ? uri : "(none)"));
      g_free(uri);
    }
    g_free(path);
    if (file != nullptr) g_object_unref(file);
  }
  gtk_widget_destroy(dialog);
  return answer;
}

}  // namespace

void ask_save_location(MainLoop& loop, void* parent, std::filesystem::path folder, std::string name,
                       std::move_only_function<void(SaveLocation)> done) {
  // GTK aborts the program when it has no display to build the dialog on.
  if (parent == nullptr) return;
  // The callback is move-only, so holding it through a shared_ptr keeps the lambda copyable.
  auto shared = std::make_shared<std::move_only_function<void(SaveLocation)>>(std::move(done));
  loop.execute([parent, folder = std::move(folder), name = std::move(name), shared] {
    (*shared)(run_dialog(parent, folder, name));
  });
}

}  // namespace velmora::shell
