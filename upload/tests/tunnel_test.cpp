// Requests to an https URL through a proxy, which libcurl opens with CONNECT: the proxy's own 200 for the tunnel
// is never the service's answer.

#include <gtest/gtest.h>

#include "upload/testing/certificates.hpp"
#include "upload/testing/fault_proxy.hpp"
#include "upload/tests/loopback.hpp"
#include "upload/tests/temp_dir.hpp"
#include "upload/upload_recording.hpp"

namespace ulvo::upload::testing {
namespace {

// Serves as the filter of the proxy rules, so that they act on the opening of a tunnel.
bool is_connect(std::string_view request_line) { return request_line.starts_with("CONNECT "); }

// Puts a fault proxy between the client and a fake service that speaks TLS. The service starts
// first because the proxy needs its port, and they stop in the opposite order. Each test adds the
// rule that says what becomes of a granted tunnel.
class Tunnel : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = make_loopback_certificates(dir.path());
    ASSERT_TRUE(made);
    certificates = *made;
    fake = FakeService::start({.token = "T", .tls = FakeTls{certificates.certificate, certificates.key}});
    ASSERT_TRUE(fake);
    ASSERT_TRUE(fake->url().starts_with("https://")) << fake->url();
    proxy = FaultProxy::start(fake->own_port());
    ASSERT_TRUE(proxy);
  }
  void TearDown() override {
    // gtest runs TearDown even after a failed ASSERT in SetUp, so either pointer may still be
    // null.
    if (proxy) proxy->stop();
    if (fake) fake->stop();
  }

  HttpSettings through_proxy() const {
    HttpSettings settings = test_settings();
    settings.proxy = proxy->url();
    // TLS runs between the client and the service, through the tunnel, so the client must trust
    // the service's CA; the proxy has no certificate of its own here.
    settings.trust_ca = certificates.ca;
    return settings;
  }

  // The added slash is trimmed again by make, so the tests also cover a base that ends in one.
  ServiceTarget target() const { return *ServiceTarget::make(fake->url() + "/", "r1", "T", "de"); }

  HttpRequest put_audio(const ServiceTarget& where, std::span<const std::byte> body) const {
    HttpRequest request{Method::Put, where.recording_url("/audio?interruptions=0&client=x"), where.common_headers(),
                        body};
    request.headers.push_back({"content-type", "audio/ogg"});
    return request;
  }

  // Counts the tunnels asked for since the proxy started. The number only grows, so a test with
  // several cases has to compare it with an earlier count.
  std::size_t connects() const {
    std::size_t n = 0;
    for (const std::string& head : proxy->heads()) n += head.starts_with("CONNECT 127.0.0.1:");
    return n;
  }

  TempDir dir;
  LoopbackCertificates certificates;
  std::unique_ptr<FakeService> fake;
  std::unique_ptr<FaultProxy> proxy;
  FakeTime time;
};

// The tunnel is granted, then breaks before the service could answer: no status at all may come of it, and the
// retry loop must go on trying, never report the recording uploaded.
TEST_F(Tunnel, ABrokenTunnelIsNoAnswerNeverItsTwoHundred) {
  struct Case {
    const char* what;
    // Where the tunnel breaks decides the kind of error: a cut after 200 bytes hits the handshake
    // and counts as Connect, while 64 KiB lie beyond the handshake and inside the 512 KiB body,
    // which gives Other.
    ProxyTunnel tunnel;
    HttpError::Kind kind;
    std::string text;
  } cases[] = {
      {"closed at once", {ProxyTunnel::Then::Drop}, HttpError::Kind::Connect, "upload failed: could not connect: "},
      {"reset within the TLS handshake", {ProxyTunnel::Then::Cut, 200}, HttpError::Kind::Connect,
       "upload failed: could not connect: "},
      {"reset within the body", {ProxyTunnel::Then::Cut, 64 * 1024}, HttpError::Kind::Other,
       "upload failed: no answer: "},
  };
  auto body = random_bytes(512 * 1024);
  auto where = target();
  for (const Case& c : cases) {
    // Only the rule of the current case may be in force.
    proxy->clear_rules();
    proxy->add_rule({.request = is_connect, .action = c.tunnel});
    std::size_t before = connects();
    {
      HttpClient direct = *HttpClient::open(through_proxy());
      // One bare send first, since the retry loop's text alone wouldn't show the kind.
      auto sent = direct.send(put_audio(where, body));
      EXPECT_FALSE(sent) << c.what << ": answered " << sent->status;
      if (!sent) {
        EXPECT_EQ(sent.error().kind, c.kind) << c.what << ": " << describe_http_error(sent.error());
      }

      auto outcome = send_with_retry(direct, put_audio(where, body), 3, time, where.secrets());
      EXPECT_FALSE(outcome) << c.what << ": answered " << outcome->status;
      if (!outcome) {
        EXPECT_TRUE(outcome.error().text.starts_with(c.text)) << c.what << ": " << outcome.error().text;
        EXPECT_TRUE(outcome.error().text.ends_with(" (after 3 attempts)")) << c.what << ": " << outcome.error().text;
      }
    }
    // One bare send and three attempts make four: a broken tunnel is not used again, and each try
    // asks for a new one.
    EXPECT_EQ(connects() - before, 4u) << c.what;
  }
  // In the last case part of the body did get through the tunnel; that part must not be kept as a
  // recording.
  EXPECT_FALSE(fake->audio("r1", 0));
}

