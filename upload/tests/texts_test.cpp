/*
 * Pins the exact wording of the helpers that turn statuses, transport errors and answer bodies
 * into messages, and of those that build URLs and headers. Most tests run a table of inputs
 * through one function and compare the whole text, so a change of a single character in a message
 * shows up here. Nothing is sent anywhere: errors and statuses are made by hand. The tests share
 * just the ellipsis constant and can run in any order.
 */
#include <gtest/gtest.h>

#include "upload/http_client.hpp"
#include "upload/http_error.hpp"
#include "upload/percent.hpp"
#include "upload/retry.hpp"
#include "upload/service_target.hpp"
#include "upload/status_text.hpp"
#include "upload/texts.hpp"

namespace ulvo::upload {
namespace {

// One character but three bytes in UTF-8. It is added after the cut and not counted in the limit:
// a text cut at 300 bytes comes out 303 bytes long.
const std::string ellipsis = "\xE2\x80\xA6";

TEST(CutText, KeepsShortTextsAndCutsAtCharacterBoundaries) {
  std::string exact(300, 'a');
  // The limit is inclusive: 300 bytes pass untouched, and byte 301 causes the cut.
  EXPECT_EQ(cut_text(exact, 300), exact);
  EXPECT_EQ(cut_text(exact + "b", 300), exact + ellipsis);
  // "é" is two bytes; starting at byte 299 it straddles the limit and must go whole.
  std::string straddling = std::string(299, 'a') + "\xC3\xA9" + "z";
  EXPECT_EQ(cut_text(straddling, 300), std::string(299, 'a') + ellipsis);
  EXPECT_EQ(cut_text(std::string(201, 'c'), 200), std::string(200, 'c') + ellipsis);
  EXPECT_EQ(cut_text("", 0), "");
}

// A code without a name, such as 306 or 599, still keeps its number in front of the placeholder,
// so a message never loses the status.
TEST(StatusText, UsesOurTableWithTheOlderNames) {
  struct Case {
    std::uint16_t status;
    const char* text;
  } cases[] = {{100, "100 Continue"},
               {203, "203 Non Authoritative Information"},
               {226, "226 IM Used"},
               {308, "308 Permanent Redirect"},
               {413, "413 Payload Too Large"},
               {416, "416 Range Not Satisfiable"},
               {418, "418 I'm a teapot"},
               {422, "422 Unprocessable Entity"},
               {451, "451 Unavailable For Legal Reasons"},
               {511, "511 Network Authentication Required"},
               {599, "599 <unknown status code>"},
               {306, "306 <unknown status code>"}};
  for (const Case& c : cases) EXPECT_EQ(status_text(c.status), c.text);
}

TEST(DescribeHttpError, JoinsCausesSkippingRepeatsAndEmpties) {
  using K = HttpError::Kind;
  // A cause is skipped when the text already contains it, not just when it equals an earlier one:
  // "Connection refused" goes because it ended the second cause. The lead of the kind counts too,
  // so "could not connect" is not said twice. "HTTP 1" gets a hyphen, while "HTTP x" has no digit
  // and stays. CR and LF each become a space, hence the two spaces in the last row.
  struct Case {
    HttpError error;
    std::string text;
  } cases[] = {
      {{K::Connect,
        {"error sending request (POST http://127.0.0.1:9/x)", "Failed to connect: Connection refused",
         "Couldn't connect to server", "Connection refused"}},
       "could not connect: error sending request (POST http://127.0.0.1:9/x): Failed to connect: Connection "
       "refused: Couldn't connect to server"},
      {{K::Connect, {"could not connect", "later"}}, "could not connect: later"},
      {{K::Timeout, {"", "a", ""}}, "timed out: a"},
      {{K::Build, {}}, "could not be built"},
      {{K::Other, {"got HTTP 1 and HTTP x and HTTP "}}, "no answer: got HTTP-1 and HTTP x and HTTP "},
      {{K::Other, {"line\r\nbreak"}}, "no answer: line  break"},
  };
  for (const Case& c : cases) EXPECT_EQ(describe_http_error(c.error), c.text);

  HttpError long_error{K::Other, {}};
  // Different letters keep the causes from being dropped as repeats, and 170 bytes stay below the
  // cap on a single cause. Joined they would take 9 + 10 * 172 = 1729 bytes, so it is the cap of
  // 900 on the whole text that cuts here.
  for (int i = 0; i < 10; ++i) long_error.causes.push_back(std::string(170, static_cast<char>('a' + i)));
  std::string text = describe_http_error(long_error);
  ASSERT_TRUE(text.ends_with(ellipsis));
  EXPECT_EQ(text.size(), 900 + ellipsis.size());

  // A single cause has its own cap of 180 bytes, applied before the joining: the 11 bytes of "no
  // answer: " are not part of it.
  HttpError one_long{K::Other, {std::string(500, 'q')}};
  EXPECT_EQ(describe_http_error(one_long), "no answer: " + std::string(180, 'q') + ellipsis);
}

TEST(QuoteBody, ReplacesTokenThenControlsThenStatusesThenCuts) {
  Secrets secrets{{"to\nken"}};
  // The token holds a line break: it must be replaced before controls become spaces.
  EXPECT_EQ(quote_body("x to\nken y", 300, secrets), "x [token] y");
  // A control turned space must still be hyphenated when it forms "HTTP {digit}".
  EXPECT_EQ(quote_body("HTTP\n5 and HTTP 410", 300, secrets), "HTTP-5 and HTTP-410");
  EXPECT_EQ(quote_body("clean body {\"a\":1}", 300, secrets), "clean body {\"a\":1}");
  EXPECT_EQ(quote_body(std::string(301, 'b'), 300, secrets), std::string(300, 'b') + ellipsis);
  // DEL counts as a control and becomes a space, although it lies above the printable ASCII range.
  EXPECT_EQ(quote_body("del\x7F", 300, secrets), "del ");
  // 0xFF can't occur in UTF-8, so it is replaced by U+FFFD, which is the three bytes EF BF BD.
  EXPECT_EQ(quote_body("a\xFF", 300, {}), "a\xEF\xBF\xBD");
  EXPECT_EQ(quote_body("no secret", 300, Secrets{{""}}), "no secret");
}

TEST(ClassifyHttpFailure, SortsEveryStatusRange) {
  using K = UploadFailure::Kind;
  // Only 4xx means rejected, with 409 and 413 as kinds of their own; everything else is Failed,
  // even 204 and 600. The function doesn't know success, so a caller has to take out the answers
  // it accepts first.
  struct Case {
    std::uint16_t status;
    K kind;
    std::string text;
  } cases[] = {
      {101, K::Failed, "upload failed: HTTP 101 Switching Protocols: b"},
      {204, K::Failed, "upload failed: HTTP 204 No Content: b"},
      {302, K::Failed, "upload failed: HTTP 302 Found: b"},
      {400, K::Rejected, "upload rejected: HTTP 400 Bad Request: b"},
      {404, K::Rejected, "upload rejected: HTTP 404 Not Found: b"},
      {409, K::Conflict, "b"},
      {413, K::TooLarge, "upload rejected: HTTP 413 Payload Too Large: b"},
      {422, K::Rejected, "upload rejected: HTTP 422 Unprocessable Entity: b"},
      {499, K::Rejected, "upload rejected: HTTP 499 <unknown status code>: b"},
      {503, K::Failed, "upload failed: HTTP 503 Service Unavailable: b"},
      {600, K::Failed, "upload failed: HTTP 600 <unknown status code>: b"},
  };
  for (const Case& c : cases) {
    UploadFailure failure = classify_http_failure(c.status, "b", {});
    EXPECT_EQ(failure.kind, c.kind) << c.status;
    EXPECT_EQ(failure.text, c.text);
  }
  // A conflict's text is the quoted body alone, without lead or status, and is cut at 200 bytes.
  EXPECT_EQ(classify_http_failure(409, std::string(201, 'c'), {}).text, std::string(200, 'c') + ellipsis);
}

TEST(ValidateHeaders, RefusesBytesThatCannotStandInAHeader) {
  // Values may hold tabs and bytes above 0x7F, but no other control and no DEL; a CR LF would end
  // the header and begin another. Names are stricter: a space or a colon is refused as well. The
  // NUL row passes its length, since a plain literal would end at the NUL.
  struct Case {
    Header header;
    bool ok;
  } cases[] = {
      {{"authorization", "Bearer abc"}, true},
      {{"x-ulvo-lang", ""}, true},
      {{"x", "tab\there"}, true},
      {{"x", "caf\xC3\xA9"}, true},
      {{"x", "a\r\nX-Injected: yes"}, false},
      {{"x", std::string("nul\0", 4)}, false},
      {{"x", "del\x7F"}, false},
      {{"x", "bell\x07"}, false},
      {{"bad name", "v"}, false},
      {{"", "v"}, false},
      {{"x:y", "v"}, false},
  };
  for (const Case& c : cases) {
    auto valid = validate_headers({c.header});
    EXPECT_EQ(valid.has_value(), c.ok) << c.header.name;
    if (!valid) {
      EXPECT_EQ(valid.error().kind, HttpError::Kind::Build);
      std::string text = describe_http_error(valid.error());
      // The word stands only in the value of the line break row, so it is that row which proves
      // something here.
      EXPECT_EQ(text.find("Injected"), std::string::npos) << "the value must never appear";
    }
  }
}

TEST(ServiceTarget, TrimsTheBaseAndKeepsTheIdOneSegment) {
  // Both trailing slashes must go, and the slashes within the id become %2F, so "a/../b" can't
  // climb out of the recordings path.
  auto target = ServiceTarget::make("https://h//", "a/../b", "tok", std::nullopt);
  ASSERT_TRUE(target);
  EXPECT_EQ(target->recording_url("/audio"), "https://h/v1/recordings/a%2F..%2Fb/audio");
  EXPECT_EQ(ServiceTarget::make("https://h/api/", "0b6e-11", "t", "de")->recording_url(""),
            "https://h/api/v1/recordings/0b6e-11");
  // The base isn't parsed as a URL: just the slash at its end is taken off, even behind a query.
  EXPECT_EQ(ServiceTarget::make("h?x=/", "r", "t", "de")->base(), "h?x=");

  auto headers = target->common_headers();
  // The language header is sent even when no language was given.
  ASSERT_EQ(headers.size(), 2u);
  EXPECT_EQ(headers[0].name, "authorization");
  EXPECT_EQ(headers[0].value, "Bearer tok");
  EXPECT_EQ(headers[1].name, "x-ulvo-lang");
  EXPECT_EQ(headers[1].value, "");
  // The token is handed on as a secret so that quote_body can replace it in quoted answers.
  EXPECT_EQ(target->secrets().values, std::vector<std::string>{"tok"});

  // Encoding can't help with dots: they are unreserved and stay as they are, and a URL parser
  // would resolve such a segment as a path step. These ids are therefore refused outright.
  for (const char* id : {"", ".", ".."}) {
    auto refused = ServiceTarget::make("https://h", id, "t", std::nullopt);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), std::string("upload failed: the recording id \"") + id + "\" cannot stand in a URL");
  }
}

TEST(PercentEncode, KeepsOnlyUnreservedBytes) {
  EXPECT_EQ(percent_encode(""), "");
  // Encoding goes byte by byte with upper-case hex, so the two bytes of "é" give two escapes.
  EXPECT_EQ(percent_encode("a b/\xC3\xA9~"), "a%20b%2F%C3%A9~");
  // Form decoding reads a bare plus as a space, so it has to be escaped.
  EXPECT_EQ(percent_encode("+"), "%2B");
  EXPECT_EQ(percent_encode("AZaz09-._~"), "AZaz09-._~");
  EXPECT_EQ(percent_encode(std::string("\0\xFF", 2)), "%00%FF");
}

}  // namespace
}  // namespace ulvo::upload
