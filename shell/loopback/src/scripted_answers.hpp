#pragma once
// The test host's hold on the pages' calls: every routed call goes into the activity log as {label, cmd,
// outcome}, and a test may script the next answers of a command, to stand in for a command that is not
// built yet or to hold an answer back and so order a race.
//
// A script of cmd is a list of answers, taken one per call in order: {"resolve": v}, {"reject": "text"},
// {"hold": true} (the real command runs on release), {"hold": true, "resolve": v} or {"hold": true,
// "reject": "text"}. When it runs out, the real command runs again. A held call waits for release(), or is
// given up after the bound with "scripted answer never released". Scripted calls keep their arguments in
// the log, with every "token" member at any depth written "…".
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <shell/backend.hpp>

#include "activity_log.hpp"

namespace shell::loopback {

inline constexpr std::chrono::seconds held_answer_bound{30};
inline constexpr std::string_view never_released_text = "scripted answer never released";

// args with the value of every member named "token", in objects at any depth, replaced by "…".
Json without_tokens(Json args);

class ScriptedAnswers final : public CallScript {
 public:
  explicit ScriptedAnswers(std::shared_ptr<ActivityLog> log,
                           std::chrono::steady_clock::duration give_up_after = held_answer_bound);
  // Calls still held are dropped: each is answered "ended without an answer", and nowhere once its page or
  // the shell has gone.
  ~ScriptedAnswers() override;
  ScriptedAnswers(const ScriptedAnswers&) = delete;
  ScriptedAnswers& operator=(const ScriptedAnswers&) = delete;

  // Any thread. body: {"cmd": "...", "answers": [...]}; replaces what was left of cmd's script (an empty list
  // ends it). Answers how many answers are queued; a malformed body changes nothing.
  Result<std::size_t> script(const Json& body);
  // Main thread. Releases the oldest (or newest) held call of cmd: answers 1, or 0 when none is held.
  int release(const std::string& cmd, bool newest);
  // Any thread: how many calls of cmd are held.
  std::size_t held(const std::string& cmd) const;

  // CallScript
  std::function<void(bool ok)> routed(const WindowRef& caller, const std::string& cmd) override;
  bool take(const WindowRef& caller, const std::string& cmd, const Json& args, Resolver& resolver,
            std::function<void(Resolver)> run_command) override;

 private:
  struct Scripted {
    enum Kind { resolve, reject, real } kind = real;
    Json value;  // the resolve value or the rejection text
    bool hold = false;
  };
  struct Held {
    std::string cmd;
    Scripted answer;
    Resolver resolver;
    std::function<void(Resolver)> run_command;
    std::chrono::steady_clock::time_point deadline;
  };
  static Result<Scripted> parse_answer(const Json& answer);
  static void answer(Held held);
  void give_up_loop();

  std::shared_ptr<ActivityLog> log_;
  const std::chrono::steady_clock::duration give_up_after_;
  std::uint64_t routed_entry_ = 0;  // main thread: the log entry of the call being routed

  mutable std::mutex mu_;
  std::condition_variable wake_;
  std::map<std::string, std::deque<Scripted>> scripts_;
  std::list<Held> held_;  // in arrival order, so also in deadline order
  bool stopping_ = false;
  std::thread give_up_thread_;
};

}  // namespace shell::loopback
