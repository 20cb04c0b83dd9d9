/*
 * Keeps an in-memory desktop and logs what is done to it. create_window() stores a WindowState in
 * windows_ and returns a VirtualWindow sharing it; destruction removes the map entry but leaves
 * the state, marked destroyed, to the handle. One mutex, mu_, guards windows, screen, tray and
 * save queues, and is not recursive, so log writes and callbacks happen after it is released. Tray
 * clicks and late save answers are returned as functions for the caller to run. Saves and answers
 * meet through two queues, of which at least one is empty at all times.
 */
#include "virtual_desktop.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace shell::loopback {

namespace {

// %g drops trailing zeros and keeps six significant digits: 800 and 600.5 give "800x600.5".
std::string size_text(double w, double h) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%gx%g", w, h);
  return buf;
}

// "file://" + the path with everything but unreserved characters and "/" percent-encoded.
std::string file_uri(const std::string& path) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out = "file://";
  for (unsigned char c : path) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

const char* icon_kind_name(TrayIconEvent::Kind k) {
  switch (k) {
    case TrayIconEvent::Click: return "click";
    case TrayIconEvent::DoubleClick: return "double-click";
    case TrayIconEvent::Enter: return "enter";
    case TrayIconEvent::Move: return "move";
    case TrayIconEvent::Leave: return "leave";
  }
  return "?";
}

}  // namespace

// The core's handle on one virtual window. Main thread.
class VirtualWindow final : public BackendWindow {
 public:
  VirtualWindow(VirtualDesktop& desk, std::shared_ptr<WindowState> state) : desk_(desk), state_(std::move(state)) {}
  // After close() the state has left the map, so this call finds nothing and logs nothing. A
  // handle dropped without close() destroys its window here, with report false.
  ~VirtualWindow() override { desk_.destroy_state(state_, false); }

  Result<void> show() override {
    return change("show", [](WindowState& s) { s.visible = true; });
  }
  // A hidden window gives up the focus, and show() does not hand it back; that takes set_focus().
  Result<void> hide() override {
    return change("hide", [](WindowState& s) {
      s.visible = false;
      s.focused = false;
    });
  }
  Result<void> unminimize() override {
    return change("unminimize", [](WindowState& s) { s.minimized = false; });
  }
  Result<void> set_focus() override {
    {
      std::lock_guard lock(desk_.mu_);
      if (state_->destroyed) return gone();
      // Clearing every window and setting this one under a single lock keeps at most one focused,
      // even for a reader on another thread.
      for (auto& [label, w] : desk_.windows_) w->focused = false;
      state_->focused = true;
    }
    desk_.log_.add("focus " + state_->label);
    return {};
  }
  Result<void> close() override {
    {
      std::lock_guard lock(desk_.mu_);
      if (state_->destroyed) return gone();
    }
    // Logged before the destruction, so "close NAME" precedes "destroy NAME". Should another
    // thread destroy the window in between, destroy_state() does nothing and the close still
    // succeeds.
    desk_.log_.add("close " + state_->label);
    desk_.destroy_state(state_, true);
    return {};
  }
  Result<bool> is_visible() override { return read([](const WindowState& s) { return s.visible; }); }
  Result<bool> is_minimized() override { return read([](const WindowState& s) { return s.minimized; }); }
  Result<bool> is_focused() override { return read([](const WindowState& s) { return s.focused; }); }
  Result<void> set_inner_size(double w, double h) override {
    return change("size", [&](WindowState& s) {
      s.w = w;
      s.h = h;
    }, " " + size_text(w, h));
  }

 private:
  Result<void> gone() const { return fail("window " + state_->label + " is gone"); }

  // Runs f on the state under mu_, so f must not call a desktop method that locks. On a destroyed
  // window f is not run and nothing is logged. The suffix completes the log line, as in "size main
  // 800x600".
  template <class F>
  Result<void> change(const char* op, F&& f, std::string suffix = "") {
    {
      std::lock_guard lock(desk_.mu_);
      if (state_->destroyed) return gone();
      f(*state_);
    }
    desk_.log_.add(std::string(op) + " " + state_->label + suffix);
    return {};
  }
  // A destroyed window gives an error and not false, so callers can tell "hidden" from "gone".
  template <class F>
  Result<bool> read(F&& f) const {
    std::lock_guard lock(desk_.mu_);
    if (state_->destroyed) return std::unexpected(Error{"window " + state_->label + " is gone"});
    return f(*state_);
  }

  VirtualDesktop& desk_;
  std::shared_ptr<WindowState> state_;
};

Result<std::unique_ptr<BackendWindow>> VirtualDesktop::create_window(const WindowDesc& desc, std::string token) {
  auto state = std::make_shared<WindowState>();
  state->label = desc.label;
  state->url = desc.url;
  state->token = std::move(token);
  state->visible = desc.visible;
  state->w = desc.w;
  state->h = desc.h;
  state->desc = desc;
  {
    std::lock_guard lock(mu_);
    // The test and the emplace below share one lock, so two windows cannot both claim a label.
    // Destroyed windows have left the map, which frees their label for reuse.
    if (windows_.contains(desc.label)) return fail("a window labelled " + desc.label + " exists already");
    // A window built hidden does not take the focus even when its description asks for it; the
    // focused one keeps it.
    if (desc.visible && desc.focused) {
      for (auto& [label, w] : windows_) w->focused = false;
      state->focused = true;
    }
    windows_.emplace(desc.label, state);
  }
  log_.add("build " + desc.label);
  return std::unique_ptr<BackendWindow>(new VirtualWindow(*this, std::move(state)));
}

