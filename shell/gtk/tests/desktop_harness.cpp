/*
 * Lets the test thread see the application's windows from two sides: GTK and the page through the
 * main loop, and the X server and window manager through xwininfo and xprop. find_window() and
 * find_view() touch GTK directly, so they must run on the main thread; xid(),
 * visible_file_chooser() and js() get there through on_main() and are meant for the test thread.
 * An id from xid() or visible_file_chooser() is what the X helpers take.
 */
#include "desktop_harness.hpp"

#include <gdk/gdkx.h>

#include <array>
#include <regex>
#include <cstdio>
#include <thread>

namespace desktop_test {

// The predicate runs at least once, even with a limit of 0. The time is checked only between runs,
// so a slow predicate can overrun the limit.
bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (true) {
    if (pred()) return true;
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// Windows whose child is not a web view are skipped, even if the title matches. With several
// matches the last in the list wins. Only the list is freed, since the windows are not ours.
GtkWindow* find_window(const std::string& title) {
  GtkWindow* found = nullptr;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l; l = l->next) {
    auto* w = GTK_WINDOW(l->data);
    const gchar* t = gtk_window_get_title(w);
    if (t && title == t && WEBKIT_IS_WEB_VIEW(gtk_bin_get_child(GTK_BIN(w)))) found = w;
  }
  g_list_free(all);
  return found;
}

WebKitWebView* find_view(const std::string& title) {
  GtkWindow* w = find_window(title);
  return w ? WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(w))) : nullptr;
}

unsigned long xid(const std::string& title) {
  return on_main([&]() -> unsigned long {
    GtkWindow* w = find_window(title);
    // A window that has not been realized has no GdkWindow yet and also answers 0.
    GdkWindow* g = w ? gtk_widget_get_window(GTK_WIDGET(w)) : nullptr;
    return g ? gdk_x11_window_get_xid(g) : 0;
  });
}

unsigned long visible_file_chooser() {
  return on_main([]() -> unsigned long {
    unsigned long found = 0;
    GList* all = gtk_window_list_toplevels();
    for (GList* l = all; l; l = l->next) {
      GtkWidget* w = GTK_WIDGET(l->data);
      // A chooser that exists but is not mapped is not counted.
      if (GTK_IS_FILE_CHOOSER_DIALOG(w) && gtk_widget_get_mapped(w))
        found = gdk_x11_window_get_xid(gtk_widget_get_window(w));
    }
    g_list_free(all);
    return found;
  });
}

namespace {

// Kept on the heap because the page may answer after js() has stopped waiting.
struct Pending {
  std::promise<shell::Json> result;
};

// Runs on the main thread and takes over the Pending, which is freed on every path out of here.
void js_done(GObject* source, GAsyncResult* res, gpointer data) {
  std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), res, &error);
  if (!value) {
    pending->result.set_value(shell::Json{{"error", error ? error->message : "no result"}});
    if (error) g_error_free(error);
    return;
  }
  // An undefined result stays null, as JSON has no form for it. The parse is told not to throw,
  // since an exception must not pass through GLib's callback.
  shell::Json out = nullptr;
  if (!jsc_value_is_undefined(value)) {
    gchar* text = jsc_value_to_json(value, 0);
    out = shell::Json::parse(text ? text : "null", nullptr, false);
    g_free(text);
  }
  g_object_unref(value);
  pending->result.set_value(std::move(out));
}

}  // namespace

// The script is only started on the main thread; the wait happens here, on the calling thread,
// because js_done() needs the loop to be free.
shell::Json js(const std::string& title, const std::string& body) {
  auto* pending = new Pending;
  auto future = pending->result.get_future();
  bool started = on_main([&] {
    WebKitWebView* view = find_view(title);
    if (!view) return false;
    webkit_web_view_call_async_javascript_function(view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                                   js_done, pending);
    return true;
  });
  if (!started) {
    delete pending;
    return shell::Json{{"error", "no window " + title}};
  }
  if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
    return shell::Json{{"error", "the page did not answer"}};  // the pending answer leaks with the view
  return future.get();
}

// The 10 s limit covers only the first command of a pipeline or list. The exit status is dropped,
// so a failed command looks like one that printed nothing.
std::string sh(const std::string& command) {
  std::string out;
  FILE* p = ::popen(("timeout 10 " + command).c_str(), "r");
  if (!p) return out;
  std::array<char, 4096> buf;
  while (std::size_t n = std::fread(buf.data(), 1, buf.size(), p)) out.append(buf.data(), n);
  ::pclose(p);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// The field goes into the pattern unescaped, and the first match counts. A coordinate that really
// is -1 cannot be told from a missing one.
int xwininfo_field(unsigned long id, const std::string& field) {
  std::string out = sh("xwininfo -id " + std::to_string(id) + " 2>/dev/null");
  std::smatch m;
  if (!std::regex_search(out, m, std::regex(field + ":\\s+(-?\\d+)"))) return -1;
  return std::stoi(m[1]);
}

// IsViewable needs the window's ancestors to be mapped as well. A window that is gone gives false.
bool mapped(unsigned long id) {
  return sh("xwininfo -id " + std::to_string(id) + " 2>/dev/null").find("IsViewable") != std::string::npos;
}

unsigned long active_window() {
  std::string out = sh("xprop -root _NET_ACTIVE_WINDOW");
  auto hash = out.find("# ");
  // From "window id # 0x3a00007" the text after "# " is read as hexadecimal; the conversion
  // accepts the 0x prefix.
  return hash == std::string::npos ? 0 : std::stoul(out.substr(hash + 2), nullptr, 16);
}

bool has_card_hints(unsigned long id) {
  std::string ids = std::to_string(id);
  std::string state = sh("xprop -id " + ids + " _NET_WM_STATE");
  // Either form of "on every desktop" is enough. xprop prints 0xFFFFFFFF in decimal, and the exact
  // comparison works because sh() strips the newline.
  bool sticky = state.find("_NET_WM_STATE_STICKY") != std::string::npos ||
                sh("xprop -id " + ids + " _NET_WM_DESKTOP") == "_NET_WM_DESKTOP(CARDINAL) = 4294967295";
  return state.find("_NET_WM_STATE_ABOVE") != std::string::npos &&
         state.find("_NET_WM_STATE_SKIP_TASKBAR") != std::string::npos && sticky;
}

std::string card_hints_text(unsigned long id) { return sh("xprop -id " + std::to_string(id) + " _NET_WM_STATE _NET_WM_DESKTOP"); }

}  // namespace desktop_test
