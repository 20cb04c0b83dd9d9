#pragma once
// The two encodings the browser flows speak, kept apart on purpose: query values for the addresses we open,
// and the URL standard's form serializer for the token request's body. And the one decoder of a return.
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace ulvo::account {

using QueryPair = std::pair<std::string_view, std::string_view>;

// Keeps A-Z a-z 0-9 - . _ ~ ; every other byte is %HH, upper-case (a space is %20).
std::string encode_query_value(std::string_view value);
// url, "?", then key=encode_query_value(value) joined by "&". Keys are written unchanged.
std::string with_query(std::string_view url, std::span<const QueryPair> pairs);
// application/x-www-form-urlencoded: keeps A-Z a-z 0-9 * - . _ , a space is "+", every other byte %HH.
// Keys are written unchanged.
std::string form_encode(std::span<const QueryPair> pairs);
// "+" is a space, then %HH (either case) is its byte; anything else stays. One pass, never decoded twice,
// and the result is lossy UTF-8.
std::string decode_query_value(std::string_view raw);

}  // namespace ulvo::account
