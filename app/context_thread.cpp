/*
 * Runs a ContextMaker on a thread with a chosen stack size and blocks the caller until it ends.
 * The maker's outcome travels back through a Job. A thread that could not be started is reported
 * as ContextFailure::thread, and a maker that failed or threw as ContextFailure::build.
 */
#include "app/context_thread.hpp"

#include <pthread.h>

#include <cerrno>
#include <exception>
#include <optional>
#include <system_error>

#include <shell/thread_name.hpp>

namespace ulvo::app {
namespace {

struct Job {
  ContextMaker make;
  std::optional<std::expected<shell::Context, ContextFailure>> result;
};

// Every exception is turned into a result here, since one leaving a pthread start function would
// end the process.
void* context_main(void* arg) {
  auto* job = static_cast<Job*>(arg);
  shell::set_thread_name(context_thread_name);
  try {
    auto made = job->make();
    if (made) {
      job->result.emplace(std::move(*made));
    } else {
      job->result.emplace(std::unexpected(ContextFailure{ContextFailure::build, made.error().text}));
    }
  } catch (const std::exception& e) {
    job->result.emplace(std::unexpected(ContextFailure{ContextFailure::build, e.what()}));
  } catch (...) {
    job->result.emplace(std::unexpected(ContextFailure{ContextFailure::build, "an unknown error was thrown"}));
  }
  return nullptr;
}

std::unexpected<ContextFailure> thread_failure(int error) {
  return std::unexpected(ContextFailure{
      ContextFailure::thread, "unable to create thread with 8MiB stack: " + std::system_category().message(error)});
}

}  // namespace

std::expected<shell::Context, ContextFailure> context_on_thread(ContextMaker make, bool refuse_thread) {
  // Answers as if the system had refused the thread, without calling make.
  if (refuse_thread) return thread_failure(EAGAIN);
  // The thread works on this stack object through a pointer, so the join must come before the
  // result is read or the frame is left.
  Job job{std::move(make), std::nullopt};
  pthread_attr_t attr;
  if (int rc = pthread_attr_init(&attr); rc != 0) return thread_failure(rc);
  int rc = pthread_attr_setstacksize(&attr, context_stack_bytes);
  pthread_t thread{};
  // rc keeps the first error: a refused stack size skips the creation, and the attributes are
  // destroyed either way.
  if (rc == 0) rc = pthread_create(&thread, &attr, context_main, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) return thread_failure(rc);
  pthread_join(thread, nullptr);
  if (!job.result) return std::unexpected(ContextFailure{ContextFailure::build, "the context thread gave nothing back"});
  return std::move(*job.result);
}

}  // namespace ulvo::app
