/*
 * Puts one tray icon on the session bus: it takes a bus name, exports an object that answers
 * property reads and clicks, and serves a menu beside it. start() runs once, from create(), and
 * stores each resource in a member as it is acquired, so that the destructor can undo a start that
 * failed halfway. After that the main loop drives it: when the watcher appears, the item is
 * registered and the host state is queried, and the watcher's signals keep that state current. The
 * two flags behind shown() are the shared state, and the owner is told when their combined value
 * flips.
 */
#include "sni_tray.hpp"

#include <unistd.h>

#include <cstdio>
#include <string>

#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>

#include "tray_pixels.hpp"

namespace shell::gtk {

namespace {

// A watcher that is given only a bus name looks for the item at this path, and
// register_with_watcher() sends only the name.
constexpr const char* item_path = "/StatusNotifierItem";
constexpr const char* menu_path = "/MenuBar";
constexpr const char* item_iface = "org.kde.StatusNotifierItem";
constexpr const char* watcher_name = "org.kde.StatusNotifierWatcher";
constexpr const char* watcher_path = "/StatusNotifierWatcher";

// GDBus checks incoming calls and property reads against this description before it calls the
// handlers. A property added here also needs a branch in on_get_property(), or reading it ends in
// the unknown-property error.
constexpr const char* item_xml = R"XML(<node>
 <interface name="org.kde.StatusNotifierItem">
  <property name="Category" type="s" access="read"/>
  <property name="Id" type="s" access="read"/>
  <property name="Title" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="WindowId" type="i" access="read"/>
  <property name="IconThemePath" type="s" access="read"/>
  <property name="IconName" type="s" access="read"/>
  <property name="IconPixmap" type="a(iiay)" access="read"/>
  <property name="OverlayIconName" type="s" access="read"/>
  <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
  <property name="AttentionIconName" type="s" access="read"/>
  <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
  <property name="AttentionMovieName" type="s" access="read"/>
  <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
  <property name="ItemIsMenu" type="b" access="read"/>
  <property name="Menu" type="o" access="read"/>
  <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
  <signal name="NewTitle"/>
  <signal name="NewIcon"/>
  <signal name="NewAttentionIcon"/>
  <signal name="NewOverlayIcon"/>
  <signal name="NewToolTip"/>
  <signal name="NewStatus"><arg name="status" type="s"/></signal>
 </interface>
</node>)XML";

// The element type is passed explicitly because an array without children has nothing to infer it
// from.
GVariant* empty_pixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

// Takes null as well, which is what error stays when a call succeeds.
bool cancelled(GError* error) { return error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED); }

}  // namespace

// The tray lives on the heap and does not move, since start() hands its raw address to the D-Bus
// callbacks. When start() fails, the unique_ptr destroys the tray and its destructor releases
// whatever had been acquired.
Result<std::unique_ptr<SniTray>> SniTray::create(const TrayDesc& desc, TrayCallbacks callbacks,
                                                 std::function<void(bool)> on_shown_changed) {
  std::unique_ptr<SniTray> tray(new SniTray());
  tray->callbacks_ = std::move(callbacks);
  tray->on_shown_changed_ = std::move(on_shown_changed);
  if (auto started = tray->start(desc); !started) return std::unexpected(started.error());
  return tray;
}

