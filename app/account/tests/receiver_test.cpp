/*
 * Checks the loopback receiver from the inside out: fixed texts byte for byte, judge_request on
 * plain strings, then receive_redirect over real sockets, and last an accept that fails in a
 * separate program. The socket tests share one course: SetUp finds free ports, bind_loopback takes
 * one, RunningWait runs the wait on another thread, and the test thread plays the browser through
 * RawClient before it compares the parameters. The listener has to outlive the wait, which holds
 * it by reference. A client that has read its page closes before the result is asked for, because
 * the receiver goes on draining until the client's end comes.
 */
#include "account/receiver.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "account/listener_impl.hpp"
#include "account/testing/free_ports.hpp"
#include "raw_client.hpp"

// POSIX leaves this declaration to the program. It is handed to posix_spawn, so the started
// program gets this process's environment.
extern char** environ;

namespace ulvo::account {
namespace {

using namespace std::chrono_literals;
using testing::RawClient;
using testing::Received;
using Clock = std::chrono::steady_clock;
using Result = std::expected<RedirectParams, WaitEnd>;

// There is no Content-Length: the body ends where the connection does. That is why a reset in
// place of a clean end would matter to a browser.
constexpr std::string_view kPageHead =
    "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nConnection: close\r\n\r\n";

// Absent and empty are different here: a request without "error" leaves nullopt, while "error="
// gives an empty string. The tables fill the members by position, in the order query, code, state,
// error, and whatever a row leaves out is expected to be absent.
struct Expected {
  std::string query{};
  std::optional<std::string> code{}, state{}, error{};
};

// Compares all four members, so a parameter that turns up uninvited fails as surely as a missing
// one.
void expect_params(const RedirectParams& params, const Expected& expected) {
  EXPECT_EQ(params.query, expected.query);
  EXPECT_EQ(params.code, expected.code);
  EXPECT_EQ(params.state, expected.state);
  EXPECT_EQ(params.error, expected.error);
}

// ---- Fixed texts -------------------------------------------------------------------------------------------

TEST(LoopbackPorts, AreTheFiveFixedOnesAndTheBusyTextNamesThem) {
  // The order counts as well as the numbers, since bind_loopback tries the ports from the front.
  EXPECT_EQ(LOOPBACK_PORTS, (std::array<std::uint16_t, 5>{53170, 53171, 53172, 53173, 53174}));
  EXPECT_EQ(ports_busy_text(LOOPBACK_PORTS),
            "Ulvo could not open a port to finish (tried 53170, 53171, 53172, 53173, 53174). Another copy of Ulvo "
            "may already be waiting.");
  // A list of one shows that the separator stands between ports and not after each.
  const std::array<std::uint16_t, 1> one{8080};
  EXPECT_EQ(ports_busy_text(one),
            "Ulvo could not open a port to finish (tried 8080). Another copy of Ulvo may already be waiting.");
}

// Here the length is a literal count of bytes for the whole response. Head and markup take 303, so
// the sign-in failure page comes to 369 with its sentence of 66, in which the dash counts as
// three.
struct PageCase {
  std::string name;
  std::string response;
  std::string sentence;
  std::size_t length;
};
// GoogleTest finds this by argument-dependent lookup and prints the case's name where it would
// otherwise dump the bytes of the struct.
void PrintTo(const PageCase& c, std::ostream* out) { *out << c.name; }

class PageTable : public ::testing::TestWithParam<PageCase> {};

// Equality with page_response alone would still hold if the shared markup changed, because both
// sides would change together. The fixed length and head catch that, and the next test spells the
// markup out.
TEST_P(PageTable, WholeResponseByteForByte) {
  const auto& row = GetParam();
  EXPECT_EQ(row.response.size(), row.length);
  EXPECT_TRUE(row.response.starts_with(kPageHead));
  EXPECT_TRUE(row.response.ends_with("<p>" + row.sentence + "</p>")) << row.response;
  EXPECT_EQ(row.response, page_response(row.sentence));
}

// The last argument turns each row's name into the test's suffix, so names must be unique within a
// table and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Pages, PageTable,
    ::testing::Values(
        PageCase{"SignInSuccess", sign_in_pages().success,
                 "Ulvo is finishing signing you in. You can close this tab.", 360},
        PageCase{"SignInFailure", sign_in_pages().failure,
                 "Signing in did not work. Ulvo says why \xE2\x80\x94 you can close this tab.", 369},
        PageCase{"CalendarSuccess", calendar_pages().success,
                 "Ulvo is connecting your calendar. You can close this tab.", 360},
        PageCase{"CalendarFailure", calendar_pages().failure,
                 "The calendar was not connected. Ulvo says why \xE2\x80\x94 you can close this tab.", 376}),
    [](const auto& info) { return info.param.name; });

TEST(Pages, PathsHeadAndNotFound) {
  EXPECT_EQ(sign_in_pages().path, "/callback");
  EXPECT_EQ(calendar_pages().path, "/callback");
  EXPECT_EQ(kPageHead.size(), 78u);
  EXPECT_EQ(NOT_FOUND.size(), 45u);
  EXPECT_EQ(page_response("x"),
            std::string(kPageHead) +
                "<!doctype html><html lang=en><meta charset=utf-8><title>Ulvo</title><body style=\"background:"
                "#0e0f13;color:#e8e6e1;font:16px/1.6 -apple-system,system-ui,sans-serif;display:grid;"
                "place-items:center;height:100vh;margin:0\"><p>x</p>");
}

// ---- Judging one request -----------------------------------------------------------------------------------

enum class Verdict { NoRequest, OtherPath, Return };

// The expected parameters are looked at only when the verdict is Return; other rows leave them
// out.
struct JudgeCase {
  std::string name;
  std::string bytes;
  Verdict verdict;
  Expected params{};
};
void PrintTo(const JudgeCase& c, std::ostream* out) { *out << c.name; }

class JudgeTable : public ::testing::TestWithParam<JudgeCase> {};

// The check of the variant in the Return branch must be an ASSERT: std::get on another alternative
// would throw.
TEST_P(JudgeTable, Judges) {
  const auto& row = GetParam();
  const Judged judged = judge_request(row.bytes, "/callback");
  switch (row.verdict) {
    case Verdict::NoRequest:
      EXPECT_TRUE(std::holds_alternative<NoRequest>(judged));
      break;
    case Verdict::OtherPath:
      EXPECT_TRUE(std::holds_alternative<OtherPath>(judged));
      break;
    case Verdict::Return:
      ASSERT_TRUE(std::holds_alternative<RedirectParams>(judged));
      expect_params(std::get<RedirectParams>(judged), row.params);
      break;
  }
}

// U+FFFD in UTF-8, which takes the place of a byte that is not valid UTF-8. An escaped %FF and a
// raw 0xFF both come out as this.
const std::string kReplacement = "\xEF\xBF\xBD";

// The target is the second word between runs of white space, whatever the method. Its path matches
// by prefix and case, so /callbackx counts and /cal does not. The query starts after the first
// question mark, splits at "&", and each piece splits at its first "=". A later code replaces an
// earlier one; the first error stays, but error_description beats it from either side. Only values
// are decoded, not keys: "state=a%20b+c%2B" gives "a b c+", while "co%64e=a" sets no code.
INSTANTIATE_TEST_SUITE_P(
    Requests, JudgeTable,
    ::testing::Values(
        JudgeCase{"BarePath", "GET /callback HTTP/1.1\r\n", Verdict::Return, {}},
        JudgeCase{"PostWithCodeAndState", "POST /callback?code=a&state=b HTTP/1.1\r\n", Verdict::Return,
                  {"code=a&state=b", "a", "b", {}}},
        JudgeCase{"MethodAlone", "GET", Verdict::NoRequest},
        JudgeCase{"Nothing", "", Verdict::NoRequest},
        JudgeCase{"WhiteSpaceOnly", " \t\r\n ", Verdict::NoRequest},
        JudgeCase{"Favicon", "GET /favicon.ico HTTP/1.1\r\n", Verdict::OtherPath},
        JudgeCase{"LongerPath", "GET /callbackx HTTP/1.1\r\n", Verdict::Return, {}},
        JudgeCase{"SubPathWithErrors", "GET /callback/x?error=x&error_description=d HTTP/1.1\r\n", Verdict::Return,
                  {"error=x&error_description=d", {}, {}, "d"}},
        JudgeCase{"UpperCasePath", "GET /CALLBACK HTTP/1.1\r\n", Verdict::OtherPath},
        JudgeCase{"ShorterPath", "GET /cal HTTP/1.1\r\n", Verdict::OtherPath},
        JudgeCase{"LastCodeWins", "GET /callback?code=a&code=b", Verdict::Return, {"code=a&code=b", "b"}},
        JudgeCase{"FirstErrorWins", "GET /callback?error=x&error=y", Verdict::Return,
                  {"error=x&error=y", {}, {}, "x"}},
        JudgeCase{"DescriptionAfterError", "GET /callback?error=x&error_description=d", Verdict::Return,
                  {"error=x&error_description=d", {}, {}, "d"}},
        JudgeCase{"DescriptionBeforeError", "GET /callback?error_description=d&error=x", Verdict::Return,
                  {"error_description=d&error=x", {}, {}, "d"}},
        JudgeCase{"EmptyError", "GET /callback?error= HTTP/1.1", Verdict::Return, {"error=", {}, {}, ""}},
        JudgeCase{"KeyWithoutValue", "GET /callback?code HTTP/1.1", Verdict::Return, {"code", ""}},
        JudgeCase{"EmptyPieces", "GET /callback?&&state=s& HTTP/1.1", Verdict::Return, {"&&state=s&", {}, "s"}},
        JudgeCase{"KeyCaseMatters", "GET /callback?Code=a", Verdict::Return, {"Code=a"}},
        JudgeCase{"KeyIsNotDecoded", "GET /callback?co%64e=a", Verdict::Return, {"co%64e=a"}},
        JudgeCase{"CalendarErrorStaysRaw", "GET /callback?calendar_error=Access%20denied HTTP/1.1", Verdict::Return,
                  {"calendar_error=Access%20denied"}},
        JudgeCase{"ValueIsDecoded", "GET /callback?state=a%20b+c%2B", Verdict::Return,
                  {"state=a%20b+c%2B", {}, "a b c+"}},
        JudgeCase{"SplitAtFirstEquals", "GET /callback?code=x=y", Verdict::Return, {"code=x=y", "x=y"}},
        JudgeCase{"InvalidByteDecoded", "GET /callback?code=%FF", Verdict::Return, {"code=%FF", kReplacement}},
        JudgeCase{"InvalidByteRaw", "GET /callback?code=\xFF", Verdict::Return,
                  {"code=" + kReplacement, kReplacement}},
        JudgeCase{"QueryAfterFirstQuestionMark", "GET /callback?x?code=a", Verdict::Return, {"x?code=a"}},
        JudgeCase{"EmptyQuery", "GET /callback? HTTP/1.1", Verdict::Return, {}},
        JudgeCase{"RunsOfWhiteSpace", "\r\n  GET \t /callback?code=a   HTTP/1.1", Verdict::Return,
                  {"code=a", "a"}},
        JudgeCase{"AnyMethod", "x /callback?state=q", Verdict::Return, {"state=q", {}, "q"}}),
    [](const auto& info) { return info.param.name; });

// ---- The receiver over real sockets ------------------------------------------------------------------------

// receive_redirect on a thread of its own. Destroying it stops the wait, so a failed assertion cannot leave
// the test hanging until its time-out.
class RunningWait {
 public:
  // The async policy is needed: a deferred task would not start until someone asked for the
  // result, and the test would talk to a receiver that is not running. The deadline is fixed here
  // on the calling thread, so a slow thread start does not extend it. Listener and pages are held
  // by reference and must outlive this object; limits and token are copies.
  RunningWait(Listener& listener, const PageSet& pages, std::chrono::milliseconds deadline,
              ReceiverLimits limits = {})
      : result_(std::async(std::launch::async, [&listener, &pages, until = Clock::now() + deadline, limits,
                                                stop = stop_.get_token()] {
          return receive_redirect(listener, pages, until, limits, stop);
        })) {}
  RunningWait(const RunningWait&) = delete;
  RunningWait& operator=(const RunningWait&) = delete;
  // The stop has to come first, since waiting alone would last until the deadline. After result()
  // has taken the value the future is no longer valid, and waiting on it would be undefined.
  ~RunningWait() {
    stop_.request_stop();
    if (result_.valid()) result_.wait();
  }

