// The test browsers against peers of this file's own: a small service that redirects like the real one, and a
// raw receiver that records every byte that arrives and answers with fixed bytes, as the product's will.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <httplib.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "account/testing/chromium_opener.hpp"
#include "account/testing/free_ports.hpp"
#include "account/testing/scripted_browser.hpp"
#include "upload/testing/socket_util.hpp"
#include "upload/texts.hpp"
#include "upload/tests/bounded_wait.hpp"
#include "upload/tests/temp_dir.hpp"

namespace ulvo::account::testing {
namespace {

using namespace std::chrono_literals;
using upload::testing::within_30s;

// The Chromium test searches the printed DOM for this exact text, so keep it free of characters
// that HTML would escape or split.
constexpr std::string_view sentence = "The test receiver took the browser back.";
const std::string page_body = "<!doctype html><html><head><title>Back</title></head><body><p>" + std::string(sentence) +
                              "</p></body></html>";
// Content-Length is taken from page_body, so page_body has to stay defined above this: strings at
// namespace scope in one file are initialized from top to bottom.
const std::string page = "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                         std::to_string(page_body.size()) + "\r\nConnection: close\r\n\r\n" + page_body;
// There is no Content-Length here, so the body runs until the connection ends. The reader relies
// on the receiver shutting its sending side.
const std::string not_found = "HTTP/1.1 404 Not Found\r\nConnection: close\r\n\r\n";
// This goes into the Location and is also what the tests expect to see in the request line, so
// both sides change together.
const std::string callback_target = "/callback?code=C1&state=S1";
const std::string favicon = "GET /favicon.ico HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

// `text` with every `from` made `to`.
std::string replaced(std::string text, std::string_view from, std::string_view to) {
  upload::replace_all(text, from, to);
  return text;
}

// The tests compare this with the browser's bytes as a whole string, so a header added on one side
// alone fails them.
std::string ordinary_return(std::uint16_t port) {
  return "GET " + callback_target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
}

// Answers like the loopback receiver: once a request head is in, a page for /callback, the 404 for any other
// path, nothing (a bare close) for fewer than two words, and a reset for /reset; then it shuts its sending side
// and reads to EOF. Every connection's bytes are kept as the reads returned them.
class RawReceiver {
 public:
  // One entry in chunks is one recv, which lets the split test see where reads ended; bytes()
  // joins them when the cuts do not matter.
  struct Arrival {
    std::vector<std::string> chunks;
    bool ended = false;  // the browser closed it
    std::string bytes() const {
      std::string all;
      for (const std::string& chunk : chunks) all += chunk;
      return all;
    }
  };

  // The listener and the wake pipe are opened before the thread starts, so the loop has valid
  // descriptors from its first poll.
  RawReceiver() {
    listener_ = upload::testing::listen_loopback(64, port_);
    if (listener_ < 0 || ::pipe2(wake_, O_CLOEXEC) != 0) throw std::runtime_error("no raw receiver");
    thread_ = std::thread([this] { loop(); });
  }
  // The flag is set before the poke, so the woken loop finds it. The join comes before the closes
  // because until then the loop polls these descriptors and changes open_.
  ~RawReceiver() {
    stopping_ = true;
    poke();
    thread_.join();
    for (Open& open : open_) ::close(open.fd);
    ::close(listener_);
    ::close(wake_[0]);
    ::close(wake_[1]);
  }
  std::uint16_t port() const { return port_; }
  // Returns a copy made under the lock, so a test can index it freely while the loop goes on
  // recording. Two calls may give different snapshots.
  std::vector<Arrival> arrivals() const {
    std::lock_guard lock(mutex_);
    return arrivals_;
  }
  // Closes every connection it still holds, answered or not.
  void close_all() {
    // Just leaves a request: the loop's thread does the closing, since open_ belongs to it. The
    // connections may still be open when this returns, so callers wait for the effect.
    closing_ = true;
    poke();
  }

 private:
  // index is the connection's place in arrivals_, which only grows, so it stays right after other
  // connections are dropped. head gathers the request until its blank line, across several reads
  // if need be.
  struct Open {
    int fd;
    std::size_t index;
    std::string head;
    bool answered = false;
  };

  // The byte stays in the pipe until the loop reads it, so a poke that comes between two polls is
  // not lost: the next poll returns at once.
  void poke() { [[maybe_unused]] auto n = ::write(wake_[1], "x", 1); }

