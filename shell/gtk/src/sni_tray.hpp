#pragma once
// The tray as a StatusNotifierItem on the session bus, with its menu served by libdbusmenu-glib on the same
// connection. It registers with the StatusNotifierWatcher whenever one appears; no watcher is not an error.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gio/gio.h>

#include <shell/backend.hpp>

typedef struct _DbusmenuServer DbusmenuServer;
typedef struct _DbusmenuMenuitem DbusmenuMenuitem;

namespace shell::gtk {

class SniTray {
 public:
  // on_shown_changed runs (main thread) when tray_shown() changes.
  static Result<std::unique_ptr<SniTray>> create(const TrayDesc& desc, TrayCallbacks callbacks,
                                                 std::function<void(bool)> on_shown_changed);
  ~SniTray();  // unexports the item and the menu and releases the bus name
  SniTray(const SniTray&) = delete;
  SniTray& operator=(const SniTray&) = delete;

  // A watcher is present and says a host (a panel that shows items) is registered.
  bool shown() const { return watcher_present_ && host_registered_; }
  const std::string& bus_name() const { return bus_name_; }

 private:
  SniTray() = default;
  Result<void> start(const TrayDesc& desc);
  void set_host_registered(bool registered);
  void query_host();
  void register_with_watcher();

  static void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                        GDBusMethodInvocation*, gpointer self);
  static GVariant* on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                   GError**, gpointer self);
  static void on_watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer self);
  static void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer self);
  static void on_watcher_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                GVariant*, gpointer self);

  TrayCallbacks callbacks_;
  std::function<void(bool)> on_shown_changed_;
  std::string id_, title_, tooltip_;
  bool item_is_menu_ = false;
  std::vector<std::uint8_t> argb_;
  int icon_w_ = 0, icon_h_ = 0;

  GDBusConnection* bus_ = nullptr;
  GDBusNodeInfo* node_ = nullptr;
  GCancellable* cancellable_ = nullptr;
  std::string bus_name_;
  bool name_owned_ = false;
  guint object_id_ = 0;
  guint watch_id_ = 0;
  guint signal_id_ = 0;
  DbusmenuServer* menu_server_ = nullptr;
  DbusmenuMenuitem* menu_root_ = nullptr;
  std::vector<std::unique_ptr<std::string>> item_ids_;
  bool watcher_present_ = false;
  bool host_registered_ = false;
};

}  // namespace shell::gtk