  // The result, or nothing when the wait did not end within the bound.
  std::optional<Result> result(std::chrono::milliseconds bound = 10s) {
    // Two layers come back: an empty optional means the wait is still running, while a filled one
    // holds either the parameters or the reason the wait ended. Taking the value empties the
    // future, so ask again only after an empty answer.
    if (result_.wait_for(bound) != std::future_status::ready) return std::nullopt;
    return result_.get();
  }
  void stop() { stop_.request_stop(); }

 private:
  std::stop_source stop_;  // before the future: the thread reads its token
  std::future<Result> result_;
};

// Sends the whole request, ends the sending side, and reads the answer to its end.
Received exchange(std::uint16_t port, std::string_view request) {
  RawClient client(port);
  // The default Received has closed == false, so expect_clean rejects a failed connection even
  // where the expected answer is empty.
  if (!client.connected()) return {};
  client.send(request);
  // For a request without a line end, such as a bare "GET", this end of stream tells the receiver
  // that nothing more will come. Without it the answer would wait for the read limit.
  client.shutdown_write();
  return client.read_to_end();
}

// The flags carry the proof when the expected response is empty: a time-out or a reset would leave
// the same zero bytes.
void expect_clean(const Received& received, std::string_view response) {
  EXPECT_EQ(received.bytes, response);
  EXPECT_TRUE(received.closed);
  EXPECT_FALSE(received.reset);
  EXPECT_FALSE(received.timed_out);
}

class Receiver : public ::testing::Test {
 protected:
  // Fresh ports for each test keep the cases clear of the product's fixed ones. The first is the
  // one bind_loopback should take, and the others are there to fall back on.
  void SetUp() override { ports = testing::free_ports(5); }

