// The shell core: windows, page loads, events, start and end of the loop.
#include "core.hpp"

#include <algorithm>
#include <cstdio>

#include <shell/bridge.hpp>
#include <shell/events.hpp>
#include <shell/random.hpp>

namespace shell::detail {
namespace {

// Window labels follow the same rule as event names.
bool valid_label(std::string_view label) { return valid_event_name(label); }

}  // namespace

// authority is built from the context member, not from the moved-from parameter, so context must
// be declared before it in the class.
Core::Core(Context ctx, std::unique_ptr<Backend> b)
    : context(std::move(ctx)), authority(context.authority), backend(std::move(b)) {}

Core::~Core() = default;

// shared_from_this needs a core already owned by a shared_ptr, so this cannot be used during
// construction. The cast is needed because a handle takes a non-const core.
AppHandle Core::handle() const { return AppHandle(std::const_pointer_cast<Core>(shared_from_this())); }

void Core::report_callback_failure(std::string_view where, std::string_view what) const {
  // The views need not end in a NUL, so their lengths are passed as the precision.
  std::fprintf(stderr, "ulvo: %.*s failed: %.*s\n", static_cast<int>(where.size()), where.data(),
               static_cast<int>(what.size()), what.data());
}

// ---- page loads ----

Result<PageLoadInfo> Core::begin_load(std::string_view label, std::shared_ptr<PageChannel> channel, Json settings) {
  // The secret ties later calls to this load: invoke finds the load by it. Without one, no load is
  // registered and the window keeps its previous page.
  auto secret = random_secret();
  if (!secret) return std::unexpected(secret.error());
  auto load = std::make_shared<Load>();
  load->label = std::string(label);
  load->secret = *secret;
  load->channel = std::move(channel);
  {
    std::lock_guard lock(mu);
    auto it = windows.find(label);
    if (it == windows.end()) return fail("no window labelled " + std::string(label));
    // The count lives in the window's entry and rises with each load, which lets current_load tell
    // a replaced page from the present one.
    load->generation = ++it->second.generations;
    // The old secret goes under the same lock that adds the new one, so calls from the replaced
    // page stop being accepted at once.
    if (it->second.load) loads_by_secret.erase(it->second.load->secret);
    it->second.load = load;
    loads_by_secret[load->secret] = load;
  }
  PageLoadInfo info;
  info.label = load->label;
  info.generation = load->generation;
  info.secret = load->secret;
  Json config = Json::object();
  config["secret"] = info.secret;
  config["label"] = info.label;
  config["generation"] = info.generation;
  config["settings"] = std::move(settings);
  // The bridge script comes first and the plug-in scripts follow in registration order, so they
  // can build on it.
  info.init_scripts.push_back(bridge_script(config, backend->transport_script()));
  for (const auto& p : plugins) {
    if (!p.script.empty()) info.init_scripts.push_back(p.script);
  }
  return info;
}

// Null when the window is gone, has no page, or has loaded another page since. A caller that
// remembers a generation can thus avoid answering the wrong page.
std::shared_ptr<Load> Core::current_load(const std::string& label, std::uint64_t generation) const {
  std::lock_guard lock(mu);
  auto it = windows.find(label);
  if (it == windows.end() || !it->second.load || it->second.load->generation != generation) return nullptr;
  return it->second.load;
}

// Checks a page's call on the calling thread and queues it for route on the main loop. Success
// means the call was accepted, not that the command worked.
Result<void> Core::invoke(InvokeRequest request) {
  std::shared_ptr<Load> load;
  {
    std::lock_guard lock(mu);
    auto it = loads_by_secret.find(request.secret);
    // Taking a shared owner under the lock keeps the load valid even if its page is replaced
    // before the call is routed.
    if (it != loads_by_secret.end()) load = it->second;
  }
  // A label is compared only if the request carries one. All three mismatches give the same text,
  // so the caller does not learn which test failed.
  if (!load || !request.own_document || (request.label && *request.label != load->label))
    return fail(std::string(not_our_page_text));
  auto self = shared_from_this();
  bool posted = backend->loop().post([self, load, request = std::move(request)]() mutable {
    self->route(std::move(load), std::move(request));
  });
  if (!posted) return fail("the shell has stopped");
  return {};
}

// ---- events ----

Result<void> Core::emit_event(const std::string* label, std::string_view event, const Json& payload) {
  if (!valid_event_name(event)) return fail("invalid event name " + std::string(event));
  // On the main thread the event is delivered before this returns; from other threads it is only
  // queued, so success there does not mean that a page received it.
  if (backend->loop().on_main_thread()) {
    deliver_events(label, std::string(event), payload);
    return {};
  }
  auto self = shared_from_this();
  // The label and event name are copied because the caller's strings may be gone when the task
  // runs.
  std::optional<std::string> target;
  if (label) target = *label;
  bool posted = backend->loop().post([self, target, name = std::string(event), payload] {
    self->deliver_events(target ? &*target : nullptr, name, payload);
  });
  if (!posted) return fail("the main loop has ended");
  return {};
}

// The loads are collected under the lock and served after it is released, so a channel that calls
// back into the core does not deadlock. The shared pointers keep them alive if a window goes away
// meanwhile.
void Core::deliver_events(const std::string* label, const std::string& event, const Json& payload) {
  std::vector<std::shared_ptr<Load>> loads;
  {
    std::lock_guard lock(mu);
    for (auto& [l, entry] : windows) {
      if (label && l != *label) continue;
      if (entry.load) loads.push_back(entry.load);
    }
  }
  for (auto& load : loads) {
    // One message goes out per matching listener: two listeners of a page for the same event get
    // two messages that differ in handler and id.
    for (const auto& listener : load->listeners) {
      if (listener.event != event) continue;
      Json message = Json::object();
      message["kind"] = "event";
      message["handler"] = listener.handler;
      message["event"] = Json::object();
      message["event"]["event"] = event;
      message["event"]["id"] = listener.id;
      message["event"]["payload"] = payload;
      if (load->channel) {
        try {
          load->channel->deliver(dump_lossy(message));
        } catch (const std::exception& e) {
          report_callback_failure("delivering an event", e.what());
        }
      }
    }
  }
}

// ---- windows ----

Result<std::shared_ptr<Window>> Core::create_window_now(const WindowDesc& desc) {
  if (!valid_label(desc.label)) return fail("invalid window label " + desc.label);
  {
    std::lock_guard lock(mu);
    if (windows.contains(desc.label)) return fail("a window labelled " + desc.label + " already exists");
    // The label is reserved before the native window exists, so a page load begun during creation
    // finds its entry and a second window cannot take the label. The lock is released for the
    // backend call, which may come back into the core.
    windows[desc.label].order = ++window_order;
  }
  Result<std::unique_ptr<BackendWindow>> made = fail("the window could not be created");
  try {
    made = backend->create_window(desc);
  } catch (const std::exception& e) {
    made = fail(e.what());
  }
  std::lock_guard lock(mu);
  // Looked up again because the entry may have been removed while the lock was free.
  auto it = windows.find(desc.label);
  if (!made || !*made) {
    // Undoes the reservation, along with the secret of a page load begun meanwhile, so the label
    // can be used again.
    if (it != windows.end()) {
      if (it->second.load) loads_by_secret.erase(it->second.load->secret);
      windows.erase(it);
    }
    if (!made) return std::unexpected(made.error());
    return fail("the window could not be created");
  }
  // made was declared before the lock, so on this return the unclaimed native window is destroyed
  // after mu is released.
  if (it == windows.end()) return fail("window " + desc.label + " was destroyed while it was created");
  it->second.native = std::move(*made);
  return std::make_shared<Window>(weak_from_this(), desc.label);
}

namespace {
// Runs `op` on the main thread against the native window of `label`; the lookup happens there too, so a
// window destroyed in between is reported as gone rather than used.
template <class R>
Result<R> on_native_window(Core& core, const std::string& label, std::function<Result<R>(BackendWindow&)> op) {
  // The task owns the core, so it stays alive until the operation has run.
  auto self = core.shared_from_this();
  return core.on_main<R>([self, label, op = std::move(op)]() -> Result<R> {
    BackendWindow* native = self->native_window(label);
    if (!native) return fail("window " + label + " is gone");
    return op(*native);
  });
}
}  // namespace

Result<void> Core::window_op(const std::string& label, std::function<Result<void>(BackendWindow&)> op) {
  return on_native_window<void>(*this, label, std::move(op));
}

Result<bool> Core::window_query(const std::string& label, std::function<Result<bool>(BackendWindow&)> op) {
  return on_native_window<bool>(*this, label, std::move(op));
}

// Nobody waits for the result, so a window gone by the time the task runs is skipped silently.
Result<void> Core::post_window_op(const std::string& label, std::function<void(BackendWindow&)> op) {
  auto self = shared_from_this();
  bool posted = backend->loop().post([self, label, op = std::move(op)] {
    if (BackendWindow* native = self->native_window(label)) op(*native);
  });
  if (!posted) return fail("the main loop has ended");
  return {};
}

void Core::close_request_now(const std::string& label) {
  // Without a native window there is nothing to close, so the listeners are not asked.
  if (!native_window(label)) return;
  WindowEvent event;
  event.kind = WindowEvent::CloseRequested;
  window_event(label, event);
  if (event.close_prevented()) return;
  // A listener may have destroyed it meanwhile; the native close reports Destroyed as a user's close does.
  if (BackendWindow* native = native_window(label)) (void)native->close();
}

// Null for an unknown label and also for a window still being created, whose entry has no native
// part yet. The lock is released on return, so the pointer must be used on the main thread and
// fetched again after anything that may destroy the window.
BackendWindow* Core::native_window(const std::string& label) const {
  std::lock_guard lock(mu);
  auto it = windows.find(label);
  return it == windows.end() ? nullptr : it->second.native.get();
}

// Listeners run in registration order without the lock, and one that throws does not stop the
// rest. They share one event object, which is how close_request_now learns of a prevented close. A
// destroyed window is removed only after they have run, so they can still find its label.
void Core::window_event(std::string_view label, WindowEvent& event) {
  Window window(weak_from_this(), std::string(label));
  for (auto& listener : window_listeners) {
    try {
      listener(handle(), window, event);
    } catch (const std::exception& e) {
      report_callback_failure("a window listener", e.what());
    } catch (...) {
      report_callback_failure("a window listener", "not a standard exception");
    }
  }
  if (event.kind == WindowEvent::Destroyed) {
    std::unique_ptr<BackendWindow> gone;
    {
      std::lock_guard lock(mu);
      auto it = windows.find(label);
      if (it != windows.end()) {
        if (it->second.load) loads_by_secret.erase(it->second.load->secret);
        gone = std::move(it->second.native);
        windows.erase(it);
      }
    }
    // The backend may report this from inside one of the window's own methods, so the object is destroyed
    // later, from the loop, never under the caller's feet.
    if (gone) {
      // The shared holder makes the lambda copyable, which capturing a unique_ptr directly would
      // not allow.
      auto holder = std::make_shared<std::unique_ptr<BackendWindow>>(std::move(gone));
      if (!backend->loop().post([holder] { holder->reset(); })) {
        // The loop has ended: nothing can be running inside the window any more.
      }
    }
  }
}

Result<AssetHit> Core::asset(std::string_view request_path) const { return lookup_asset(context.assets, request_path); }

// ---- the loop's start and end ----

void Core::on_ready() {
  // Ends the loop after a failed start. The flag makes App::run return 101 whatever code the loop
  // itself gives.
  auto fatal = [this](const std::string& text) {
    std::fprintf(stderr, "Failed to setup app: %s\n", text.c_str());
    setup_failed = true;
    backend->loop().exit(101);
  };
  // The configured windows are created before the hooks run, so a hook can find them by label. The
  // first failure skips everything after it.
  for (const auto& desc : context.windows) {
    auto made = create_window_now(desc);
    if (!made) return fatal(made.error().text);
  }
  for (auto& hook : setup_hooks) {
    Result<void> done;
    try {
      done = hook(handle());
    } catch (const std::exception& e) {
      done = fail(e.what());
    } catch (...) {
      done = fail("the setup hook failed");
    }
    if (!done) return fatal(done.error().text);
  }
}

void Core::clean_up() {
  // App::run and request_end can both come here; the steps run once.
  std::call_once(clean_up_once, [this] {
    // 1. Hide and destroy the windows, in creation order.
    std::vector<std::pair<std::uint64_t, std::string>> order;
    {
      std::lock_guard lock(mu);
      for (auto& [label, entry] : windows) order.emplace_back(entry.order, label);
    }
    // The map lists windows by label, so the creation number leads each pair: (2, "card-1"), (1,
    // "main") sorts to "main" first.
    std::sort(order.begin(), order.end());
    for (auto& [n, label] : order) {
      std::unique_ptr<BackendWindow> native;
      {
        std::lock_guard lock(mu);
        auto it = windows.find(label);
        // Destroying an earlier window may have removed this one too.
        if (it == windows.end()) continue;
        // The entry leaves the map before the native window is destroyed, so that happens without
        // the lock, and a Destroyed event arriving from it finds nothing left to remove.
        native = std::move(it->second.native);
        if (it->second.load) loads_by_secret.erase(it->second.load->secret);
        windows.erase(it);
      }
      if (native) {
        try {
          (void)native->hide();
          native.reset();
        } catch (const std::exception& e) {
          report_callback_failure("closing a window", e.what());
        }
      }
    }
    // 2. Release the tray.
    if (tray_set) {
      try {
        backend->release_tray();
      } catch (const std::exception& e) {
        report_callback_failure("releasing the tray", e.what());
      }
      tray_set = false;
    }
    // 3. The plug-ins stop and join their threads, last registered first.
    for (auto it = plugins.rbegin(); it != plugins.rend(); ++it) {
      if (!it->on_exit) continue;
      try {
        it->on_exit(handle());
      } catch (const std::exception& e) {
        report_callback_failure("the exit of plug-in " + it->name, e.what());
      } catch (...) {
        report_callback_failure("the exit of plug-in " + it->name, "not a standard exception");
      }
    }
    // 4. No new tasks; running ones are not joined.
    if (tasks) tasks->stop();
  });
}

void Core::request_end(int code, bool restart) {
  if (restart) restart_marked = true;
  // The empty task only tests whether the loop still accepts work; if it does not, exiting through
  // it would have no effect and the end is carried out below.
  if (phase.load() == Phase::running && backend->loop().post([] {})) {
    backend->loop().exit(restart ? restart_code : code);
    return;
  }
  // Nothing runs the loop: clean up and end here.
  clean_up();
  // Comes last, as the default finish ends the process.
  backend->finish(restart ? restart_code : code);
}

}  // namespace shell::detail
