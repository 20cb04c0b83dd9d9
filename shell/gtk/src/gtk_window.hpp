#pragma once
// One window: a GtkWindow holding one WebKitWebView with its own user content manager, so that a script
// message tells which window sent it.
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <shell/backend.hpp>

namespace shell::gtk {

class ViewChannel;

class GtkBackendWindow final : public BackendWindow {
 public:
  // on_gone runs when the native window is destroyed, before the host hears of it.
  GtkBackendWindow(BackendHost& host, WebKitWebContext* context, const WindowDesc& desc,
                   std::function<void(GtkBackendWindow*)> on_gone);
  ~GtkBackendWindow() override;

  Result<void> show() override;
  Result<void> hide() override;
  Result<void> unminimize() override;
  Result<void> set_focus() override;
  Result<void> close() override;
  Result<void> minimize() override;
  Result<bool> is_visible() override;
  Result<bool> is_minimized() override;
  Result<bool> is_focused() override;
  Result<void> set_inner_size(double w, double h) override;

  const std::string& label() const { return label_; }
  GtkWindow* native() const { return GTK_WINDOW(window_); }
  WebKitWebView* view() const { return view_; }
  bool destroyed() const { return destroyed_; }

 private:
  void apply(const WindowDesc& desc);
  void detach_signals();
  void begin_load();
  void on_destroyed();
  void on_process_ended();

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer self);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer self);
  static gboolean on_permission(WebKitWebView*, WebKitPermissionRequest*, gpointer self);
  static void on_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self);
  static gboolean on_message(WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply*, gpointer self);

  BackendHost& host_;
  std::string label_;
  std::function<void(GtkBackendWindow*)> on_gone_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitUserContentManager* ucm_ = nullptr;
  GtkCssProvider* css_ = nullptr;
  std::shared_ptr<ViewChannel> channel_;
  std::deque<std::chrono::steady_clock::time_point> restarts_;
  bool destroyed_ = false;
};

// The transport half of the bridge for WebKitGTK (see Backend::transport_script).
std::string webkit_transport_script();

}  // namespace shell::gtk
