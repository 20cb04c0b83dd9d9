// The GTK backend in a real X session (Xvfb + openbox + a private session bus, see with-display): pages,
// the bridge, the navigation lock, windows and their attributes, queries, pointer, monitors, save panel,
// opener, local storage and a screenshot.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <shell/backend.hpp>

#include "desktop_harness.hpp"
#include "services.hpp"
#include "test_app.hpp"

namespace desktop_test {
namespace {

using namespace std::chrono_literals;
using shell::Json;

// Records compared by content, whatever their key order.
nlohmann::json plain(const Json& j) { return nlohmann::json::parse(j.dump()); }

// A query that answered, and answered this.
bool holds(const shell::Result<bool>& r, bool value) { return r && *r == value; }

// An absent marker becomes null, which differs from "loaded", so a test can poll this from the
// moment the window exists.
bool main_ready() { return js("Ulvo", "return document.documentElement.dataset.module || null") == "loaded"; }

// A file that cannot be opened reads as an empty string, so a test can poll for text in a file
// that does not exist yet.
std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A window description: label (also its title), page, logical size; then what a case changes.
shell::WindowDesc desc(std::string label, std::string url, double w, double h,
                       const std::function<void(shell::WindowDesc&)>& adjust = nullptr) {
  // The label is copied first and moved into the title second. The adjust function runs last, so
  // it can override any field set here.
  shell::WindowDesc d;
  d.label = label;
  d.title = std::move(label);
  d.url = std::move(url);
  d.w = w;
  d.h = h;
  if (adjust) adjust(d);
  return d;
}

// The title falls back to the label because the page and X helpers are given a title while
// app().window takes a label. For cards the two are equal; the main window is "Ulvo" to the first
// and "main" to the second. A failed build is recorded and gives null, which callers must check.
std::shared_ptr<shell::Window> build(shell::WindowDesc desc) {
  if (desc.title.empty()) desc.title = desc.label;
  auto built = app().build_window(desc);
  EXPECT_TRUE(built) << (built ? "" : built.error().text);
  return built ? *built : nullptr;
}

bool page_loaded(const std::string& title) {
  return js(title, "return document.readyState === 'complete' ? 'yes' : null") == "yes";
}

// ---- pages and the bridge ----

TEST(Page, BridgeAndDeviceScriptRunBeforeThePage) {
  ASSERT_TRUE(eventually(main_ready));
  // The page recorded these values earlier. Checking the bridge directly now would also succeed if
  // it had arrived after the page's own scripts.
  Json first = js("Ulvo", "return window.__first");
  EXPECT_EQ(first["device"], "{}");
  EXPECT_EQ(first["shellType"], "object");
}

TEST(Page, IsASecureContextOfOurOrigin) {
  ASSERT_TRUE(eventually(main_ready));
  // Browsers offer crypto.randomUUID only in a secure context, so the call is itself a check. Its
  // text has 32 hex digits and 4 hyphens, hence 36.
  Json r = js("Ulvo", "return {secure: isSecureContext, uuid: crypto.randomUUID(), origin: location.origin}");
  EXPECT_EQ(r["secure"], true);
  EXPECT_EQ(r["uuid"].get<std::string>().size(), 36u);
  EXPECT_EQ(r["origin"], "ulvo://localhost");
}

TEST(Page, PreferredLanguageFollowsTheLocale) {
  const char* expected = std::getenv("EXPECT_LANGUAGE");
  if (!expected) GTEST_SKIP() << "run with EXPECT_LANGUAGE and a LANG";
  ASSERT_TRUE(eventually(main_ready));
  EXPECT_EQ(js("Ulvo", "return navigator.languages[0]"), expected);
}

TEST(Page, CallsAnswerRejectAndRefuseUnknownCommands) {
  ASSERT_TRUE(eventually(main_ready));
  struct Case {
    const char* call;
    Json expected;
  };
  // One case for each branch of the test commands: an immediate answer, an answer from another
  // task after 20 ms, a rejection, and a name the handler returns Handled::no for. The "ü" checks
  // that text beyond ASCII survives both directions.
  const Case cases[] = {
      {"t.call('echo', {a: 1, s: 'ü'})", Json{{"ok", true}, {"value", {{"a", 1}, {"s", "ü"}}}}},
      {"t.call('later')", Json{{"ok", true}, {"value", "later"}}},
      {"t.call('refuse')", Json{{"ok", false}, {"error", "refused on purpose"}, {"type", "string"}}},
      {"t.call('nosuch_cmd')", Json{{"ok", false}, {"error", "Command nosuch_cmd not found"}, {"type", "string"}}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(plain(js("Ulvo", std::string("return await ") + c.call)), plain(c.expected)) << c.call;
}

TEST(Page, MessagesWithoutTheLoadSecretAreRefused) {
  ASSERT_TRUE(eventually(main_ready));
  const std::string refused = std::string(shell::not_our_page_text);
  // No secret, a wrong secret, and a message that is not an object. The first two name echo, a
  // command that would otherwise succeed, so the refusal cannot come from the command.
  for (const char* message : {"{call: 90, cmd: 'echo', args: '{}'}",
                              "{call: 91, cmd: 'echo', args: '{}', secret: '0123456789abcdef0123456789abcdef'}",
                              "'just text'"}) {
    // This posts to the WebKit handler directly, bypassing the page's own call helper. An accepted
    // message would return 'answered' and so fail the comparison.
    Json r = js("Ulvo", std::string("try { await window.webkit.messageHandlers.ulvo.postMessage(") + message +
                            "); return 'answered'; } catch (e) { return e.message; }");
    EXPECT_EQ(r, refused) << message;
  }
}

TEST(Page, EveryReloadGetsAFreshWorkingBridge) {
  ASSERT_TRUE(eventually(main_ready));
  for (int i = 0; i < 20; ++i) {
    // The mark lives on the current document's window object and vanishes with it. Without it, the
    // poll below could be satisfied by the old page before the reload took effect.
    js("Ulvo", "window.__old = true; return true");
    // The cases run on their own thread, while WebKitGTK may only be used from the main one.
    on_main([] { webkit_web_view_reload(find_view("Ulvo")); });
    ASSERT_TRUE(eventually([] { return js("Ulvo", "return !window.__old && window.t ? 'new' : null") == "new"; }))
        << "reload " << i;
    // The round number goes into the call, so an answer left from an earlier reload would not
    // match.
    Json r = js("Ulvo", "return await t.call('echo', {i: " + std::to_string(i) + "})");
    EXPECT_EQ(plain(r), plain(Json{{"ok", true}, {"value", {{"i", i}}}})) << "reload " << i;
  }
}

TEST(Page, AMissingPathShowsIndex) {
  auto w = build(desc("card-miss", "no/such/place", 300, 200));
  ASSERT_TRUE(w);
  EXPECT_TRUE(eventually([] { return js("card-miss", "return document.title") == "Desktop fixture"; }));
  EXPECT_TRUE(w->close());
  // Closing finishes later on the main loop, so the case waits until the label is gone.
  EXPECT_TRUE(eventually([] { return !app().window("card-miss"); }));
}

TEST(Page, EmitToReachesOnlyThatWindow) {
  ASSERT_TRUE(eventually(main_ready));
  auto card = build(desc("card-emit", "index.html", 300, 200));
  ASSERT_TRUE(card);
  ASSERT_TRUE(eventually([] { return js("card-emit", "return window.t ? 'ok' : null") == "ok"; }));
  // The main page is shared by all cases, so events left from earlier ones are dropped to make the
  // count below exact.
  js("Ulvo", "t.received.length = 0; return true");
  // Both pages listen to the same event name, and each listen is awaited before anything is
  // emitted. A message sent to the wrong window would then show up as an extra entry or a wrong
  // payload.
  ASSERT_EQ(js("Ulvo", "return await t.listen('t://x')"), true);
  ASSERT_EQ(js("card-emit", "return await t.listen('t://x')"), true);
  ASSERT_TRUE(app().emit_to("main", "t://x", Json(1)));
  ASSERT_TRUE(app().emit_to("card-emit", "t://x", Json(2)));
  ASSERT_TRUE(eventually([] { return js("card-emit", "return t.received.length") == 1; }));
  ASSERT_TRUE(eventually([] { return js("Ulvo", "return t.received.length") == 1; }));
  EXPECT_EQ(js("Ulvo", "return t.received[0].payload"), 1);
  EXPECT_EQ(js("card-emit", "return t.received[0].payload"), 2);
  EXPECT_EQ(js("card-emit", "return t.received[0].event"), "t://x");
  EXPECT_TRUE(card->close());
  EXPECT_TRUE(eventually([] { return !app().window("card-emit"); }));
}

TEST(Page, NavigationAwayFromOurPagesIsRefused) {
  ASSERT_TRUE(eventually(main_ready));
  // The socket does not block, so accept returns at once with -1 when nobody has connected.
  int server = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port is left at zero, so the kernel picks a free one; getsockname reads it back for the
  // link.
  ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(server, 8), 0);
  socklen_t len = sizeof addr;
  ::getsockname(server, reinterpret_cast<sockaddr*>(&addr), &len);
  std::string target = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/";

  // The __stay mark survives only while this document does, so it shows later that the page was
  // not replaced, even by a reload at the same origin.
  js("Ulvo", "window.__stay = true; location.href = '" + target + "'; return true");
  // The view would have connected within this time had the navigation gone ahead.
  int connections = 0;
  // Twenty rounds of 50 ms watch the port for about one second.
  for (int i = 0; i < 20; ++i) {
    int c = ::accept(server, nullptr, nullptr);
    if (c >= 0) {
      ++connections;
      ::close(c);
    }
    std::this_thread::sleep_for(50ms);
  }
  ::close(server);
  EXPECT_EQ(connections, 0);
  EXPECT_EQ(js("Ulvo", "return [location.origin, window.__stay === true]"), (Json{"ulvo://localhost", true}));
  // The bridge must also keep working after the refused navigation.
  EXPECT_EQ(js("Ulvo", "return (await t.call('echo', {})).ok"), true);
}

// ---- windows ----

TEST(Windows, MainHasItsDescription) {
  ASSERT_TRUE(eventually([] { return xid("Ulvo") != 0 && mapped(xid("Ulvo")); }));
  unsigned long id = xid("Ulvo");
  EXPECT_EQ(xwininfo_field(id, "Width"), 1100);
  EXPECT_EQ(xwininfo_field(id, "Height"), 720);
  EXPECT_NE(sh("xprop -id " + std::to_string(id) + " WM_NAME").find("\"Ulvo\""), std::string::npos);

  // 100 by 100 is below the minimum of 720 by 520, so the window manager has to stop at the
  // minimum.
  sh("xdotool windowsize " + std::to_string(id) + " 100 100");
  // The result is ignored on purpose: this only gives the resize up to two seconds to show, and
  // the checks after it decide.
  eventually([&] { return xwininfo_field(id, "Width") != 1100; }, 2s);
  EXPECT_GE(xwininfo_field(id, "Width"), 720);
  EXPECT_GE(xwininfo_field(id, "Height"), 520);
  // Later cases share this window, so its first size is restored.
  sh("xdotool windowsize " + std::to_string(id) + " 1100 720");
  EXPECT_TRUE(eventually([&] { return xwininfo_field(id, "Width") == 1100; }));

  // _NET_WM_ICON: width, height, then one ARGB cardinal per pixel.
  std::string icon = sh("xprop -id " + std::to_string(id) + " -notype 32c _NET_WM_ICON");
  std::vector<unsigned long> values;
  std::stringstream s(icon.substr(icon.find('=') + 1));
  for (std::string v; std::getline(s, v, ',');) values.push_back(std::stoul(v));
  // The header takes 2 values and the 32 by 32 icon 1024, so 1026 in all. Stopping here on a
  // mismatch keeps the indexing below in range.
  ASSERT_EQ(values.size(), 2u + 32 * 32);
  EXPECT_EQ(values[0], 32u);
  EXPECT_EQ(values[1], 32u);
  shell::Image expected = test_icon();
  for (std::size_t i = 0; i < 32 * 32; ++i) {
    const std::uint8_t* p = &expected.rgba[i * 4];
    // The image stores bytes as R, G, B, A, while the property packs A, R, G, B from the top.
    // Pixel x=1, y=0 is 8, 0, 128, 254 and becomes 0xFE080080. The casts come before the shifts
    // because a byte shifted by 24 would overflow an int.
    unsigned long argb = (unsigned long)p[3] << 24 | (unsigned long)p[0] << 16 | (unsigned long)p[1] << 8 | p[2];
    ASSERT_EQ(values[2 + i], argb) << "pixel " << i;
  }
}

TEST(Windows, ABlankPageShowsTheBackground) {
  auto w = build(desc("card-blank", "blank.html", 200, 160, [](shell::WindowDesc& d) { d.background = {14, 15, 19, 255}; }));
  ASSERT_TRUE(w);
  ASSERT_TRUE(eventually([] { return page_loaded("card-blank"); }));
  std::string id = std::to_string(xid("card-blank"));
  // The point (100,80) is the middle of the 200 by 160 window. It is polled because a loaded page
  // may not have been painted yet.
  EXPECT_TRUE(eventually([&] {
    return sh("import -window " + id + " png:- | /usr/bin/convert png:- -format '%[pixel:p{100,80}]' info:") ==
           "srgb(14,15,19)";
  }));
  EXPECT_TRUE(w->close());
  EXPECT_TRUE(eventually([] { return !app().window("card-blank"); }));
}

TEST(Windows, ACardIsAboveUndecoratedStickyAndLeavesTheFocus) {
  ASSERT_TRUE(eventually([] { return xid("Ulvo") != 0; }));
  unsigned long main_id = xid("Ulvo");
  // The main window gets the focus first, so that the later check can tell whether the card took
  // it.
  app().window("main")->set_focus();
  ASSERT_TRUE(eventually([&] { return active_window() == main_id; }));

  auto card = build(desc("card-1", "blank.html", 360, 150, [](shell::WindowDesc& d) { d.pos = std::pair{300.0, 200.0}; d.decorations = false; d.transparent = true; d.always_on_top = true; d.focused = false; d.skip_taskbar = true; d.all_workspaces = true; d.webview_transparent = true; d.webview_focus_on_create = false; }));
  ASSERT_TRUE(card);
  ASSERT_TRUE(eventually([] { return xid("card-1") != 0 && mapped(xid("card-1")); }));
  unsigned long id = xid("card-1");
  std::string ids = std::to_string(id);
  // The window manager applies these states after the window is mapped, so they are polled.
  EXPECT_TRUE(eventually([&] { return has_card_hints(id); })) << card_hints_text(id);
  EXPECT_EQ(sh("xprop -id " + ids + " _NET_FRAME_EXTENTS"), "_NET_FRAME_EXTENTS(CARDINAL) = 0, 0, 0, 0");
  // GDK is asked on the main thread. Without an RGBA visual the window cannot have an alpha
  // channel, so the depth of 32 is checked only when there is one.
  bool rgba = on_main([] { return gdk_screen_get_rgba_visual(gdk_screen_get_default()) != nullptr; });
  if (rgba) {
    EXPECT_EQ(xwininfo_field(id, "Depth"), 32);
  }
  // With no frame around it, the window's own corner must be exactly at the requested position.
  EXPECT_EQ(xwininfo_field(id, "Absolute upper-left X"), 300);
  EXPECT_EQ(xwininfo_field(id, "Absolute upper-left Y"), 200);
  ASSERT_TRUE(eventually([] { return page_loaded("card-1"); }));
  // The focus is checked after the page has loaded, so that a web view grabbing it during the load
  // is caught too.
  EXPECT_EQ(active_window(), main_id);

  EXPECT_TRUE(card->set_inner_size(404, 200));
  EXPECT_TRUE(eventually([&] { return xwininfo_field(id, "Width") == 404 && xwininfo_field(id, "Height") == 200; }));
}

TEST(Windows, ClosingHidesMainAndDestroysACard) {
  ASSERT_TRUE(eventually([] { return xid("Ulvo") != 0 && mapped(xid("Ulvo")); }));
  std::string main_id = std::to_string(xid("Ulvo"));
  // wmctrl asks the window manager to close the window, as a user would, so the request reaches
  // the application's close handler. For "main" that handler prevents the close and hides the
  // window.
  sh("wmctrl -i -c " + main_id);
  EXPECT_TRUE(eventually([&] { return sh("xwininfo -id " + main_id).find("IsUnMapped") != std::string::npos; }));
  EXPECT_TRUE(app().window("main"));
  EXPECT_TRUE(holds(app().window("main")->is_visible(), false));
  // The window is shown again because later cases need it mapped.
  EXPECT_TRUE(app().window("main")->show());
  EXPECT_TRUE(eventually([&] { return mapped(std::stoul(main_id)); }));

  // The previous case leaves card-1 open. When this case runs alone through a filter, it builds
  // its own.
  if (!app().window("card-1")) {
    (void)build(desc("card-1", "blank.html", 200, 100, [](shell::WindowDesc& d) { d.decorations = false; }));
  }
  ASSERT_TRUE(eventually([] { return xid("card-1") != 0 && mapped(xid("card-1")); }));
  // The close handler returns early for labels other than "main", so this close goes through and
  // destroys the window.
  sh("wmctrl -i -c " + std::to_string(xid("card-1")));
  EXPECT_TRUE(eventually([] { return !app().window("card-1"); }));
  // The GTK window must be gone as well, not just the application's entry for it.
  EXPECT_EQ(on_main([] { return find_window("card-1"); }), nullptr);
}

TEST(Windows, QueriesFollowTheWindowManager) {
  auto main = app().window("main");
  ASSERT_TRUE(main);
  ASSERT_TRUE(eventually([] { return xid("Ulvo") != 0 && mapped(xid("Ulvo")); }));
  // The first minimize comes from outside the backend, so the query has to follow the window
  // manager's state and not a flag set by its own minimize().
  sh("xdotool windowminimize " + std::to_string(xid("Ulvo")));
  EXPECT_TRUE(eventually([&] { return holds(main->is_minimized(), true); }));
  EXPECT_TRUE(eventually([&] { return holds(main->is_focused(), false); }));
  EXPECT_TRUE(main->unminimize());
  EXPECT_TRUE(main->set_focus());
  EXPECT_TRUE(eventually([&] { return holds(main->is_minimized(), false); }));
  EXPECT_TRUE(eventually([&] { return holds(main->is_focused(), true); }));
  EXPECT_TRUE(main->hide());
  // Visibility is checked straight after the call, without polling, so hide() and show() must have
  // taken effect by the time they return. Minimizing depends on the window manager and is polled.
  EXPECT_TRUE(holds(main->is_visible(), false));
  EXPECT_TRUE(main->show());
  EXPECT_TRUE(holds(main->is_visible(), true));
  EXPECT_TRUE(main->minimize());
  EXPECT_TRUE(eventually([&] { return holds(main->is_minimized(), true); }));
  EXPECT_TRUE(main->unminimize());
  EXPECT_TRUE(eventually([&] { return holds(main->is_minimized(), false); }));
}

// ---- pointer and monitors ----

TEST(Screen, PointerAndMonitorInPhysicalPixels) {
  const char* scale_text = std::getenv("EXPECT_SCALE");
  double scale = scale_text ? std::atof(scale_text) : 1.0;
  sh("xdotool mousemove 300 200");
  // xdotool moves in X pixels, and the same numbers must come back at any scale. With a scale of 2
  // the answer is still 300, 200, not 150, 100.
  EXPECT_TRUE(eventually([] { return app().cursor_position() == std::optional(std::pair{300.0, 200.0}); }))
      << (app().cursor_position() ? app().cursor_position()->first : -1);
  auto primary = app().primary_monitor();
  ASSERT_TRUE(primary);
  // The display must be 1280 by 800 for this to hold. The scale is reported beside the size and
  // does not divide it.
  EXPECT_EQ(*primary, (shell::Monitor{0, 0, 1280, 800, scale}));
  EXPECT_EQ(app().monitor_from_point(300, 200), primary);
}

// ---- save panel ----

unsigned long panel() { return visible_file_chooser(); }

// A promise cannot be copied, so it sits behind a shared pointer that the panel's callback also
// holds. Either side may then go first.
struct SaveRun {
  std::shared_ptr<std::promise<std::optional<shell::Location>>> answer =
      std::make_shared<std::promise<std::optional<shell::Location>>>();
  // Members are initialised in the order they are declared, so answer must stay above future.
  std::future<std::optional<shell::Location>> future = answer->get_future();
};

SaveRun open_save_panel(const std::string& name) {
  SaveRun run;
  // The panel opens on the main thread and answers there later, while the case waits on the future
  // in its own thread. The callback therefore holds the promise itself and not a reference to run.
  on_main([&] {
    app().dialogs().save({name}, [answer = run.answer](std::optional<shell::Location> l) { answer->set_value(l); });
  });
  EXPECT_TRUE(eventually([] { return panel() != 0; }));
  // xdotool sends its keys to the window with the focus, so the panel must be active before
  // anything is typed.
  EXPECT_TRUE(eventually([] { return active_window() == panel(); }));
  std::this_thread::sleep_for(300ms);  // the name field takes the keyboard once the panel has mapped
  return run;
}

TEST(SavePanel, SuggestedNamesAreFileNames) {
  EXPECT_EQ(shell::gtk::suggested_file_name("notes/2024/a.txt"), "notes_2024_a.txt");
  EXPECT_EQ(shell::gtk::suggested_file_name("plain.txt"), "plain.txt");
}

TEST(SavePanel, AcceptsATypedPathCancelsOnEscapeAndConfirmsAReplace) {
  std::filesystem::path dir = std::filesystem::path(std::getenv("HOME")) / "saves";
  std::filesystem::create_directories(dir);
  {
    SaveRun run = open_save_panel("notes.txt");
    // Selecting the suggested name first makes the typed path replace it instead of being added to
    // it.
    sh("xdotool key ctrl+a");
    sh("xdotool type '" + (dir / "first.txt").string() + "'");
    sh("xdotool key Return");
    // Waiting with a limit comes before get(), which would block for good if the panel never
    // answered.
    ASSERT_EQ(run.future.wait_for(10s), std::future_status::ready);
    auto got = run.future.get();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->local_path, dir / "first.txt");
    // The expected address is the path with a plain prefix, so HOME must not contain characters
    // that a URI escapes, such as spaces.
    EXPECT_EQ(got->uri, "file://" + (dir / "first.txt").string());
  }
  {
    SaveRun run = open_save_panel("notes.txt");
    sh("xdotool key Escape");
    ASSERT_EQ(run.future.wait_for(10s), std::future_status::ready);
    // Cancelling still answers, with an empty optional; only a panel closed by its caller stays
    // silent.
    EXPECT_FALSE(run.future.get());
  }
  {
    std::ofstream(dir / "existing.txt") << "old";
    SaveRun run = open_save_panel("notes.txt");
    sh("xdotool key ctrl+a");
    sh("xdotool type '" + (dir / "existing.txt").string() + "'");
    sh("xdotool key Return");
    // The panel asks before it replaces: no answer until the user confirms.
    EXPECT_EQ(run.future.wait_for(1500ms), std::future_status::timeout);
    // This second Return goes to the replace question and confirms it.
    sh("xdotool key Return");
    ASSERT_EQ(run.future.wait_for(10s), std::future_status::ready);
    auto got = run.future.get();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->local_path, dir / "existing.txt");
  }
}

// A caller that stops waiting closes its panel: it goes from the screen and its callback goes uncalled.
TEST(SavePanel, AClosedPanelLeavesTheScreenUnanswered) {
  // The callback becomes the only owner of this value, so the weak pointer expires exactly when
  // the callback is destroyed. That shows a closed panel does not keep its callback.
  auto alive = std::make_shared<int>(1);
  std::weak_ptr<int> watch = alive;
  // The flag would be written on the main thread and read on this one, hence atomic. Sharing it
  // keeps it valid for as long as the callback lives.
  auto called = std::make_shared<std::atomic<bool>>(false);
  shell::SavePanelId id = on_main([&] {
    return app().dialogs().save({"closed.txt"}, [keep = std::move(alive), called](std::optional<shell::Location>) {
      *called = true;
    });
  });
  ASSERT_TRUE(eventually([] { return panel() != 0; }));
  on_main([id] { app().dialogs().close_save(id); });
  EXPECT_TRUE(eventually([] { return panel() == 0; }));
  EXPECT_TRUE(watch.expired());
  on_main([id] { app().dialogs().close_save(id); });  // gone already: nothing to do
  EXPECT_FALSE(*called);
}

// ---- opener and a screenshot of a painted page ----

// Brings a window to the front and waits until it is the active one.
void raise(const std::string& label) {
  // ASSERT needs a function returning void, and a failure here leaves only this helper: the
  // calling case goes on.
  ASSERT_TRUE(app().window(label));
  EXPECT_TRUE(app().window(label)->set_focus());
  EXPECT_TRUE(eventually([&] { return xid(label) != 0 && active_window() == xid(label); }));
}

// A handler for https links in the test's own XDG folders: it writes its argument to a file and lingers.
std::filesystem::path install_https_handler() {
  // Both variables have to be set for the run, and should point to folders of its own, since files
  // there are overwritten.
  std::filesystem::path data = std::getenv("XDG_DATA_HOME"), config = std::getenv("XDG_CONFIG_HOME");
  std::filesystem::path out = data / "opened.txt";
  std::filesystem::create_directories(data / "applications");
  std::filesystem::create_directories(config);
  std::filesystem::path script = data / "test-browser.sh";
  // Each stream here is a temporary, so its file is written and closed by the end of the
  // statement, before anything can launch the script. The five seconds of sleep make an opener
  // that waited for its handler miss the one-second limit.
  std::ofstream(script) << "#!/bin/sh\necho \"$1\" >> '" << out.string() << "'\nsleep 5\n";
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  std::ofstream(data / "applications" / "test-browser.desktop")
      << "[Desktop Entry]\nType=Application\nName=Test browser\nExec=" << script.string()
      << " %u\nMimeType=x-scheme-handler/https;\n";
  std::ofstream(config / "mimeapps.list") << "[Default Applications]\nx-scheme-handler/https=test-browser.desktop\n";
  return out;
}

TEST(Opener, HandsLinksToTheSystemHandlerWithoutWaiting) {
  std::filesystem::path opened = install_https_handler();
  auto start = std::chrono::steady_clock::now();
  auto done = on_main([] { return app().opener().open_url("https://example.org/direct"); });
  EXPECT_TRUE(done) << (done ? "" : done.error().text);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  // The handler is a separate process, so its output file is polled.
  EXPECT_TRUE(eventually([&] { return read_file(opened).find("https://example.org/direct") != std::string::npos; }));

  // A user's click on an https link in our page goes to the same handler; the page stays.
  auto card = build(desc("card-link", "block.html", 800, 500, [](shell::WindowDesc& d) { d.pos = std::pair{0.0, 0.0}; d.decorations = false; }));
  ASSERT_TRUE(card);
  ASSERT_TRUE(eventually([] { return js("card-link", "return document.documentElement.dataset.painted || null") == "yes"; }));
  raise("card-link");
  std::string id = std::to_string(xid("card-link"));
  // The position is relative to the window and lies on the block that the screenshot case expects
  // to be green.
  sh("xdotool mousemove --window " + id + " 550 360 click 1");
  EXPECT_TRUE(eventually([&] { return read_file(opened).find("https://example.org/from-link") != std::string::npos; }));
  EXPECT_EQ(js("card-link", "return location.href"), "ulvo://localhost/block.html");
}

TEST(Screenshot, ThePaintedPageIsOnTheScreen) {
  // The opener case leaves this window open; a run filtered to this case builds it here.
  if (!app().window("card-link"))
    (void)build(desc("card-link", "block.html", 800, 500, [](shell::WindowDesc& d) { d.pos = std::pair{0.0, 0.0}; d.decorations = false; }));
  ASSERT_TRUE(eventually([] { return js("card-link", "return document.documentElement.dataset.painted || null") == "yes"; }));
  raise("card-link");
  unsigned long id = xid("card-link");
  // The capture covers the whole root window, so points in the page need the window's own offset
  // added.
  int x0 = xwininfo_field(id, "Absolute upper-left X"), y0 = xwininfo_field(id, "Absolute upper-left Y");
  std::string pixel = "'%[pixel:p{" + std::to_string(x0 + 200) + "," + std::to_string(y0 + 175) + "}]'";
  // The page's painted mark can come before the pixels reach the screen, so the screen itself is
  // polled before the lasting screenshot is taken.
  ASSERT_TRUE(eventually([&] {
    return sh("import -window root png:- | /usr/bin/convert png:- -format " + pixel + " info:") == "srgb(200,30,60)";
  }));
  std::filesystem::path shot = std::filesystem::current_path() / "desktop-screenshot.png";
  sh("import -window root '" + shot.string() + "'");
  GError* error = nullptr;
  GdkPixbuf* image = gdk_pixbuf_new_from_file(shot.c_str(), &error);
  ASSERT_TRUE(image) << (error ? error->message : "");
  // Rows may be padded, so a row starts at y times the rowstride and not at y times width times
  // channels. The channel count covers files with and without alpha.
  auto at = [&](int x, int y) {
    const guchar* p = gdk_pixbuf_get_pixels(image) + y * gdk_pixbuf_get_rowstride(image) +
                      x * gdk_pixbuf_get_n_channels(image);
    return std::array<int, 3>{p[0], p[1], p[2]};
  };
  EXPECT_EQ(at(x0 + 200, y0 + 175), (std::array<int, 3>{200, 30, 60}));
  EXPECT_EQ(at(x0 + 550, y0 + 360), (std::array<int, 3>{30, 160, 90}));
  // A point near the corner must differ from the red block, which shows that the block has an edge
  // and does not fill the window.
  EXPECT_NE(at(x0 + 200, y0 + 175), at(x0 + 20, y0 + 20));
  g_object_unref(image);
}

// ---- local storage across runs (two runs share XDG_DATA_HOME) ----

TEST(Persistence, WriteLocalStorage) {
  // The write and the read belong in two separate runs, chosen with gtest filters, that share one
  // data folder.
  if (!std::getenv("PERSIST_STEP")) GTEST_SKIP() << "part of the two-run persistence check";
  ASSERT_TRUE(eventually(main_ready));
  EXPECT_EQ(js("Ulvo", "localStorage.setItem('kept', 'across runs'); return localStorage.getItem('kept')"),
            "across runs");
}

TEST(Persistence, ReadLocalStorage) {
  if (!std::getenv("PERSIST_STEP")) GTEST_SKIP() << "part of the two-run persistence check";
  ASSERT_TRUE(eventually(main_ready));
  // Only a read in a later process shows that the value reached the disk; in the same run the live
  // page would still have it.
  EXPECT_EQ(js("Ulvo", "return localStorage.getItem('kept')"), "across runs");
  // The folder is named after the identifier in test_context, so the two must change together.
  EXPECT_TRUE(std::filesystem::is_directory(std::filesystem::path(std::getenv("XDG_DATA_HOME")) /
                                            "org.korvanex.ulvo.desktop" / "webview"));
}

}  // namespace
}  // namespace desktop_test
