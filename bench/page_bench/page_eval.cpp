/*
 * Runs a script in a window's page on behalf of another thread and hands back its JSON answer.
 * eval_in_page posts the work to the main loop, find_view picks the web view there, and eval_done
 * fulfils the promise on which the calling thread waits.
 */
#include "page_eval.hpp"

#include <fstream>
#include <future>
#include <iterator>
#include <memory>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace page_bench {
namespace {

// Touches GTK, so it runs on the main thread only. The title must match exactly, and the last
// match wins if several windows share it.
WebKitWebView* find_view(const std::string& title) {
  WebKitWebView* found = nullptr;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l; l = l->next) {
    auto* w = GTK_WINDOW(l->data);
    const gchar* t = gtk_window_get_title(w);
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(w));
    if (t && title == t && child && WEBKIT_IS_WEB_VIEW(child)) found = WEBKIT_WEB_VIEW(child);
  }
  // Only the list is ours to free; the windows in it are not.
  g_list_free(all);
  return found;
}

// Shared with the WebKit callback, which may come after the waiting thread gave up.
struct Pending {
  std::promise<shell::Json> result;
};

void eval_done(GObject* source, GAsyncResult* res, gpointer data) {
  // Takes over the heap-held shared pointer made in eval_in_page, so that each return path frees
  // it.
  std::unique_ptr<std::shared_ptr<Pending>> pending(static_cast<std::shared_ptr<Pending>*>(data));
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), res, &error);
  if (!value) {
    (*pending)->result.set_value(shell::Json{{"error", error ? error->message : "no result"}});
    if (error) g_error_free(error);
    return;
  }
  // An undefined result has no JSON form and is answered as null.
  shell::Json out = nullptr;
  if (!jsc_value_is_undefined(value)) {
    gchar* text = jsc_value_to_json(value, 0);
    out = shell::Json::parse(text ? text : "null", nullptr, false);
    g_free(text);
  }
  g_object_unref(value);
  (*pending)->result.set_value(std::move(out));
}

}  // namespace

// Must not be called on the main thread: the wait would block the loop that has to run the posted
// work, and the call would end in the timeout error.
shell::Json eval_in_page(const shell::AppHandle& app, const std::string& title, const std::string& body,
                         std::chrono::milliseconds limit) {
  auto pending = std::make_shared<Pending>();
  auto future = pending->result.get_future();
  // Captures copies, since the caller may time out and return before this runs.
  bool posted = app.loop().post([pending, title, body] {
    WebKitWebView* view = find_view(title);
    if (!view) {
      pending->result.set_value(shell::Json{{"error", "no window titled " + title}});
      return;
    }
    webkit_web_view_call_async_javascript_function(view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                                   eval_done, new std::shared_ptr<Pending>(pending));
  });
  if (!posted) return shell::Json{{"error", "the loop has ended"}};
  if (future.wait_for(limit) != std::future_status::ready) return shell::Json{{"error", "the page did not answer"}};
  return future.get();
}

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace page_bench
