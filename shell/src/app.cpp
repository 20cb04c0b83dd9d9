// Builder, plug-ins and App::run.
#include "core.hpp"

#include <cstdio>

#include <shell/thread_name.hpp>

namespace shell {

// Accepts lower-case ASCII letters, digits and hyphens: "my-tool2" passes, "My_tool" fails at its
// first letter.
bool valid_plugin_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return true;
}

// What the builder gathers before build, which moves it into the core.
struct Builder::Parts {
  std::vector<PluginBuilder> plugins;
  std::map<std::type_index, std::shared_ptr<void>> states;
  CommandHandler handler;
  std::vector<SetupHook> setup;
  std::vector<WindowEventListener> listeners;
};

Builder::Builder() : parts_(std::make_shared<Parts>()) { detail::startup_record(); }

Builder& Builder::plugin(PluginBuilder plugin) {
  parts_->plugins.push_back(std::move(plugin));
  return *this;
}

// emplace keeps the first value stored for a type; a later one of the same type does not replace
// it.
void Builder::add_state(std::type_index type, std::shared_ptr<void> value) {
  parts_->states.emplace(type, std::move(value));
}

// A second call replaces the handler, whereas plug-ins, setup hooks and listeners add up.
Builder& Builder::invoke_handler(CommandHandler handler) {
  parts_->handler = std::move(handler);
  return *this;
}

Builder& Builder::setup(SetupHook hook) {
  parts_->setup.push_back(std::move(hook));
  return *this;
}

Builder& Builder::on_window_event(WindowEventListener listener) {
  parts_->listeners.push_back(std::move(listener));
  return *this;
}

std::vector<std::string> Builder::plugin_names() const {
  std::vector<std::string> out;
  for (auto& p : parts_->plugins) out.push_back(p.name());
  return out;
}

Result<App> Builder::build(Context context, std::unique_ptr<Backend> backend) {
  if (!backend) return fail("no backend");
  install_signal_handling();
  auto core = std::make_shared<detail::Core>(std::move(context), std::move(backend));
  // Authority::check finds keys by binary search, so a table out of order could miss entries that
  // exist.
  if (!core->authority.sorted()) return fail("the command authority table is not sorted by key");

  // The built-in plug-ins go in first, so the duplicate check below also refuses an application
  // plug-in that takes one of their names.
  core->plugins = detail::builtin_plugins();
  for (auto& p : parts_->plugins) {
    if (!valid_plugin_name(p.name_)) return fail("invalid plug-in name \"" + p.name_ + "\"");
    for (auto& existing : core->plugins) {
      if (existing.name == p.name_) return fail("plug-in " + p.name_ + " is registered twice");
    }
    core->plugins.push_back(detail::PluginEntry{p.name_, std::move(p.commands_), std::move(p.setup_),
                                                std::move(p.script_), std::move(p.on_exit_)});
  }
  // Everything moves into the core before init, because the backend receives the core there.
  core->states = std::move(parts_->states);
  core->app_handler = std::move(parts_->handler);
  core->setup_hooks = std::move(parts_->setup);
  core->window_listeners = std::move(parts_->listeners);
  // The old parts have been moved from, so the builder gets a fresh, empty set.
  parts_ = std::make_shared<Parts>();

  if (auto init = core->backend->init(*core); !init) return std::unexpected(init.error());
  core->tasks = core->backend->make_tasks();
  if (!core->tasks) return fail("the backend gave no task pool");
  detail::set_signal_target(core);

  AppHandle app(core);
  for (auto& p : core->plugins) {
    // Setups run in list order, built-ins first, and the first failure ends the build. Exceptions
    // become failures so that build reports them through its Result.
    if (!p.setup) continue;
    Result<void> done;
    try {
      done = p.setup(app);
    } catch (const std::exception& e) {
      done = fail(e.what());
    } catch (...) {
      done = fail("not a standard exception");
    }
    if (!done) return fail("plug-in " + p.name + " failed to set up: " + done.error().text);
  }
  return App(core);
}

AppHandle App::handle() const { return AppHandle(core_); }

int App::run() {
  // A local owner keeps the core alive until the clean-up below is done.
  auto core = core_;
  // request_end goes through the loop only in this phase.
  core->phase = detail::Core::Phase::running;
  int code = 0;
  try {
    code = core->backend->run([core] { core->on_ready(); });
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ulvo: the main loop failed: %s\n", e.what());
    code = 101;
  }
  // Set before the clean-up, so a later request_end does not try to stop a loop that has already
  // returned.
  core->phase = detail::Core::Phase::ended;
  // A failed on_ready sets this flag; 101 then wins over whatever code the loop returned.
  if (core->setup_failed) code = 101;
  core->clean_up();
  return code;
}

// ---- Backend defaults ----

const Clock& Backend::clock() const {
  // Built on the first call and shared by every backend that uses this default.
  static const SteadyClock steady;
  return steady;
}

std::unique_ptr<Tasks> Backend::make_tasks() { return make_thread_pool_tasks(); }

void Backend::finish(int code) { finish_process(code); }

// Each script ends with a newline, so a closing "//" comment in one cannot swallow the start of
// the next.
std::string PageLoadInfo::joined_scripts() const {
  std::string out;
  for (auto& s : init_scripts) {
    out += s;
    out += "\n";
  }
  return out;
}

}  // namespace shell
