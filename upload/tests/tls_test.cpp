/*
 * Sends the same POST twice to a loopback HTTPS server whose certificates are made for the test.
 * The client without the test's CA must fail while connecting, and the one that trusts it must get
 * the answer. The server is bound before its thread starts, so the port is known when the URL is
 * built.
 */
#include <gtest/gtest.h>

#include <httplib.h>

#include <thread>

#include "upload/testing/certificates.hpp"
#include "upload/tests/loopback.hpp"
#include "upload/tests/temp_dir.hpp"

namespace ulvo::upload::testing {
namespace {

TEST(Tls, VerifiesAgainstTheTrustedStore) {
  TempDir dir;
  auto made = make_loopback_certificates(dir.path());
  ASSERT_TRUE(made);
  httplib::SSLServer server(made->certificate.c_str(), made->key.c_str());
  ASSERT_TRUE(server.is_valid());
  server.Post(".*", [](const httplib::Request&, httplib::Response& res) { res.set_content("{}", "application/json"); });
  int port = server.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  std::thread listener([&] { server.listen_after_bind(); });
  // Stops and joins the server however the test ends.
  struct Stopper {
    httplib::SSLServer& server;
    std::thread& listener;
    // Destroyed before the server and the thread, being declared after them. Without the join, a
    // failed ASSERT would destroy a joinable thread, which ends the whole process.
    ~Stopper() {
      server.stop();
      listener.join();
    }
  } stopper{server, listener};
  // The thread may not have reached its accept loop yet; this gives it about two seconds.
  for (int i = 0; i < 2000 && !server.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  auto where = *ServiceTarget::make("https://127.0.0.1:" + std::to_string(port), "r1", "T", std::nullopt);
  HttpRequest request{Method::Post, where.recording_url("/audio/chunks"), where.common_headers(), std::nullopt};
  FakeTime time;

  {
    HttpClient system_store = *HttpClient::open(test_settings());
    auto refused = send_with_retry(system_store, request, 1, time, where.secrets());
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().text.starts_with("upload failed: could not connect: ")) << refused.error().text;

    HttpSettings trusting = test_settings();
    // The only setting that differs from the refused client, so the CA alone decides the outcome.
    trusting.trust_ca = made->ca;
    HttpClient trusted = *HttpClient::open(trusting);
    auto answer = send_with_retry(trusted, request, 1, time, where.secrets());
    ASSERT_TRUE(answer) << answer.error().text;
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(answer->body, "{}");
  }  // the clients close their connections before the server stops
}

}  // namespace
}  // namespace ulvo::upload::testing
