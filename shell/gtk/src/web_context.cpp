/*
 * Builds the WebKit context and answers the pages' asset requests from memory. create() works out
 * the data and cache folders, makes the context and registers the scheme and the languages. From
 * then on WebKit calls serve() for a request to the scheme, which checks the origin, asks the host
 * for the asset and hands its bytes over as a stream. WebKit holds the raw address of the
 * WebContext, so the object must stay alive while pages can still load.
 */
#include "web_context.hpp"

#include <cstdlib>
#include <string>
#include <vector>

#include "languages.hpp"
#include "page_policy.hpp"

namespace shell::gtk {

// A relative XDG_CACHE_HOME is ignored: with "cache", a home of /home/u and the identifier "app",
// the cache goes to /home/u/.cache/app/webview. With neither variable usable, .cache is placed
// beside the app's data folder.
WebDataDirs web_data_dirs(const std::filesystem::path& app_data, const std::string& identifier,
                          const char* xdg_cache_home, const char* home) {
  std::filesystem::path cache_root;
  if (xdg_cache_home && *xdg_cache_home && std::filesystem::path(xdg_cache_home).is_absolute()) {
    cache_root = xdg_cache_home;
  } else if (home && *home) {
    cache_root = std::filesystem::path(home) / ".cache";
  } else {
    cache_root = app_data.parent_path() / ".cache";
  }
  return {app_data / "webview", cache_root / identifier / "webview"};
}

namespace {

void set_languages(WebKitWebContext* context) {
  std::vector<std::string> names;
  for (const gchar* const* n = g_get_language_names(); n && *n; ++n) names.emplace_back(*n);
  std::vector<std::string> tags = language_tags(names);
  // Without a usable tag WebKit keeps its own default languages.
  if (tags.empty()) return;
  // The list only points into tags, so tags must live until the call returns. WebKit reads up to
  // the closing null.
  std::vector<const gchar*> list;
  for (const auto& t : tags) list.push_back(t.c_str());
  list.push_back(nullptr);
  webkit_web_context_set_preferred_languages(context, list.data());
}

}  // namespace

Result<std::unique_ptr<WebContext>> WebContext::create(BackendHost& host) {
  AppHandle handle = host.handle();
  auto app_data = handle.app_local_data_dir();
  if (!app_data) return std::unexpected(app_data.error());
  WebDataDirs dirs = web_data_dirs(*app_data, handle.identifier(), std::getenv("XDG_CACHE_HOME"),
                                   std::getenv("HOME"));

  // Created before the context because the scheme handler below needs the object's final address.
  std::unique_ptr<WebContext> self(new WebContext(host));
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", dirs.data.c_str(), "base-cache-directory", dirs.cache.c_str(), nullptr);
  self->context_ = webkit_web_context_new_with_website_data_manager(data);
  // The context holds its own reference to the data manager.
  g_object_unref(data);

  // Before any view exists: the scheme, and its standing as a secure, CORS-enabled origin (secure for
  // crypto.randomUUID and the clipboard; CORS so that newer WebKit hands top-level loads to the handler).
  webkit_web_context_register_uri_scheme(self->context_, std::string(own_scheme).c_str(), &WebContext::serve,
                                         self.get(), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(self->context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(own_scheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(own_scheme).c_str());
  set_languages(self->context_);
  return self;
}

WebContext::~WebContext() {
  if (context_) g_object_unref(context_);
}

void WebContext::serve(WebKitURISchemeRequest* request, gpointer data) {
  auto* self = static_cast<WebContext*>(data);
  std::string_view uri = webkit_uri_scheme_request_get_uri(request);
  // Only our one host: ulvo://localhost/<path>[?query][#fragment]. The lookup cuts query and fragment.
  if (!is_own_uri(uri)) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "only ulvo://localhost is served");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  std::string path(uri.substr(own_origin.size()));
  auto hit = self->host_.asset(path);
  if (!hit) {
    // The text goes through "%s" so that a percent sign in it is not read as a format.
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%s", hit.error().text.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // The body moves to the heap so that the stream can read it without another copy after this
  // function returns; the free function deletes it with the last reference to the bytes. Only body
  // is moved out of hit, so hit->asset can still be read below.
  auto* body = new std::string(std::move(hit->body));
  GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  // Taken while our reference to the bytes is still held.
  gint64 length = static_cast<gint64>(g_bytes_get_size(bytes));
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
  g_object_unref(stream);
  std::string mime(hit->asset->mime);
  webkit_uri_scheme_response_set_content_type(response, mime.c_str());
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

}  // namespace shell::gtk