// The order matters: connection, name, item, menu, and the watcher last, so that a host told about
// the item finds all of it in place. The first failure returns at once and leaves the cleanup to
// the destructor.
Result<void> SniTray::start(const TrayDesc& desc) {
  id_ = desc.id;
  title_ = desc.title.value_or("");
  tooltip_ = desc.tooltip.value_or("");
  item_is_menu_ = desc.menu_on_left_click;
  // The converted pixels are kept because a host may read IconPixmap at any time, and more than
  // once.
  argb_ = rgba_to_network_argb(desc.icon);
  icon_w_ = static_cast<int>(desc.icon.width);
  icon_h_ = static_cast<int>(desc.icon.height);

  // One error variable serves all the calls below. GLib wants it null on entry, which holds
  // because each branch that finds it set frees it and returns.
  GError* error = nullptr;
  // The shared session connection: libdbusmenu exports the menu on the same one, so that the host finds
  // "/MenuBar" under our bus name.
  bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus_) {
    std::string text = std::string("the tray could not reach the session bus: ") + error->message;
    g_error_free(error);
    return fail(text);
  }
  // Shared by the asynchronous calls to the watcher, so that the destructor can cancel them all at
  // once.
  cancellable_ = g_cancellable_new();

  // Process 1234 asks for "org.kde.StatusNotifierItem-1234-1". The suffix is fixed, so one process
  // can hold one tray at a time: a second request on the shared connection is answered with 4
  // (already the owner), which counts as a failure below.
  bus_name_ = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1";
  // This blocks the caller for up to 5 s. With DO_NOT_QUEUE a name held by another connection is
  // refused at once, where otherwise the request would wait in line for it.
  GVariant* owned = g_dbus_connection_call_sync(
      bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", bus_name_.c_str(), 4u /* DO_NOT_QUEUE */), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  if (!owned) {
    std::string text = "the tray could not own " + bus_name_ + ": " + error->message;
    g_error_free(error);
    return fail(text);
  }
  guint32 reply = 0;
  g_variant_get(owned, "(u)", &reply);
  g_variant_unref(owned);
  // The call itself worked here, so there is no GError text to add. The flag is set only after
  // this check, which keeps the destructor from releasing a name that another tray holds.
  if (reply != 1 /* PRIMARY_OWNER */) return fail("the tray could not own " + bus_name_);
  name_owned_ = true;

  node_ = g_dbus_node_info_new_for_xml(item_xml, &error);
  if (!node_) {
    std::string text = std::string("the tray's interface is invalid: ") + error->message;
    g_error_free(error);
    return fail(text);
  }
  // The third slot, the property setter, is null because the interface declares its properties
  // read-only.
  static const GDBusInterfaceVTable vtable = {&SniTray::on_method, &SniTray::on_get_property, nullptr, {}};
  // GDBus keeps the raw pointer to this tray, so the object has to be unregistered before the tray
  // is gone. An id of 0 means failure, which is also why 0 marks "not registered" in the
  // destructor.
  object_id_ = g_dbus_connection_register_object(bus_, item_path, node_->interfaces[0], &vtable, this, nullptr,
                                                 &error);
  if (!object_id_) {
    std::string text = std::string("the tray item could not be exported: ") + error->message;
    g_error_free(error);
    return fail(text);
  }

  // The Menu property names the same path; the two must agree for a host to find the menu.
  menu_server_ = dbusmenu_server_new(menu_path);
  menu_root_ = dbusmenu_menuitem_new();
  for (const MenuEntry& entry : desc.menu) {
    DbusmenuMenuitem* item = dbusmenu_menuitem_new();
    // A separator gets neither an id nor a handler, so it cannot reach on_menu.
    if (entry.kind == MenuEntry::Separator) {
      dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_TYPE, "separator");
    } else {
      dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL, dbusmenu_label(entry.text).c_str());
      dbusmenu_menuitem_property_set_bool(item, DBUSMENU_MENUITEM_PROP_ENABLED, entry.enabled);
      // The handler keeps a raw pointer to this string. When the vector grows it moves the
      // unique_ptrs but not the strings they own; with plain strings in the vector, growth would
      // leave earlier handlers with dangling pointers.
      item_ids_.push_back(std::make_unique<std::string>(entry.id));
      // The signal's one data argument carries the entry id, so the tray travels as object data.
      // That also lets the destructor clear it on each item.
      g_object_set_data(G_OBJECT(item), "ulvo-tray", this);
      g_signal_connect(item, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED,
                       G_CALLBACK(+[](DbusmenuMenuitem* mi, guint, gpointer id) {
                         auto* self = static_cast<SniTray*>(g_object_get_data(G_OBJECT(mi), "ulvo-tray"));
                         if (self && self->callbacks_.on_menu) self->callbacks_.on_menu(*static_cast<std::string*>(id));
                       }),
                       item_ids_.back().get());
    }
    dbusmenu_menuitem_child_append(menu_root_, item);
    // The root took its own reference when the item was appended, so ours can go.
    g_object_unref(item);
  }
  dbusmenu_server_set_root(menu_server_, menu_root_);

  // Subscribing before the watch below means that a host change which follows the first query is
  // not missed. The null member name lets all of the watcher's signals through, and
  // on_watcher_signal() picks by name.
  signal_id_ = g_dbus_connection_signal_subscribe(bus_, watcher_name, watcher_name, nullptr, watcher_path, nullptr,
                                                  G_DBUS_SIGNAL_FLAGS_NONE, &SniTray::on_watcher_signal, this,
                                                  nullptr);
  // GLib reports the current state first, as appeared or vanished, and then each change. A watcher
  // that restarts therefore gets the item registered again.
  watch_id_ = g_bus_watch_name_on_connection(bus_, watcher_name, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                             &SniTray::on_watcher_appeared, &SniTray::on_watcher_vanished, this,
                                             nullptr);
  return {};
}

