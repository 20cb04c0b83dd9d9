#pragma once
// The one WebKit web context every window shares: persistent website data (local storage survives runs and
// is shared by every window), the ulvo:// asset scheme, and the locale's languages.
#include <filesystem>
#include <memory>

#include <webkit2/webkit2.h>

#include <shell/backend.hpp>

namespace shell::gtk {

struct WebDataDirs {
  std::filesystem::path data;   // <app data>/webview
  std::filesystem::path cache;  // $XDG_CACHE_HOME (or ~/.cache)/<identifier>/webview
};

// Where the web view keeps its data for an app whose data folder is app_data.
WebDataDirs web_data_dirs(const std::filesystem::path& app_data, const std::string& identifier,
                          const char* xdg_cache_home, const char* home);

class WebContext {
 public:
  // The scheme handler answers from host.asset(); the host outlives the context.
  static Result<std::unique_ptr<WebContext>> create(BackendHost& host);
  ~WebContext();
  WebContext(const WebContext&) = delete;
  WebContext& operator=(const WebContext&) = delete;

  WebKitWebContext* get() const { return context_; }

 private:
  explicit WebContext(BackendHost& host) : host_(host) {}
  static void serve(WebKitURISchemeRequest* request, gpointer self);
  BackendHost& host_;
  WebKitWebContext* context_ = nullptr;
};

}  // namespace shell::gtk