// Returns copies in label order, a snapshot that later changes do not touch.
std::vector<WindowState> VirtualDesktop::windows() const {
  std::lock_guard lock(mu_);
  std::vector<WindowState> out;
  for (const auto& [label, w] : windows_) out.push_back(*w);
  return out;
}

std::optional<WindowState> VirtualDesktop::window(const std::string& label) const {
  std::lock_guard lock(mu_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  return *it->second;
}

// Scans the map, which holds live windows only, so a token stops matching once its window is
// destroyed.
std::optional<std::string> VirtualDesktop::label_for_token(const std::string& token) const {
  std::lock_guard lock(mu_);
  for (const auto& [label, w] : windows_)
    if (w->token == token) return label;
  return std::nullopt;
}

std::string page_address(std::string url, const std::string& token) {
  // The fragment stays last; the token joins the query.
  std::string fragment;
  if (auto hash = url.find('#'); hash != std::string::npos) {
    fragment = url.substr(hash);
    url.resize(hash);
  }
  // With token T, "index.html?a=1#top" becomes "/index.html?a=1&w=T#top", and an empty url becomes
  // "/?w=T". The fragment is cut off first, so a "?" inside it does not count as a query.
  if (url.empty() || url.front() != '/') url.insert(url.begin(), '/');
  url += url.find('?') == std::string::npos ? "?w=" : "&w=";
  url += token;
  return url + fragment;
}

std::optional<std::string> VirtualDesktop::page_path(const std::string& label) const {
  std::lock_guard lock(mu_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  return page_address(it->second->url, it->second->token);
}

bool VirtualDesktop::minimize(const std::string& label) {
  {
    std::lock_guard lock(mu_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return false;
    it->second->minimized = true;
    // Minimizing takes the focus and leaves `visible` as it was. unminimize() clears the flag but
    // does not restore the focus.
    it->second->focused = false;
  }
  log_.add("user-minimize " + label);
  return true;
}

bool VirtualDesktop::destroy(const std::string& label, bool report) {
  std::shared_ptr<WindowState> state;
  {
    std::lock_guard lock(mu_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return false;
    // Only the pointer is fetched here, because destroy_state() takes the lock itself. If the
    // window is replaced in the gap, the identity test there refuses to remove the newcomer.
    state = it->second;
  }
  return destroy_state(state, report);
}

bool VirtualDesktop::destroy_state(const std::shared_ptr<WindowState>& state, bool report) {
  std::string label = state->label;
  {
    std::lock_guard lock(mu_);
    auto it = windows_.find(label);
    // A later window may carry the same label; only this one goes.
    if (it == windows_.end() || it->second != state) return false;
    // The handle shares this state, so the flag is what makes its later calls answer "gone".
    it->second->destroyed = true;
    it->second->visible = false;
    it->second->focused = false;
    windows_.erase(it);
  }
  log_.add("destroy " + label);
  if (on_destroyed) on_destroyed(label, report);
  return true;
}

void VirtualDesktop::set_screen(VirtualScreen screen) {
  // Built before the move below empties `screen`, and logged once the lock is released.
  std::string text = screen_log_text(screen);
  {
    std::lock_guard lock(mu_);
    screen_ = std::move(screen);
  }
  log_.add(std::move(text));
}

std::vector<Monitor> VirtualDesktop::monitors() const {
  std::lock_guard lock(mu_);
  return screen_.monitors;
}

std::optional<std::pair<double, double>> VirtualDesktop::pointer() const {
  std::lock_guard lock(mu_);
  return screen_.pointer;
}

void VirtualDesktop::set_tray(const TrayDesc& desc, TrayCallbacks callbacks) {
  {
    std::lock_guard lock(mu_);
    tray_ = desc;
    tray_callbacks_ = std::move(callbacks);
  }
  log_.add("tray set");
}

void VirtualDesktop::release_tray() {
  bool had;
  {
    std::lock_guard lock(mu_);
    // Remembered under the lock so that releasing an absent tray logs nothing.
    had = tray_.has_value();
    tray_.reset();
    tray_callbacks_ = {};
  }
  if (had) log_.add("tray release");
}

Json VirtualDesktop::tray_json() const {
  std::lock_guard lock(mu_);
  if (!tray_) return nullptr;
  Json menu = Json::array();
  for (const auto& e : tray_->menu) {
    if (e.kind == MenuEntry::Separator)
      menu.push_back({{"kind", "separator"}});
    else
      menu.push_back({{"kind", "item"}, {"id", e.id}, {"text", e.text}, {"enabled", e.enabled}});
  }
  // Of the icon only the size is given. An unset tooltip or title is written as null, which keeps
  // it distinct from an empty string.
  Json out = {{"id", tray_->id},
              {"icon", {{"width", tray_->icon.width}, {"height", tray_->icon.height}}},
              {"iconAsTemplate", tray_->icon_as_template},
              {"menuOnLeftClick", tray_->menu_on_left_click},
              {"tooltip", tray_->tooltip ? Json(*tray_->tooltip) : Json(nullptr)},
              {"title", tray_->title ? Json(*tray_->title) : Json(nullptr)},
              {"menu", std::move(menu)}};
  return out;
}

// Checks the item now and returns the click for the caller to run without the lock. The first item
// with this id decides, and separators are passed over.
Result<std::function<void()>> VirtualDesktop::tray_menu_action(const std::string& item_id) const {
  std::lock_guard lock(mu_);
  if (!tray_) return std::unexpected(Error{"there is no tray"});
  for (const auto& e : tray_->menu) {
    if (e.kind != MenuEntry::Item || e.id != item_id) continue;
    if (!e.enabled) return std::unexpected(Error{"tray item " + item_id + " is disabled"});
    // A copy, so an action already handed out still calls this handler after the tray is replaced
    // or released.
    auto on_menu = tray_callbacks_.on_menu;
    if (!on_menu) return std::unexpected(Error{"the tray has no menu handler"});
    // The action keeps a plain pointer to the log, so the log must outlive it.
    ActivityLog* log = &log_;
    return std::function<void()>([on_menu, item_id, log] {
      log->add("user-menu " + item_id);
      on_menu(item_id);
    });
  }
  return std::unexpected(Error{"the tray has no item " + item_id});
}

Result<std::function<void()>> VirtualDesktop::tray_icon_action(const TrayIconEvent& event) const {
  std::lock_guard lock(mu_);
  if (!tray_) return std::unexpected(Error{"there is no tray"});
  auto on_icon = tray_callbacks_.on_icon;
  ActivityLog* log = &log_;
  return std::function<void()>([on_icon, event, log] {
    log->add(std::string("user-icon ") + icon_kind_name(event.kind));
    // An icon event without a handler is still logged and succeeds, whereas a menu click without
    // one is an error.
    if (on_icon) on_icon(event);
  });
}

void VirtualDesktop::answer_save(std::function<void(std::optional<Location>)> done, const SaveAnswer& answer) {
  switch (answer.kind) {
    case SaveAnswer::Path:
      // A path answer carries both forms, the encoded URI and the path itself. A Uri answer
      // carries no path.
      done(Location{file_uri(answer.value), std::filesystem::path(answer.value)});
      break;
    case SaveAnswer::Uri:
      done(Location{answer.value, std::nullopt});
      break;
    case SaveAnswer::Cancel:
      done(std::nullopt);
      break;
    case SaveAnswer::Drop:
      break;  // destroyed uncalled when `done` goes out of scope
  }
}

SavePanelId VirtualDesktop::save(SaveRequest request, std::function<void(std::optional<Location>)> done) {
  log_.add("save " + request.suggested_name);
  std::optional<SaveAnswer> answer;
  SavePanelId id;
  {
    std::lock_guard lock(mu_);
    id = ++last_save_id_;
    // With an answer queued, `done` is settled inside this call, before the caller has the id.
    // Otherwise the request waits, and the id is what close_save() needs to find it.
    if (save_answers_.empty()) {
      waiting_saves_.push_back({id, std::move(request.suggested_name), std::move(done)});
      return id;
    }
    answer = std::move(save_answers_.front());
    save_answers_.pop_front();
  }
  answer_save(std::move(done), *answer);
  return id;
}

void VirtualDesktop::close_save(SavePanelId panel) {
  std::optional<WaitingSave> closed;
  {
    std::lock_guard lock(mu_);
    auto it = std::find_if(waiting_saves_.begin(), waiting_saves_.end(),
                           [&](const WaitingSave& w) { return w.id == panel; });
    // An unknown panel, or one whose save has been answered already, is ignored without a log
    // line.
    if (it == waiting_saves_.end()) return;
    closed = std::move(*it);
    waiting_saves_.erase(it);
  }
  log_.add("close-save " + closed->name);
  // The callback is destroyed here, outside the lock: its owner may react to it.
}

std::function<void()> VirtualDesktop::queue_save_answer(SaveAnswer answer) {
  std::lock_guard lock(mu_);
  if (waiting_saves_.empty()) {
    save_answers_.push_back(std::move(answer));
    // An empty function means the answer was stored for a later save(), so the caller must test
    // the result before running it.
    return nullptr;
  }
  // Takes the save that has waited longest. It leaves the queue now, so close_save() no longer
  // finds it, and the returned function must be run for it to get its answer. Copies of that
  // function share one `done`, which the first run moves out, so it may run only once.
  auto done = std::make_shared<std::function<void(std::optional<Location>)>>(std::move(waiting_saves_.front().done));
  waiting_saves_.pop_front();
  return [done, answer] { answer_save(std::move(*done), answer); };
}

Result<void> VirtualDesktop::open_url(const std::string& url) {
  log_.add("open " + url);
  return {};
}

}  // namespace shell::loopback
