// AppHandle and Window: the application's view of the core, usable from any thread.
#include "core.hpp"

#include <cstdlib>
#include <stdexcept>

#include <shell/paths.hpp>

namespace shell {

using detail::Core;

// The lock covers the lookup, not the use of the value: the pointer refers to an object owned by
// the map, and threads sharing it must synchronise their own access. Null means that no value of
// this type is managed.
void* AppHandle::find_state(std::type_index type) const {
  std::lock_guard lock(core_->state_mu);
  auto it = core_->states.find(type);
  return it == core_->states.end() ? nullptr : it->second.get();
}

// Returns false when the type is already managed; the existing value then stays.
bool AppHandle::add_state(std::type_index type, std::shared_ptr<void> value) const {
  std::lock_guard lock(core_->state_mu);
  return core_->states.emplace(type, std::move(value)).second;
}

void AppHandle::throw_unmanaged(const char* type) {
  throw std::logic_error(std::string("state ") + type + " is not managed");
}

// The result is a handle made of a weak core reference and a label, not the native window. It may
// outlive the window, in which case its operations fail with "is gone".
std::shared_ptr<Window> AppHandle::window(std::string_view label) const {
  std::lock_guard lock(core_->mu);
  if (!core_->windows.contains(label)) return nullptr;
  return std::make_shared<Window>(core_, std::string(label));
}

std::vector<std::string> AppHandle::window_labels() const {
  std::lock_guard lock(core_->mu);
  std::vector<std::string> out;
  for (auto& [label, entry] : core_->windows) out.push_back(label);
  return out;
}

// Refused on the main thread before anything is queued. From other threads create_window_now runs
// on the main thread and its result comes back here, so the caller gets a window or the reason
// there is none.
Result<std::shared_ptr<Window>> AppHandle::build_window(const WindowDesc& desc) const {
  if (core_->backend->loop().on_main_thread()) return fail("a window cannot be built and waited for on the main thread");
  auto core = core_;
  return core_->on_main<std::shared_ptr<Window>>([core, desc] { return core->create_window_now(desc); });
}

// A failed call to the main thread and a backend without a position both come out as nullopt.
std::optional<std::pair<double, double>> AppHandle::cursor_position() const {
  auto core = core_;
  auto r = core_->on_main<std::optional<std::pair<double, double>>>(
      [core]() -> Result<std::optional<std::pair<double, double>>> { return core->backend->cursor_position(); });
  return r ? *r : std::nullopt;
}

// The monitors are read on the main thread and compared here; the first match wins, and nullopt
// means the point lies on none or the list could not be read.
std::optional<Monitor> AppHandle::monitor_from_point(double x, double y) const {
  auto core = core_;
  auto r = core_->on_main<std::vector<Monitor>>([core]() -> Result<std::vector<Monitor>> { return core->backend->monitors(); });
  if (!r) return std::nullopt;
  for (const auto& m : *r) {
    // Left and top edges are inside, right and bottom edges outside, so neighbours do not both
    // claim a border. With x 0 and w 1920, the point 1919.5 matches but 1920 belongs to a monitor
    // starting there. The sum is taken in double.
    if (x >= m.x && y >= m.y && x < static_cast<double>(m.x) + m.w && y < static_cast<double>(m.y) + m.h) return m;
  }
  return std::nullopt;
}

// Takes the first entry as the primary monitor, so a backend must list that one first.
std::optional<Monitor> AppHandle::primary_monitor() const {
  auto core = core_;
  auto r = core_->on_main<std::vector<Monitor>>([core]() -> Result<std::vector<Monitor>> { return core->backend->monitors(); });
  if (!r || r->empty()) return std::nullopt;
  return r->front();
}

// A null label addresses the current page of every window.
Result<void> AppHandle::emit(std::string_view event, const Json& payload) const {
  return core_->emit_event(nullptr, event, payload);
}

Result<void> AppHandle::emit_to(std::string_view label, std::string_view event, const Json& payload) const {
  std::string target(label);
  return core_->emit_event(&target, event, payload);
}

const std::optional<Image>& AppHandle::default_window_icon() const { return core_->context.default_icon; }

// Sets the tray on the main thread. The handlers are wrapped so that an exception from the
// application is reported and does not travel into the backend's event code; an unset handler
// makes its callback do nothing.
Result<void> AppHandle::build_tray(TrayDesc desc) const {
  auto core = core_;
  return core_->on_main<void>([core, desc = std::move(desc)]() -> Result<void> {
    AppHandle app(core);
    TrayCallbacks callbacks;
    // The handlers are copied because the callbacks are handed to the backend and must not refer
    // to desc, which lasts only as long as this task.
    auto on_menu = desc.on_menu;
    auto on_icon = desc.on_icon;
    callbacks.on_menu = [core, on_menu](const std::string& id) {
      if (!on_menu) return;
      try {
        on_menu(AppHandle(core), id);
      } catch (const std::exception& e) {
        core->report_callback_failure("the tray menu handler", e.what());
      } catch (...) {
        core->report_callback_failure("the tray menu handler", "not a standard exception");
      }
    };
    callbacks.on_icon = [core, on_icon](const TrayIconEvent& ev) {
      if (!on_icon) return;
      try {
        on_icon(AppHandle(core), ev);
      } catch (const std::exception& e) {
        core->report_callback_failure("the tray icon handler", e.what());
      } catch (...) {
        core->report_callback_failure("the tray icon handler", "not a standard exception");
      }
    };
    auto done = core->backend->set_tray(desc, std::move(callbacks));
    // clean_up releases the tray only when this flag is set, so a failed set_tray must leave it
    // unchanged.
    if (done) core->tray_set = true;
    return done;
  });
}

// Null when the configuration is not an object or has no entry for the plug-in. Otherwise the
// pointer refers into the core's context, so it must not be kept beyond the core's life.
const Json* AppHandle::plugin_config(std::string_view plugin) const {
  const Json& all = core_->context.plugin_config;
  if (!all.is_object()) return nullptr;
  auto it = all.find(std::string(plugin));
  return it == all.end() ? nullptr : &*it;
}

const PackageInfo& AppHandle::package_info() const { return core_->context.package; }
const std::string& AppHandle::identifier() const { return core_->context.identifier; }

// The environment is read on each call, and an unset variable is passed on as a null pointer.
Result<std::filesystem::path> AppHandle::app_local_data_dir() const {
  return local_data_dir_for(core_->context.identifier, std::getenv("XDG_DATA_HOME"), std::getenv("HOME"));
}

Result<std::filesystem::path> AppHandle::current_exe() const { return detail::startup_record().exe; }
const std::vector<std::string>& AppHandle::startup_argv() const { return detail::startup_record().argv; }

void AppHandle::request_exit(int code) const { core_->request_end(code, false); }
// The fixed restart code goes along with the restart mark, so request_end can tell this from an
// ordinary exit.
void AppHandle::request_restart() const { core_->request_end(restart_code, true); }

MainLoop& AppHandle::loop() const { return core_->backend->loop(); }
Tasks& AppHandle::tasks() const { return *core_->tasks; }
Dialogs& AppHandle::dialogs() const { return core_->backend->dialogs(); }
Opener& AppHandle::opener() const { return core_->backend->opener(); }

// Runs the backend's opener on the main thread, while opener() hands out the object itself and
// leaves the choice of thread to the caller.
Result<void> AppHandle::open_url(const std::string& url) const {
  auto core = core_;
  return core_->on_main<void>([core, url]() -> Result<void> { return core->backend->opener().open_url(url); });
}
const Clock& AppHandle::clock() const { return core_->backend->clock(); }

// ---- Window ----

Window::Window(std::weak_ptr<detail::Core> core, std::string label) : core_(std::move(core)), label_(std::move(label)) {}

namespace {
// A Window holds the core weakly, so keeping one does not keep the shell alive. The lock here pins
// the core while f runs; if the core is gone, the error is converted to f's own result type.
template <class F>
auto with_core(const std::weak_ptr<Core>& weak, const std::string& label, F f) -> decltype(f(std::declval<Core&>())) {
  auto core = weak.lock();
  if (!core) return fail("window " + label + " is gone");
  return f(*core);
}
}  // namespace

// Generates the window methods that forward to one BackendWindow call through window_op. close
// made this way goes straight to the native close, while request_close first lets the listeners
// prevent it.
#define ULVO_WINDOW_OP(method, call)                                                           \
  Result<void> Window::method() {                                                              \
    return with_core(core_, label_, [&](Core& c) {                                             \
      return c.window_op(label_, [](BackendWindow& w) { return w.call(); });                   \
    });                                                                                        \
  }
ULVO_WINDOW_OP(show, show)
ULVO_WINDOW_OP(hide, hide)
ULVO_WINDOW_OP(unminimize, unminimize)
ULVO_WINDOW_OP(set_focus, set_focus)
ULVO_WINDOW_OP(close, close)
#undef ULVO_WINDOW_OP

#define ULVO_WINDOW_QUERY(method)                                                              \
  Result<bool> Window::method() {                                                              \
    return with_core(core_, label_, [&](Core& c) {                                             \
      return c.window_query(label_, [](BackendWindow& w) { return w.method(); });              \
    });                                                                                        \
  }
ULVO_WINDOW_QUERY(is_visible)
ULVO_WINDOW_QUERY(is_minimized)
ULVO_WINDOW_QUERY(is_focused)
#undef ULVO_WINDOW_QUERY

Result<void> Window::set_inner_size(double w, double h) {
  // The sizes are captured by value because the inner function runs on the main thread.
  return with_core(core_, label_, [&](Core& c) {
    return c.window_op(label_, [w, h](BackendWindow& bw) { return bw.set_inner_size(w, h); });
  });
}

// Queues the request and returns before a listener has seen it, so success does not mean that the
// window closed. The task owns the core and a copy of the label, and so does not depend on this
// Window object still existing.
Result<void> Window::request_close() {
  return with_core(core_, label_, [&](Core& c) {
    auto core = c.shared_from_this();
    std::string label = label_;
    bool posted = c.backend->loop().post([core, label] { core->close_request_now(label); });
    return posted ? Result<void>{} : fail("the main loop has ended");
  });
}

// The variant of set_inner_size that does not wait: success means only that the task was queued.
// The native result is dropped, and a window gone by then is skipped without an error.
Result<void> Window::request_inner_size(double w, double h) {
  return with_core(core_, label_, [&](Core& c) {
    return c.post_window_op(label_, [w, h](BackendWindow& bw) { (void)bw.set_inner_size(w, h); });
  });
}

}  // namespace shell
