// The call card of the application on a real desktop (Xvfb + openbox, see with-display): the product's own
// commands, called through the page bridge from main's and the card's web views, against what the window
// manager and the screen show. The cases run in order and share the one card they open.
#include <array>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <thread>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "app/context.hpp"
#include "desktop_harness.hpp"

namespace desktop_test {
namespace {

using namespace std::chrono_literals;
using shell::Json;

const std::string main_title = ulvo::app::main_window_desc().title;
const std::string card_title = "улво";
const std::string card_label = "card-0";  // the first card of the process
constexpr int card_width = 404;

// Records compared by content, whatever their key order.
nlohmann::json plain(const Json& j) { return nlohmann::json::parse(j.dump()); }

// Calls a command through the page bridge of the window with this title, as the pages do. Answers
// {ok, value, text} (text: the value as the page serialises it, keys in the order they arrived) or
// {ok: false, error}.
Json call(const std::string& title, const std::string& command, const std::string& args = "{}") {
  const std::string invoke = "await window.__ULVO_SHELL__.invoke('" + command + "', " + args + ")";
  return js(title, "try {"
                   "  const value = " + invoke + ";"
                   "  return {ok: true, value: value === undefined ? null : value, text: JSON.stringify(value)};"
                   "} catch (e) { return {ok: false, error: String(e)}; }");
}

// The answer's value when the call succeeded; the error text otherwise, so that a failure shows it.
Json value_of(const Json& answer) {
  if (answer.is_object() && answer.value("ok", false)) return answer["value"];
  return Json{{"failed", answer}};
}

bool page_ready(const std::string& title) {
  return js(title, "return document.readyState === 'complete' && window.__ULVO_SHELL__ ? 'yes' : null") == "yes";
}

bool x_window_exists(unsigned long id) {
  return sh("xwininfo -id " + std::to_string(id) + " 2>/dev/null").find("Map State") != std::string::npos;
}

bool holds(const shell::Result<bool>& r, bool value) { return r && *r == value; }

struct Geometry {
  int x, y, w, h;
  bool operator==(const Geometry&) const = default;
};

Geometry geometry(unsigned long id) {
  return {xwininfo_field(id, "Absolute upper-left X"), xwininfo_field(id, "Absolute upper-left Y"),
          xwininfo_field(id, "Width"), xwininfo_field(id, "Height")};
}

std::string describe(const Geometry& g) {
  return std::to_string(g.w) + "x" + std::to_string(g.h) + " at (" + std::to_string(g.x) + ", " +
         std::to_string(g.y) + ")";
}

Json offer_state() { return value_of(call(main_title, "offer_state")); }

// ---- the card opens ----

TEST(CallCard, OpensAtTheTopRightAboveEverythingAndLeavesTheFocusOnMain) {
  ASSERT_TRUE(eventually([] { return page_ready(main_title); }, 30s));
  ASSERT_TRUE(eventually([] { return xid(main_title) != 0 && mapped(xid(main_title)); }));
  unsigned long main_id = xid(main_title);
  ASSERT_TRUE(app().window("main")->set_focus());
  ASSERT_TRUE(eventually([&] { return active_window() == main_id; }));

  // Main hears the card's answers through the bridge's event API; what arrives stays in the page.
  ASSERT_EQ(js(main_title,
               "window.cardEvents = [];"
               "await window.__ULVO_SHELL__.listen('ulvo://card', (e) => window.cardEvents.push(e));"
               "return true"),
            true);
  // No card is open: main is no card's window.
  EXPECT_EQ(value_of(call(main_title, "card_subject")), nullptr);

  EXPECT_EQ(value_of(call(main_title, "show_call_card", "{id: 'c1', title: 'Standup', appName: 'Zoom'}")), true);
  ASSERT_TRUE(app().window(card_label));
  ASSERT_TRUE(eventually([] { return xid(card_title) != 0 && mapped(xid(card_title)); }));
  unsigned long id = xid(card_title);
  std::string ids = std::to_string(id);
  EXPECT_NE(sh("xprop -id " + ids + " _NET_WM_NAME").find("\"" + card_title + "\""), std::string::npos)
      << sh("xprop -id " + ids + " _NET_WM_NAME");

  // The top-right corner of the 1280x800 work area (no panels here), 160 high as built until the card's page
  // asks for the height of what it shows.
  EXPECT_TRUE(eventually([&] {
    Geometry g = geometry(id);
    return g.x == 1280 - card_width && g.y == 0 && g.w == card_width && g.h >= 48 && g.h <= 640;
  })) << describe(geometry(id));

  EXPECT_TRUE(eventually([&] { return has_card_hints(id); })) << card_hints_text(id);
  EXPECT_EQ(sh("xprop -id " + ids + " _NET_FRAME_EXTENTS"), "_NET_FRAME_EXTENTS(CARDINAL) = 0, 0, 0, 0");

  ASSERT_TRUE(eventually([] { return page_ready(card_title); }, 30s));
  EXPECT_EQ(active_window(), main_id);
  // The page counts down ten seconds and then answers "expire", which closes the card. A pointer resting on
  // the card holds the countdown, so the card stays for the tests below.
  ASSERT_TRUE(eventually([] {
    return js(card_title, R"(
        const wrap = document.querySelector(".offer-wrap");
        if (!wrap) return null;
        wrap.dispatchEvent(new PointerEvent("pointerenter"));
        return true)") == true;
  }));
}

// ---- the card's own page ----

TEST(CallCard, TheCardsPageReadsItsSubjectAndMainReadsNone) {
  struct Case {
    const std::string* title;
    const char* expected;  // as the page serialises the answer
  };
  const Case cases[] = {
      {&card_title, R"({"id":"c1","title":"Standup","app":"Zoom"})"},
      {&main_title, "null"},
  };
  for (const Case& c : cases) {
    Json answer = call(*c.title, "card_subject");
    ASSERT_EQ(answer.value("ok", false), true) << *c.title << ": " << answer.dump();
    EXPECT_EQ(answer["text"], c.expected) << *c.title;
  }
}

TEST(CallCard, TheCardsPageSetsItsHeightWithinBounds) {
  unsigned long id = xid(card_title);
  ASSERT_NE(id, 0u);
  struct Case {
    int asked, shown;
  };
  // The last case leaves the card 200 high for the screenshot.
  const Case cases[] = {{10, 48}, {5000, 640}, {200, 200}};
  for (const Case& c : cases) {
    EXPECT_EQ(value_of(call(card_title, "card_height", "{height: " + std::to_string(c.asked) + "}")), nullptr);
    EXPECT_TRUE(eventually([&] {
      return xwininfo_field(id, "Width") == card_width && xwininfo_field(id, "Height") == c.shown;
    })) << "asked " << c.asked << ", shown " << describe(geometry(id));
  }
  EXPECT_EQ(xwininfo_field(id, "Absolute upper-left X"), 1280 - card_width);
  EXPECT_EQ(xwininfo_field(id, "Absolute upper-left Y"), 0);
}

// ---- the screen ----

using Pixel = std::array<int, 3>;

std::string text(const Pixel& p) {
  return "rgb(" + std::to_string(p[0]) + "," + std::to_string(p[1]) + "," + std::to_string(p[2]) + ")";
}

// The screen saved as a PNG and two of its pixels read back from the file.
std::pair<Pixel, Pixel> screenshot(const std::filesystem::path& file, std::pair<int, int> a, std::pair<int, int> b) {
  sh("import -window root '" + file.string() + "'");
  GdkPixbuf* image = gdk_pixbuf_new_from_file(file.c_str(), nullptr);
  if (!image) return {Pixel{-1, -1, -1}, Pixel{-1, -1, -1}};
  auto at = [&](std::pair<int, int> xy) {
    const guchar* p = gdk_pixbuf_get_pixels(image) + xy.second * gdk_pixbuf_get_rowstride(image) +
                      xy.first * gdk_pixbuf_get_n_channels(image);
    return Pixel{p[0], p[1], p[2]};
  };
  std::pair<Pixel, Pixel> pixels{at(a), at(b)};
  g_object_unref(image);
  return pixels;
}

// The window manager's frame around a client window (its parent), 0 when none.
unsigned long frame_of(unsigned long id) {
  std::string out = sh("xwininfo -tree -id " + std::to_string(id) + " 2>/dev/null");
  std::smatch m;
  if (!std::regex_search(out, m, std::regex("Parent window id: (0x[0-9a-f]+)"))) return 0;
  return std::stoul(m[1], nullptr, 16);
}

// "rgb(244, 243, 241)" as the page's style gives it; none for a colour with transparency.
std::optional<Pixel> css_colour(const Json& text) {
  std::smatch m;
  std::string s = text.is_string() ? text.get<std::string>() : "";
  if (!std::regex_match(s, m, std::regex("rgb\\((\\d+), (\\d+), (\\d+)\\)"))) return std::nullopt;
  return Pixel{std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3])};
}

