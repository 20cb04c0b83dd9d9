#pragma once
// One command call and the object that answers it exactly once.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <shell/json.hpp>
#include <shell/window.hpp>

namespace shell {

class AppHandle;

// An answer as it goes back to the page: ok with a value, or a rejection whose value is the text.
struct Answer {
  bool ok = false;
  Json value;
};

// Move-only; usable from any thread. The first resolve()/reject() wins and later ones are ignored.
// Destroying it unanswered rejects "command {name} ended without an answer". An answer whose page load has
// gone (reload, window closed) is dropped quietly by the sink.
class Resolver {
 public:
  using Sink = std::function<void(Answer)>;
  Resolver() = default;  // answers nowhere
  Resolver(std::string command, Sink sink);
  Resolver(Resolver&&) noexcept;
  Resolver& operator=(Resolver&&) noexcept;
  Resolver(const Resolver&) = delete;
  Resolver& operator=(const Resolver&) = delete;
  ~Resolver();

  void resolve(Json value);
  void reject(std::string text);
  // Answers a Result: the value, or a rejection with the error's text.
  void settle(Result<Json> result);
  bool answered() const;
  const std::string& command() const;

 private:
  struct State;
  void answer(Answer a);
  std::shared_ptr<State> state_;
};

struct Invoke {
  std::string name;  // for a plug-in: the bare command after "plugin:<name>|"
  Json args;         // always an object
  WindowRef caller;
  Resolver resolver;
  std::shared_ptr<const JsonRepeats> repeats;  // where the arguments repeated a key; never null from the shell
};

enum class Handled { yes, no };

// Runs on the main thread. Handled::no answers "Command {name} not found" (the invoke's resolver must then be
// left untouched). A throw is a rejection with what() ("command {name} failed" for a non-std throw).
using CommandHandler = std::function<Handled(AppHandle, Invoke&)>;

}  // namespace shell