  std::vector<std::uint16_t> ports;
};

// Nothing means the connection is closed without a byte. Success and Failure pick a page from
// whichever PageSet the case uses.
enum class Answer { Nothing, NotFound, Success, Failure };

// An Expected without values still says that the wait ends, as for a bare /callback. Only nullopt
// says that the request was a stray and the receiver keeps listening.
struct ExchangeCase {
  std::string name;
  std::string request;
  Answer answer;
  std::optional<Expected> returned;  // nothing: the wait goes on
  bool calendar = false;
};
void PrintTo(const ExchangeCase& c, std::ostream* out) { *out << c.name; }

std::string answer_bytes(Answer answer, const PageSet& pages) {
  switch (answer) {
    case Answer::Nothing:
      return "";
    case Answer::NotFound:
      return std::string(NOT_FOUND);
    case Answer::Success:
      return pages.success;
    case Answer::Failure:
      return pages.failure;
  }
  // Each enumerator has returned by now; this line is for a value outside the enum.
  return "";
}

// Receiver already derives from Test, so only the parameter interface is added. TestWithParam
// would bring in Test a second time.
class ExchangeTable : public Receiver, public ::testing::WithParamInterface<ExchangeCase> {};

TEST_P(ExchangeTable, ExactBytesOutThenParamsOrTheWaitGoesOn) {
  const auto& row = GetParam();
  const PageSet& pages = row.calendar ? calendar_pages() : sign_in_pages();
  auto listener = bind_loopback(ports);
  ASSERT_TRUE(listener) << listener.error();
  EXPECT_EQ(listener->port(), ports[0]);
  // The deadline lies well beyond the 10 s that result() allows, so a wait that misses its return
  // shows up as an empty result and not as a passed deadline.
  RunningWait wait(*listener, pages, 20s);

  expect_clean(exchange(listener->port(), row.request), answer_bytes(row.answer, pages));

  if (!row.returned) {
    // Only a return ends the wait: this one's state shows it was not the earlier request that did.
    expect_clean(exchange(listener->port(), "GET /callback?state=after HTTP/1.1\r\n\r\n"), pages.success);
  }
  // The outer check says that the wait ended at all, the next that it ended with a return. For a
  // stray the parameters must be those of the second request, with the state "after".
  auto result = wait.result();
  ASSERT_TRUE(result) << "the wait did not end";
  ASSERT_TRUE(*result);
  expect_params(**result, row.returned.value_or(Expected{"state=after", {}, "after"}));
}

// Makes the target 9,000 bytes long: 15 for "/callback?code=" and 8,985 letters. Of the 8,192
// bytes that are read, 19 go to "GET /callback?code=", which leaves 8,173 letters in the code that
// comes back. The cut is not reported as an error.
const std::string kLongCode(9000 - std::string_view("/callback?code=").size(), 'a');
// Only the first 8,192 bytes of the request are read: "GET " and the target's first 8,188.
const std::string kReadCode(8192 - std::string_view("GET /callback?code=").size(), 'a');

// These rows repeat the judging over a socket and add the choice of page, which depends on whether
// an error is present and not on its text: "error=" already brings the failure page. The key
// calendar_error is not "error", so that row gets the success page and its query is passed on
// undecoded. The long target also needs its unread tail drained, or the page would not end
// cleanly.
INSTANTIATE_TEST_SUITE_P(
    Requests, ExchangeTable,
    ::testing::Values(
        ExchangeCase{"BarePath", "GET /callback HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", Answer::Success, Expected{}},
        ExchangeCase{"PostWithCodeAndState", "POST /callback?code=a&state=b HTTP/1.1\r\n\r\n", Answer::Success,
                     Expected{"code=a&state=b", "a", "b", {}}},
        ExchangeCase{"MethodAlone", "GET", Answer::Nothing, std::nullopt},
        ExchangeCase{"Nothing", "", Answer::Nothing, std::nullopt},
        ExchangeCase{"Favicon", "GET /favicon.ico HTTP/1.1\r\n\r\n", Answer::NotFound, std::nullopt},
        ExchangeCase{"LongerPath", "GET /callbackx HTTP/1.1\r\n\r\n", Answer::Success, Expected{}},
        ExchangeCase{"SubPathWithErrors", "GET /callback/x?error=x&error_description=d HTTP/1.1\r\n\r\n",
                     Answer::Failure, Expected{"error=x&error_description=d", {}, {}, "d"}},
        ExchangeCase{"UpperCasePath", "GET /CALLBACK HTTP/1.1\r\n\r\n", Answer::NotFound, std::nullopt},
        ExchangeCase{"ShorterPath", "GET /cal HTTP/1.1\r\n\r\n", Answer::NotFound, std::nullopt},
        ExchangeCase{"EmptyError", "GET /callback?error= HTTP/1.1\r\n\r\n", Answer::Failure,
                     Expected{"error=", {}, {}, ""}},
        ExchangeCase{"LineEndedByTheClose", "GET /callback?code=z HTTP/1.1", Answer::Success,
                     Expected{"code=z", "z"}},
        ExchangeCase{"LongTargetReadToTheBufferEnd", "GET /callback?code=" + kLongCode + " HTTP/1.1\r\n\r\n",
                     Answer::Success, Expected{"code=" + kReadCode, kReadCode}},
        ExchangeCase{"CalendarErrorStaysRaw", "GET /callback?calendar_error=Access%20denied HTTP/1.1\r\n\r\n",
                     Answer::Success, Expected{"calendar_error=Access%20denied"}, true},
        ExchangeCase{"CalendarFailure", "GET /callback?error=access_denied HTTP/1.1\r\n\r\n", Answer::Failure,
                     Expected{"error=access_denied", {}, {}, "access_denied"}, true}),
    [](const auto& info) { return info.param.name; });

class IdleConnections : public Receiver, public ::testing::WithParamInterface<int> {};

// The parameter is how many connections are opened that never send anything.
TEST_P(IdleConnections, DoNotHoldUpTheReturnAndAreClosedAtTheEnd) {
  auto listener = bind_loopback(ports);
  ASSERT_TRUE(listener) << listener.error();
  const auto started = Clock::now();
  RunningWait wait(*listener, sign_in_pages(), 20s);

  // RawClient can be neither copied nor moved, so the vector holds pointers to let it grow.
  std::vector<std::unique_ptr<RawClient>> idle;
  for (int i = 0; i < GetParam(); ++i) {
    // The silent connections are made before the return, so the receiver meets them first. One
    // that read from a single connection at a time would be stuck on the first of them.
    idle.push_back(std::make_unique<RawClient>(listener->port()));
    ASSERT_TRUE(idle.back()->connected());
  }
  expect_clean(exchange(listener->port(), "GET /callback?code=c&state=s HTTP/1.1\r\n\r\n"), sign_in_pages().success);
  auto result = wait.result();
  ASSERT_TRUE(result && *result);
  expect_params(**result, {"code=c&state=s", "c", "s"});
  // Well inside the read limit of 10 s: nobody waited for the idle ones to speak.
  EXPECT_LT(Clock::now() - started, 5s);
  // Closed unanswered: by the cap while the wait went on, or when it ended.
  for (auto& client : idle) expect_clean(client->read_to_end(), "");
}

INSTANTIATE_TEST_SUITE_P(Counts, IdleConnections, ::testing::Values(1, 100));

TEST_F(Receiver, ReturnInThreePiecesIsReadWhole) {
  auto listener = bind_loopback(ports);
  ASSERT_TRUE(listener) << listener.error();
  RunningWait wait(*listener, sign_in_pages(), 20s);
  RawClient client(listener->port());
  ASSERT_TRUE(client.connected());
  // The cuts fall inside the keys "code" and "state", and the pauses let each piece arrive by
  // itself. A receiver that judged after its first read would see only "/callback?co" and lose
  // both values.
  for (std::string_view piece : {"GET /callback?co", "de=a&sta", "te=b HTTP/1.1\r\n\r\n"}) {
    ASSERT_TRUE(client.send(piece));
    std::this_thread::sleep_for(50ms);
  }
  expect_clean(client.read_to_end(), sign_in_pages().success);
  // The page has been read to its end, but the receiver is still draining. Closing here gives it
  // the end it waits for, so the result comes at once.
  client.close();
  auto result = wait.result();
  ASSERT_TRUE(result && *result);
  expect_params(**result, {"code=a&state=b", "a", "b"});
}

// The deadline comes while the return is being drained: the browser was shown its page, so the return counts.
TEST_F(Receiver, AReturnBeingAnsweredWinsOverTheDeadline) {
  auto listener = bind_loopback(ports);
  ASSERT_TRUE(listener) << listener.error();
  // The request goes out about 150 ms into a wait of 300 ms: early enough to be answered, late
  // enough for the drain to run over the deadline.
  RunningWait wait(*listener, sign_in_pages(), 300ms);
  RawClient client(listener->port());
  ASSERT_TRUE(client.connected());
  std::this_thread::sleep_for(150ms);
  // The sending side stays open: the receiver drains until its own bound, past the deadline.
  ASSERT_TRUE(client.send("GET /callback?code=a&state=b HTTP/1.1\r\n"));
  // The result is taken while the client is still open, so nothing the client does can have ended
  // the drain.
  auto result = wait.result();
  ASSERT_TRUE(result && *result) << "the wait ended without the return";
  expect_params(**result, {"code=a&state=b", "a", "b"});
  // Only the bytes are compared. The client never ended its side, and this test leaves open how
  // such a connection closes.
  auto received = client.read_to_end();
  EXPECT_EQ(received.bytes, sign_in_pages().success);
}

TEST_F(Receiver, SilenceAfterTheTargetIsJudgedWhenTheReadLimitPasses) {
  auto listener = bind_loopback(ports);
  ASSERT_TRUE(listener) << listener.error();
  // Taken before the client connects, so the read limit cannot have begun earlier and the lower
  // bound below holds.
  const auto started = Clock::now();
  RunningWait wait(*listener, sign_in_pages(), 20s, {.read_limit = 200ms});
  RawClient client(listener->port());
  // The request line has no end and the sending side stays open, so neither a line break nor an
  // end of stream can trigger the judging. Only the 200 ms limit is left.
  ASSERT_TRUE(client.send("GET /callback?code=a"));
  expect_clean(client.read_to_end(), sign_in_pages().success);
  EXPECT_GE(Clock::now() - started, 200ms);
  client.close();
  auto result = wait.result();
  ASSERT_TRUE(result && *result);
  expect_params(**result, {"code=a", "a"});
}

// A delay of zero selects the other branch of the test, where request line and header leave in a
// single send.
struct LateHeadersCase {
  std::string name;
  std::chrono::milliseconds after;  // between the request line and the rest of the header
  // Counts the User-Agent value alone; the Host line and the closing blank line come on top.
  std::size_t header_bytes;
};
void PrintTo(const LateHeadersCase& c, std::ostream* out) { *out << c.name; }

class LateHeaders : public Receiver, public ::testing::WithParamInterface<LateHeadersCase> {};

// Closing a TCP socket that still holds unread bytes, or that receives more afterwards, makes the
// kernel send a reset, and a reset can cost the browser a page it has not yet read. Both timings
// would do that if the receiver closed straight after writing.
TEST_P(LateHeaders, AreDrainedSoThePageEndsCleanlyNotInAReset) {
  const auto& row = GetParam();
  auto listener = bind_loopback(ports);
  ASSERT_TRUE(listener) << listener.error();
  RunningWait wait(*listener, sign_in_pages(), 20s);
  RawClient client(listener->port());
  const std::string rest = "Host: 127.0.0.1\r\nUser-Agent: " + std::string(row.header_bytes, 'u') + "\r\n\r\n";
  if (row.after.count() > 0) {
    ASSERT_TRUE(client.send("GET /callback?code=a&state=s HTTP/1.1\r\n"));
    std::this_thread::sleep_for(row.after);
    // The answer may be on its way already; the rest is sent all the same, as a browser does.
    client.send(rest);
  } else {
    // More than one read takes: bytes are still unread when the answer has been written.
    ASSERT_TRUE(client.send("GET /callback?code=a&state=s HTTP/1.1\r\n" + rest));
  }
  expect_clean(client.read_to_end(), sign_in_pages().success);
  client.close();
  auto result = wait.result();
  ASSERT_TRUE(result && *result);
  expect_params(**result, {"code=a&state=s", "a", "s"});
}

// The first case sends the header after the request line could already have been answered. The
// second leaves far more than the 8,192 bytes the receiver reads for judging.
INSTANTIATE_TEST_SUITE_P(Timings, LateHeaders,
                         ::testing::Values(LateHeadersCase{"TwentyMillisecondsLater", 20ms, 2000},
                                           LateHeadersCase{"InTheSameBurstBeyondOneRead", 0ms, 30000}),
                         [](const auto& info) { return info.param.name; });

// With room for two, the third connection pushes out the first. The clients connect one after
// another, so their order of declaration is their age.
TEST_F(Receiver, CapClosesTheOldestUnansweredConnection) {
  auto listener = bind_loopback(ports);
  ASSERT_TRUE(listener) << listener.error();
  RunningWait wait(*listener, sign_in_pages(), 20s, {.max_open = 2});
  RawClient oldest(listener->port());
  RawClient second(listener->port());
  RawClient third(listener->port());
  ASSERT_TRUE(oldest.connected() && second.connected() && third.connected());
  // Reading to the end also serves as the wait for the receiver to notice the third connection, so
  // no sleep is needed.
  expect_clean(oldest.read_to_end(), "");
  // The second is still open and still heard.
  ASSERT_TRUE(second.send("GET /elsewhere HTTP/1.1\r\n\r\n"));
  expect_clean(second.read_to_end(), NOT_FOUND);
  // An answered stray gives its place back and leaves the wait running, so the third client can
  // still bring the return.
  second.close();
  ASSERT_TRUE(third.send("GET /callback?code=3 HTTP/1.1\r\n\r\n"));
  expect_clean(third.read_to_end(), sign_in_pages().success);
  third.close();
  auto result = wait.result();
  ASSERT_TRUE(result && *result);
  expect_params(**result, {"code=3", "3"});
}

TEST_F(Receiver, SecondWaitOnTheSameListenerAfterAReturn) {
  auto listener = bind_loopback(ports);
  ASSERT_TRUE(listener) << listener.error();
  // No wait is running yet: the kernel completes the connection from the listen queue, and the
  // first wait picks it up later.
  RawClient left_open(listener->port());
  {
    // The inner scope ends the first wait and its thread before the second one uses the same
    // listener.
    RunningWait wait(*listener, sign_in_pages(), 20s);
    expect_clean(exchange(listener->port(), "GET /callback?state=1 HTTP/1.1\r\n\r\n"), sign_in_pages().success);
    auto result = wait.result();
    ASSERT_TRUE(result && *result);
    EXPECT_EQ((*result)->state, "1");
  }
  // A wait closes its open connections when it ends; none is handed on to the next.
  expect_clean(left_open.read_to_end(), "");
  // Other pages than the first time, so the answer itself shows which wait gave it.
  RunningWait again(*listener, calendar_pages(), 20s);
  expect_clean(exchange(listener->port(), "GET /callback?state=2 HTTP/1.1\r\n\r\n"), calendar_pages().success);
  auto result = again.result();
  ASSERT_TRUE(result && *result);
  EXPECT_EQ((*result)->state, "2");
}

TEST_F(Receiver, MovedListenerKeepsItsPortAndWorks) {
  auto bound = bind_loopback(ports);
  ASSERT_TRUE(bound) << bound.error();
  // The wait is started on the new object only. What the move left behind in bound is not used
  // again.
  Listener listener = std::move(*bound);
  EXPECT_EQ(listener.port(), ports[0]);
  RunningWait wait(listener, sign_in_pages(), 20s);
  expect_clean(exchange(listener.port(), "GET /callback?code=m HTTP/1.1\r\n\r\n"), sign_in_pages().success);
  auto result = wait.result();
  ASSERT_TRUE(result && *result);
  EXPECT_EQ((*result)->code, "m");
}

TEST_F(Receiver, BindsTheFirstPortAgainWhileTheLastConnectionLingers) {
  // The second round binds while the first one's connection still lingers. If that blocked the
  // port, bind_loopback would quietly take ports[1], so the port is compared and not just the
  // success.
  for (int round = 0; round < 2; ++round) {
    auto listener = bind_loopback(ports);
    ASSERT_TRUE(listener) << "round " << round << ": " << listener.error();
    EXPECT_EQ(listener->port(), ports[0]) << "round " << round;
    RunningWait wait(*listener, sign_in_pages(), 20s);
    // The client sends no end of its own until the receiver's has come, so the receiver closes first and
    // its side of the connection stays in TIME_WAIT on the port.
    RawClient client(listener->port());
    ASSERT_TRUE(client.send("GET /callback?code=r HTTP/1.1\r\n\r\n"));
    expect_clean(client.read_to_end(), sign_in_pages().success);
    client.close();
    auto result = wait.result();
    ASSERT_TRUE(result && *result);
  }
}

// Without the flag a program started during the wait would inherit the listening socket and keep
// the port taken after this process had closed its own.
TEST_F(Receiver, ListenerIsNotInheritedByStartedPrograms) {
  auto listener = bind_loopback(ports);
  ASSERT_TRUE(listener) << listener.error();
  const int flags = ::fcntl(listener->impl().acceptor.native_handle(), F_GETFD);
  // Needed before the flag is tested: a failed fcntl returns -1, in which every bit is set, so the
  // next check would pass.
  ASSERT_GE(flags, 0);
  EXPECT_TRUE(flags & FD_CLOEXEC);
}

TEST_F(Receiver, TakesTheNextPortWhenTheFirstIsHeld) {
  // The holder listens and is not merely bound, so address reuse, which helps against lingering
  // connections, does not let a second listener in.
  testing::PortHolder holder(ports[0]);
  ASSERT_TRUE(holder.holding());
  auto listener = bind_loopback(ports);
  ASSERT_TRUE(listener) << listener.error();
  EXPECT_EQ(listener->port(), ports[1]);
}

// The text has to name the ports that were passed in, not the five fixed ones.
TEST_F(Receiver, AllPortsHeldGiveTheBusyText) {
  std::vector<std::unique_ptr<testing::PortHolder>> holders;
  for (auto port : ports) {
    holders.push_back(std::make_unique<testing::PortHolder>(port));
    ASSERT_TRUE(holders.back()->holding());
  }
  auto listener = bind_loopback(ports);
  ASSERT_FALSE(listener);
  EXPECT_EQ(listener.error(), ports_busy_text(ports));
}

TEST_F(Receiver, DeadlinePassesWhileStraysGetNotFound) {
  const auto started = Clock::now();
  {
    auto listener = bind_loopback(ports);
    ASSERT_TRUE(listener) << listener.error();
    // Starts after `started` was taken, so the full 300 ms lie inside the time measured below. The
    // strays are sent at moments counted from `started`, so a slow first answer does not push the
    // second one back.
    RunningWait wait(*listener, sign_in_pages(), 300ms);
    for (auto at : {100ms, 250ms}) {
      std::this_thread::sleep_until(started + at);
      expect_clean(exchange(listener->port(), "GET /favicon.ico HTTP/1.1\r\n\r\n"), NOT_FOUND);
    }
    auto result = wait.result();
    // The wait did end, but without a return: the optional is filled and the expected inside it
    // holds the reason.
    ASSERT_TRUE(result);
    ASSERT_FALSE(*result);
    EXPECT_TRUE(std::holds_alternative<DeadlinePassed>(result->error()));
    const auto waited = Clock::now() - started;
    EXPECT_GE(waited, 300ms);
    EXPECT_LT(waited, 2s);
  }
  // The listener went out of scope with the block, and the first port can be taken again at once.
  auto again = bind_loopback(ports);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->port(), ports[0]);
}

