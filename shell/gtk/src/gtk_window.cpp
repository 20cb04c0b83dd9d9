#include "gtk_window.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include "page_policy.hpp"

namespace shell::gtk {

std::string webkit_transport_script() {
  // The message handler is captured before any page script runs, so a page cannot swap it. Arguments travel
  // as JSON text: the core parses them strictly. Events come in through __ULVO_DELIVER__, which the backend
  // calls with the load's secret: a page script that does not know the secret cannot feed the bridge.
  return R"JS(function (config, receive) {
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers.ulvo;
  const post = handler ? handler.postMessage.bind(handler) : null;
  Object.defineProperty(window, "__ULVO_DELIVER__", {
    value: function (secret, message) { if (secret === config.secret) receive(message); },
    writable: false, configurable: false, enumerable: false,
  });
  return {
    send(message) {
      if (!post) throw "the shell's message handler is missing";
      const args = JSON.stringify(message.args === undefined ? {} : message.args);
      return post({ call: message.call, cmd: message.cmd, args, secret: config.secret })
        .then((reply) => { receive(reply); });
    },
  };
})JS";
}

// Pushes a load's events into its page. It outlives the window when the core keeps it; the weak reference
// then reads null and nothing is sent.
class ViewChannel final : public PageChannel {
 public:
  ViewChannel(WebKitWebView* view, std::string secret) : secret_(std::move(secret)) {
    g_weak_ref_init(&view_, view);
  }
  ~ViewChannel() override { g_weak_ref_clear(&view_); }
  void deliver(std::string message) override {
    auto* view = static_cast<WebKitWebView*>(g_weak_ref_get(&view_));
    if (!view) return;
    // JSON is a JavaScript literal; the secret is hex digits.
    std::string script =
        "window.__ULVO_DELIVER__ && window.__ULVO_DELIVER__(\"" + secret_ + "\", " + message + ");";
    webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
    g_object_unref(view);
  }
  void set_secret(std::string secret) { secret_ = std::move(secret); }

 private:
  GWeakRef view_;
  std::string secret_;
};

namespace {

// A script message's reply, answered once on the main thread. Dropped unanswered (its load went away), it
// still answers, so that the page never sees a silent undefined.
class Reply {
 public:
  Reply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}
  ~Reply() {
    struct Drop {
      WebKitScriptMessageReply* reply;
      JSCContext* context;
      bool answered;
    };
    // The last owner may be any thread; WebKit objects are touched only on the main thread.
    auto* drop = new Drop{reply_, context_, answered_};
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer p) {
          auto* d = static_cast<Drop*>(p);
          if (!d->answered) webkit_script_message_reply_return_error_message(d->reply, "the page load has ended");
          webkit_script_message_reply_unref(d->reply);
          g_object_unref(d->context);
          delete d;
          return G_SOURCE_REMOVE;
        },
        drop, nullptr);
  }
  void answer(const std::string& message) {
    if (answered_) return;
    answered_ = true;
    JSCValue* value = jsc_value_new_string(context_, message.c_str());
    webkit_script_message_reply_return_value(reply_, value);
    g_object_unref(value);
  }
  void refuse(const std::string& text) {
    if (answered_) return;
    answered_ = true;
    webkit_script_message_reply_return_error_message(reply_, text.c_str());
  }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
  bool answered_ = false;
};

GdkRGBA to_gdk(const Rgba& c) { return GdkRGBA{c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0}; }

int rounded(double v) { return static_cast<int>(std::lround(v)); }

}  // namespace

