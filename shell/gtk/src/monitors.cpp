/*
 * Reports the monitors' work areas and the pointer's position in physical pixels, scaling up GDK's
 * logical ones. Both queries ask the default display afresh on each call and keep no state between
 * calls. Without a display the list is empty and the position is nullopt.
 */
#include <gdk/gdk.h>

#include "services.hpp"

namespace shell::gtk {

namespace {

// GDK gives logical px and an integer scale: physical = logical × scale.
Monitor physical_work_area(GdkMonitor* monitor) {
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  int scale = gdk_monitor_get_scale_factor(monitor);
  return Monitor{area.x * scale, area.y * scale, area.width * scale, area.height * scale, static_cast<double>(scale)};
}

// gdk_display_get_monitor_at_point answers the nearest monitor; this one answers only the one under it.
GdkMonitor* monitor_under(GdkDisplay* display, int x, int y) {
  for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    GdkRectangle g;
    gdk_monitor_get_geometry(monitor, &g);
    // Right and bottom edges are exclusive: with two 1920-wide monitors side by side from x = 0, x
    // = 1920 matches only the second.
    if (x >= g.x && y >= g.y && x < g.x + g.width && y < g.y + g.height) return monitor;
  }
  return nullptr;
}

}  // namespace

std::vector<Monitor> list_monitors() {
  std::vector<Monitor> out;
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return out;
  int n = gdk_display_get_n_monitors(display);
  if (n == 0) return out;
  GdkMonitor* primary = gdk_display_get_primary_monitor(display);
  // GDK may name no primary; monitor 0 then takes the first place in the list, and the loop skips
  // it.
  if (!primary) primary = gdk_display_get_monitor(display, 0);
  out.push_back(physical_work_area(primary));
  for (int i = 0; i < n; ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    if (monitor != primary) out.push_back(physical_work_area(monitor));
  }
  return out;
}

std::optional<std::pair<double, double>> pointer_position() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return std::nullopt;
  GdkSeat* seat = gdk_display_get_default_seat(display);
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return std::nullopt;
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  GdkMonitor* monitor = monitor_under(display, x, y);
  // A point outside every monitor keeps scale 1; under a monitor of scale 2, (100, 50) becomes
  // (200, 100).
  int scale = monitor ? gdk_monitor_get_scale_factor(monitor) : 1;
  return std::pair<double, double>{static_cast<double>(x) * scale, static_cast<double>(y) * scale};
}

}  // namespace shell::gtk
