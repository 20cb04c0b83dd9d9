// A stand-in for a panel's StatusNotifierWatcher: it owns org.kde.StatusNotifierWatcher on the session bus,
// prints "registered <service> <sender>" for each item registration, and says whether a host is there.
//   fake_sni_watcher [--no-host]    IsStatusNotifierHostRegistered answers false
// SIGUSR1 takes the host away (the property turns false and StatusNotifierHostUnregistered goes out).
// It prints "watcher ready" once it owns the name.
#include <gio/gio.h>
#include <glib-unix.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// GDBus checks incoming calls against this description once it is registered, so on_method and
// on_get see only the names and argument types declared here.
constexpr const char* watcher_xml = R"XML(<node>
 <interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
  <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
  <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
  <signal name="StatusNotifierHostRegistered"/>
  <signal name="StatusNotifierHostUnregistered"/>
 </interface>
</node>)XML";

// One instance lives on main's stack and reaches the callbacks by pointer. They run from the main
// loop on that same thread, so the fields need no lock.
struct Watcher {
  bool host = true;
  // Services in order of registration; one registered twice appears twice.
  std::vector<std::string> items;
  GDBusConnection* bus = nullptr;
};

void on_method(GDBusConnection* bus, const gchar* sender, const gchar*, const gchar*, const gchar* method,
               GVariant* params, GDBusMethodInvocation* invocation, gpointer data) {
  auto* w = static_cast<Watcher*>(data);
  if (std::strcmp(method, "RegisterStatusNotifierItem") == 0) {
    const gchar* service = nullptr;
    // "&s" borrows the string from params, so it must not be used after the call ends; the list
    // keeps its own copy.
    g_variant_get(params, "(&s)", &service);
    w->items.emplace_back(service);
    std::printf("registered %s %s\n", service, sender);
    // Output to a pipe is block buffered, so without the flush a reader waiting for this line
    // would not see it yet.
    std::fflush(stdout);
    g_dbus_connection_emit_signal(bus, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                  "StatusNotifierItemRegistered", g_variant_new("(s)", service), nullptr);
  }
  // Both methods reach this reply, including the host registration, which changes nothing. A null
  // value stands for the empty result the XML declares.
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property, GError**,
                 gpointer data) {
  auto* w = static_cast<Watcher*>(data);
  if (std::strcmp(property, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(w->host);
  if (std::strcmp(property, "ProtocolVersion") == 0) return g_variant_new_int32(0);
  // Only RegisteredStatusNotifierItems is left at this point. The explicit "as" type lets the
  // builder end properly with no items, giving an empty array.
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
  for (const auto& i : w->items) g_variant_builder_add(&b, "s", i.c_str());
  return g_variant_builder_end(&b);
}

// GLib calls this from the main loop and not inside the signal handler itself, so printing and
// using the bus are allowed here.
gboolean take_host_away(gpointer data) {
  auto* w = static_cast<Watcher*>(data);
  // The flag changes before the signal goes out, so a client that reads the property in response
  // gets false.
  w->host = false;
  g_dbus_connection_emit_signal(w->bus, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                "StatusNotifierHostUnregistered", nullptr, nullptr);
  std::printf("host gone\n");
  std::fflush(stdout);
  // The source stays installed, so a second SIGUSR1 sends the signal again.
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  Watcher watcher;
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--no-host") == 0) watcher.host = false;

  GError* error = nullptr;
  watcher.bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!watcher.bus) {
    std::fprintf(stderr, "fake_sni_watcher: %s\n", error->message);
    return 1;
  }
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(watcher_xml, nullptr);
  static const GDBusInterfaceVTable vtable = {on_method, on_get, nullptr, {}};
  // The object is registered before the name is requested, so a client that calls as soon as the
  // name appears finds it there.
  if (!g_dbus_connection_register_object(watcher.bus, "/StatusNotifierWatcher", node->interfaces[0], &vtable,
                                         &watcher, nullptr, &error)) {
    std::fprintf(stderr, "fake_sni_watcher: %s\n", error->message);
    return 1;
  }
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  // Both callbacks are run by the main loop. The second also runs if the name cannot be had at the
  // start, for example because another process holds it.
  g_bus_own_name_on_connection(
      watcher.bus, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, gpointer) {
        std::printf("watcher ready\n");
        std::fflush(stdout);
      },
      [](GDBusConnection*, const gchar*, gpointer l) {
        std::fprintf(stderr, "fake_sni_watcher: lost the name\n");
        g_main_loop_quit(static_cast<GMainLoop*>(l));
      },
      loop, nullptr);
  g_unix_signal_add(SIGUSR1, take_host_away, &watcher);
  g_unix_signal_add(SIGTERM, [](gpointer l) { g_main_loop_quit(static_cast<GMainLoop*>(l)); return G_SOURCE_REMOVE; },
                    loop);
  g_main_loop_run(loop);
  return 0;
}
