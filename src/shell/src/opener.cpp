/*
 * Hands a URI or a folder to the desktop's default application through GIO and reports whether the
 * launch succeeded.
 */
#include "velmora/shell/opener.hpp"

#include <gio/gio.h>

namespace velmora::shell {

bool open_with_default_handler(const std::string& uri) {
  GError* error = nullptr;
  const bool ok = g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error) != FALSE;
  if (error != nullptr) g_error_free(error);
  return ok;
}

std::expected<void, std::string> open_folder_with_default_handler(const std::filesystem::path& folder) {
  GFile* file = g_file_new_for_path(folder.c_str());
  // The URI form escapes special characters, so a space in the path becomes %20.
  char* uri = g_file_get_uri(file);
  g_object_unref(file);
  GError* error = nullptr;
  const bool ok = g_app_info_launch_default_for_uri(uri, nullptr, &error) != FALSE;
  g_free(uri);
  if (ok) return {};
  // The message is copied because freeing the error frees it too.
  std::string text = error != nullptr ? error->message : "no application opens folders";
  if (error != nullptr) g_error_free(error);
  return std::unexpected(std::move(text));
}

}  // namespace velmora::shell