TEST_F(Tunnel, AudioThroughARelayedTunnelIsStoredByteExact) {
  proxy->add_rule({.request = is_connect, .action = ProxyTunnel{ProxyTunnel::Then::Relay}});
  auto body = random_bytes(700 * 1024);
  auto where = target();
  {
    HttpClient c = *HttpClient::open(through_proxy());
    auto outcome = send_with_retry(c, put_audio(where, body), 1, time, where.secrets());
    ASSERT_TRUE(outcome) << outcome.error().text;
    EXPECT_EQ(outcome->status, 200);
    EXPECT_EQ(outcome->body, R"({"status":"uploaded","error":null})");
  }
  auto stored = fake->audio("r1", 0);
  ASSERT_TRUE(stored);
  // Compared inside EXPECT_TRUE so that a mismatch doesn't print 700 KiB of random bytes.
  EXPECT_TRUE(stored->bytes == as_string(body));
  EXPECT_EQ(stored->content_type, "audio/ogg");

  auto heads = proxy->heads();
  // The proxy sees a single head, the CONNECT. The PUT travels encrypted behind it and shows up
  // only in the service's log.
  ASSERT_EQ(heads.size(), 1u);
  // CONNECT names the service's port, not the proxy's.
  std::string authority = "127.0.0.1:" + std::to_string(fake->own_port());
  EXPECT_TRUE(heads[0].starts_with("CONNECT " + authority + " HTTP/1.1\r\n")) << heads[0];
  EXPECT_NE(heads[0].find("\r\nHost: " + authority + "\r\n"), std::string::npos) << heads[0];
  // Inside the tunnel everything is TLS: the proxy never saw the request or the token.
  EXPECT_EQ(heads[0].find("Bearer"), std::string::npos) << heads[0];
  EXPECT_EQ(fake->log().size(), 1u);
}

// A whole recording through the tunnel: the 413, the multipart runs and the completion all over TLS.
TEST_F(Tunnel, ARecordingUploadsThroughTheTunnel) {
  proxy->add_rule({.request = is_connect, .action = ProxyTunnel{ProxyTunnel::Then::Relay}});
  FakeConfig config;
  // The recording has 2.5 MiB, so it is over the limit for a single PUT and needs three parts: two
  // of 1 MiB and one of 524288 bytes.
  config.part_size = 1024 * 1024;
  config.single_put_limit = 1024 * 1024;
  fake->configure(config);
  auto bytes = as_string(random_bytes(2'621'440));
  auto path = dir.write("recordings/r1.ogg", bytes);

  // One object stands in for both sinks: it counts the events and drops the lines.
  struct Quiet final : EventSink, LineSink {
    std::size_t events = 0;
    void emit(std::string_view, const Json&) noexcept override { ++events; }
    void line(std::string_view) noexcept override {}
  } sinks;
  NotLive live;
  UploadEnv env{through_proxy(), time, sinks, sinks, live, {}};
  UploadRequest req{fake->url(), "T", "r1", path.string(), std::nullopt, std::nullopt, 0, "audio/ogg", "{}", "en"};
  auto result = upload_recording_body(req, env);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(write_upload_result(*result), R"({"bytes":2621440,"status":"uploaded"})");
  EXPECT_EQ(sinks.events, 4u);
  auto stored = fake->audio("r1", 0);
  ASSERT_TRUE(stored);
  EXPECT_TRUE(stored->bytes == bytes);
  // A connection may carry several requests, so the number of tunnels isn't fixed; at least one
  // must have been opened.
  EXPECT_GE(connects(), 1u);
  // Any other head would mean that a request had reached the proxy outside a tunnel.
  for (const std::string& head : proxy->heads()) EXPECT_TRUE(head.starts_with("CONNECT ")) << head;
}

}  // namespace
}  // namespace ulvo::upload::testing