GtkBackendWindow::GtkBackendWindow(BackendHost& host, WebKitWebContext* context, const WindowDesc& desc,
                                   std::function<void(GtkBackendWindow*)> on_gone)
    : host_(host), label_(desc.label), on_gone_(std::move(on_gone)) {
  ucm_ = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm_, "ulvo", nullptr);
  g_signal_connect(ucm_, "script-message-with-reply-received::ulvo", G_CALLBACK(&GtkBackendWindow::on_message),
                   this);

  view_ = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", ucm_, nullptr));
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));

  g_signal_connect(window_, "delete-event", G_CALLBACK(&GtkBackendWindow::on_delete), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(&GtkBackendWindow::on_destroy), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(&GtkBackendWindow::on_load_changed), this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(&GtkBackendWindow::on_decide_policy), this);
  g_signal_connect(view_, "create", G_CALLBACK(&GtkBackendWindow::on_create), this);
  g_signal_connect(view_, "permission-request", G_CALLBACK(&GtkBackendWindow::on_permission), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(&GtkBackendWindow::on_terminated), this);

  apply(desc);

  std::string url = desc.url;
  while (!url.empty() && url.front() == '/') url.erase(0, 1);
  std::string address = std::string(own_origin) + "/" + url;
  webkit_web_view_load_uri(view_, address.c_str());

  gtk_widget_show(GTK_WIDGET(view_));
  if (desc.webview_focus_on_create) gtk_widget_grab_focus(GTK_WIDGET(view_));
  // Shown, never presented: a card must not take the focus from the window the user works in.
  if (desc.visible) gtk_widget_show(window_);
}

void GtkBackendWindow::apply(const WindowDesc& desc) {
  GtkWindow* win = GTK_WINDOW(window_);
  // The title is the description's; the document's title is never copied into it.
  gtk_window_set_title(win, desc.title.c_str());
  gtk_window_set_default_size(win, rounded(desc.w), rounded(desc.h));
  if (desc.min_w || desc.min_h) {
    GdkGeometry geometry{};
    geometry.min_width = rounded(desc.min_w.value_or(0));
    geometry.min_height = rounded(desc.min_h.value_or(0));
    gtk_window_set_geometry_hints(win, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_resizable(win, desc.resizable);
  if (desc.pos) gtk_window_move(win, rounded(desc.pos->first), rounded(desc.pos->second));
  if (desc.always_on_top) gtk_window_set_keep_above(win, TRUE);
  if (!desc.decorations) gtk_window_set_decorated(win, FALSE);
  if (desc.skip_taskbar) {
    gtk_window_set_skip_taskbar_hint(win, TRUE);
    gtk_window_set_skip_pager_hint(win, TRUE);
  }
  if (desc.all_workspaces) gtk_window_stick(win);
  if (!desc.focused) gtk_window_set_focus_on_map(win, FALSE);

  Rgba background = desc.background;
  if (desc.transparent) {
    gtk_widget_set_app_paintable(window_, TRUE);
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window_)))
      gtk_widget_set_visual(window_, visual);
  }
  if (desc.transparent || desc.webview_transparent) background = Rgba{0, 0, 0, 0};
  GdkRGBA color = to_gdk(background);
  webkit_web_view_set_background_color(view_, &color);
  css_ = gtk_css_provider_new();
  char css[128];
  std::snprintf(css, sizeof css, "window { background-color: rgba(%d,%d,%d,%.4f); }", background.r, background.g,
                background.b, background.a / 255.0);
  gtk_css_provider_load_from_data(css_, css, -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window_), GTK_STYLE_PROVIDER(css_),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

void GtkBackendWindow::detach_signals() {
  if (window_) g_signal_handlers_disconnect_by_data(window_, this);
  if (view_) g_signal_handlers_disconnect_by_data(view_, this);
  if (ucm_) g_signal_handlers_disconnect_by_data(ucm_, this);
}

GtkBackendWindow::~GtkBackendWindow() {
  if (!destroyed_) {
    destroyed_ = true;
    detach_signals();
    if (on_gone_) on_gone_(this);
    gtk_widget_destroy(window_);  // silently: our handlers are gone
  }
  if (ucm_) {
    webkit_user_content_manager_unregister_script_message_handler(ucm_, "ulvo");
    g_object_unref(ucm_);
  }
  if (css_) g_object_unref(css_);
}

Result<void> GtkBackendWindow::show() {
  gtk_widget_show(window_);
  return {};
}

Result<void> GtkBackendWindow::hide() {
  gtk_widget_hide(window_);
  return {};
}

