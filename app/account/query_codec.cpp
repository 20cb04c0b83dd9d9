#include "account/query_codec.hpp"

#include <optional>

#include "ulvo/text/lossy_utf8.hpp"
#include "upload/percent.hpp"

namespace ulvo::account {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

bool is_ascii_alnum(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// The URL standard's form serializer keeps "*" and escapes "~"; the token endpoint parses bodies by that rule.
bool kept_in_form(unsigned char c) { return is_ascii_alnum(c) || c == '*' || c == '-' || c == '.' || c == '_'; }

void append_escaped(std::string& out, unsigned char c) {
  out.push_back('%');
  out.push_back(kHex[c >> 4]);
  out.push_back(kHex[c & 0x0F]);
}

std::string encode_form_value(std::string_view value) {
  std::string out;
  out.reserve(value.size() * 3);
  for (unsigned char c : value) {
    if (kept_in_form(c)) {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      append_escaped(out, c);
    }
  }
  return out;
}

// key=value joined by "&", keys unchanged; only the value's encoding differs between the two users.
std::string join_pairs(std::span<const QueryPair> pairs, std::string (*encode)(std::string_view)) {
  std::string out;
  for (const auto& [key, value] : pairs) {
    if (!out.empty()) out.push_back('&');
    out.append(key);
    out.push_back('=');
    out.append(encode(value));
  }
  return out;
}

std::optional<unsigned char> hex_value(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned char>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<unsigned char>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<unsigned char>(c - 'A' + 10);
  return std::nullopt;
}

}  // namespace

// The same encoding as the upload layer's queries: one encoder for every address this program writes.
std::string encode_query_value(std::string_view value) { return upload::percent_encode(value); }

std::string with_query(std::string_view url, std::span<const QueryPair> pairs) {
  return std::string(url) + "?" + join_pairs(pairs, encode_query_value);
}

std::string form_encode(std::span<const QueryPair> pairs) { return join_pairs(pairs, encode_form_value); }

std::string decode_query_value(std::string_view raw) {
  // "+" turns into a space before any escape is read, so "%2B" still gives a plus.
  std::string spaced(raw);
  for (char& c : spaced) {
    if (c == '+') c = ' ';
  }
  std::string bytes;
  bytes.reserve(spaced.size());
  for (std::size_t i = 0; i < spaced.size(); ++i) {
    if (spaced[i] == '%' && i + 2 < spaced.size()) {
      const auto high = hex_value(spaced[i + 1]);
      const auto low = hex_value(spaced[i + 2]);
      if (high && low) {
        bytes.push_back(static_cast<char>((*high << 4) | *low));
        i += 2;
        continue;
      }
    }
    bytes.push_back(spaced[i]);
  }
  return text::lossy_utf8(bytes);
}

}  // namespace ulvo::account
