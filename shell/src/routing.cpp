// Routing one call from a page: arguments, authority, plug-in or application handler, answer.
#include "core.hpp"

#include <cmath>

#include <shell/args.hpp>
#include <shell/events.hpp>

namespace shell::detail {
namespace {

std::string not_found(const std::string& name) { return "Command " + name + " not found"; }

// The answer message of a call, sent on the main thread only while its load is current.
Resolver::Sink answer_sink(std::weak_ptr<Core> core, std::weak_ptr<Load> load, std::uint64_t call,
                           std::function<void(std::string)> reply) {
  // The sink and the posted function are both copied around, so they share one reply function
  // instead of each holding its own.
  auto once_reply = std::make_shared<std::function<void(std::string)>>(std::move(reply));
  return [core, load, call, once_reply](Answer answer) {
    // Only weak pointers are captured, so a call that is still waiting for its answer keeps
    // neither the core nor the page's load alive.
    auto send = [core, load, call, once_reply, answer = std::move(answer)] {
      auto c = core.lock();
      auto l = load.lock();
      if (!c || !l) return;
      // The label may already show a newer document, so the load found must be the very one that
      // made the call.
      if (c->current_load(l->label, l->generation) != l) return;  // the page has gone: dropped quietly
      Json message = Json::object();
      message["kind"] = "answer";
      message["call"] = call;
      message["ok"] = answer.ok;
      message["value"] = answer.value;
      auto text = dump_lossy(message);
      try {
        if (*once_reply) {
          // The shared function is emptied before it runs, so it can be used once only and what it
          // captured is released afterwards.
          auto reply = std::move(*once_reply);
          *once_reply = nullptr;
          reply(std::move(text));
        } else if (l->channel) {
          l->channel->deliver(std::move(text));
        }
      } catch (const std::exception& e) {
        c->report_callback_failure("delivering an answer", e.what());
      }
    };
    auto c = core.lock();
    if (!c) return;
    // An answer given on the main thread goes out before resolve or reject returns; one from
    // another thread waits for the loop.
    if (c->backend->loop().on_main_thread()) send();
    else c->backend->loop().post(std::move(send));
  };
}

}  // namespace

// Leaves every outcome answered. Rejecting after a throw does nothing if the handler has already
// answered or has moved the resolver away to answer later. A handler that returns yes but leaves
// an unanswered resolver in invoke is answered by the resolver's destructor.
void Core::run_handler(const CommandHandler& handler, Invoke& invoke, const std::string& full_name) {
  Handled handled = Handled::no;
  try {
    if (handler) handled = handler(handle(), invoke);
  } catch (const std::exception& e) {
    invoke.resolver.reject(e.what());
    return;
  } catch (...) {
    invoke.resolver.reject("command " + full_name + " failed");
    return;
  }
  if (handled == Handled::no) invoke.resolver.reject(not_found(full_name));
}

// The resolver is built before anything is checked, so each early return below can tell the page
// why the call failed.
void Core::route(std::shared_ptr<Load> load, InvokeRequest request) {
  Invoke invoke;
  invoke.name = request.cmd;
  invoke.caller = WindowRef{load->label, load->generation};
  Resolver::Sink sink = answer_sink(weak_from_this(), load, request.call, std::move(request.reply));
  if (call_script) {
    if (auto heard = call_script->routed(invoke.caller, request.cmd)) {
      // The script hears the outcome first, and hears it even when the inner sink then drops the
      // answer because the page has gone.
      sink = [heard = std::move(heard), sink = std::move(sink)](Answer answer) {
        heard(answer.ok);
        sink(std::move(answer));
      };
    }
  }
  invoke.resolver = Resolver(request.cmd, std::move(sink));

  auto parsed = parse_strict(request.args_text);
  if (!parsed) {
    invoke.resolver.reject("invalid args for command `" + request.cmd + "`: " + parsed.error().text);
    return;
  }
  if (!parsed->value.is_object()) {
    invoke.resolver.reject("invalid args for command `" + request.cmd + "`: " +
                           Args::type_reason("an object", parsed->value));
    return;
  }
  // The repeats travel with the arguments because the parsed object keeps one value per key and
  // can no longer show that a key came twice.
  invoke.args = std::move(parsed->value);
  invoke.repeats = std::move(parsed->repeats);

  const std::string& name = request.cmd;
  // The authority is asked about the full name, such as "plugin:event|listen", before it is looked
  // up. A plug-in command that is both unknown and not allowed is therefore reported as not
  // allowed.
  if (name.starts_with("plugin:") && !authority.check(load->label, name)) {
    invoke.resolver.reject("command " + name + " is not allowed in window " + load->label);
    return;
  }
  if (call_script) {
    // The script sees the call only once it has passed every check a real command would: a scripted answer
    // never opens a command to a window that may not call it.
    auto held = std::make_shared<Invoke>(Invoke{invoke.name, invoke.args, invoke.caller, Resolver(), invoke.repeats});
    // Works on the held copy, so it can run after route has returned, and invoke stays whole for
    // the direct path when take returns false. The caller supplies the resolver, since the copy
    // starts with an empty one.
    auto run = [core = weak_from_this(), held, name](Resolver resolver) {
      auto c = core.lock();
      if (!c) return;
      held->resolver = std::move(resolver);
      c->run_command(*held, name);
    };
    if (call_script->take(invoke.caller, name, invoke.args, invoke.resolver, std::move(run))) return;
  }
  run_command(invoke, name);
}

void Core::run_command(Invoke& invoke, const std::string& name) {
  if (name.starts_with("plugin:")) {
    // For "plugin:event|listen" the bar is at 12, so the plug-in is the 5 characters from 7,
    // "event", and the command is "listen". Without a bar the name counts as not found.
    auto bar = name.find('|');
    if (bar == std::string::npos) {
      invoke.resolver.reject(not_found(name));
      return;
    }
    std::string plugin = name.substr(7, bar - 7);
    // The first entry with the name wins, and built-ins come first in the list.
    auto it = std::find_if(plugins.begin(), plugins.end(), [&](const PluginEntry& p) { return p.name == plugin; });
    if (it == plugins.end() || !it->commands) {
      invoke.resolver.reject(not_found(name));
      return;
    }
    // The plug-in sees the short name, while run_handler still gets the full one for its error
    // texts.
    invoke.name = name.substr(bar + 1);
    run_handler(it->commands, invoke, name);
    return;
  }
  run_handler(app_handler, invoke, name);
}

// ---- the built-in plug-ins ----

namespace {

// A callback or listener number: a whole, non-negative number a double holds exactly.
std::optional<std::uint64_t> whole_number(double v) {
  // The range is checked before the cast, because converting a double that does not fit the
  // integer type is undefined. 3.0 gives 3; -1, 2.5 and NaN give nothing.
  if (!std::isfinite(v) || v < 0 || v > 9007199254740991.0 || std::floor(v) != v) return std::nullopt;
  return static_cast<std::uint64_t>(v);
}

// Whole values print without a fraction, so 3.0 reads "3" in an error text, while 2.5 stays "2.5".
std::string number_text(double v) {
  if (auto n = whole_number(v)) return std::to_string(*n);
  return dump_lossy(Json(v));
}

Handled event_commands(AppHandle app, Invoke& inv) {
  Core& core = app.core();
  if (inv.name == "listen") {
    Args args(inv.name, inv.args, inv.repeats.get());
    auto event = args.required<std::string>("event");
    // The comma answers first and then returns yes: the command was recognised, even though its
    // arguments were refused.
    if (!event) return inv.resolver.reject(event.error().text), Handled::yes;
    if (!valid_event_name(*event)) {
      inv.resolver.reject(args.wrap("event", "an event name holds only ASCII letters, digits, \"-\", \"/\", \":\" and \"_\"").text);
      return Handled::yes;
    }
    auto target = args.optional<Json>("target");
    if (!target) return inv.resolver.reject(target.error().text), Handled::yes;
    auto handler = args.required<double>("handler");
    if (!handler) return inv.resolver.reject(handler.error().text), Handled::yes;
    auto number = whole_number(*handler);
    if (!number) {
      inv.resolver.reject(args.wrap("handler", "expected a callback number, found " + number_text(*handler)).text);
      return Handled::yes;
    }
    // The call carries only a label and a generation, so the load is looked up again and is null
    // once that page is no longer current.
    auto load = core.current_load(inv.caller.label, inv.caller.generation);
    if (!load) return inv.resolver.reject("the page has gone"), Handled::yes;
    if (load->listeners.size() >= max_listeners_per_load) {
      inv.resolver.reject("window " + inv.caller.label + " already holds " + std::to_string(max_listeners_per_load) +
                          " listeners");
      return Handled::yes;
    }
    // Numbers are never reused within a load: after 1 and 2 are given out and 1 is removed, the
    // next is still 3, so a late unlisten cannot hit a newer listener.
    auto id = load->next_listener++;
    load->listeners.push_back(Listener{id, *event, *number});
    inv.resolver.resolve(id);
    return Handled::yes;
  }
  if (inv.name == "unlisten") {
    Args args(inv.name, inv.args, inv.repeats.get());
    auto event = args.required<std::string>("event");
    if (!event) return inv.resolver.reject(event.error().text), Handled::yes;
    auto id = args.required<double>("eventId");
    if (!id) return inv.resolver.reject(id.error().text), Handled::yes;
    if (auto load = core.current_load(inv.caller.label, inv.caller.generation)) {
      auto number = whole_number(*id);
      // Number and event must both match. A wrong pair, a fraction or a second unlisten removes
      // nothing and still resolves with null.
      std::erase_if(load->listeners,
                    [&](const Listener& l) { return number && l.id == *number && l.event == *event; });
    }
    inv.resolver.resolve(nullptr);
    return Handled::yes;
  }
  return Handled::no;
}

Handled resources_commands(AppHandle, Invoke& inv) {
  if (inv.name != "close") return Handled::no;
  Args args(inv.name, inv.args, inv.repeats.get());
  auto rid = args.required<double>("rid");
  if (!rid) return inv.resolver.reject(rid.error().text), Handled::yes;
  // Nothing in this build keeps a native object for a page, so every number is unknown.
  inv.resolver.reject("no resource " + number_text(*rid));
  return Handled::yes;
}

}  // namespace

// The names here are what run_command compares with the part between "plugin:" and the bar; the
// empty braces leave out setup, script and on_exit.
std::vector<PluginEntry> builtin_plugins() {
  std::vector<PluginEntry> out;
  out.push_back(PluginEntry{"event", event_commands, {}, {}, {}});
  out.push_back(PluginEntry{"resources", resources_commands, {}, {}, {}});
  return out;
}

}  // namespace shell::detail
