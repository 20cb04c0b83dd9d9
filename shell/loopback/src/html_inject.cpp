/*
 * Puts a page's init scripts into its HTML by scanning text, without building a document tree. One
 * function wraps the scripts in an element; the other finds a start tag, then the index just after
 * that tag, and copies the page with the element spliced in there. Nothing is kept between calls.
 */
#include "html_inject.hpp"

#include <cctype>

namespace shell::loopback {
namespace {

// The cast matters: tolower is undefined for negative values, which bytes of UTF-8 text are where
// char is signed.
char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// Where a start tag <name ...> begins (its name followed by space, "/" or ">"), case-insensitively, outside
// comments. npos when there is none.
std::size_t find_start_tag(std::string_view html, std::string_view name) {
  std::size_t i = 0;
  while (i < html.size()) {
    if (html.compare(i, 4, "<!--") == 0) {
      auto end = html.find("-->", i + 4);
      // An unclosed comment swallows the rest of the page, so no tag can follow it.
      if (end == std::string_view::npos) return std::string_view::npos;
      i = end + 3;
      continue;
    }
    // The strict bound keeps the character after the name readable: for "head" at i, index i + 5
    // must exist.
    if (html[i] == '<' && i + 1 + name.size() < html.size()) {
      bool same = true;
      // Only the page's side is lowered, so name must be passed in lower case.
      for (std::size_t k = 0; k < name.size() && same; ++k) same = lower(html[i + 1 + k]) == name[k];
      // The character after the name keeps "header" from matching "head".
      char after = html[i + 1 + name.size()];
      if (same && (after == '>' || after == '/' || std::isspace(static_cast<unsigned char>(after)))) return i;
    }
    ++i;
  }
  return std::string_view::npos;
}

// The index just after the ">" that closes the tag starting at `at` (quoted attribute values skipped).
std::size_t tag_end(std::string_view html, std::size_t at) {
  // Holds the open quote character, or 0 outside quotes, so the bracket in title="a>b" does not
  // end the tag.
  char quote = 0;
  for (std::size_t i = at; i < html.size(); ++i) {
    char c = html[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      return i + 1;
    }
  }
  return std::string_view::npos;
}

}  // namespace

std::string init_script_element(std::string_view joined_scripts) {
  std::string out = "<script>";
  for (std::size_t i = 0; i < joined_scripts.size(); ++i) {
    if (joined_scripts[i] == '<' && i + 1 < joined_scripts.size() && joined_scripts[i + 1] == '/') {
      out += "<\\/";
      // The slash is already written, so step over it.
      ++i;
    } else {
      out += joined_scripts[i];
    }
  }
  // The line break ends a trailing line comment in the scripts, and the semicolon ends an
  // unfinished statement, so the removal code still runs.
  out += "\n;(function(){var s=document.currentScript;if(s&&s.parentNode)s.parentNode.removeChild(s);})();</script>";
  return out;
}

std::string insert_first_in_head(std::string_view html, std::string_view element) {
  auto splice = [&](std::size_t at, std::string_view text) {
    std::string out;
    out.reserve(html.size() + text.size());
    out.append(html.substr(0, at)).append(text).append(html.substr(at));
    return out;
  };
  if (auto head = find_start_tag(html, "head"); head != std::string_view::npos) {
    // A tag that never closes falls through to the next choice.
    if (auto end = tag_end(html, head); end != std::string_view::npos) return splice(end, element);
  }
  std::string wrapped = "<head>" + std::string(element) + "</head>";
  if (auto root = find_start_tag(html, "html"); root != std::string_view::npos) {
    if (auto end = tag_end(html, root); end != std::string_view::npos) return splice(end, wrapped);
  }
  if (auto doctype = find_start_tag(html, "!doctype"); doctype != std::string_view::npos) {
    if (auto end = tag_end(html, doctype); end != std::string_view::npos) return splice(end, wrapped);
  }
  return splice(0, wrapped);
}

}  // namespace shell::loopback
