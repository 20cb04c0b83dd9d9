#include "capture/meeting_apps.hpp"

#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <span>
#include <utility>

namespace capture {

const std::array<MeetingApp, 11> MEETING_APPS = {{
    {"zoom.exe", "Zoom"},
    {"ms-teams.exe", "Microsoft Teams"},
    {"teams.exe", "Microsoft Teams"},
    {"webexmta.exe", "Webex"},
    {"chrome.exe", "Chrome"},
    {"msedge.exe", "Edge"},
    {"firefox.exe", "Firefox"},
    {"discord.exe", "Discord"},
    {"slack.exe", "Slack"},
    {"whatsapp.exe", "WhatsApp"},
    {"telegram.exe", "Telegram"},
}};

const std::array<MeetingApp, 17> LINUX_MEETING_APPS = {{
    {"zoom", "Zoom"},
    {"teams", "Microsoft Teams"},
    {"teams-for-linux", "Microsoft Teams"},
    {"chrome", "Chrome"},
    {"google-chrome", "Chrome"},
    {"chromium", "Chrome"},
    {"chromium-browser", "Chrome"},
    {"msedge", "Edge"},
    {"microsoft-edge", "Edge"},
    {"firefox", "Firefox"},
    {"firefox-esr", "Firefox"},
    {"firefox-bin", "Firefox"},
    {"discord", "Discord"},
    {"slack", "Slack"},
    {"whatsapp", "WhatsApp"},
    {"telegram", "Telegram"},
    {"telegram-desktop", "Telegram"},
}};

namespace {

// The code point of the valid UTF-8 sequence at bytes[i] and its length; length 0 when the byte there
// does not start one (overlong forms, surrogates and values above U+10FFFF are not valid).
std::pair<char32_t, std::size_t> decode_at(std::string_view bytes, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(bytes[i]);
  if (b0 < 0x80) return {b0, 1};
  std::size_t need;
  char32_t cp;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return {0, 0};
  }
  if (i + need >= bytes.size()) return {0, 0};
  for (std::size_t k = 1; k <= need; ++k) {
    const auto b = static_cast<unsigned char>(bytes[i + k]);
    if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF)) return {0, 0};
    cp = (cp << 6) | (b & 0x3F);
  }
  return {cp, need + 1};
}

void encode(char32_t cp, std::string& out) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// The process's own locale may be anything ("C" lower-cases ASCII only); image names are compared the
// same way whatever it is. Created once and never freed: it lives as long as the process.
locale_t utf8_ctype() {
  static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  return locale;
}

char32_t lower(char32_t cp) {
  const locale_t locale = utf8_ctype();
  if (locale == static_cast<locale_t>(0)) return cp >= 'A' && cp <= 'Z' ? cp + ('a' - 'A') : cp;
  const wint_t lowered = towlower_l(static_cast<wint_t>(cp), locale);
  // towlower_l answers a code point; keep the original should it ever answer something that is not one.
  if (lowered > 0x10FFFF || (lowered >= 0xD800 && lowered <= 0xDFFF)) return cp;
  return static_cast<char32_t>(lowered);
}

// Each code point lower-cased; a byte that starts no valid sequence is copied as it is.
std::string lower_case(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto [cp, length] = decode_at(bytes, i);
    if (length == 0) {
      out.push_back(bytes[i]);
      ++i;
      continue;
    }
    encode(lower(cp), out);
    i += length;
  }
  return out;
}

std::optional<std::string_view> display_name_of_lower(std::string_view lowered) {
  for (const std::span<const MeetingApp> table : {std::span<const MeetingApp>(MEETING_APPS),
                                                   std::span<const MeetingApp>(LINUX_MEETING_APPS)}) {
    for (const MeetingApp& app : table) {
      if (app.executable == lowered) return app.display_name;
    }
  }
  return std::nullopt;
}

struct Ranked {
  CaptureSource source;
  std::string sort_name;  // the name lower-cased
};

}  // namespace

std::optional<std::string> meeting_app_name(std::string_view file_name) {
  const auto name = display_name_of_lower(lower_case(file_name));
  if (!name) return std::nullopt;
  return std::string(*name);
}

std::vector<CaptureSource> rank_sources(std::vector<AppAudio> listing, std::uint32_t own_pid) {
  std::vector<Ranked> kept;
  kept.reserve(listing.size());
  for (AppAudio& app : listing) {
    if (app.pid == 0 || app.pid == own_pid || app.image_name.empty()) continue;
    std::optional<std::string> display = meeting_app_name(app.image_name);
    if (!display && !app.active) continue;
    CaptureSource s;
    s.id = std::to_string(app.pid);
    s.meeting_app = display.has_value();
    s.name = display ? std::move(*display) : std::move(app.image_name);
    s.active = app.active;
    s.in_call = s.meeting_app && s.active;
    s.mic_open = false;
    std::string sort_name = lower_case(s.name);
    kept.push_back({std::move(s), std::move(sort_name)});
  }
  std::stable_sort(kept.begin(), kept.end(), [](const Ranked& a, const Ranked& b) {
    if (a.source.in_call != b.source.in_call) return a.source.in_call;
    if (a.source.meeting_app != b.source.meeting_app) return a.source.meeting_app;
    return a.sort_name < b.sort_name;  // std::string compares as unsigned bytes, shorter first on a prefix
  });
  std::vector<CaptureSource> ranked;
  ranked.reserve(kept.size());
  for (Ranked& r : kept) {
    // Several processes of one application (a browser's renderers, say) are offered once, with the first
    // one's id. The same name in another group stays: a silent Chrome next to a playing one is a
    // different choice for the user.
    if (!ranked.empty()) {
      const CaptureSource& before = ranked.back();
      if (before.name == r.source.name && before.in_call == r.source.in_call &&
          before.meeting_app == r.source.meeting_app) {
        continue;
      }
    }
    ranked.push_back(std::move(r.source));
  }
  return ranked;
}

std::expected<std::vector<CaptureSource>, CaptureError> list_audio_sessions(AudioBackend& backend,
                                                                            std::uint32_t own_pid) {
  auto listing = backend.list_app_audio();
  if (!listing) return std::unexpected(std::move(listing.error()));
  return rank_sources(std::move(*listing), own_pid);
}

bool refresh_playing_sessions(AudioBackend& backend, std::uint32_t own_pid) {
  const auto sessions = list_audio_sessions(backend, own_pid);
  if (!sessions) return false;
  return std::any_of(sessions->begin(), sessions->end(), [](const CaptureSource& s) { return s.active; });
}

}  // namespace capture
