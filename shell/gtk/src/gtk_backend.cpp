// The desktop backend: GTK 3 + WebKitGTK 4.1 on X11 (or another GDK backend when X11 is not there), with a
// StatusNotifierItem tray. Every GTK, WebKit, GDBus and dbusmenu call runs on the main thread.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>

#include <set>

#include "gtk_loop.hpp"
#include "gtk_window.hpp"
#include "services.hpp"
#include "sni_tray.hpp"
#include "web_context.hpp"

namespace shell {

namespace gtk {

class GtkBackend final : public Backend {
 public:
  ~GtkBackend() override {
    // Windows belong to the core and are gone by now; the tray and the context are ours.
    tray_.reset();
    context_.reset();
  }

  Result<void> init(BackendHost& host) override {
    host_ = &host;
    // X11 first: card placement, keep-above and the global pointer work on Wayland desktops through XWayland.
    gdk_set_allowed_backends("x11,*");
    const std::string& identifier = host.handle().identifier();
    g_set_prgname(identifier.empty() ? "org.korvanex.ulvo.desktop" : identifier.c_str());
    const std::string& name = host.handle().package_info().name;
    g_set_application_name(name.empty() ? "Ulvo" : name.c_str());
    if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open a display");
    loop_ = std::make_unique<GtkLoop>();
    watch_termination_signals();
    return {};
  }

  MainLoop& loop() override { return *loop_; }

  int run(std::function<void()> on_ready) override { return loop_->run(std::move(on_ready)); }

  Result<std::unique_ptr<BackendWindow>> create_window(const WindowDesc& desc) override {
    if (!context_) {
      auto context = WebContext::create(*host_);
      if (!context) return std::unexpected(context.error());
      context_ = std::move(*context);
      set_default_icon();
    }
    auto window = std::make_unique<GtkBackendWindow>(*host_, context_->get(), desc,
                                                     [this](GtkBackendWindow* w) { windows_.erase(w); });
    windows_.insert(window.get());
    return std::unique_ptr<BackendWindow>(std::move(window));
  }

  Result<void> set_tray(const TrayDesc& desc, TrayCallbacks callbacks) override {
    tray_.reset();
    auto tray = SniTray::create(desc, std::move(callbacks), [this](bool shown) {
      if (!shown) reveal_hidden_windows();
    });
    if (!tray) return std::unexpected(tray.error());
    tray_ = std::move(*tray);
    return {};
  }

  void release_tray() override { tray_.reset(); }
  bool tray_shown() override { return tray_ && tray_->shown(); }
  Dialogs& dialogs() override { return dialogs_; }
  Opener& opener() override { return opener_; }
  std::vector<Monitor> monitors() override { return list_monitors(); }
  std::optional<std::pair<double, double>> cursor_position() override { return pointer_position(); }
  std::string transport_script() const override { return webkit_transport_script(); }

 private:
  void set_default_icon() {
    const std::optional<Image>& icon = host_->handle().default_window_icon();
    if (!icon || icon->width == 0 || icon->rgba.size() != std::size_t(icon->width) * icon->height * 4) return;
    GBytes* bytes = g_bytes_new(icon->rgba.data(), icon->rgba.size());
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon->width),
                                                  static_cast<int>(icon->height), static_cast<int>(icon->width * 4));
    g_bytes_unref(bytes);
    gtk_window_set_default_icon(pixbuf);
    g_object_unref(pixbuf);
  }

  // The shell takes SIGTERM and SIGINT on a thread of its own, with both blocked everywhere else; but
  // JavaScriptCore starts a thread when its library loads, before main, so a signal may land there and end
  // the process on the default action. GLib's handler catches it on any thread and hands it to the loop.
  void watch_termination_signals() {
    for (int sig : {SIGTERM, SIGINT}) {
      g_unix_signal_add(
          sig,
          +[](gpointer host) -> gboolean {
            static_cast<BackendHost*>(host)->handle().request_exit(0);
            return G_SOURCE_CONTINUE;
          },
          host_);
    }
  }

  // With no tray host a hidden window has no way back: show it minimized instead.
  void reveal_hidden_windows() {
    for (GtkBackendWindow* window : windows_) {
      if (window->destroyed() || gtk_widget_get_visible(GTK_WIDGET(window->native()))) continue;
      gtk_window_iconify(window->native());
      gtk_widget_show(GTK_WIDGET(window->native()));
    }
  }

  BackendHost* host_ = nullptr;
  std::unique_ptr<GtkLoop> loop_;
  std::unique_ptr<WebContext> context_;
  std::unique_ptr<SniTray> tray_;
  std::set<GtkBackendWindow*> windows_;
  SavePanel dialogs_;
  GioOpener opener_;
};

}  // namespace gtk

std::unique_ptr<Backend> make_backend() { return std::make_unique<gtk::GtkBackend>(); }

}  // namespace shell