class StopRequest : public Receiver, public ::testing::WithParamInterface<bool> {};

// A stop has no outcome of its own: callers see DeadlinePassed, as if time had run out. The
// deadline here is 60 s, so an end within 10 s can only come from the stop.
TEST_P(StopRequest, EndsTheWaitAsADeadline) {
  const bool before_the_wait = GetParam();
  auto listener = bind_loopback(ports);
  ASSERT_TRUE(listener) << listener.error();
  // RunningWait keeps its stop source to itself and starts at once, so a stop before the start
  // needs a source of the test's own.
  std::stop_source stop;
  if (before_the_wait) stop.request_stop();
  const auto started = Clock::now();
  auto ended = std::async(std::launch::async, [&] {
    return receive_redirect(*listener, sign_in_pages(), Clock::now() + 60s, {}, stop.get_token());
  });
  // An open, silent connection makes sure the stop also ends a wait that has a read pending.
  RawClient idle(listener->port());
  if (!before_the_wait) {
    // Gives the other thread time to be inside the wait, so the stop has to wake it.
    std::this_thread::sleep_for(100ms);
    stop.request_stop();
  }
  ASSERT_EQ(ended.wait_for(10s), std::future_status::ready);
  const auto result = ended.get();
  ASSERT_FALSE(result);
  EXPECT_TRUE(std::holds_alternative<DeadlinePassed>(result.error()));
  EXPECT_LT(Clock::now() - started, 10s);
}