Result<void> GtkBackendWindow::unminimize() {
  gtk_window_deiconify(GTK_WINDOW(window_));
  return {};
}

Result<void> GtkBackendWindow::set_focus() {
  // With time 0 a window manager's focus-stealing prevention may refuse; the X server's time is "now".
  guint32 time = GDK_CURRENT_TIME;
#ifdef GDK_WINDOWING_X11
  GdkWindow* gdk_window = gtk_widget_get_window(window_);
  if (gdk_window && GDK_IS_X11_WINDOW(gdk_window)) time = gdk_x11_get_server_time(gdk_window);
#endif
  gtk_window_present_with_time(GTK_WINDOW(window_), time);
  return {};
}

Result<void> GtkBackendWindow::close() {
  // Destroyed from the loop, not inside the caller's frame: the destruction reports Destroyed, and the core
  // drops this object in answer.
  GWeakRef* ref = g_new0(GWeakRef, 1);
  g_weak_ref_init(ref, window_);
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer p) {
        auto* r = static_cast<GWeakRef*>(p);
        if (auto* w = static_cast<GtkWidget*>(g_weak_ref_get(r))) {
          gtk_widget_destroy(w);
          g_object_unref(w);
        }
        return G_SOURCE_REMOVE;
      },
      ref,
      [](gpointer p) {
        g_weak_ref_clear(static_cast<GWeakRef*>(p));
        g_free(p);
      });
  return {};
}

Result<void> GtkBackendWindow::minimize() {
  gtk_window_iconify(GTK_WINDOW(window_));
  return {};
}

Result<bool> GtkBackendWindow::is_visible() { return static_cast<bool>(gtk_widget_get_visible(window_)); }

Result<bool> GtkBackendWindow::is_minimized() {
  GdkWindow* gdk_window = gtk_widget_get_window(window_);
  if (!gdk_window) return false;  // never realized, so never minimized
  return (gdk_window_get_state(gdk_window) & GDK_WINDOW_STATE_ICONIFIED) != 0;
}

Result<bool> GtkBackendWindow::is_focused() { return static_cast<bool>(gtk_window_is_active(GTK_WINDOW(window_))); }

Result<void> GtkBackendWindow::set_inner_size(double w, double h) {
  gtk_window_resize(GTK_WINDOW(window_), std::max(1, rounded(w)), std::max(1, rounded(h)));
  return {};
}

void GtkBackendWindow::begin_load() {
  const gchar* uri = webkit_web_view_get_uri(view_);
  webkit_user_content_manager_remove_all_scripts(ucm_);
  if (!uri || !is_own_uri(uri)) {
    channel_.reset();
    return;
  }
  auto channel = std::make_shared<ViewChannel>(view_, "");
  auto load = host_.begin_load(label_, channel, Json::object());
  if (!load) {
    std::fprintf(stderr, "ulvo: window %s: %s\n", label_.c_str(), load.error().text.c_str());
    channel_.reset();
    return;
  }
  channel->set_secret(load->secret);
  channel_ = channel;
  static const gchar* const allow[] = {"ulvo://localhost/*", nullptr};
  for (const std::string& source : load->init_scripts) {
    WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(ucm_, script);
    webkit_user_script_unref(script);
  }
}

gboolean GtkBackendWindow::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* self = static_cast<GtkBackendWindow*>(data);
  WindowEvent event;
  event.kind = WindowEvent::CloseRequested;
  self->host_.window_event(self->label_, event);
  // TRUE keeps the window; FALSE lets GTK destroy it, which reports Destroyed.
  return event.close_prevented() ? TRUE : FALSE;
}

void GtkBackendWindow::on_destroy(GtkWidget*, gpointer data) {
  auto* self = static_cast<GtkBackendWindow*>(data);
  self->destroyed_ = true;
  self->detach_signals();
  self->channel_.reset();
  if (self->on_gone_) self->on_gone_(self);
  // The core may drop this object while it handles the event: nothing of self is touched afterwards.
  BackendHost& host = self->host_;
  std::string label = self->label_;
  WindowEvent event;
  event.kind = WindowEvent::Destroyed;
  host.window_event(label, event);
}

void GtkBackendWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent load_event, gpointer data) {
  // load-changed is about the main frame only. The new load's scripts are in place before the response
  // of the document arrives, so the bridge of each document carries that document's secret.
  if (load_event == WEBKIT_LOAD_STARTED) static_cast<GtkBackendWindow*>(data)->begin_load();
}

gboolean GtkBackendWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                            WebKitPolicyDecisionType type, gpointer data) {
  auto* self = static_cast<GtkBackendWindow*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    // A response the view cannot show would become a download.
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (!webkit_response_policy_decision_is_mime_type_supported(response)) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    return FALSE;
  }
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const gchar* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  bool user_click = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
                    webkit_navigation_action_is_user_gesture(action);
  NavigationVerdict verdict = judge_navigation(uri ? uri : "", user_click);
  // A new window is never opened, even for our own address.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION && verdict == NavigationVerdict::allow)
    verdict = NavigationVerdict::ignore;
  switch (verdict) {
    case NavigationVerdict::allow:
      webkit_policy_decision_use(decision);
      break;
    case NavigationVerdict::open_externally: {
      webkit_policy_decision_ignore(decision);
      auto opened = self->host_.handle().opener().open_url(uri);
      if (!opened) std::fprintf(stderr, "ulvo: opening %s failed: %s\n", uri, opened.error().text.c_str());
      break;
    }
    case NavigationVerdict::ignore:
      webkit_policy_decision_ignore(decision);
      break;
  }
  return TRUE;
}

GtkWidget* GtkBackendWindow::on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

gboolean GtkBackendWindow::on_permission(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  webkit_permission_request_deny(request);
  return TRUE;
}

void GtkBackendWindow::on_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  static_cast<GtkBackendWindow*>(data)->on_process_ended();
}

void GtkBackendWindow::on_process_ended() {
  // A crashed page is reloaded, at most 3 times in 60 s; after that the view is left as it is.
  auto now = std::chrono::steady_clock::now();
  while (!restarts_.empty() && now - restarts_.front() > std::chrono::seconds(60)) restarts_.pop_front();
  if (restarts_.size() >= 3) {
    std::fprintf(stderr, "ulvo: window %s: the page ended again; not reloading it\n", label_.c_str());
    return;
  }
  restarts_.push_back(now);
  std::fprintf(stderr, "ulvo: window %s: the page's process ended; reloading\n", label_.c_str());
  webkit_web_view_reload(view_);
}

gboolean GtkBackendWindow::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                      gpointer data) {
  auto* self = static_cast<GtkBackendWindow*>(data);
  auto answer = std::make_shared<Reply>(reply, jsc_value_get_context(value));
  gchar* text = jsc_value_to_json(value, 0);
  Json message = Json::parse(text ? text : "", nullptr, false);
  g_free(text);
  if (!message.is_object() || !message.contains("secret") || !message["secret"].is_string()) {
    answer->refuse(std::string(not_our_page_text));
    return TRUE;
  }
  InvokeRequest request;
  request.secret = message["secret"].get<std::string>();
  const gchar* uri = webkit_web_view_get_uri(self->view_);
  request.own_document = uri && is_own_uri(uri);
  request.label = self->label_;
  if (message.contains("call") && message["call"].is_number_unsigned())
    request.call = message["call"].get<std::uint64_t>();
  if (message.contains("cmd") && message["cmd"].is_string()) request.cmd = message["cmd"].get<std::string>();
  request.args_text = message.contains("args") && message["args"].is_string() ? message["args"].get<std::string>()
                                                                                 : std::string("{}");
  request.reply = [answer](std::string reply_message) { answer->answer(reply_message); };
  auto accepted = self->host_.invoke(std::move(request));
  if (!accepted) answer->refuse(accepted.error().text);
  return TRUE;
}

}  // namespace shell::gtk
