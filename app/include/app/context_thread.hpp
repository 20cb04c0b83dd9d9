#pragma once
// The generated Context is one large value; it is built on a thread of its own with a large stack and handed
// back by value through the join, while the main thread waits.
#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include <shell/context.hpp>

namespace ulvo::app {

inline constexpr std::size_t context_stack_bytes = 8'388'608;  // 8 MiB
inline constexpr std::string_view context_thread_name = "ulvo-context";

struct ContextFailure {
  enum Kind {
    thread,  // the thread could not be created: "unable to create thread with 8MiB stack: {error}"
    build,   // the builder failed (or threw): its text
  } kind;
  std::string text;
};

using ContextMaker = std::function<shell::Result<shell::Context>()>;

// Runs make on the context thread and answers its Context. With refuse_thread the thread is not created and
// the creation fails as the system would when it is out of threads (a start-up test seam).
std::expected<shell::Context, ContextFailure> context_on_thread(ContextMaker make, bool refuse_thread = false);

}  // namespace ulvo::app
