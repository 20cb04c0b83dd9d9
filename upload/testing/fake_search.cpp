/*
 * Reads the search query and matches one record at a time against its words. read_search_ask gives
 * lowered words and a limit; match_record finds those words in a lowered copy of each searched
 * field, and snippet cuts the marked window out of the original text at the positions found in the
 * copy. The two name keys build on the same lowering and white-space test. Nothing is kept between
 * calls.
 */
#include "upload/testing/fake_search.hpp"

#include <algorithm>
#include <utility>

#include "ulvo/text/lossy_utf8.hpp"
#include "upload/testing/fake_query.hpp"

namespace ulvo::upload::testing {

namespace {

constexpr std::size_t max_limit = 50;
constexpr std::size_t snippet_points = 80;
constexpr std::size_t max_hits = 3;
constexpr const char* searched_fields[] = {"title", "notes", "summary", "transcript"};
constexpr char32_t hit_start = 0x02, hit_end = 0x03;

// Unicode's White_Space.
bool is_white(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Gives no empty words, however long a run of white space is. The searches below rely on this, as
// an empty word would be found at every position.
std::vector<std::u32string> words_of(std::u32string_view text) {
  std::vector<std::u32string> words;
  std::u32string word;
  for (char32_t c : text) {
    if (!is_white(c)) {
      word.push_back(c);
    } else if (!word.empty()) {
      words.push_back(std::move(word));
      word.clear();
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

struct Stretch {
  std::size_t start;
  std::size_t end;
};

// The occurrences of the words that lie wholly inside [from, to) of `low`, sorted, with overlaps made one.
std::vector<Stretch> occurrences(std::u32string_view low, const std::vector<std::u32string>& words, std::size_t from,
                                 std::size_t to) {
  std::vector<Stretch> found;
  for (const std::u32string& word : words) {
    // Steps on by one and not by the word's length, so that occurrences overlapping each other are
    // found: "aa" in "aaa" gives [0,2) and [1,3), which the merge below turns into [0,3).
    for (std::size_t at = low.find(word, from); at != low.npos && at + word.size() <= to;
         at = low.find(word, at + 1)) {
      found.push_back({at, at + word.size()});
    }
  }
  std::sort(found.begin(), found.end(), [](const Stretch& a, const Stretch& b) {
    return a.start != b.start ? a.start < b.start : a.end > b.end;
  });
  std::vector<Stretch> merged;
  for (const Stretch& s : found) {
    // Strictly less, so stretches that only touch, such as [0,2) and [2,4), stay two hits with
    // marks of their own.
    if (!merged.empty() && s.start < merged.back().end) {
      merged.back().end = std::max(merged.back().end, s.end);
    } else {
      merged.push_back(s);
    }
  }
  return merged;
}

// The snippet of a field whose first occurrence of a word starts at `first` and is `length` long: the hit near
// the middle of the window when the field is longer than the window, the window kept inside the field.
std::string snippet(std::u32string_view text, std::u32string_view low, const std::vector<std::u32string>& words,
                    std::size_t first, std::size_t length) {
  std::size_t from = 0, to = text.size();
  if (text.size() > snippet_points) {
    // A hit of 4 at 100 in a text of 300 has a lead of 38 and the window [62,142). At 10 the
    // window starts at 0, at 290 it is held back to [220,300). A hit longer than the window gets a
    // lead of 0, since the min keeps the unsigned subtraction from wrapping.
    std::size_t lead = (snippet_points - std::min(length, snippet_points)) / 2;
    from = std::min(first > lead ? first - lead : 0, text.size() - snippet_points);
    to = from + snippet_points;
  }
  std::u32string out;
  std::size_t at = from;
  for (const Stretch& s : occurrences(low, words, from, to)) {
    out.append(text.substr(at, s.start - at));
    out.push_back(hit_start);
    out.append(text.substr(s.start, s.end - s.start));
    out.push_back(hit_end);
    at = s.end;
  }
  out.append(text.substr(at, to - at));
  return ulvo::text::utf8_of(out);
}

}  // namespace

std::u32string lowered(std::u32string_view text) {
  std::u32string out(text);
  for (char32_t& c : out) {
    if (c >= U'A' && c <= U'Z') {
      c += 0x20;
    } else if (c >= 0x410 && c <= 0x42F) {
      c += 0x20;
    } else if (c >= 0x400 && c <= 0x40F) {
      // This row lies 0x50 from its small letters and not 0x20: U+0401 becomes U+0451.
      c += 0x50;
    }
  }
  return out;
}

std::string name_key(std::string_view utf8) {
  std::u32string points = lowered(ulvo::text::code_points(utf8).value_or(std::u32string()));
  auto first = std::find_if_not(points.begin(), points.end(), is_white);
  auto last = std::find_if_not(points.rbegin(), points.rend(), is_white).base();
  // In a text of nothing but white space, first stands at the end and last at the beginning; the
  // test then gives an empty key instead of building a string from an inverted range.
  return first < last ? ulvo::text::utf8_of(std::u32string(first, last)) : std::string();
}

std::string collapsed_name_key(std::string_view utf8) {
  std::u32string joined;
  for (const std::u32string& word : words_of(lowered(ulvo::text::code_points(utf8).value_or(std::u32string())))) {
    if (!joined.empty()) joined.push_back(U' ');
    joined += word;
  }
  return ulvo::text::utf8_of(joined);
}

std::expected<SearchAsk, std::string> read_search_ask(const std::optional<std::string>& raw_query) {
  Pairs pairs = split_query(raw_query.value_or(""));
  // The count is tested first, so that the indexes after it exist.
  bool shaped = (pairs.size() == 2 || pairs.size() == 3) && pairs[0].first == "q" && pairs[1].first == "limit" &&
                (pairs.size() == 2 || pairs[2] == std::pair<std::string, std::string>{"scope", "org"});
  if (!shaped) return std::unexpected("the search takes q, limit and an optional scope=org, in that order");
  std::string q;
  if (!percent_decode(pairs[0].second, q)) return std::unexpected("q is not percent-encoded");
  std::optional<std::u32string> text = ulvo::text::code_points(q);
  if (!text) return std::unexpected("q is not UTF-8");
  SearchAsk ask{words_of(lowered(*text)), 0, pairs.size() == 3};
  if (q.empty()) return std::unexpected("q is empty");
  if (ask.words.empty()) return std::unexpected("q holds no word");
  std::optional<std::uint32_t> limit = plain_u32(pairs[1].second);
  if (!limit || *limit < 1 || *limit > max_limit) return std::unexpected("limit is a whole number from 1 to 50");
  ask.limit = *limit;
  return ask;
}

std::optional<SearchMatch> match_record(const nlohmann::ordered_json& record,
                                        const std::vector<std::u32string>& words) {
  std::vector<bool> held(words.size(), false);
  SearchMatch match;
  for (const char* field : searched_fields) {
    auto value = record.find(field);
    if (value == record.end() || !value->is_string()) continue;
    std::optional<std::u32string> text = ulvo::text::code_points(value->get_ref<const std::string&>());
    if (!text) continue;
    std::u32string low = lowered(*text);
    std::size_t first = low.npos, length = 0;
    for (std::size_t w = 0; w < words.size(); ++w) {
      std::size_t at = low.find(words[w]);
      if (at == low.npos) continue;
      held[w] = true;
      // Of two words starting at the same place the longer one sets the length, so the window is
      // centred on "anna" and not on "an".
      if (at < first || (at == first && words[w].size() > length)) {
        first = at;
        length = words[w].size();
      }
    }
    // Comes after the loop over the words, so that a fourth field, which adds no hit once three
    // are taken, can still supply a missing word for every_word.
    if (first == low.npos || match.hits.size() == max_hits) continue;
    match.hits.push_back({{"field", field}, {"text", snippet(*text, low, words, first, length)}});
  }
  if (match.hits.empty()) return std::nullopt;
  match.every_word = std::all_of(held.begin(), held.end(), [](bool b) { return b; });
  return match;
}

}  // namespace ulvo::upload::testing
