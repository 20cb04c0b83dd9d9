/*
 * Asks the sound server which processes play on its default output and gives each one a file name
 * and an active mark. The default sink's name is looked up first, then its index, because the
 * streams are matched by index. The server's answer arrives through on_input, which fills a
 * Listing while the loop runs on the calling thread. A failed step ends the call with an error
 * instead of a partial list.
 */
#include "capture/pulse/app_listing.hpp"

#include <unistd.h>

#include <array>
#include <chrono>
#include <climits>
#include <optional>

#include <pulse/introspect.h>
#include <pulse/proplist.h>

#include "capture/pulse/process_id_property.hpp"
#include "capture/pulse/server_link.hpp"
#include "server_queries.hpp"

namespace capture::pulse {
namespace {

constexpr std::chrono::milliseconds listing_wait{2000};
constexpr std::string_view no_answer_2s = "the sound server did not answer within 2 s";

std::string host_name() {
  std::array<char, HOST_NAME_MAX + 1> buffer{};
  // One byte is held back from the call, so the zeroed buffer still ends the string when the name
  // fills it.
  if (::gethostname(buffer.data(), buffer.size() - 1) != 0) return "";
  return buffer.data();
}

struct Listing {
  std::uint32_t sink = 0;
  std::string host;
  std::vector<AppAudio> apps;
  bool complete = false;
};

const char* property(const pa_sink_input_info& info, const char* key) {
  return info.proplist ? pa_proplist_gets(info.proplist, key) : nullptr;
}

void on_input(pa_context*, const pa_sink_input_info* info, int eol, void* userdata) {
  auto* listing = static_cast<Listing*>(userdata);
  if (eol) {
    // A positive eol marks the end of the list and a negative one an error, so complete stays
    // false when the server refuses the query.
    listing->complete = eol > 0;
    return;
  }
  if (!info || info->sink != listing->sink) return;
  const char* id = property(*info, PA_PROP_APPLICATION_PROCESS_ID);
  const auto pid = id ? strict_u32(id) : std::nullopt;
  if (!pid) return;
  // A remote client's pid belongs to another machine.
  const char* host = property(*info, PA_PROP_APPLICATION_PROCESS_HOST);
  if (host && *host && host != listing->host) return;
  const bool playing = info->corked == 0;
  // A process may play several streams: a corked one followed by a playing one leaves a single
  // entry with active true.
  for (AppAudio& app : listing->apps) {
    if (app.pid == *pid) {
      app.active = app.active || playing;
      return;
    }
  }
  const char* binary = property(*info, PA_PROP_APPLICATION_PROCESS_BINARY);
  listing->apps.push_back(AppAudio{*pid, process_image_name(*pid, binary ? binary : ""), playing});
}

CaptureError device_error(std::string text) { return CaptureError{CaptureError::Kind::Device, std::move(text)}; }

}  // namespace

std::string process_image_name(std::uint32_t pid, std::string_view client_binary) {
  // A pid is a signed int on Linux, so a larger number from a client cannot name a process here
  // and goes straight to the client's own name.
  if (pid > 0 && pid <= static_cast<std::uint32_t>(INT_MAX)) {
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    std::array<char, PATH_MAX> target{};
    const ssize_t n = ::readlink(link.c_str(), target.data(), target.size());
    // readlink neither terminates the text nor reports that it was cut, so a completely filled
    // buffer counts as unreadable.
    if (n > 0 && static_cast<std::size_t>(n) < target.size()) {
      std::string_view path(target.data(), static_cast<std::size_t>(n));
      constexpr std::string_view deleted = " (deleted)";
      if (path.ends_with(deleted)) path.remove_suffix(deleted.size());
      // "/usr/bin/player (deleted)" has lost its mark by now and gives "player".
      const std::size_t slash = path.rfind('/');
      const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
      if (!name.empty()) return std::string(name);
    }
  }
  return std::string(client_binary);
}

std::expected<std::vector<AppAudio>, CaptureError> list_app_audio() {
  // One deadline covers every wait below: if connecting takes 1.5 s, the three queries share the
  // remaining 0.5 s.
  const auto deadline = std::chrono::steady_clock::now() + listing_wait;
  ServerLink link(nullptr);
  auto failure = [&](WaitEnd end) -> std::optional<CaptureError> {
    if (end == WaitEnd::TimedOut) return device_error(std::string(no_answer_2s));
    if (end != WaitEnd::Done) return device_error(link.error_text());
    return std::nullopt;
  };
  if (auto failed = failure(link.connect(deadline, nullptr))) return std::unexpected(*failed);
  ServerDefaults defaults;
  if (auto failed = failure(query_defaults(link, deadline, nullptr, defaults))) return std::unexpected(*failed);
  if (defaults.sink.empty()) return std::unexpected(device_error("the sound server has no default output"));
  DeviceInfo sink;
  if (auto failed = failure(query_sink(link, defaults.sink, deadline, nullptr, sink))) return std::unexpected(*failed);

  Listing listing;
  listing.sink = sink.index;
  listing.host = host_name();
  if (auto failed = failure(link.finish(pa_context_get_sink_input_info_list(link.context(), &on_input, &listing),
                                        deadline, nullptr))) {
    return std::unexpected(*failed);
  }
  // Done only says that the operation is over; this catches a list that ended in an error.
  if (!listing.complete) return std::unexpected(device_error(link.error_text()));
  return std::move(listing.apps);
}

}  // namespace capture::pulse
