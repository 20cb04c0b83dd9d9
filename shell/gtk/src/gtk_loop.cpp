#include "gtk_loop.hpp"

#include <cstdio>
#include <exception>

namespace shell::gtk {

namespace {

struct Posted {
  std::function<void()> fn;
};

gboolean run_posted(gpointer data) {
  auto* posted = static_cast<Posted*>(data);
  try {
    posted->fn();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ulvo: a main-loop task failed: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "ulvo: a main-loop task failed\n");
  }
  return G_SOURCE_REMOVE;
}

void free_posted(gpointer data) { delete static_cast<Posted*>(data); }

}  // namespace

// The thread that creates the loop is the one that runs it (the process's main thread). Comparing thread ids
// rather than asking GLib for the context's owner keeps calls made during start-up, before the loop runs,
// on the inline path instead of posting and waiting on a loop that is not running yet.
GtkLoop::GtkLoop() : loop_(g_main_loop_new(nullptr, FALSE)), main_thread_(std::this_thread::get_id()) {}

GtkLoop::~GtkLoop() { g_main_loop_unref(loop_); }

bool GtkLoop::post(std::function<void()> fn) {
  if (ended_.load()) return false;
  // g_idle_add_full is safe from any thread; it wakes the default context.
  g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new Posted{std::move(fn)}, free_posted);
  return true;
}

bool GtkLoop::on_main_thread() const {
  return std::this_thread::get_id() == main_thread_ || g_main_context_is_owner(g_main_context_default());
}

void GtkLoop::exit(int code) {
  code_.store(code);
  exit_requested_.store(true);
  // A quit before the loop runs would be lost (g_main_loop_run resets the flag), so the request also goes
  // through the loop's queue.
  g_main_loop_quit(loop_);
  if (!ended_.load()) {
    GMainLoop* loop = g_main_loop_ref(loop_);
    g_idle_add_full(
        G_PRIORITY_HIGH, [](gpointer l) { g_main_loop_quit(static_cast<GMainLoop*>(l)); return G_SOURCE_REMOVE; },
        loop, [](gpointer l) { g_main_loop_unref(static_cast<GMainLoop*>(l)); });
  }
}

int GtkLoop::run(std::function<void()> on_ready) {
  if (!exit_requested_.load()) {
    post(std::move(on_ready));
    g_main_loop_run(loop_);
  }
  ended_.store(true);
  return code_.load();
}

}  // namespace shell::gtk
