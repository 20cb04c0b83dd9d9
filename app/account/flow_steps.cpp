/*
 * Turns a bound listener and an address into the browser's return, with small helpers around that
 * for building the client and reading service answers. A calendar connection binds its port first,
 * names that port in redirect_uri, gets the consent address through flow_client, and only then
 * enters browser_round_trip. Failures travel back as one-line texts, and no state is kept between
 * calls.
 */
#include "account/flow_steps.hpp"

#include <curl/curl.h>

#include <memory>

#include <ulvo/text/lossy_utf8.hpp>

namespace ulvo::account::detail {
namespace {

constexpr std::string_view only_web = "only web addresses are opened";

struct UrlHandle {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct CurlText {
  void operator()(char* text) const { curl_free(text); }
};

// A part the address lacks gives nullopt. libcurl allocates the text, so it is copied into the
// result before the owner frees it.
std::optional<std::string> url_part(CURLU* url, CURLUPart part) {
  char* raw = nullptr;
  if (curl_url_get(url, part, &raw, 0) != CURLUE_OK || raw == nullptr) return std::nullopt;
  std::unique_ptr<char, CurlText> owned(raw);
  return std::string(raw);
}

// With flags 0 libcurl does not guess a scheme, so "host/path" alone is refused.
bool is_web_address(const std::string& address) {
  std::unique_ptr<CURLU, UrlHandle> url(curl_url());
  if (!url || curl_url_set(url.get(), CURLUPART_URL, address.c_str(), 0) != CURLUE_OK) return false;
  std::optional<std::string> scheme = url_part(url.get(), CURLUPART_SCHEME);
  std::optional<std::string> host = url_part(url.get(), CURLUPART_HOST);
  return scheme && (*scheme == "http" || *scheme == "https") && host && !host->empty();
}

}  // namespace

std::string trim_base(std::string_view api_base) {
  while (api_base.ends_with('/')) api_base.remove_suffix(1);
  return std::string(api_base);
}

// The path must equal the PageSet's path, or judge_request takes the return for another path and
// the wait goes on.
std::string redirect_uri(std::uint16_t port) { return "http://127.0.0.1:" + std::to_string(port) + "/callback"; }

std::expected<RedirectParams, std::string> browser_round_trip(const FlowEnv& env, Listener listener,
                                                              const std::string& address, const PageSet& pages,
                                                              const FlowOptions& options, RoundTripTexts texts) {
  // The calendar's address comes from the service's answer, so it is checked before the opener
  // sees it.
  if (!is_web_address(address)) return std::unexpected(std::string(texts.open_lead) + std::string(only_web));
  if (auto opened = env.opener.open_url(address); !opened) {
    return std::unexpected(std::string(texts.open_lead) + opened.error().text);
  }
  // The wait counts from the moment the browser was asked to go, and covers every connection together.
  auto deadline = std::chrono::steady_clock::now() + options.wait;
  auto back = receive_redirect(listener, pages, deadline, options.receiver, options.stop);
  if (!back) {
    if (auto* failed = std::get_if<ListenerFailed>(&back.error())) return std::unexpected(failed->text);
    // Reached by a stop as well as by the deadline; both end the wait as DeadlinePassed.
    return std::unexpected(std::string(texts.timed_out));
  }
  // Whatever the return says, the user is back with us: bring the window up before it is judged.
  if (env.bring_main_to_front) env.bring_main_to_front();
  return std::move(*back);
}

std::expected<upload::HttpClient, std::string> flow_client(const FlowOptions& options) {
  // A custom factory receives the settings but not the stop token.
  auto client = options.make_client ? options.make_client(options.http)
                                    : upload::HttpClient::open(options.http, options.stop);
  if (!client) return std::unexpected("cannot build an http client: " + upload::describe_http_error(client.error()));
  return std::move(*client);
}

std::string body_text(const upload::HttpAnswer& answer) {
  if (answer.body_error) return {};
  return text::lossy_utf8(answer.body);
}

// For "a€b" and a count of 2, the steps end at bytes 1 and 4, giving "a€"; a count past the end
// gives the whole text.
std::string first_code_points(std::string_view text, std::size_t count) {
  std::size_t at = 0;
  for (std::size_t seen = 0; at < text.size() && seen < count; ++seen) {
    ++at;
    // Continuation bytes belong to the code point before them; the text is valid UTF-8 already.
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
  }
  return std::string(text.substr(0, at));
}

// A null or a number counts as missing, but an empty string is returned as present.
std::optional<std::string> text_member(const shell::Json& parsed, std::string_view key) {
  if (!parsed.is_object()) return std::nullopt;
  auto it = parsed.find(std::string(key));
  if (it == parsed.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace ulvo::account::detail
