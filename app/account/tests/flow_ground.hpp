/*
 * Runs the real account flows against a fake service that each test owns. A test first sets rules
 * or a return query on its FlowGround, then calls sign_in or calendar with a browser, and
 * afterwards reads the service's log, the noted front steps and the last reply. The ground's
 * options tie the flow to its ports, its time limit and its counting generator, so they have to be
 * changed before the call. StderrCapture stands apart and can surround a whole ground.
 */
#pragma once
// One flow's test ground: the fake service on loopback, five ports from the kernel, a record of the front
// steps, and a generator whose bytes are known, so the tests know the verifier and the state.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <account/flows.hpp>
#include <account/testing/free_ports.hpp>
#include <account/testing/scripted_browser.hpp>
#include <upload/testing/fake_service.hpp>

namespace ulvo::account::testing {

// Byte n of the stream is n mod 256: the verifier is base64url of 0..47, the state of 48..63.
class CountingRandom final : public RandomSource {
 public:
  // The count runs on from one call to the next, so the order of draws matters: 48 bytes for the
  // verifier must be taken before 16 for the state, or known_verifier and known_state no longer
  // match. After 255 it wraps to 0.
  std::expected<void, std::string> fill(std::span<unsigned char> out) override {
    for (unsigned char& byte : out) byte = next_++;
    return {};
  }

 private:
  unsigned char next_ = 0;
};

// Rebuilds a stretch of the counting stream without drawing from it; the cast wraps past 255 just
// as the generator does. For example, (48, 16) encodes the bytes 48 to 63 into 22 characters.
inline std::string counting_token(unsigned char first, std::size_t bytes) {
  std::vector<unsigned char> values(bytes);
  for (std::size_t i = 0; i < bytes; ++i) values[i] = static_cast<unsigned char>(first + i);
  return base64url(values);
}
inline const std::string& known_verifier() {
  static const std::string verifier = counting_token(0, 48);
  return verifier;
}
inline const std::string& known_state() {
  static const std::string state = counting_token(48, 16);
  return state;
}

// The options hold the address of the member random, and the front callbacks hold this, so a
// ground must stay where it was built. Its mutex already rules out copying and moving.
class FlowGround {
 public:
  explicit FlowGround(upload::testing::FakeService::Options fake_options = {})
      : fake(upload::testing::FakeService::start(std::move(fake_options))), ports(free_ports(5)) {
    // The flow looks at options.ports, not at ports, so a test that picks new ports must assign
    // both.
    options.ports = ports;
    options.wait = std::chrono::seconds(20);
    // Keeps a proxy set in the machine's environment from getting between the flow and the
    // loopback service.
    options.http.environment_proxy = false;
    options.random = &random;
  }
  // Runs before any member is destroyed, so the service stops while the record and the generator
  // still exist.
  ~FlowGround() {
    if (fake) fake->stop();
  }

  std::expected<shell::Json, std::string> sign_in(shell::Opener& browser, SignInArgs args) {
    FlowEnv env{browser, [this] { note("front"); }};
    return account::sign_in(args, env, options);
  }
  std::expected<shell::Json, std::string> sign_in(shell::Opener& browser) {
    return sign_in(browser, {fake->url(), "Desktop", "google"});
  }
  std::expected<shell::Json, std::string> calendar(shell::Opener& browser, CalendarArgs args) {
    FlowEnv env{browser, [this] { note("front"); }};
    return account::calendar_authorize(args, env, options);
  }
  std::expected<shell::Json, std::string> calendar(shell::Opener& browser) {
    return calendar(browser, {fake->url(), fake_token(), "google", std::nullopt});
  }

  // Takes the current configuration, changes two fields and puts it back, so settings made
  // earlier, such as a return query, are kept. Leaving out raw_query clears the one set before.
  void authorize(upload::testing::FakeAccountConfig::Authorize mode, std::string raw_query = {}) {
    auto config = fake->config();
    config.account.authorize = mode;
    config.account.raw_query = std::move(raw_query);
    fake->configure(config);
  }
  void return_query(std::string query) {
    auto config = fake->config();
    config.account.return_query = std::move(query);
    fake->configure(config);
  }
  void rule(std::string route, upload::testing::FaultAction action) {
    upload::testing::FaultRule rule;
    rule.route = std::move(route);
    rule.action = std::move(action);
    fake->add_rule(std::move(rule));
  }
  // A rule on the front proxy, for the requests whose line holds `path`.
  void proxy_rule(std::string path, upload::testing::FaultAction action) {
    upload::testing::FaultRule rule;
    rule.path_pattern = std::move(path);
    rule.action = std::move(action);
    fake->add_rule(std::move(rule));
  }

  void note(std::string step) {
    std::lock_guard lock(mutex_);
    record_.push_back(std::move(step));
  }
  // Hands out a copy made under the lock, so the caller can walk through it while further steps
  // are noted.
  std::vector<std::string> record() const {
    std::lock_guard lock(mutex_);
    return record_;
  }
  int fronts() const {
    int count = 0;
    for (const std::string& step : record()) count += step == "front";
    return count;
  }
  // Gives copies in the log's order, and an empty list when the route was not asked.
  std::vector<upload::testing::LogEntry> logged(const std::string& route) const {
    std::vector<upload::testing::LogEntry> found;
    for (auto& entry : fake->log()) {
      if (entry.route == route) found.push_back(entry);
    }
    return found;
  }
  // Read from default options, so it does not match a ground that was started with another token.
  static std::string fake_token() { return upload::testing::FakeService::Options{}.token; }

  std::unique_ptr<upload::testing::FakeService> fake;
  std::vector<std::uint16_t> ports;
  CountingRandom random;
  FlowOptions options;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> record_;
};

// What the receiver sent back on the browser's last connection, once its script has ended.
inline std::string last_reply(ScriptedBrowser& browser) {
  if (!browser.finished(std::chrono::seconds(30))) return "(the browser's script did not end)";
  auto replies = browser.replies();
  return replies.empty() ? "(no connection)" : replies.back().got;
}

// Standard error goes to a file while it lives; text() is what was written meanwhile.
class StderrCapture {
 public:
  StderrCapture() {
    std::string pattern = "/tmp/ulvo-stderr-XXXXXX";
    int file = ::mkstemp(pattern.data());
    // mkstemp has replaced the X's in pattern by now; copied earlier, the path would name no file.
    path_ = pattern;
    // Sends out what was buffered before the capture, so it does not end up in the file.
    std::fflush(stderr);
    saved_ = ::dup(2);
    ::dup2(file, 2);
    ::close(file);
  }
  ~StderrCapture() {
    restore();
    std::remove(path_.c_str());
  }
  // Ends the capture before reading, so later output is not included. A second call reads the same
  // file again.
  std::string text() {
    restore();
    std::ifstream in(path_);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }

 private:
  void restore() {
    // Both text() and the destructor come here; -1 marks that standard error is already back, so
    // the second call does nothing.
    if (saved_ < 0) return;
    // Must come before the switch back, or text still in the buffer would miss the file.
    std::fflush(stderr);
    ::dup2(saved_, 2);
    ::close(saved_);
    saved_ = -1;
  }
  std::string path_;
  int saved_ = -1;
};

}  // namespace ulvo::account::testing
