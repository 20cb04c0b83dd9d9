// The control endpoint: what a test may see and do on the virtual desktop. Every request needs the launch key
// of the ready line in the header x-ulvo-key.
#include <httplib.h>

#include <chrono>
#include <optional>
#include <thread>

#include "loopback_backend.hpp"
#include "random_token.hpp"
#include "virtual_screen.hpp"
#include "window_listing.hpp"

namespace shell::loopback {

namespace {

// Texts from pages and files may hold any bytes; never let dump() throw.
void answer_json(httplib::Response& res, const Json& value) { res.set_content(dump_lossy(value), "application/json"); }

void answer_error(httplib::Response& res, int status, std::string_view text) {
  res.status = status;
  res.set_content(std::string(text), "text/plain; charset=utf-8");
}

Result<Json> body_object(const httplib::Request& req) {
  Json body = Json::parse(req.body, nullptr, false);
  if (body.is_discarded() || !body.is_object()) return fail("the body must be a JSON object");
  return body;
}

Result<std::string> string_field(const Json& body, const char* key) {
  auto it = body.find(key);
  if (it == body.end() || !it->is_string()) return fail(std::string("`") + key + "` must be a string");
  return it->get<std::string>();
}

template <class E>
Result<E> enum_field(const Json& body, const char* key, std::initializer_list<std::pair<const char*, E>> names) {
  auto text = string_field(body, key);
  if (!text) return std::unexpected(text.error());
  for (const auto& [name, value] : names)
    if (*text == name) return value;
  return fail(std::string("unknown `") + key + "` " + *text);
}

}  // namespace

// A test's act (a tray click, a save answer) runs where a user's would: on the main thread, awaited.
Result<Json> LoopbackBackend::run_act_on_main(std::function<void()> act) {
  return on_main([act = std::move(act)]() -> Result<Json> {
    act();
    return Json(nullptr);
  });
}

void LoopbackBackend::add_control_routes() {
  // Every handler runs behind the key check.
  using Body = std::function<void(const httplib::Request&, httplib::Response&)>;
  auto guarded = [this](Body body) {
    return [this, body = std::move(body)](const httplib::Request& req, httplib::Response& res) {
      if (!same_secret(req.get_header_value("x-ulvo-key"), key_))
        return answer_error(res, 403, "the control endpoint needs the launch key");
      body(req, res);
    };
  };
  const std::string base = "/__shell/control/";

  server_->Get(base + "windows", guarded([this](const httplib::Request&, httplib::Response& res) {
    Json list = Json::array();
    for (const auto& w : desktop_.windows()) list.push_back(window_json(w));
    answer_json(res, list);
  }));

  // The monitors and the pointer from now on: {monitors: [{x, y, w, h, scale, primary?}], pointer: [x, y] | null}.
  server_->Post(base + "screen", guarded([this](const httplib::Request& req, httplib::Response& res) {
    auto body = body_object(req);
    auto screen = body ? parse_screen(*body) : std::unexpected(body.error());
    if (!screen) return answer_error(res, 400, screen.error().text);
    desktop_.set_screen(std::move(*screen));
    answer_json(res, nullptr);
  }));

  server_->Get(base + "tray", guarded([this](const httplib::Request&, httplib::Response& res) {
    answer_json(res, desktop_.tray_json());
  }));

  server_->Get(base + "log", guarded([this](const httplib::Request&, httplib::Response& res) {
    answer_json(res, log_->entries());
  }));

  // The next answers of a command: {cmd, answers: [{resolve: v} | {reject: "text"} | {hold: true}, ...]}.
  server_->Post(base + "script", guarded([this](const httplib::Request& req, httplib::Response& res) {
    auto body = body_object(req);
    auto queued = body ? script_.script(*body) : std::unexpected(body.error());
    if (!queued) return answer_error(res, 400, queued.error().text);
    answer_json(res, {{"queued", *queued}});
  }));

  // Releases the oldest (or, with newest: true, the newest) held call of cmd. The real command a bare hold
  // runs then starts on the main thread, as any call does.
  server_->Post(base + "release", guarded([this](const httplib::Request& req, httplib::Response& res) {
    auto body = body_object(req);
    auto cmd = body ? string_field(*body, "cmd") : std::unexpected(body.error());
    if (!cmd) return answer_error(res, 400, cmd.error().text);
    bool newest = false;
    if (auto it = body->find("newest"); it != body->end()) {
      if (!it->is_boolean()) return answer_error(res, 400, "`newest` must be true or false");
      newest = it->get<bool>();
    }
    auto done = on_main([this, cmd = *cmd, newest]() -> Result<Json> { return Json(script_.release(cmd, newest)); });
    if (!done) return answer_error(res, 503, done.error().text);
    answer_json(res, {{"released", *done}});
  }));

  // The user asks to close a window: the shell hears a close request and may prevent it.
  server_->Post(base + "close", guarded([this](const httplib::Request& req, httplib::Response& res) {
    auto body = body_object(req);
    auto label = body ? string_field(*body, "label") : std::unexpected(body.error());
    if (!label) return answer_error(res, 400, label.error().text);
    if (!desktop_.window(*label)) return answer_error(res, 404, "no window " + *label);
    log_->add("user-close " + *label);
    auto done = on_main([this, label = *label]() -> Result<Json> {
      WindowEvent event;
      event.kind = WindowEvent::CloseRequested;
      host_->window_event(label, event);
      bool prevented = event.close_prevented();
      if (!prevented && desktop_.destroy(label)) {
        WindowEvent destroyed;
        destroyed.kind = WindowEvent::Destroyed;
        host_->window_event(label, destroyed);
      }
      return Json{{"prevented", prevented}};
    });
    if (!done) return answer_error(res, 503, done.error().text);
    answer_json(res, *done);
  }));

  server_->Post(base + "minimize", guarded([this](const httplib::Request& req, httplib::Response& res) {
    auto body = body_object(req);
    auto label = body ? string_field(*body, "label") : std::unexpected(body.error());
    if (!label) return answer_error(res, 400, label.error().text);
    if (!desktop_.minimize(*label)) return answer_error(res, 404, "no window " + *label);
    answer_json(res, nullptr);
  }));

  // A window built through the shell, as the application's own code would build one; the answer names the
  // address its page is to be opened at.
  server_->Post(base + "build", guarded([this](const httplib::Request& req, httplib::Response& res) {
    auto body = body_object(req);
    if (!body) return answer_error(res, 400, body.error().text);
    auto label = string_field(*body, "label");
    auto url = string_field(*body, "url");
    if (!label) return answer_error(res, 400, label.error().text);
    if (!url) return answer_error(res, 400, url.error().text);
    WindowDesc desc;
    desc.label = *label;
    desc.url = *url;
    desc.title = *label;
    auto built = host_->handle().build_window(desc);
    if (!built) return answer_error(res, 409, built.error().text);
    auto path = desktop_.page_path(*label);
    if (!path) return answer_error(res, 409, "window " + *label + " is gone");
    answer_json(res, {{"label", *label}, {"url", origin() + *path}});
  }));

  server_->Post(base + "tray/menu", guarded([this](const httplib::Request& req, httplib::Response& res) {
    auto body = body_object(req);
    auto id = body ? string_field(*body, "id") : std::unexpected(body.error());
    if (!id) return answer_error(res, 400, id.error().text);
    auto action = desktop_.tray_menu_action(*id);
    if (!action) return answer_error(res, 404, action.error().text);
    auto done = run_act_on_main(std::move(*action));
    if (!done) return answer_error(res, 503, done.error().text);
    answer_json(res, nullptr);
  }));

  server_->Post(base + "tray/icon", guarded([this](const httplib::Request& req, httplib::Response& res) {
    auto body = body_object(req);
    if (!body) return answer_error(res, 400, body.error().text);
    TrayIconEvent event;
    auto kind = enum_field<TrayIconEvent::Kind>(*body, "kind",
                                                {{"click", TrayIconEvent::Click},
                                                 {"double-click", TrayIconEvent::DoubleClick},
                                                 {"enter", TrayIconEvent::Enter},
                                                 {"move", TrayIconEvent::Move},
                                                 {"leave", TrayIconEvent::Leave}});
    auto button = enum_field<TrayIconEvent::Button>(
        *body, "button", {{"left", TrayIconEvent::Left}, {"right", TrayIconEvent::Right}, {"middle", TrayIconEvent::Middle}});
    auto state = enum_field<TrayIconEvent::State>(*body, "state", {{"up", TrayIconEvent::Up}, {"down", TrayIconEvent::Down}});
    if (!kind) return answer_error(res, 400, kind.error().text);
    if (!button) return answer_error(res, 400, button.error().text);
    if (!state) return answer_error(res, 400, state.error().text);
    event.kind = *kind;
    event.button = *button;
    event.state = *state;
    auto action = desktop_.tray_icon_action(event);
    if (!action) return answer_error(res, 404, action.error().text);
    auto done = run_act_on_main(std::move(*action));
    if (!done) return answer_error(res, 503, done.error().text);
    answer_json(res, nullptr);
  }));

  // The next save panel's answer: {"answer": "path", "value": "/tmp/x"}, {"answer": "uri", "value":
  // "smb://host/x"}, {"answer": "cancel"} or {"answer": "drop"} (the panel's callback is destroyed uncalled).
  server_->Post(base + "save", guarded([this](const httplib::Request& req, httplib::Response& res) {
    auto body = body_object(req);
    if (!body) return answer_error(res, 400, body.error().text);
    auto kind = enum_field<SaveAnswer::Kind>(*body, "answer",
                                             {{"path", SaveAnswer::Path},
                                              {"uri", SaveAnswer::Uri},
                                              {"cancel", SaveAnswer::Cancel},
                                              {"drop", SaveAnswer::Drop}});
    if (!kind) return answer_error(res, 400, kind.error().text);
    SaveAnswer answer{*kind, {}};
    if (*kind == SaveAnswer::Path || *kind == SaveAnswer::Uri) {
      auto value = string_field(*body, "value");
      if (!value) return answer_error(res, 400, value.error().text);
      answer.value = *value;
    }
    auto waiting = desktop_.queue_save_answer(std::move(answer));
    if (waiting) {
      auto done = run_act_on_main(std::move(waiting));
      if (!done) return answer_error(res, 503, done.error().text);
    }
    answer_json(res, {{"answeredWaitingPanel", static_cast<bool>(waiting)}});
  }));

  // Events the shell emits to the pages by itself, as a native producer would, for timing the way from the
  // shell to a page: {event, count, gapMs}. Each payload is {i, sent}, sent being the wall-clock milliseconds
  // at its emission; the answer comes after the last one.
  server_->Post(base + "emit", guarded([this](const httplib::Request& req, httplib::Response& res) {
    auto body = body_object(req);
    auto event = body ? string_field(*body, "event") : std::unexpected(body.error());
    if (!event) return answer_error(res, 400, event.error().text);
    auto whole = [&](const char* key, int fallback, int most) -> std::optional<int> {
      auto it = body->find(key);
      if (it == body->end()) return fallback;
      if (!it->is_number_integer() || *it < 0 || *it > most) return std::nullopt;
      return it->get<int>();
    };
    auto count = whole("count", 1, 100000);
    auto gap_ms = whole("gapMs", 0, 1000);
    if (!count || !gap_ms) return answer_error(res, 400, "`count` (0-100000) and `gapMs` (0-1000) must be whole numbers");
    auto app = host_->handle();
    for (int i = 0; i < *count; ++i) {
      using namespace std::chrono;
      double sent = duration<double, std::milli>(system_clock::now().time_since_epoch()).count();
      if (auto emitted = app.emit(*event, Json{{"i", i}, {"sent", sent}}); !emitted)
        return answer_error(res, 400, emitted.error().text);
      if (*gap_ms) std::this_thread::sleep_for(milliseconds(*gap_ms));
    }
    answer_json(res, {{"emitted", *count}});
  }));
}

}  // namespace shell::loopback