// Also runs after a start that stopped early, so each step checks that its resource exists.
// Everything that uses bus_ comes before the reference to it is dropped.
SniTray::~SniTray() {
  if (cancellable_) {
    // Pending calls still run their callbacks after this, but with a cancelled error, which tells
    // query_host()'s callback not to touch the tray.
    g_cancellable_cancel(cancellable_);
    g_object_unref(cancellable_);
  }
  if (watch_id_) g_bus_unwatch_name(watch_id_);
  if (signal_id_) g_dbus_connection_signal_unsubscribe(bus_, signal_id_);
  if (menu_root_) {
    // The list belongs to the root item and is not freed here.
    GList* children = dbusmenu_menuitem_get_children(menu_root_);
    // A late activation finds no tray behind the item.
    for (GList* c = children; c; c = c->next) g_object_set_data(G_OBJECT(c->data), "ulvo-tray", nullptr);
  }
  if (menu_server_) g_object_unref(menu_server_);
  if (menu_root_) g_object_unref(menu_root_);
  if (object_id_) g_dbus_connection_unregister_object(bus_, object_id_);
  if (node_) g_dbus_node_info_unref(node_);
  // The session connection is shared and can outlive the tray, so dropping our reference would not
  // give the name back. The call waits at most 2 s and its failure is ignored.
  if (name_owned_) {
    GVariant* released = g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                     "org.freedesktop.DBus", "ReleaseName",
                                                     g_variant_new("(s)", bus_name_.c_str()), nullptr,
                                                     G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    if (released) g_variant_unref(released);
  }
  if (bus_) {
    // Messages are queued for sending, so they are pushed out before the reference goes.
    g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
  }
}

void SniTray::on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant*,
                        GDBusMethodInvocation* invocation, gpointer data) {
  auto* self = static_cast<SniTray*>(data);
  // Copied first, because the reply below gives up the invocation that the string came with.
  std::string name = method;
  // Answer first: the handler may block the loop (a tray stop joins the capture threads).
  g_dbus_method_invocation_return_value(invocation, nullptr);
  if (!self->callbacks_.on_icon) return;
  // The pointer position in the arguments is not passed on. The call stands for a finished click,
  // so a single Up event is sent with no Down before it.
  if (name == "Activate") {
    self->callbacks_.on_icon(TrayIconEvent{TrayIconEvent::Click, TrayIconEvent::Left, TrayIconEvent::Up});
  } else if (name == "SecondaryActivate") {
    self->callbacks_.on_icon(TrayIconEvent{TrayIconEvent::Click, TrayIconEvent::Middle, TrayIconEvent::Up});
  }
  // ContextMenu and Scroll: the host shows the D-Bus menu itself.
}