bool near(const Pixel& a, const Pixel& b) {
  for (int i = 0; i < 3; ++i)
    if (std::abs(a[i] - b[i]) > 4) return false;
  return true;
}

TEST(CallCard, TheScreenShowsTheCardsPageOverTheDesktop) {
  unsigned long card = xid(card_title), main_id = xid(main_title);
  ASSERT_NE(card, 0u);
  // Main out of the way: the card is then alone over the desktop's background, and the answer below has
  // to bring main back. The frame goes last, after the window manager's iconify animation.
  unsigned long main_frame = frame_of(main_id);
  sh("xdotool windowminimize " + std::to_string(main_id));
  ASSERT_TRUE(eventually([] { return holds(app().window("main")->is_minimized(), true); }));
  ASSERT_TRUE(eventually([&] { return !mapped(main_id) && (main_frame == 0 || !mapped(main_frame)); }));
  ASSERT_TRUE(mapped(card));

  // The middle of the card the page draws (the window around it is see-through), and the colour painted
  // there: the first opaque background from the element at that point outwards; none when it is see-through.
  Json spot = js(card_title, R"(
      const box = document.querySelector(".offer").getBoundingClientRect();
      const x = Math.round(box.left + box.width / 2), y = Math.round(box.top + box.height / 2);
      for (let e = document.elementFromPoint(x, y); e; e = e.parentElement) {
        const c = getComputedStyle(e).backgroundColor;
        if (/^rgb\(/.test(c)) return {x, y, colour: c};
      }
      return {x, y, colour: null})");
  ASSERT_TRUE(spot.is_object()) << spot.dump();
  std::optional<Pixel> page = css_colour(spot["colour"]);
  Geometry g = geometry(card);
  const std::pair<int, int> inside{g.x + spot["x"].get<int>(), g.y + spot["y"].get<int>()}, desktop{200, 600};
  const std::filesystem::path file = std::filesystem::current_path() / "call-card-screenshot.png";
  std::pair<Pixel, Pixel> seen;
  EXPECT_TRUE(eventually([&] {
    seen = screenshot(file, inside, desktop);
    return seen.first[0] >= 0 && (!page || near(seen.first, *page)) && seen.first != seen.second;
  })) << "card " << text(seen.first) << ", its page " << (page ? text(*page) : "see-through") << ", desktop "
      << text(seen.second);
  EXPECT_TRUE(std::filesystem::is_regular_file(file));
}

// ---- the answer ----

TEST(CallCard, RecordClosesTheCardBringsMainUpAndTellsMainOnce) {
  unsigned long card = xid(card_title), main_id = xid(main_title);
  ASSERT_NE(card, 0u);
  ASSERT_TRUE(app().window(card_label));

  // The card's window closes under its page while the answer is on its way, so the page sends and goes, as
  // the card's own page does: neither the command's answer nor this script's own result may get back before
  // the view is gone. What the answer does is checked below, and its null on the stale calls after it.
  (void)js(card_title, "window.__ULVO_SHELL__.invoke('card_answer', {action: 'record', id: 'c1'}); return true");

  EXPECT_TRUE(eventually([&] { return !app().window(card_label) && !x_window_exists(card); }));
  EXPECT_EQ(on_main([] { return find_window(card_title); }), nullptr);
  EXPECT_TRUE(eventually([&] { return mapped(main_id) && active_window() == main_id; }))
      << "active " << active_window() << ", main " << main_id;
  EXPECT_TRUE(holds(app().window("main")->is_minimized(), false));
  ASSERT_TRUE(eventually([] { return js(main_title, "return window.cardEvents.length") != 0; }));

  // The card is gone: its id is stale now, and a stale id answers null and does nothing.
  struct Stale {
    const char* command;
    const char* args;
  };
  for (const Stale& c : {Stale{"card_answer", "{action: 'record', id: 'c1'}"}, Stale{"hide_call_card", "{id: 'c1'}"}})
    EXPECT_EQ(value_of(call(main_title, c.command, c.args)), nullptr) << c.command;
  std::this_thread::sleep_for(500ms);  // a second event, were one sent, would be here by now
  Json events = js(main_title, "return window.cardEvents");
  ASSERT_EQ(events.size(), 1u) << events.dump();
  EXPECT_EQ(events[0]["event"], "ulvo://card");
  EXPECT_EQ(plain(events[0]["payload"]), plain(Json{{"id", "c1"}, {"action", "record"}, {"app", "Zoom"}}));
}

// ---- main's state for the offers ----

TEST(CallCard, OfferStateSaysWhetherMainIsInFront) {
  unsigned long main_id = xid(main_title);
  ASSERT_NE(main_id, 0u);
  EXPECT_TRUE(eventually([] {
    return plain(offer_state()) == plain(Json{{"front", true}, {"recording", false}});
  })) << offer_state().dump();

  sh("xdotool windowminimize " + std::to_string(main_id));
  EXPECT_TRUE(eventually([] {
    return plain(offer_state()) == plain(Json{{"front", false}, {"recording", false}});
  })) << offer_state().dump();
}

}  // namespace
}  // namespace desktop_test