  void loop() {
    while (!stopping_) {
      // Built anew every round: slot 0 is the listener, slot 1 the wake pipe, and slot k + 2
      // belongs to open_[k].
      std::vector<pollfd> fds{{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      for (const Open& open : open_) fds.push_back({open.fd, POLLIN, 0});
      // The wait has no timeout, so stopping and closing depend on poke(). A failed poll, such as
      // one cut short by a signal, goes back to check stopping_.
      if (::poll(fds.data(), fds.size(), -1) < 0) continue;
      if (fds[1].revents != 0) {
        // Several pokes may be drained at once, which is fine because the flags carry the request
        // and the bytes only wake. Bytes beyond 64 would simply wake the next poll.
        char drop[64];
        [[maybe_unused]] auto n = ::read(wake_[0], drop, sizeof drop);
      }
      // exchange takes the request and clears it in one step, so a later close_all() is not wiped
      // out. The round ends here because fds still names the descriptors just closed.
      // Arrival::ended stays false for these, as it marks an end seen from the browser's side.
      if (closing_.exchange(false)) {
        for (Open& open : open_) ::close(open.fd);
        open_.clear();
        continue;
      }
      // Open connections are served before a new one is accepted: an entry added to open_ first
      // would have no slot in fds, and k + 2 would run past its end.
      std::vector<Open> kept;
      for (std::size_t k = 0; k < open_.size(); ++k) {
        // The test of revents must come first: serve() calls a blocking recv, and on a quiet
        // connection it would stall the whole loop.
        if (fds[k + 2].revents == 0 || serve(open_[k])) {
          kept.push_back(std::move(open_[k]));
        } else {
          ::close(open_[k].fd);
        }
      }
      open_ = std::move(kept);
      if (fds[0].revents != 0) {
        // Takes one connection a round; if more are waiting, the next poll reports the listener
        // again.
        int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
          std::lock_guard lock(mutex_);
          arrivals_.emplace_back();
          // The place in arrivals_ is the order of accepting, which the tests match against the
          // order of the browser's steps.
          open_.push_back({fd, arrivals_.size() - 1, {}});
        }
      }
    }
  }

  // False when the connection is done with.
  bool serve(Open& open) {
    char buffer[16384];
    // The read is done before taking the lock, so arrivals() waits at most for the bookkeeping and
    // the answer below.
    ssize_t n = ::recv(open.fd, buffer, sizeof buffer, 0);
    std::lock_guard lock(mutex_);
    Arrival& arrival = arrivals_[open.index];
    // An orderly close (0) and an error such as a reset (-1) both count as the browser's end.
    if (n <= 0) {
      arrival.ended = true;
      return false;
    }
    arrival.chunks.emplace_back(buffer, static_cast<std::size_t>(n));
    // Bytes after the answer are still recorded but not parsed, so one connection gets at most one
    // answer.
    if (open.answered) return true;
    open.head.append(buffer, static_cast<std::size_t>(n));
    // Searches everything gathered so far, not just this read, so a blank line cut across two
    // pieces is still found.
    std::size_t end = open.head.find("\r\n\r\n");
    if (end == std::string::npos) return true;
    open.answered = true;
    std::string line = open.head.substr(0, open.head.find("\r\n"));
    std::size_t space = line.find(' ');
    if (space == std::string::npos) return false;  // one word: closed unanswered
    // In "GET /reset HTTP/1.1" the spaces are at 3 and 10, so 10 - 3 - 1 = 6 characters give
    // "/reset". Without a second space, find returns npos, the length becomes huge, and substr
    // stops at the end of the line.
    std::string target = line.substr(space + 1, line.find(' ', space + 1) - space - 1);
    if (target == "/reset") {
      // Lingering for zero seconds makes the close that loop() does after the false below send a
      // reset instead of an ordinary end.
      linger reset{1, 0};
      ::setsockopt(open.fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
      return false;
    }
    // A prefix is compared, so "/callback" alone and "/callback?code=C1&state=S1" both get the
    // page, while "/favicon.ico" gets the 404.
    const std::string& answer = target.starts_with("/callback") ? page : not_found;
    upload::testing::send_all(open.fd, answer.data(), answer.size());
    ::shutdown(open.fd, SHUT_WR);
    // The shutdown lets the browser read to EOF, while the socket stays open here until the
    // browser's own close arrives and sets ended. Closing at once could turn unread bytes into a
    // reset.
    return true;
  }

  std::uint16_t port_ = 0;
  int listener_ = -1;
  int wake_[2] = {-1, -1};
  // Both flags are set by the test's thread and read by the loop's, outside mutex_, hence atomic.
  std::atomic<bool> stopping_{false};
  std::atomic<bool> closing_{false};
  std::vector<Open> open_;  // the loop's own
  mutable std::mutex mutex_;
  // Guarded by mutex_: the loop appends while tests copy.
  std::vector<Arrival> arrivals_;
  std::thread thread_;
};

// The service's side of a flow: each path answers with a fixed status, and a Location when one is given.
class RedirectingService {
 public:
  struct Route {
    std::string path;
    int status = 302;
    std::string location{};  // empty: a page instead
  };

  // Binding comes before the thread starts, so the port is known and url() is usable once the
  // constructor returns.
  explicit RedirectingService(std::vector<Route> routes) {
    for (const Route& route : routes) {
      // route is captured by value because the vector it comes from is gone when the constructor
      // returns, while the handler lives as long as the server. The match is on the path alone, so
      // an address with a query still reaches its route.
      server_.Get(route.path, [this, route](const httplib::Request&, httplib::Response& res) {
        ++hits_;
        res.status = route.status;
        if (route.location.empty()) {
          res.set_content("<p>Sign in here.</p>", "text/html");
        } else {
          res.set_header("Location", route.location);
        }
      });
    }
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("no service port");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // A stop that comes before the loop runs is lost and the join would hang: wait for it to run.
    for (int i = 0; i < 2000 && !server_.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // stop() makes listen_after_bind return; without it the join would wait forever.
  ~RedirectingService() {
    server_.stop();
    thread_.join();
  }
  std::string url(std::string_view target) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(target);
  }
  // Counts requests that matched a route; a request for another path, such as a favicon, leaves it
  // unchanged.
  int hits() const { return hits_; }

 private:
  httplib::Server server_;
  int port_ = 0;
  // Handlers run on the server's own threads while the test reads this.
  std::atomic<int> hits_{0};
  std::thread thread_;
};

std::string callback_at(std::uint16_t port) {
  return "http://127.0.0.1:" + std::to_string(port) + callback_target;
}

enum class Answer { Page, NotFound, Nothing };

const std::string& bytes_of(Answer answer) {
  // Static because the function returns a reference, which must outlive the call.
  static const std::string nothing;
  return answer == Answer::Page ? page : answer == Answer::NotFound ? not_found : nothing;
}

struct ExpectedReply {
  std::string sent;  // "{return}" stands for the ordinary return to the receiver's port
  Answer got;
  bool reset = false;
};

// replies has one entry per connection, not per step: a pause makes none, so the case with three
// steps around a pause expects two.
struct WireCase {
  std::string name;
  std::vector<BrowserStep> script;
  std::vector<ExpectedReply> replies;
};

TEST(ScriptedBrowserWire, EachStepPutsItsBytesOnTheWireAndKeepsTheAnswer) {
  const std::vector<WireCase> cases = {
      {"the ordinary return", {come_back()}, {{"{return}", Answer::Page}}},
      {"a stray before the return", {stray(favicon), come_back()},
       {{favicon, Answer::NotFound}, {"{return}", Answer::Page}}},
      {"raw return bytes with the target put in",
       {come_back_with("GET {target} HTTP/1.0\r\nUser-Agent: test\r\n\r\n")},
       {{"GET " + callback_target + " HTTP/1.0\r\nUser-Agent: test\r\n\r\n", Answer::Page}}},
      {"raw bytes without the target", {come_back_with("GET /callback HTTP/1.1\r\n\r\n")},
       {{"GET /callback HTTP/1.1\r\n\r\n", Answer::Page}}},
      {"one word gets no answer", {stray("HELLO\r\n\r\n")}, {{"HELLO\r\n\r\n", Answer::Nothing}}},
      {"a reset is reported", {stray("GET /reset HTTP/1.1\r\n\r\n")},
       {{"GET /reset HTTP/1.1\r\n\r\n", Answer::Nothing, true}}},
      {"two returns around a pause", {come_back(), pause(20ms), come_back()},
       {{"{return}", Answer::Page}, {"{return}", Answer::Page}}},
      {"a split return carries the same bytes", {come_back_split(3, 20ms)}, {{"{return}", Answer::Page}}},
      {"an empty script makes no connection", {}, {}},
  };
  for (const WireCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The browser is declared after its peers, so it is destroyed first and its thread is joined
    // while the receiver and the service still exist. The other tests keep the same order.
    RawReceiver receiver;
    RedirectingService service({{"/oauth/authorize", 302, callback_at(receiver.port())}});
    ScriptedBrowser browser(c.script);
    ASSERT_TRUE(browser.open_url(service.url("/oauth/authorize?client_id=ulvo")).has_value());
    ASSERT_TRUE(browser.finished(30s));

    std::vector<BrowserReply> replies = browser.replies();
    ASSERT_EQ(replies.size(), c.replies.size());
    for (std::size_t i = 0; i < replies.size(); ++i) {
      SCOPED_TRACE("connection " + std::to_string(i));
      // The receiver's port is not known until it runs, so the table holds a placeholder that is
      // filled in here.
      EXPECT_EQ(replies[i].sent, replaced(c.replies[i].sent, "{return}", ordinary_return(receiver.port())));
      EXPECT_EQ(replies[i].got, bytes_of(c.replies[i].got));
      EXPECT_EQ(replies[i].reset, c.replies[i].reset);
      // A reset also counts as an end by the receiver, so this holds for the reset case too.
      EXPECT_TRUE(replies[i].ended);
    }
    // The receiver got exactly what the browser says it sent, one connection per step, in step order.
    ASSERT_TRUE(within_30s([&] {
      // One snapshot serves both checks. The wait is needed because the browser may finish before
      // the receiver's thread has recorded everything.
      std::vector<RawReceiver::Arrival> arrivals = receiver.arrivals();
      return arrivals.size() == replies.size() &&
             std::all_of(arrivals.begin(), arrivals.end(), [](const auto& a) { return !a.chunks.empty(); });
    }));
    std::vector<RawReceiver::Arrival> arrivals = receiver.arrivals();
    for (std::size_t i = 0; i < arrivals.size(); ++i) EXPECT_EQ(arrivals[i].bytes(), replies[i].sent);
  }
}

// In the page cases the steps that come back have no Location to follow and make no connection, so
// answers can be shorter than script: four steps there leave one answer, the stray's.
struct ServiceCase {
  std::string name;
  std::string opened;  // "{receiver}" stands for the receiver's port
  int status;
  std::optional<std::string> location;
  std::vector<BrowserStep> script;
  std::vector<Answer> answers;  // one per connection the browser made
};

TEST(ScriptedBrowserService, TheServicesAnswerDecidesWhereTheBrowserGoes) {
  const std::vector<ServiceCase> cases = {
      {"a redirect is followed to the receiver", "/oauth/authorize?state=S1", 302,
       "http://127.0.0.1:{receiver}" + callback_target, {stray(favicon), come_back()},
       {Answer::NotFound, Answer::Page}},
      {"a page leaves only the strays, sent to the redirect_uri's port",
       "/stay?client_id=ulvo&redirect_uri=http%3A%2F%2F127.0.0.1%3A{receiver}%2Fcallback&state=S1", 200,
       std::nullopt, {come_back(), stray(favicon), come_back_split(2, 10ms), come_back_with("GET {target} x\r\n\r\n")},
       {Answer::NotFound}},
      {"a page without a redirect_uri reaches no receiver", "/stay?client_id=ulvo", 200, std::nullopt,
       {stray(favicon), come_back()}, {}},
      {"a service that is not there gives status 0", "{dead}/oauth/authorize", 0, std::nullopt,
       {stray(favicon), come_back()}, {}},
  };
  for (const ServiceCase& c : cases) {
    SCOPED_TRACE(c.name);
    RawReceiver receiver;
    RedirectingService service({{"/oauth/authorize", 302, callback_at(receiver.port())}, {"/stay", 200}});
    std::string port = std::to_string(receiver.port());
    std::string opened = replaced(c.opened, "{receiver}", port);
    // "{dead}" is six characters, so substr(6) leaves "/oauth/authorize", which is put behind a
    // port taken from free_ports where no service was started.
    opened = opened.starts_with("{dead}")
                 ? "http://127.0.0.1:" + std::to_string(free_ports(1)[0]) + opened.substr(6)
                 : service.url(opened);
    ScriptedBrowser browser(c.script);
    ASSERT_TRUE(browser.open_url(opened).has_value());
    ASSERT_TRUE(browser.finished(30s));
    EXPECT_EQ(browser.first_status(), c.status);
    std::optional<std::string> location = c.location;
    // With no Location expected, the optional stays empty and the comparison below demands that
    // the browser has none either.
    if (location) location = replaced(*location, "{receiver}", port);
    EXPECT_EQ(browser.location(), location);
    EXPECT_EQ(browser.opened(), std::vector<std::string>{opened});
    std::vector<BrowserReply> replies = browser.replies();
    ASSERT_EQ(replies.size(), c.answers.size());
    for (std::size_t i = 0; i < replies.size(); ++i) EXPECT_EQ(replies[i].got, bytes_of(c.answers[i]));
  }
}

TEST(ScriptedBrowserService, AReturnToAPortWithNobodyIsARefusedConnection) {
  std::uint16_t dead = free_ports(1)[0];
  RedirectingService service({{"/oauth/authorize", 302, callback_at(dead)}});
  // Both kinds of step are tried, since a return and an idle connection each have to report a
  // refused connect.
  ScriptedBrowser browser({come_back(), idle()});
  ASSERT_TRUE(browser.open_url(service.url("/oauth/authorize")).has_value());
  ASSERT_TRUE(browser.finished(30s));
  std::vector<BrowserReply> replies = browser.replies();
  ASSERT_EQ(replies.size(), 2u);
  // A refused connect still leaves one reply per step: nothing sent, nothing got, and both reset
  // and ended set.
  for (const BrowserReply& reply : replies) {
    EXPECT_EQ(reply.sent, "");
    EXPECT_EQ(reply.got, "");
    EXPECT_TRUE(reply.reset);
    EXPECT_TRUE(reply.ended);
  }
}

struct SplitCase {
  std::size_t pieces;
  std::chrono::milliseconds gap;
};

// Where a return of `size` bytes in `pieces` writes is cut.
std::set<std::size_t> cuts(std::size_t size, std::size_t pieces) {
  std::set<std::size_t> out;
  std::size_t offset = 0;
  for (std::size_t i = 0; i < pieces; ++i) {
    // The remainder goes one byte each to the first pieces. With a five-digit port the return is
    // 66 bytes; in 5 pieces that is 14, 13, 13, 13, 13, so the cuts are 14, 27, 40, 53 and 66. The
    // browser has to split the same way for the test to pass.
    offset += size / pieces + (i < size % pieces ? 1 : 0);
    out.insert(offset);
  }
  return out;
}

TEST(ScriptedBrowserWire, ASplitReturnArrivesInItsPieces) {
  // The gaps are long so that the receiver normally reads one piece before the next is written.
  for (const SplitCase& c : {SplitCase{1, 0ms}, SplitCase{3, 150ms}, SplitCase{5, 100ms}}) {
    SCOPED_TRACE(std::to_string(c.pieces) + " pieces");
    RawReceiver receiver;
    RedirectingService service({{"/oauth/authorize", 302, callback_at(receiver.port())}});
    ScriptedBrowser browser({come_back_split(c.pieces, c.gap)});
    ASSERT_TRUE(browser.open_url(service.url("/oauth/authorize")).has_value());
    ASSERT_TRUE(browser.finished(30s));
    ASSERT_EQ(browser.replies().size(), 1u);
    EXPECT_EQ(browser.replies()[0].got, page);

    // Waiting for ended makes sure the last chunk is in before the arrival is copied.
    ASSERT_TRUE(within_30s([&] { return receiver.arrivals().size() == 1 && receiver.arrivals()[0].ended; }));
    RawReceiver::Arrival arrival = receiver.arrivals()[0];
    std::string whole = ordinary_return(receiver.port());
    EXPECT_EQ(arrival.bytes(), whole);
    // A read may take two pieces at once on a busy machine, but never cuts one: every read ends on a cut.
    std::set<std::size_t> expected = cuts(whole.size(), c.pieces);
    std::size_t offset = 0;
    for (const std::string& chunk : arrival.chunks) {
      // The running total is the byte at which this read ended. Two pieces read together just skip
      // a cut: with cuts at 22, 44 and 66, reads ending at 44 and 66 pass.
      offset += chunk.size();
      EXPECT_TRUE(expected.contains(offset)) << "a read ended at byte " << offset;
    }
    if (c.pieces == 1) {
      EXPECT_EQ(arrival.chunks.size(), 1u);
    } else {
      // At least two, not exactly c.pieces, because pieces may merge; a single read would mean the
      // gaps had no effect.
      EXPECT_GE(arrival.chunks.size(), 2u);
    }
  }
}

TEST(ScriptedBrowserIdle, IdleConnectionsAreHeldUntilTeardown) {
  RawReceiver receiver;
  RedirectingService service({{"/oauth/authorize", 302, callback_at(receiver.port())}});
  // Held by pointer so that the test chooses when teardown happens and can look at the receiver
  // afterwards.
  auto browser = std::make_unique<ScriptedBrowser>(std::vector{idle(), idle(), come_back()});
  ASSERT_TRUE(browser->open_url(service.url("/oauth/authorize")).has_value());
  ASSERT_TRUE(browser->finished(30s));
  // The return is the third step, so it is arrival 2. Once it has ended, the idle connections 0
  // and 1 have had their chance to be closed wrongly along with it.
  ASSERT_TRUE(within_30s([&] { return receiver.arrivals().size() == 3 && receiver.arrivals()[2].ended; }));

  std::vector<BrowserReply> replies = browser->replies();
  ASSERT_EQ(replies.size(), 3u);
  for (std::size_t i : {0u, 1u}) {
    EXPECT_EQ(replies[i].sent, "");
    EXPECT_EQ(replies[i].got, "");
    EXPECT_FALSE(replies[i].ended);
    EXPECT_TRUE(receiver.arrivals()[i].chunks.empty());
    EXPECT_FALSE(receiver.arrivals()[i].ended) << "idle connection " << i << " closed before teardown";
  }
  EXPECT_EQ(replies[2].got, page);

  browser.reset();
  // The destructor closes the idle descriptors, which the receiver reads as EOF.
  EXPECT_TRUE(within_30s([&] { return receiver.arrivals()[0].ended && receiver.arrivals()[1].ended; }));
}

TEST(ScriptedBrowserIdle, AnIdleConnectionTheReceiverClosesIsSeenEnded) {
  RawReceiver receiver;
  RedirectingService service({{"/oauth/authorize", 302, callback_at(receiver.port())}});
  ScriptedBrowser browser({idle(), come_back()});
  ASSERT_TRUE(browser.open_url(service.url("/oauth/authorize")).has_value());
  ASSERT_TRUE(browser.finished(30s));
  ASSERT_TRUE(within_30s([&] { return receiver.arrivals().size() == 2; }));
  receiver.close_all();
  // The script has already finished here, so this also shows that the browser goes on watching its
  // idle connections and updates their replies afterwards.
  ASSERT_TRUE(within_30s([&] { return browser.replies()[0].ended; }));
  BrowserReply idle_reply = browser.replies()[0];
  EXPECT_EQ(idle_reply.got, "");
  // The idle connection sent nothing, so the receiver closes it with no unread bytes and the
  // browser sees a plain EOF.
  EXPECT_FALSE(idle_reply.reset);
}

struct TeardownCase {
  std::string name;
  std::vector<BrowserStep> script;
  std::size_t arrivals;  // connections the receiver has before the browser goes away
};

TEST(ScriptedBrowserIdle, TeardownWakesAScriptThatIsStillWaiting) {
  const std::vector<TeardownCase> cases = {
      {"in a long pause", {pause(120s), come_back()}, 0},
      // A head without its blank line: the receiver waits for the rest, the browser for an answer.
      {"reading an answer that never comes", {stray("GET /callback HTTP/1.1\r\n"), come_back()}, 1},
      {"holding idle connections", {idle(), idle()}, 2},
  };
  for (const TeardownCase& c : cases) {
    SCOPED_TRACE(c.name);
    RawReceiver receiver;
    RedirectingService service({{"/oauth/authorize", 302, callback_at(receiver.port())}});
    auto browser = std::make_unique<ScriptedBrowser>(c.script);
    ASSERT_TRUE(browser->open_url(service.url("/oauth/authorize")).has_value());
    ASSERT_TRUE(within_30s([&] {
      std::vector<RawReceiver::Arrival> arrivals = receiver.arrivals();
      // Teardown should start only when the script is really waiting. The one-connection case must
      // also have delivered its bytes, so that the browser is at its read; idle connections never
      // send, so for them the count is enough.
      return service.hits() == 1 && arrivals.size() == c.arrivals &&
             std::all_of(arrivals.begin(), arrivals.end(),
                         [&](const auto& a) { return c.arrivals != 1 || !a.chunks.empty(); });
    }));
    const auto start = std::chrono::steady_clock::now();
    browser.reset();
    // Well under the ten seconds a read waits on its own, and the pause's two minutes.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 8s);
    // In the first two cases a come_back() follows the step that was cut short, and an extra
    // arrival would show that it still ran.
    EXPECT_EQ(receiver.arrivals().size(), c.arrivals) << "a step ran after teardown";
  }
}

TEST(ScriptedBrowserOpen, AFailureTextComesBackAndNothingStarts) {
  RawReceiver receiver;
  RedirectingService service({{"/oauth/authorize", 302, callback_at(receiver.port())}});
  ScriptedBrowser browser;
  browser.fail_with("No browser could be started.");
  std::string url = service.url("/oauth/authorize");
  auto opened = browser.open_url(url);
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().text, "No browser could be started.");
  // The address is recorded even though opening failed.
  EXPECT_EQ(browser.opened(), std::vector<std::string>{url});
  // No script was started, so this waits out its whole bound; a short one keeps the test quick.
  EXPECT_FALSE(browser.finished(200ms));
  EXPECT_EQ(service.hits(), 0);
  EXPECT_TRUE(receiver.arrivals().empty());
  EXPECT_EQ(browser.first_status(), 0);
}

TEST(ScriptedBrowserOpen, OnlyTheFirstAddressRunsTheScript) {
  RawReceiver receiver;
  RedirectingService service({{"/oauth/authorize", 302, callback_at(receiver.port())}});
  // The default script is a single come_back(), hence the one reply expected below.
  ScriptedBrowser browser;
  ASSERT_TRUE(browser.open_url(service.url("/oauth/authorize?n=1")).has_value());
  ASSERT_TRUE(browser.open_url(service.url("/oauth/authorize?n=2")).has_value());
  ASSERT_TRUE(browser.finished(30s));
  EXPECT_EQ(browser.opened(),
            (std::vector<std::string>{service.url("/oauth/authorize?n=1"), service.url("/oauth/authorize?n=2")}));
  // A second run of the script would ask the service again and make this 2.
  EXPECT_EQ(service.hits(), 1);
  EXPECT_EQ(browser.replies().size(), 1u);
}

TEST(ChromiumOpenerStart, AMissingBinaryIsTheFailureText) {
  upload::testing::TempDir folder;
  ChromiumOpener opener(folder.path(), folder.path() / "no-such-chromium");
  // The address is never loaded, because the binary that should open it does not exist.
  auto opened = opener.open_url("http://127.0.0.1:9/");
  ASSERT_FALSE(opened.has_value());
  EXPECT_NE(opened.error().text.find("no-such-chromium"), std::string::npos) << opened.error().text;
  // No process was started, so there is nothing to wait for and no exit code to report.
  EXPECT_TRUE(opener.wait_exit(0ms));
  EXPECT_EQ(opener.exit_code(), std::nullopt);
}

TEST(ChromiumBrowser, FollowsTheRedirectAndPrintsThePage) {
  if (!ChromiumOpener::available()) GTEST_SKIP() << ChromiumOpener::default_binary() << " is not installed";
  upload::testing::TempDir folder;
  RawReceiver receiver;
  RedirectingService service({{"/oauth/authorize", 302, callback_at(receiver.port())}});
  ChromiumOpener opener(folder.path());
  ASSERT_TRUE(opener.open_url(service.url("/oauth/authorize?client_id=ulvo")).has_value());
  ASSERT_TRUE(opener.wait_exit(45s)) << opener.log();
  EXPECT_EQ(opener.exit_code(), 0) << opener.log();
  // Finding the sentence shows that Chromium followed the redirect and rendered the receiver's
  // page, not merely that it connected.
  EXPECT_NE(opener.dom().find(sentence), std::string::npos) << opener.dom();
  EXPECT_EQ(service.hits(), 1);

  std::vector<RawReceiver::Arrival> arrivals = receiver.arrivals();
  // Any arrival may be the return: a real browser can open further connections, for a favicon or
  // ahead of need, so neither their number nor their order is fixed.
  bool came_back = std::any_of(arrivals.begin(), arrivals.end(), [](const RawReceiver::Arrival& a) {
    return a.bytes().starts_with("GET " + callback_target + " HTTP/1.1\r\n");
  });
  EXPECT_TRUE(came_back) << arrivals.size() << " connections, none returned to " << callback_target;
}

}  // namespace
}  // namespace ulvo::account::testing
