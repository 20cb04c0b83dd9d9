#include <array>
#include <optional>

#include "account/query_codec.hpp"
#include "account/receiver.hpp"
#include "ulvo/text/lossy_utf8.hpp"

namespace ulvo::account {

namespace {

bool is_white_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// The method and the target of a request line; fewer than two words is no request at all (a browser's
// preconnect that closes, or a probe that never speaks).
std::optional<std::array<std::string_view, 2>> first_two_words(std::string_view text) {
  std::array<std::string_view, 2> words;
  std::size_t found = 0;
  std::size_t i = 0;
  while (found < words.size()) {
    while (i < text.size() && is_white_space(text[i])) ++i;
    if (i == text.size()) return std::nullopt;
    const std::size_t start = i;
    while (i < text.size() && !is_white_space(text[i])) ++i;
    words[found++] = text.substr(start, i - start);
  }
  return words;
}

// Keys are compared as sent: the provider writes them plainly, and an escaped key is not one it wrote.
void take_pair(std::string_view piece, RedirectParams& params) {
  const std::size_t equals = piece.find('=');
  const std::string_view key = piece.substr(0, equals);
  const std::string_view raw = equals == std::string_view::npos ? std::string_view{} : piece.substr(equals + 1);
  if (key == "code") {
    params.code = decode_query_value(raw);
  } else if (key == "state") {
    params.state = decode_query_value(raw);
  } else if (key == "error_description") {
    // The description says more than the bare error code, so it wins over one that came first.
    params.error = decode_query_value(raw);
  } else if (key == "error") {
    if (!params.error) params.error = decode_query_value(raw);
  }
}

}  // namespace

Judged judge_request(std::string_view bytes, std::string_view path) {
  const std::string text = text::lossy_utf8(bytes);
  const auto words = first_two_words(text);
  if (!words) return NoRequest{};
  const std::string_view target = (*words)[1];
  if (!target.starts_with(path)) return OtherPath{};

  RedirectParams params;
  const std::size_t question = target.find('?');
  if (question == std::string_view::npos) return params;
  const std::string_view query = target.substr(question + 1);
  params.query = std::string(query);

  std::size_t start = 0;
  while (true) {
    const std::size_t amp = query.find('&', start);
    take_pair(query.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start), params);
    if (amp == std::string_view::npos) break;
    start = amp + 1;
  }
  return params;
}

}  // namespace ulvo::account
