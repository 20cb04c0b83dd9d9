#pragma once
// How the fake service searches meetings: the query GET /v1/search takes, the service's own lower-casing, which
// the people store shares to tell names apart, and the hits of one record with their snippets. Plain functions
// on texts; the meetings store decides which records a caller's search looks at.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace ulvo::upload::testing {

// The service's lower-casing: ASCII, Cyrillic А–Я to а–я and Ѐ–Џ to ѐ–џ; every other code point stays. One code
// point for one, so positions in the lowered text are positions in the text.
std::u32string lowered(std::u32string_view text);
// A name as the service compares names: lowered, white space trimmed at both ends. Valid UTF-8 in, as a parsed
// JSON text always is.
std::string name_key(std::string_view utf8);
// A name as a rename tells it from the others' names: as name_key, and each run of white space inside it one blank.
std::string collapsed_name_key(std::string_view utf8);

struct SearchAsk {
  std::vector<std::u32string> words;  // lowered, in the query's order
  std::size_t limit = 0;
  bool team = false;  // scope=org
};
// q, limit and an optional scope=org, in that order and nothing else; q percent-decoded to UTF-8 and split at
// white space, limit from 1 to 50. The refusal's text otherwise.
std::expected<SearchAsk, std::string> read_search_ask(const std::optional<std::string>& raw_query);

// What one record answers to the words: nothing when no field holds any of them; else whether its fields hold
// every word between them, and up to three hits {field, text}, one a field in the order title, notes, summary,
// transcript. A hit's text is a window of at most 80 code points around the field's first occurrence of any
// word, in which each occurrence of any word lies between U+0002 and U+0003.
struct SearchMatch {
  bool every_word = false;
  nlohmann::ordered_json hits = nlohmann::ordered_json::array();
};
std::optional<SearchMatch> match_record(const nlohmann::ordered_json& record, const std::vector<std::u32string>& words);

}  // namespace ulvo::upload::testing
