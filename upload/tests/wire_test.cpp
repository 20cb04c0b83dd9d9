/*
 * Checks what requests look like on the wire and how foreign bytes end up in error texts. The
 * header tests send through the proxy and then read the raw heads it kept, so they judge the bytes
 * that really went out. The id test reads the fake service's log instead, to see which route and
 * id arrived. The small helpers split a head into lines and look headers up by name.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "upload/records.hpp"
#include "upload/tests/loopback.hpp"

namespace ulvo::upload::testing {
namespace {

// The header lines of a raw head, without the request line.
std::vector<std::string> header_lines(const std::string& head) {
  std::vector<std::string> lines;
  std::size_t at = head.find("\r\n") + 2;
  while (at < head.size()) {
    std::size_t end = head.find("\r\n", at);
    // A line end right at the start of a line is the blank line that closes the headers.
    if (end == at || end == std::string::npos) break;
    lines.push_back(head.substr(at, end - at));
    at = end + 2;
  }
  return lines;
}

std::string lower(std::string text) {
  // tolower is undefined for negative values, so each byte goes in as unsigned char.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// Header names do not depend on case, so the line's name is lowered first; `name` itself must be
// given in lower case.
std::size_t count_named(const std::vector<std::string>& lines, const std::string& name) {
  return std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
    return lower(line.substr(0, line.find(':'))) == name;
  });
}

// Index of the first header with this name, or -1. A check that one position is less than another
// therefore fails when the second header is missing.
std::ptrdiff_t position(const std::vector<std::string>& lines, const std::string& name) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lower(lines[i].substr(0, lines[i].find(':'))) == name) return static_cast<std::ptrdiff_t>(i);
  }
  return -1;
}

using Wire = Loopback;

// No language and a language of blanks must look the same on the wire: the header is sent with
// nothing after the colon.
TEST_F(Wire, CommonHeadersFirstAndEmptyLanguageSent) {
  for (std::optional<std::string> lang : {std::optional<std::string>(), std::optional<std::string>("  ")}) {
    auto where = target("r1", lang);
    ASSERT_TRUE(send(open_chunks(where), 1, where));
  }
  auto heads = fake->proxy()->heads();
  // One head for each request; a retry would add another and fail here.
  ASSERT_EQ(heads.size(), 2u);
  for (const std::string& head : heads) {
    auto lines = header_lines(head);
    EXPECT_TRUE(head.starts_with("POST /v1/recordings/r1/audio/chunks HTTP/1.1\r\n")) << head;
    EXPECT_LT(position(lines, "authorization"), position(lines, "x-ulvo-lang"));
    EXPECT_NE(std::find(lines.begin(), lines.end(), "authorization: Bearer T"), lines.end()) << head;
    // Whole lines are compared, so even a space after the colon would not match.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "x-ulvo-lang:"), lines.end()) << head;
    EXPECT_EQ(count_named(lines, "content-type"), 0u) << head;
    EXPECT_EQ(count_named(lines, "expect"), 0u) << head;
    EXPECT_EQ(count_named(lines, "content-length"), 1u) << head;
  }
}

TEST_F(Wire, FlowHeadersFollowAndOneContentLength) {
  auto where = target("r1", "de");
  HttpRequest complete{Method::Post, where.recording_url("/audio/multipart/complete?uploadId=u"),
                       where.common_headers(), std::nullopt};
  // The request names its own length here and has no body; the client must not add a second
  // content-length to it.
  complete.headers.push_back({"content-length", "0"});
  // The answer is not checked, because this test never opened an upload "u" and only the head
  // matters.
  send(complete, 1, where);
  auto body = random_bytes(2 * 1024 * 1024);
  ASSERT_TRUE(send(put_audio(where, body), 1, where));

  auto heads = fake->proxy()->heads();
  ASSERT_EQ(heads.size(), 2u);
  auto post = header_lines(heads[0]);
  EXPECT_EQ(count_named(post, "content-length"), 1u) << heads[0];
  EXPECT_NE(std::find(post.begin(), post.end(), "content-length: 0"), post.end()) << heads[0];
  EXPECT_LT(position(post, "x-ulvo-lang"), position(post, "content-length"));
  EXPECT_NE(std::find(post.begin(), post.end(), "x-ulvo-lang: de"), post.end());

  // The body of 2 MiB must go out under a plain length: no chunked transfer, and no "expect"
  // header, which would ask the server for leave before sending.
  auto put = header_lines(heads[1]);
  EXPECT_EQ(count_named(put, "expect"), 0u) << heads[1];
  EXPECT_EQ(count_named(put, "transfer-encoding"), 0u) << heads[1];
  EXPECT_LT(position(put, "x-ulvo-lang"), position(put, "content-type"));
}

TEST_F(Wire, QuotedBodiesNeverReadAsAStatusNorCarryTheToken) {
  // A proxy that echoes what it was sent, the token among it.
  auto echoing = FakeService::start({.front = false, .token = "sekrit-token"});
  ASSERT_TRUE(echoing);
  auto where = target("r1", std::nullopt, "sekrit-token", echoing->url());
  echoing->add_rule({"POST", "", "", Fire::Every, 1, FakeStatus{502, "HTTP 410\nX Bearer sekrit-token"}});
  auto outcome = send(open_chunks(where), 1, where);
  ASSERT_FALSE(outcome);
  // "HTTP 502" is our own status and keeps its space. In the quoted body the token is replaced,
  // the line break becomes a space and "HTTP 410" becomes "HTTP-410".
  EXPECT_EQ(outcome.error().text,
            "upload failed: HTTP 502 Bad Gateway: HTTP-410 X Bearer [token] (after 1 attempts)");
  echoing->stop();

  fake->clear_rules();
  auto ours = target();
  // The body opens a JSON string, breaks it with a raw line end and never closes it. With status
  // 200 it passes send and success_body, so read_begun is the step that must refuse it.
  fake->add_rule({"POST", "mp-begin", "", Fire::Every, 1, FakeStatus{200, "\"HTTP 410\n" + std::string(400, 'z')}});
  const std::string begin_body = R"({"mime":"audio/ogg","totalBytes":1})";
  HttpRequest begin{Method::Post, ours.recording_url("/audio/multipart"), ours.common_headers(), as_bytes(begin_body)};
  auto body = success_body(send(begin, 1, ours), ours.secrets());
  ASSERT_TRUE(body);
  auto begun = read_begun(*body, ours.secrets());
  ASSERT_FALSE(begun);
  EXPECT_EQ(begun.error().find("HTTP 410"), std::string::npos) << begun.error();
  EXPECT_EQ(begun.error().find('\n'), std::string::npos);
  // The body has 410 bytes, so it must have been cut; 303 leaves room for 300 bytes and the 3-byte
  // ellipsis of cut_text.
  EXPECT_LE(begun.error().size(), 303u);
}

// Put raw into a URL, the slash would start a new segment, "?" the query and "#" the fragment, and
// the request would miss its route. The log must show the id exactly as given.
TEST_F(Wire, AnIdStaysOneRawSegment) {
  for (std::string id : {"a/../b", "a?b", "a#b", "0b6e0f52-1b7a-4f3e-9a1d-3c2b1a0f9e8d"}) {
    auto where = target(id);
    auto answer = send(open_chunks(where), 1, where);
    ASSERT_TRUE(answer) << id;
    EXPECT_EQ(answer->status, 200) << id;
    auto log = fake->log();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back().route, "chunks-open") << id;
    EXPECT_EQ(log.back().id, id);
  }
  // The last id has only hex digits and hyphens, so it must appear in the target without any
  // escapes.
  EXPECT_NE(fake->log().back().target.find("/0b6e0f52-1b7a-4f3e-9a1d-3c2b1a0f9e8d/"), std::string::npos);
}

}  // namespace
}  // namespace ulvo::upload::testing
