/*
 * Sends single upload requests to a fake service on the loopback interface and checks what the
 * retry loop makes of good, bad, late, broken and missing answers. A test first installs fault
 * rules on the fixture's fake. It then sends through send or send_with_retry, or straight through
 * an HttpClient when one bare attempt is wanted, and compares the error text, the waits recorded
 * by time and the requests the service logged. success_body is wrapped around send where a final
 * answer that is no success has to become a failure. Rules stay in force until clear_rules, which
 * leaves the log standing, while reset also starts the log afresh.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "upload/testing/socket_util.hpp"
#include "upload/tests/loopback.hpp"
#include "upload/tests/temp_dir.hpp"

namespace ulvo::upload::testing {
namespace {

// Marks a quoted body that was cut: a 409 body of 201 characters is expected back as its first 200
// followed by this.
const std::string ellipsis = "\xE2\x80\xA6";

// The empty third field sets no further condition on the target. n matters to the callers that
// pass Fire::Nth, where 1 means the first matching request; with the default Fire::Every the fault
// repeats on retries too.
FaultRule on_put(FaultAction action, Fire fire = Fire::Every, std::uint32_t n = 1) {
  return FaultRule{"PUT", "audio-put", "", fire, n, std::move(action)};
}

// Turns plain numbers into the type time.waits() is compared with, so ms({4000, 8000}) stands for
// a first wait of 4 s and a second of 8 s.
std::vector<std::chrono::milliseconds> ms(std::initializer_list<long> values) {
  std::vector<std::chrono::milliseconds> out;
  for (long v : values) out.emplace_back(v);
  return out;
}

using RetryLoop = Loopback;

// Three attempts have two gaps between them, hence two waits, the second twice the first. No wait
// follows the last attempt, and the error quotes the last answer along with the attempt count.
TEST_F(RetryLoop, ThreeServiceUnavailableAnswersUseEveryAttempt) {
  fake->add_rule(on_put(FakeStatus{503, "busy"}));
  auto body = random_bytes(100);
  auto where = target();
  auto outcome = send(put_audio(where, body), 3, where);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().kind, UploadFailure::Kind::Failed);
  EXPECT_EQ(outcome.error().text, "upload failed: HTTP 503 Service Unavailable: busy (after 3 attempts)");
  EXPECT_EQ(time.waits(), ms({4000, 8000}));
  EXPECT_EQ(logged("audio-put"), 3u);
}

// Two Nth rules script a sequence: the first request gets 503, the second the final answer. The
// third allowed attempt must not be used, which the single 4000 ms wait shows.
TEST_F(RetryLoop, AnAnswerAfterAFailureEndsTheLoop) {
  auto body = random_bytes(100);
  auto where = target();
  fake->add_rule(on_put(FakeStatus{503, "busy"}, Fire::Nth, 1));
  fake->add_rule(on_put(FakeStatus{201, "made"}, Fire::Nth, 2));
  auto created = send(put_audio(where, body), 3, where);
  ASSERT_TRUE(created);
  EXPECT_EQ(created->status, 201);
  EXPECT_EQ(created->body, "made");
  EXPECT_EQ(time.waits(), ms({4000}));

  // The new rules count from 1 again although the service has already seen two requests. The log
  // is not cleared, so the check at the end expects 2 + 2 = 4 entries.
  fake->clear_rules();
  fake->add_rule(on_put(FakeStatus{503, "busy"}, Fire::Nth, 1));
  fake->add_rule(on_put(FakeStatus{404, "gone"}, Fire::Nth, 2));
  // A 404 ends the loop like a success does, and its text carries no attempt count even though it
  // came on the second try.
  auto missing = success_body(send(put_audio(where, body), 3, where), where.secrets());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, UploadFailure::Kind::Rejected);
  EXPECT_EQ(missing.error().text, "upload rejected: HTTP 404 Not Found: gone");
  EXPECT_EQ(logged("audio-put"), 4u);
}

// The number goes into fixed wording, so a single attempt reads "after 1 attempts". Tests
// elsewhere match this text exactly.
TEST_F(RetryLoop, OneAttemptNeverWaits) {
  fake->add_rule(on_put(FakeStatus{503, "busy"}));
  auto body = random_bytes(10);
  auto where = target();
  auto outcome = send(put_audio(where, body), 1, where);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().text, "upload failed: HTTP 503 Service Unavailable: busy (after 1 attempts)");
  EXPECT_TRUE(time.waits().empty());
}

// The last two rows sit on either side of the retry range: 599 is tried three times and gets the
// attempt count, 600 is final after one request although both are of kind Failed. A 409 differs
// from the other refusals in that its text is the bare body, without the status line.
TEST_F(RetryLoop, FinalStatusesAreSortedAndOnlyFiveHundredsRetried) {
  struct Case {
    int status;
    std::string body;
    UploadFailure::Kind kind;
    std::string text;
    std::size_t requests;
  } cases[] = {
      {413, "big", UploadFailure::Kind::TooLarge, "upload rejected: HTTP 413 Payload Too Large: big", 1},
      {409, std::string(201, 'c'), UploadFailure::Kind::Conflict, std::string(200, 'c') + ellipsis, 1},
      {422, "no", UploadFailure::Kind::Rejected, "upload rejected: HTTP 422 Unprocessable Entity: no", 1},
      {600, "odd", UploadFailure::Kind::Failed, "upload failed: HTTP 600 <unknown status code>: odd", 1},
      {599, "odd", UploadFailure::Kind::Failed,
       "upload failed: HTTP 599 <unknown status code>: odd (after 3 attempts)", 3},
  };
  auto body = random_bytes(10);
  auto where = target();
  for (const Case& c : cases) {
    // Starts the log at zero for each row; otherwise the request counts would add up over the
    // table.
    fake->reset();
    fake->add_rule(on_put(FakeStatus{c.status, c.body}));
    auto outcome = success_body(send(put_audio(where, body), 3, where), where.secrets());
    ASSERT_FALSE(outcome) << c.status;
    EXPECT_EQ(outcome.error().kind, c.kind) << c.status;
    EXPECT_EQ(outcome.error().text, c.text);
    EXPECT_EQ(logged("audio-put"), c.requests) << c.status;
  }
}

TEST_F(RetryLoop, AnEmptyLocationIsNoRedirectAndKeepsTheBody) {
  // libcurl follows no empty Location, so this 302 is the final answer and its body is quoted.
  fake->add_rule({"POST", "chunks-open", "", Fire::Every, 1,
                  ProxyRawReply{"HTTP/1.1 302 Found\r\nLocation: \r\nContent-Length: 5\r\n\r\nmoved"}});
  auto where = target();
  auto outcome = success_body(send(open_chunks(where), 3, where), where.secrets());
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().kind, UploadFailure::Kind::Failed);
  EXPECT_EQ(outcome.error().text, "upload failed: HTTP 302 Found: moved");
  // Three attempts were allowed, so a single connection shows that the 302 was taken as final and
  // not tried again.
  EXPECT_EQ(fake->proxy()->connections(), 1u);
}

// Listening once and closing again yields a port number that was just free, so the connect is
// refused at once instead of timing out. The text is checked in pieces because libcurl's own
// wording stands between the URL and the attempt count.
TEST_F(RetryLoop, ARefusedPortCannotConnect) {
  std::uint16_t port = 0;
  int fd = listen_loopback(1, port);
  close_fd(fd);  // nothing listens there now
  auto where = target("R", std::nullopt, "T", "http://127.0.0.1:" + std::to_string(port));
  auto outcome = send(open_chunks(where), 1, where);
  ASSERT_FALSE(outcome);
  const std::string& text = outcome.error().text;
  EXPECT_TRUE(text.starts_with("upload failed: could not connect: error sending request (POST http://127.0.0.1:" +
                               std::to_string(port) + "/v1/recordings/R/audio/chunks): "))
      << text;
  EXPECT_TRUE(text.ends_with(" (after 1 attempts)")) << text;
  EXPECT_NE(text.find("Connection refused"), std::string::npos) << text;
  EXPECT_TRUE(time.waits().empty());
}

// A listener whose backlog is full leaves the connect hanging, unlike the refused port above. That
// time-out must still be reported as a failed connect and not as "timed out", which is the wording
// for a server that accepted and then stayed silent.
TEST_F(RetryLoop, AConnectTimeOutReadsCouldNotConnectAlsoAfterARedirect) {
  auto backlog = BacklogFullListener::start();
  ASSERT_TRUE(backlog);
  auto direct = target("R", std::nullopt, "T", backlog->url());
  auto outcome = send(open_chunks(direct), 1, direct);
  ASSERT_FALSE(outcome);
  EXPECT_TRUE(outcome.error().text.starts_with("upload failed: could not connect: ")) << outcome.error().text;
  // libcurl words it by where the deadline caught it: inside the connect call, or in its transfer loop.
  const std::string& text = outcome.error().text;
  bool named = text.find("Failed to connect to 127.0.0.1 port " + std::to_string(backlog->port())) !=
                   std::string::npos ||
               text.find("Connection timeout after ") != std::string::npos;
  EXPECT_TRUE(named) << text;
  EXPECT_NE(text.find("Timeout was reached"), std::string::npos) << text;

  // Here the first hop answers and the second one hangs. The error has to describe the hop that
  // failed, so the 302 already received must not show up in it.
  auto where = target("R");
  fake->add_rule({"POST", "chunks-open", "", Fire::Every, 1,
                  FakeStatus{302, "", {{"Location", backlog->url() + "/v1/recordings/R/audio/chunks"}}}});
  auto redirected = send(open_chunks(where), 1, where);
  ASSERT_FALSE(redirected) << redirected->status;
  EXPECT_TRUE(redirected.error().text.starts_with("upload failed: could not connect: ")) << redirected.error().text;
  EXPECT_EQ(redirected.error().text.find("302"), std::string::npos);
}

// The connection stands but no answer comes, so the total time limit is what ends the request. It
// is lowered to 800 ms to keep the test short, which needs a client of its own and thus a direct
// call of send_with_retry.
TEST_F(RetryLoop, ASilentServerTimesOut) {
  fake->add_rule({"POST", "chunks-open", "", Fire::Every, 1, ProxyStall{}});
  HttpSettings settings = test_settings();
  settings.total_timeout = 800ms;
  HttpClient c = client(settings);
  auto where = target();
  auto outcome = send_with_retry(c, open_chunks(where), 1, time, where.secrets());
  ASSERT_FALSE(outcome);
  EXPECT_TRUE(outcome.error().text.starts_with("upload failed: timed out: ")) << outcome.error().text;
  EXPECT_NE(outcome.error().text.find("Operation timed out after"), std::string::npos) << outcome.error().text;
}

// The 4 MiB body is 64 times the 64 KiB cut, so the connection breaks while the body is still
// being sent. The first half sends without the retry loop to see the bare error.
TEST_F(RetryLoop, AResetMidUploadIsNoAnswerAndTheRetryLandsOnce) {
  auto body = random_bytes(4 * 1024 * 1024);
  auto where = target();

  fake->add_rule(on_put(ProxyCut{64 * 1024, true}));
  HttpClient direct = client();
  auto cut = direct.send(put_audio(where, body));
  ASSERT_FALSE(cut);
  EXPECT_TRUE(describe_http_error(cut.error()).starts_with("no answer: ")) << describe_http_error(cut.error());

  fake->clear_rules();
  fake->add_rule(on_put(ProxyCut{64 * 1024, true}, Fire::Nth, 1));
  auto outcome = send(put_audio(where, body), 3, where);
  ASSERT_TRUE(outcome) << outcome.error().text;
  EXPECT_EQ(outcome->status, 200);
  EXPECT_EQ(time.waits(), ms({4000}));
  // The service logs neither of the two cut uploads, the direct one and the first attempt here, so
  // the one entry is the retry that got through.
  EXPECT_EQ(logged("audio-put"), 1u);
  auto stored = fake->audio("r1", 0);
  ASSERT_TRUE(stored);
  EXPECT_TRUE(stored->bytes == as_string(body));
}

// With one attempt allowed, a slowed transfer that broke off could not be hidden by a successful
// retry.
TEST_F(RetryLoop, AThrottledUploadStillLandsWhole) {
  auto body = random_bytes(200 * 1024);
  auto where = target();
  fake->add_rule(on_put(ProxyThrottle{1024 * 1024, true}));
  auto outcome = send(put_audio(where, body), 1, where);
  ASSERT_TRUE(outcome) << outcome.error().text;
  EXPECT_EQ(outcome->status, 200);
  EXPECT_TRUE(fake->audio("r1", 0)->bytes == as_string(body));
}

// Each link given as the rule's action and in its control form: the answer comes no sooner than both delays
// and the capped request's time allow, less the two 10 ms slices the pace may let go early (the first at
// once, one caught up after a late wake-up), and the body lands whole.
TEST_F(RetryLoop, ALinkDelaysAndCapsTheUploadAndItStillLandsWhole) {
  // 204800 bytes at 1048576 bytes per second take 195 ms, so the row with the up cap expects at
  // least 40 + 40 + 195 - 20 = 255 ms. The row with the down cap counts just its two delays, 120
  // ms.
  constexpr std::size_t size = 200 * 1024;
  struct Case {
    std::string name;
    ProxyLink link;
    std::string json;
    std::chrono::milliseconds at_least;
  } cases[] = {
      {"up delay", {120ms, 0ms, 0, 0}, R"({"kind":"link","upDelayMs":120})", 120ms},
      {"down delay", {0ms, 120ms, 0, 0}, R"({"kind":"link","downDelayMs":120})", 120ms},
      {"both delays", {70ms, 50ms, 0, 0}, R"({"kind":"link","upDelayMs":70,"downDelayMs":50})", 120ms},
      {"delays and an up cap", {40ms, 40ms, 1024 * 1024, 0},
       R"({"kind":"link","upDelayMs":40,"downDelayMs":40,"upBytesPerSec":1048576})", 80ms + 195ms - 20ms},
      {"delays and a down cap", {60ms, 60ms, 0, 1024},
       R"({"kind":"link","upDelayMs":60,"downDelayMs":60,"downBytesPerSec":1024})", 120ms},
  };
  auto body = random_bytes(size);
  auto where = target();
  for (const Case& c : cases) {
    // Running each row in both forms shows that the JSON rule and the C++ rule lead to the same
    // behaviour.
    for (bool control_form : {false, true}) {
      SCOPED_TRACE(c.name + (control_form ? " (control form)" : ""));
      fake->clear_rules();
      if (control_form) {
        auto rule = nlohmann::json::parse(R"({"method":"PUT","route":"audio-put"})");
        rule["action"] = nlohmann::json::parse(c.json);
        ASSERT_TRUE(fake->add_rules_json(rule));
      } else {
        fake->add_rule(on_put(c.link));
      }
      // Only a lower bound is checked, because a busy machine can make the upload slower but never
      // faster than the link allows.
      auto start = std::chrono::steady_clock::now();
      auto outcome = send(put_audio(where, body), 1, where);
      auto took = std::chrono::steady_clock::now() - start;
      ASSERT_TRUE(outcome) << outcome.error().text;
      EXPECT_EQ(outcome->status, 200);
      EXPECT_GE(took, c.at_least);
      EXPECT_TRUE(fake->audio("r1", 0)->bytes == as_string(body));
    }
  }
}

// A reply with no bytes is no answer at all. Once a status has arrived it decides alone, even if
// the body breaks off: a 200 is returned with an empty body, and a 503 is retried.
TEST_F(RetryLoop, BrokenAndEmptyReplies) {
  auto where = target();
  fake->add_rule({"POST", "chunks-open", "", Fire::Every, 1, ProxyRawReply{""}});
  auto empty = send(open_chunks(where), 1, where);
  ASSERT_FALSE(empty);
  EXPECT_TRUE(empty.error().text.starts_with("upload failed: no answer: ")) << empty.error().text;
  EXPECT_NE(empty.error().text.find("Empty reply from server"), std::string::npos);

  fake->clear_rules();
  fake->add_rule({"POST", "chunks-open", "", Fire::Every, 1, FakeBreakBody{200, 100, 3}});
  auto short_body = send(open_chunks(where), 3, where);
  ASSERT_TRUE(short_body) << short_body.error().text;
  EXPECT_EQ(short_body->status, 200);
  EXPECT_EQ(short_body->body, "");

  fake->clear_rules();
  fake->add_rule({"POST", "chunks-open", "", Fire::Every, 1, FakeBreakBody{503, 100, 3}});
  auto broken_503 = send(open_chunks(where), 2, where);
  ASSERT_FALSE(broken_503);
  // Two spaces stand before the bracket because the quoted body between them is empty.
  EXPECT_EQ(broken_503.error().text, "upload failed: HTTP 503 Service Unavailable:  (after 2 attempts)");
}

TEST_F(RetryLoop, AReplyThatIsNotHttpIsNoAnswer) {
  // libcurl reports these as an unsupported protocol; the request was sent, so nothing failed to be built.
  auto where = target();
  // The inputs cover a first line that is no status line, a status line whose code is no number,
  // and bytes without a line end.
  for (std::string raw : {"BOGUS\r\n\r\n", "HTTP/1.1 abc\r\n\r\n", "garbage"}) {
    fake->clear_rules();
    fake->add_rule({"POST", "chunks-open", "", Fire::Every, 1, ProxyRawReply{raw}});
    auto outcome = send(open_chunks(where), 1, where);
    ASSERT_FALSE(outcome) << raw;
    EXPECT_TRUE(outcome.error().text.starts_with("upload failed: no answer: ")) << outcome.error().text;
  }
}

// The body is 4194305 bytes, one more than the limit. The answer keeps its status, but the body is
// dropped whole instead of being cut, and body_error gives the reason.
TEST_F(RetryLoop, AnAnswerBodyOverTheLimitIsStoppedAndCountsAsUnreadable) {
  fake->add_rule({"POST", "chunks-open", "", Fire::Every, 1, FakeStatus{200, std::string(4 * 1024 * 1024 + 1, 'a')}});
  auto where = target();
  HttpClient direct = client();
  auto answer = direct.send(open_chunks(where));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  EXPECT_TRUE(answer->body.empty());
  ASSERT_TRUE(answer->body_error);
  EXPECT_NE(describe_http_error(*answer->body_error).find("larger than 4194304 bytes"), std::string::npos);

  // An unreadable body does not make a 200 a failure: the loop returns it at once, without a wait,
  // although two attempts were left.
  auto outcome = send(open_chunks(where), 3, where);
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(outcome->body.empty());
  EXPECT_TRUE(time.waits().empty());
}

// A line break in the token makes the header impossible to send. The failure still runs through
// the loop like others, with both waits and the attempt count, and the error must not quote the
// header's value.
TEST_F(RetryLoop, AHeaderThatCannotStandIsNeverSent) {
  auto where = target("r1", "de", "t\r\nX-Injected: yes");
  auto outcome = send(open_chunks(where), 3, where);
  ASSERT_FALSE(outcome);
  EXPECT_TRUE(outcome.error().text.starts_with("upload failed: could not be built: ")) << outcome.error().text;
  EXPECT_EQ(outcome.error().text.find("Injected"), std::string::npos);
  EXPECT_TRUE(outcome.error().text.ends_with(" (after 3 attempts)"));
  EXPECT_EQ(time.waits(), ms({4000, 8000}));
  // No connection was opened, so each of the three attempts ended before anything went on the
  // wire.
  EXPECT_EQ(fake->proxy()->connections(), 0u);
}

// The target itself names a scheme that is not allowed, so the request fails before it is sent and
// counts as not built.
TEST_F(RetryLoop, OnlyHttpAndHttpsAreSpoken) {
  TempDir dir;
  auto where = target("r1", "de", "T", "file://" + dir.path().string());
  auto body = random_bytes(10);
  auto outcome = send(put_audio(where, body), 1, where);
  ASSERT_FALSE(outcome);
  EXPECT_TRUE(outcome.error().text.starts_with("upload failed: could not be built: ")) << outcome.error().text;
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "v1"));

  // A redirect to a local file is refused as well; it is then a failure after an answer began, not a build.
  auto ours = target();
  fake->add_rule(on_put(FakeStatus{307, "", {{"Location", "file://" + (dir.path() / "out").string()}}}));
  auto redirected = send(put_audio(ours, body), 1, ours);
  ASSERT_FALSE(redirected);
  EXPECT_TRUE(redirected.error().text.starts_with("upload failed: no answer: ")) << redirected.error().text;
  // The redirect names a file directly under the temporary directory, so no absent folder could
  // have kept a write from succeeding.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "out"));
}

// The body must be sent again from its start after a redirect, so the stored bytes are compared in
// full. The target names another recording and piece 1, which tells the redirected PUT from the
// first one.
TEST_F(RetryLoop, RedirectsKeepThePutAndDropTheTokenForAnotherPort) {
  auto body = random_bytes(300 * 1024);
  auto where = target();
  for (int status : {307, 308}) {
    std::string to = "r" + std::to_string(status);
    fake->clear_rules();
    // Limited to the first PUT, because the redirected one is on the same route and would
    // otherwise be redirected again.
    fake->add_rule(
        on_put(FakeStatus{status, "", {{"Location", "/v1/recordings/" + to + "/audio?piece=1"}}}, Fire::Nth, 1));
    auto outcome = send(put_audio(where, body), 1, where);
    ASSERT_TRUE(outcome) << outcome.error().text;
    EXPECT_EQ(outcome->status, 200);
    auto stored = fake->audio(to, 1);
    ASSERT_TRUE(stored) << status;
    EXPECT_TRUE(stored->bytes == as_string(body)) << status;
  }

  // The second service asks for the same token, so its 401 shows that the token was left out on
  // the way to the other port. The log also shows that even a 302 keeps the method and the full
  // body.
  auto other = FakeService::start({.front = false, .token = "T"});
  ASSERT_TRUE(other);
  fake->clear_rules();
  fake->add_rule(on_put(FakeStatus{302, "", {{"Location", other->url() + "/v1/recordings/r1/audio?piece=1"}}}));
  auto moved = success_body(send(put_audio(where, body), 1, where), where.secrets());
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error().text, "upload rejected: HTTP 401 Unauthorized: {\"error\":\"unauthorized\"}");
  auto log = other->log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].method, "PUT");
  EXPECT_EQ(log[0].body_length, body.size());
  for (const auto& [name, value] : log[0].headers) EXPECT_NE(name, "authorization");
  other->stop();
}

// The client's port tells connections apart: requests from one HttpClient share it, while another
// client gets its own.
TEST_F(RetryLoop, OneClientKeepsOneConnection) {
  auto direct = FakeService::start({.front = false, .token = "T"});
  ASSERT_TRUE(direct);
  auto where = target("r1", "de", "T", direct->url());
  {
    // Both clients live until the end of the block, so the second cannot be given a port the first
    // has already freed. They are gone before the service is stopped.
    HttpClient first = client();
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(first.send(open_chunks(where)));
    HttpClient second = client();
    ASSERT_TRUE(second.send(open_chunks(where)));
  }
  auto log = direct->log();
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[0].peer_port, log[1].peer_port);
  EXPECT_EQ(log[1].peer_port, log[2].peer_port);
  EXPECT_NE(log[2].peer_port, log[3].peer_port);
  direct->stop();
}

// The stop comes while the service is still preparing its answer. The client was not given the
// token, so the 503 arrives normally and it is the wait after it that ends, which the text reports
// as "stopped after" instead of "after".
TEST_F(RetryLoop, AStopEndsTheWaitAndTheLoop) {
  std::stop_source stop;
  fake->add_rule({"POST", "chunks-open", "", Fire::Every, 1, FakeCustom{[&](const LogEntry&, const std::string&) {
                    stop.request_stop();
                    return FakeStatus{503, "busy"};
                  }}});
  StopSleeper sleeper(stop.get_token());
  auto where = target();
  HttpClient c = client();
  auto outcome = send_with_retry(c, open_chunks(where), 3, sleeper, where.secrets());
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().text, "upload failed: HTTP 503 Service Unavailable: busy (stopped after 1 attempts)");
  EXPECT_EQ(logged("chunks-open"), 1u);
}

// The limit of 60 s is far longer than the 200 ms before the stop, so a quick end comes from the
// stop token handed to HttpClient::open and not from the time limit.
TEST_F(RetryLoop, AStopAbortsARunningTransfer) {
  fake->add_rule({"POST", "chunks-open", "", Fire::Every, 1, FakeHold{"never"}});
  std::stop_source stop;
  HttpSettings settings = test_settings();
  settings.total_timeout = 60s;
  auto opened = HttpClient::open(settings, stop.get_token());
  ASSERT_TRUE(opened);
  // Declared after the stop source it refers to, so it is joined before that source is destroyed.
  std::jthread stopper([&] {
    std::this_thread::sleep_for(200ms);
    stop.request_stop();
  });
  auto where = target();
  auto outcome = opened->send(open_chunks(where));
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().kind, HttpError::Kind::Other);
  fake->release("never");
}

}  // namespace
}  // namespace ulvo::upload::testing
