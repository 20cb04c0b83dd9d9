/*
 * Answers routed calls from per-command scripts and can hold an answer back until a test lets it
 * go. A call passes through routed(), which logs it as pending, then take(), which pops the
 * command's next answer and either gives it at once or parks the call in held_. From there
 * release(), the give-up thread or the destructor removes it under mu_ and finishes it after
 * unlocking, so one of them alone settles it. routed_entry_ links routed() to the take() of the
 * same call, so no other call may be routed between the two.
 */
#include "scripted_answers.hpp"

#include <algorithm>
#include <vector>

namespace shell::loopback {

Json without_tokens(Json args) {
  if (args.is_object()) {
    // The whole value goes, even an object or a list: {"a": [{"token": 1}]} becomes {"a":
    // [{"token": "…"}]}. Scalars match neither branch and come back unchanged.
    for (auto& [key, value] : args.items()) value = key == "token" ? Json("\u2026") : without_tokens(std::move(value));
  } else if (args.is_array()) {
    for (auto& value : args) value = without_tokens(std::move(value));
  }
  return args;
}

// The thread starts inside the initializer list. give_up_thread_ must stay the last member
// declared, so that the mutex, the condition and the lists exist before give_up_loop() touches
// them.
ScriptedAnswers::ScriptedAnswers(std::shared_ptr<ActivityLog> log, std::chrono::steady_clock::duration give_up_after)
    : log_(std::move(log)), give_up_after_(give_up_after), give_up_thread_([this] { give_up_loop(); }) {}

ScriptedAnswers::~ScriptedAnswers() {
  std::list<Held> dropped;
  {
    // Setting stopping_ under the lock keeps the wake-up from falling between the loop's test of
    // the flag and its wait, which would leave join() hanging.
    std::lock_guard lock(mu_);
    stopping_ = true;
    dropped.swap(held_);
  }
  wake_.notify_all();
  give_up_thread_.join();
  // The resolvers answer as they go, outside the lock.
  dropped.clear();
}

Result<ScriptedAnswers::Scripted> ScriptedAnswers::parse_answer(const Json& answer) {
  if (!answer.is_object()) return fail("each answer must be an object");
  Scripted out;
  for (const auto& [key, value] : answer.items()) {
    if (key == "hold") {
      if (!value.is_boolean()) return fail("`hold` must be true or false");
      out.hold = value.get<bool>();
    } else if (key == "resolve") {
      // `real` doubles as "neither seen yet", so a second outcome is refused whichever key comes
      // first.
      if (out.kind != Scripted::real) return fail("an answer either resolves or rejects");
      out.kind = Scripted::resolve;
      out.value = value;
    } else if (key == "reject") {
      if (out.kind != Scripted::real) return fail("an answer either resolves or rejects");
      if (!value.is_string()) return fail("`reject` must be the rejection's text");
      out.kind = Scripted::reject;
      out.value = value;
    } else {
      return fail("an answer has no member `" + key + "`");
    }
  }
  // {"hold": false} alone ends here too, as it would script nothing. {"resolve": null} passes,
  // because the key counts and not its value.
  if (out.kind == Scripted::real && !out.hold) return fail("an answer needs `resolve`, `reject` or `hold`");
  return out;
}

Result<std::size_t> ScriptedAnswers::script(const Json& body) {
  if (!body.is_object()) return fail("the body must be a JSON object");
  auto cmd = body.find("cmd");
  if (cmd == body.end() || !cmd->is_string() || cmd->get<std::string>().empty())
    return fail("`cmd` must be a command name");
  auto answers = body.find("answers");
  if (answers == body.end() || !answers->is_array()) return fail("`answers` must be a list");
  std::deque<Scripted> queue;
  for (const auto& a : *answers) {
    auto parsed = parse_answer(a);
    // queue.size() is the number parsed so far, hence the zero-based index of the bad one: a fault
    // in the third answer reads "answer 2: ...".
    if (!parsed) return fail("answer " + std::to_string(queue.size()) + ": " + parsed.error().text);
    queue.push_back(std::move(*parsed));
  }
  std::size_t count = queue.size();
  std::lock_guard lock(mu_);
  // An empty queue is never stored. take() relies on this when it calls front() without a test.
  if (queue.empty()) scripts_.erase(cmd->get<std::string>());
  else scripts_[cmd->get<std::string>()] = std::move(queue);
  return count;
}

std::function<void(bool ok)> ScriptedAnswers::routed(const WindowRef& caller, const std::string& cmd) {
  routed_entry_ = log_->add(Json{{"label", caller.label}, {"cmd", cmd}, {"outcome", "pending"}});
  // The callback holds its own share of the log and a copy of the entry number, so it still marks
  // the right call after later calls have overwritten routed_entry_.
  return [log = log_, entry = routed_entry_](bool ok) { log->set(entry, "outcome", ok ? "resolved" : "rejected"); };
}

bool ScriptedAnswers::take(const WindowRef&, const std::string& cmd, const Json& args, Resolver& resolver,
                           std::function<void(Resolver)> run_command) {
  Scripted next;
  {
    std::lock_guard lock(mu_);
    auto it = scripts_.find(cmd);
    // On false the resolver has not been moved from, so the caller can still run the real command
    // with it.
    if (it == scripts_.end()) return false;
    next = std::move(it->second.front());
    it->second.pop_front();
    if (it->second.empty()) scripts_.erase(it);
  }
  // take() follows the same call's routed(), so the entry is this call's.
  log_->set(routed_entry_, "args", without_tokens(args));
  Held call{cmd, std::move(next), std::move(resolver), std::move(run_command), {}};
  if (!call.answer.hold) {
    answer(std::move(call));
    return true;
  }
  call.deadline = std::chrono::steady_clock::now() + give_up_after_;
  {
    std::lock_guard lock(mu_);
    held_.push_back(std::move(call));
  }
  wake_.notify_all();
  return true;
}

void ScriptedAnswers::answer(Held held) {
  switch (held.answer.kind) {
    case Scripted::resolve:
      held.resolver.resolve(std::move(held.answer.value));
      break;
    case Scripted::reject:
      held.resolver.reject(held.answer.value.get<std::string>());
      break;
    case Scripted::real:
      held.run_command(std::move(held.resolver));
      break;
  }
}

int ScriptedAnswers::release(const std::string& cmd, bool newest) {
  std::optional<Held> released;
  {
    std::lock_guard lock(mu_);
    auto matches = [&](const Held& h) { return h.cmd == cmd; };
    auto it = held_.end();
    if (newest) {
      auto r = std::find_if(held_.rbegin(), held_.rend(), matches);
      // base() points one past the element a reverse iterator names, so prev() gives the forward
      // iterator that erase() needs.
      if (r != held_.rend()) it = std::prev(r.base());
    } else {
      it = std::find_if(held_.begin(), held_.end(), matches);
    }
    if (it == held_.end()) return 0;
    released.emplace(std::move(*it));
    held_.erase(it);
  }
  answer(std::move(*released));
  return 1;
}

std::size_t ScriptedAnswers::held(const std::string& cmd) const {
  std::lock_guard lock(mu_);
  return static_cast<std::size_t>(std::count_if(held_.begin(), held_.end(), [&](const Held& h) { return h.cmd == cmd; }));
}

void ScriptedAnswers::give_up_loop() {
  std::unique_lock lock(mu_);
  while (!stopping_) {
    if (held_.empty()) {
      wake_.wait(lock);
      continue;
    }
    auto now = std::chrono::steady_clock::now();
    std::vector<Held> expired;
    while (!held_.empty() && held_.front().deadline <= now) {
      expired.push_back(std::move(held_.front()));
      held_.pop_front();
    }
    if (expired.empty()) {
      // A copy: a release may take the front call away while this waits.
      auto next = held_.front().deadline;
      // A release does not notify, so this may wake for a call that has gone; the loop then just
      // looks again. With calls due at 30 s and 40 s and the first released at 20 s, it wakes at
      // 30, finds nothing expired and waits until 40.
      wake_.wait_until(lock, next);
      continue;
    }
    // Rejecting runs the resolvers' code, so it happens unlocked. These calls have already left
    // held_, and release() can no longer find them.
    lock.unlock();
    for (auto& call : expired) call.resolver.reject(std::string(never_released_text));
    expired.clear();
    lock.lock();
  }
}

}  // namespace shell::loopback
