// Answering a call exactly once.
#include <shell/resolver.hpp>

namespace shell {

struct Resolver::State {
  std::string command;
  Sink sink;
  std::atomic<bool> answered{false};
};

Resolver::Resolver(std::string command, Sink sink) : state_(std::make_shared<State>()) {
  state_->command = std::move(command);
  state_->sink = std::move(sink);
}

Resolver::Resolver(Resolver&&) noexcept = default;

Resolver& Resolver::operator=(Resolver&& other) noexcept {
  if (this != &other) {
    // The resolver being replaced has its last chance to answer.
    if (state_ && !state_->answered.load()) answer(Answer{false, "command " + state_->command + " ended without an answer"});
    state_ = std::move(other.state_);
  }
  return *this;
}

Resolver::~Resolver() {
  if (state_ && !state_->answered.load()) {
    try {
      answer(Answer{false, "command " + state_->command + " ended without an answer"});
    } catch (...) {
      // A destructor must not throw; the call is lost only if memory ran out.
    }
  }
}

void Resolver::answer(Answer a) {
  if (!state_) return;
  bool expected = false;
  if (!state_->answered.compare_exchange_strong(expected, true)) return;
  if (state_->sink) state_->sink(std::move(a));
}

void Resolver::resolve(Json value) { answer(Answer{true, std::move(value)}); }

void Resolver::reject(std::string text) { answer(Answer{false, Json(std::move(text))}); }

void Resolver::settle(Result<Json> result) {
  if (result) resolve(std::move(*result));
  else reject(std::move(result.error().text));
}

bool Resolver::answered() const { return !state_ || state_->answered.load(); }

const std::string& Resolver::command() const {
  static const std::string none;
  return state_ ? state_->command : none;
}

}  // namespace shell