// The returned values are floating references, which GDBus takes over. An unknown name must set
// error along with the null result.
GVariant* SniTray::on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                                   GError** error, gpointer data) {
  auto* self = static_cast<SniTray*>(data);
  std::string name = property;
  if (name == "Category") return g_variant_new_string("ApplicationStatus");
  if (name == "Id") return g_variant_new_string(self->id_.c_str());
  if (name == "Title") return g_variant_new_string(self->title_.c_str());
  if (name == "Status") return g_variant_new_string("Active");
  if (name == "WindowId") return g_variant_new_int32(0);
  if (name == "IconThemePath" || name == "IconName" || name == "OverlayIconName" || name == "AttentionIconName" ||
      name == "AttentionMovieName")
    return g_variant_new_string("");
  // The array holds a single size. A 16x16 icon gives (16, 16, 1024 bytes), at 4 bytes per pixel.
  // The bytes are copied into the variant, so the reply does not depend on argb_ afterwards.
  if (name == "IconPixmap") {
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, self->argb_.data(), self->argb_.size(), 1);
    GVariant* pixmap = g_variant_new("(ii@ay)", self->icon_w_, self->icon_h_, bytes);
    return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), &pixmap, 1);
  }
  if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap") return empty_pixmaps();
  if (name == "ToolTip")
    return g_variant_new("(s@a(iiay)ss)", "", empty_pixmaps(), self->tooltip_.c_str(), "");
  if (name == "ItemIsMenu") return g_variant_new_boolean(self->item_is_menu_);
  // The property is declared with type "o", so a plain string variant would not match it.
  if (name == "Menu") return g_variant_new_object_path(menu_path);
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
  return nullptr;
}

// The outcome does not change any state: shown() depends on the watcher and its host, and a
// failure is only logged. The callback gets no tray pointer, so it can run after the tray is gone.
void SniTray::register_with_watcher() {
  g_dbus_connection_call(
      bus_, watcher_name, watcher_path, watcher_name, "RegisterStatusNotifierItem",
      g_variant_new("(s)", bus_name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, cancellable_,
      [](GObject* source, GAsyncResult* result, gpointer) {
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (reply) g_variant_unref(reply);
        if (error) {
          // Cancelling is the normal end when the tray is destroyed with the call under way, so it
          // is not logged.
          if (!cancelled(error)) std::fprintf(stderr, "ulvo: tray registration failed: %s\n", error->message);
          g_error_free(error);
        }
      },
      nullptr);
}

// Asks the watcher whether any host is registered and feeds the answer to set_host_registered()
// once it arrives.
void SniTray::query_host() {
  g_dbus_connection_call(
      bus_, watcher_name, watcher_path, "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", watcher_name, "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NONE, 5000, cancellable_,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        // This check has to come before data is used, since after a cancel it points to a
        // destroyed tray.
        if (cancelled(error)) {
          g_error_free(error);
          return;  // the tray is gone
        }
        auto* self = static_cast<SniTray*>(data);
        // A failed call or a value that is not a boolean counts as no host.
        bool registered = false;
        if (reply) {
          GVariant* value = nullptr;
          g_variant_get(reply, "(v)", &value);
          if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) registered = g_variant_get_boolean(value);
          g_variant_unref(value);
          g_variant_unref(reply);
        }
        if (error) g_error_free(error);
        self->set_host_registered(registered);
      },
      this);
}

// Compares shown() before and after instead of the flag alone. With a watcher present, false to
// true reports true once and a repeated true reports nothing; without a watcher nothing is
// reported.
void SniTray::set_host_registered(bool registered) {
  bool before = shown();
  host_registered_ = registered;
  if (shown() != before && on_shown_changed_) on_shown_changed_(shown());
}

// The query is needed besides the signals, because a host that registered earlier sends no new
// signal.
void SniTray::on_watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer data) {
  auto* self = static_cast<SniTray*>(data);
  self->watcher_present_ = true;
  self->register_with_watcher();
  self->query_host();
}

// GLib also calls this at the start when there is no watcher; before is then false and nothing is
// reported. The host flag is cleared too, so that a new watcher does not inherit the old one's
// answer.
void SniTray::on_watcher_vanished(GDBusConnection*, const gchar*, gpointer data) {
  auto* self = static_cast<SniTray*>(data);
  bool before = self->shown();
  self->watcher_present_ = false;
  self->host_registered_ = false;
  if (before && self->on_shown_changed_) self->on_shown_changed_(false);
}

void SniTray::on_watcher_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal,
                                GVariant*, gpointer data) {
  auto* self = static_cast<SniTray*>(data);
  std::string name = signal;
  if (name == "StatusNotifierHostRegistered") {
    self->set_host_registered(true);
  } else if (name == "StatusNotifierHostUnregistered") {
    self->query_host();  // another host may still be there
  }
}

}  // namespace shell::gtk