INSTANTIATE_TEST_SUITE_P(When, StopRequest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "BeforeTheWait" : "DuringTheWait"; });

// ---- An accept that fails ----------------------------------------------------------------------------------

// Reads the pipe until `done` says enough or the writer closes it, within a bound.
template <class Done>
std::string read_pipe(int fd, std::string text, Done done, std::chrono::milliseconds bound) {
  const auto until = Clock::now() + bound;
  char chunk[256];
  // The text is checked before the first read, so one that is already enough costs no waiting.
  // Time-out, error and end of file all return what has come so far, and the caller judges it.
  while (!done(text)) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    if (left.count() <= 0) break;
    pollfd wanted{fd, POLLIN, 0};
    if (::poll(&wanted, 1, static_cast<int>(left.count())) <= 0) break;
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got <= 0) break;
    text.append(chunk, static_cast<std::size_t>(got));
  }
  return text;
}

// A separate program provokes the failure, so the descriptor shortage does not touch this process.
// It prints "ready", the connection made here gives it something to accept, and then it prints the
// text its wait ended with.
TEST(AcceptLimit, AnAcceptFailureEndsTheWaitWithItsText) {
  const std::uint16_t port = testing::free_ports(1)[0];
  int out[2];
  // Both ends close on exec. The copy that dup2 puts on standard output does not, so it is the
  // child's only hold on the pipe.
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  std::string program = ULVO_ACCEPT_LIMIT_PATH;
  std::string port_text = std::to_string(port);
  char* argv[] = {program.data(), port_text.data(), nullptr};
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
  // The write end is closed next, in this process too. While it stayed open, the child's exit
  // would bring no end of file and the second read would last its full 30 s.
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ASSERT_EQ(spawned, 0);

  // Stops at the first line break. Connecting before "ready" could find no listener on the port.
  const auto ready = read_pipe(out[0], "", [](const std::string& t) { return t.find('\n') != t.npos; }, 30s);
  std::string printed;
  if (ready == "ready\n") {
    RawClient client(port);
    EXPECT_TRUE(client.connected());
    // Never satisfied by the text, so it reads until the child's exit closes the pipe.
    printed = read_pipe(out[0], "", [](const std::string&) { return false; }, 30s);
  }
  ::close(out[0]);

  int status = 0;
  pid_t reaped = 0;
  // Polls without blocking, so that a hanging child cannot hang the test; waitpid gives 0 while
  // the child is still running.
  const auto until = Clock::now() + 30s;
  while ((reaped = ::waitpid(pid, &status, WNOHANG)) == 0 && Clock::now() < until) std::this_thread::sleep_for(10ms);
  // The second waitpid may block, since SIGKILL cannot be ignored, and it collects the child so
  // that no zombie is left.
  if (reaped == 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    ADD_FAILURE() << "accept_limit did not exit";
  }
  // The comparisons wait until the child has been collected, so a failing one leaves no process
  // behind.
  EXPECT_EQ(ready, "ready\n");
  EXPECT_EQ(printed, "loopback listener failed: Too many open files\n");
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

}  // namespace
}  // namespace ulvo::account
