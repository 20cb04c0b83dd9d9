#pragma once
// A browser that follows a script instead of a person: it asks the service for the opened address, reads where
// the service sends it, and then talks to the loopback receiver byte for byte over raw sockets, so that a test
// can put exactly the connections a real browser makes (and the ones it should not) in front of the receiver.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <shell/dialogs.hpp>

namespace ulvo::account::testing {

struct BrowserStep {
  enum class Kind { Stray, Idle, ComeBack, Pause };
  Kind kind = Kind::ComeBack;
  // Stray: sent as is. ComeBack: raw bytes with "{target}" standing for the Location's target; empty: the
  // ordinary return.
  std::string bytes{};
  std::size_t pieces = 1;          // ComeBack: the writes the bytes are cut into
  std::chrono::milliseconds gap{0};  // ComeBack: between two writes; Pause: how long
};

// A new connection to the receiver: send bytes, read the reply to EOF.
BrowserStep stray(std::string bytes);
// A new connection that sends nothing, held open until the browser goes away.
BrowserStep idle();
// The return: "GET {target} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n\r\n", its reply read to EOF.
BrowserStep come_back();
// The same bytes in `pieces` writes, `gap` apart.
BrowserStep come_back_split(std::size_t pieces, std::chrono::milliseconds gap);
// A return of raw bytes; "{target}" in them is replaced by the Location's target.
BrowserStep come_back_with(std::string bytes);
BrowserStep pause(std::chrono::milliseconds ms);

// What one connection to the receiver sent and got back, in step order.
struct BrowserReply {
  std::string sent;
  std::string got;
  bool reset = false;  // it ended in ECONNRESET
  bool ended = false;  // the receiver ended it (EOF or reset); false: a read ran past its bound, or teardown came first
};

class ScriptedBrowser final : public shell::Opener {
 public:
  explicit ScriptedBrowser(std::vector<BrowserStep> script = {come_back()});
  // Closes the idle connections and joins the thread. Every wait in it is bounded (the service's answer at
  // ten seconds a stage) and every wait on the receiver also wakes for teardown, so the join always ends.
  ~ScriptedBrowser() override;
  ScriptedBrowser(const ScriptedBrowser&) = delete;
  ScriptedBrowser& operator=(const ScriptedBrowser&) = delete;

  // open_url then fails with this text and starts nothing.
  void fail_with(std::string text);
  // Records the address and returns at once; the first call starts the script, later ones only record (one
  // browser, one script).
  shell::Result<void> open_url(const std::string& url) override;

  std::vector<std::string> opened() const;
  // The script ran to its end (idle connections may still be open).
  bool finished(std::chrono::milliseconds bound);
  // The Location the service gave, if any.
  std::optional<std::string> location() const;
  // The service's status to the GET of the opened address; 0 before it answered or when it never did.
  int first_status() const;
  std::vector<BrowserReply> replies() const;

 private:
  void run(std::string url);
  void run_steps(std::uint16_t port, const std::optional<std::string>& target);
  void connect_idle(std::uint16_t port);
  void talk(std::uint16_t port, const std::string& bytes, std::size_t pieces, std::chrono::milliseconds gap);
  void watch_idle();
  bool sleep_unless_stopping(std::chrono::milliseconds ms);
  std::size_t add_reply(std::string sent);
  void update_reply(std::size_t index, const std::string& sent, const std::string& got, bool reset, bool ended);

  std::vector<BrowserStep> script_;
  int wake_[2] = {-1, -1};  // a pipe: its write end is closed at teardown, which wakes every poll in the thread

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<std::string> failure_;
  std::vector<std::string> opened_;
  bool started_ = false;
  bool finished_ = false;
  std::optional<std::string> location_;
  int first_status_ = 0;
  std::vector<BrowserReply> replies_;
  struct Held {
    int fd;
    std::size_t reply;
  };
  std::vector<Held> idle_;  // only the thread touches these, until it is joined
  std::thread thread_;
};

}  // namespace ulvo::account::testing
