/*
 * Hands a URI to GIO's default application launch, frees any error it sets and returns the success
 * flag.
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

}  // namespace velmora::shell
