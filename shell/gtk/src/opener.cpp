/*
 * Hands a URL to the desktop's default application through GIO and turns a failed launch into an
 * error text.
 */
#include <gio/gio.h>

#include "services.hpp"

namespace shell::gtk {

Result<void> GioOpener::open_url(const std::string& url) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
    std::string text = error ? error->message : "no application opens " + url;
    if (error) g_error_free(error);
    return fail(text);
  }
  return {};
}

}  // namespace shell::gtk
