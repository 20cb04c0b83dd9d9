/*
 * Measures cold starts by running this binary again as a child for each sample. cold_starts calls
 * starts_of_kind for both kinds; each run gets a fresh folder, spawn_start launches the child with
 * a pipe as its stdout, and collect reads its one line of figures. In the child, one_start runs
 * the application while a thread in watch_start polls the page's marks, prints that line and asks
 * for the exit. Parent and child share no memory, so the times they compare are all on the wall
 * clock.
 */
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <thread>
#include <vector>

#include "gtk_figures.hpp"
#include "observed_app.hpp"
#include "page_eval.hpp"

extern char** environ;

namespace page_bench {
namespace {

constexpr const char* main_title = "Ulvo";
// Printed by one_start and searched for by collect, so both sides have to agree on it, the
// trailing space included.
constexpr std::string_view start_prefix = "page_bench start ";

std::string marks_script(const std::string& session_json) {
  std::string text = read_text(PAGE_BENCH_MARKS);
  if (session_json.empty()) return text;
  // The session text is stored as a string value, so dump escapes it: a session {"a":1} becomes
  // {"ulvo.session":"{\"a\":1}"}. Without the marker in the script, nothing is seeded.
  shell::Json seed = {{"ulvo.session", session_json}};
  const std::string marker = "/*SEED*/null";
  if (auto at = text.find(marker); at != std::string::npos) text.replace(at, marker.size(), seed.dump());
  return text;
}

// Waits (bounded) for the screen's painted mark and, signed in, for the first capture_status answer, which
// the page asks for after its first screen.
shell::Json watch_start(const shell::AppHandle& app, const StartTimes& times, bool signed_in, double ready) {
  const std::string screen = signed_in ? "meetings" : "signin";
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  shell::Json marks;
  while (std::chrono::steady_clock::now() < until) {
    // An evaluation error also comes back as an object, but without the painted mark, so the loop
    // simply tries again. The 20 ms pause does not blur the figures, because the marks carry their
    // own times.
    marks = eval_in_page(app, main_title, "return window.__ULVO_BENCH_MARKS__ ?? null;");
    bool painted = marks.is_object() && marks.contains(screen + "Painted");
    if (painted && (!signed_in || times.first_capture_status_answer.load() != 0)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The loop may also have ended by its time limit, so the mark is checked again. A capture_status
  // answer that never came does not fail the start; it is reported as 0, which starts_of_kind
  // leaves out.
  if (!marks.is_object() || !marks.contains(screen + "Painted"))
    return {{"error", "the " + screen + " screen was not painted"}, {"marks", marks}};
  shell::Json out = {{"screen", screen},
                     {"shellReady", ready},
                     {"firstScript", marks["firstScript"]},
                     {"inDocument", marks[screen + "InDocument"]},
                     {"painted", marks[screen + "Painted"]},
                     {"firstInvoke", times.first_invoke.load()}};
  if (signed_in) out["captureStatus"] = times.first_capture_status_answer.load();
  return out;
}

// Handed from spawn_start to collect, which closes the pipe's read end and reaps the process.
struct Child {
  pid_t pid = -1;
  int out = -1;
};

std::optional<Child> spawn_start(const std::string& self, const std::string& pages_dir, const std::string& session,
                                 const std::filesystem::path& folders) {
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) {
    std::string_view kv = *e;
    // Inherited values are dropped first, so that each variable appears once, with the fresh
    // folder as its value.
    if (kv.starts_with("XDG_DATA_HOME=") || kv.starts_with("XDG_CACHE_HOME=") || kv.starts_with("XDG_CONFIG_HOME="))
      continue;
    env_text.emplace_back(kv);
  }
  env_text.push_back("XDG_DATA_HOME=" + (folders / "data").string());
  env_text.push_back("XDG_CACHE_HOME=" + (folders / "cache").string());
  env_text.push_back("XDG_CONFIG_HOME=" + (folders / "config").string());
  std::vector<std::string> args = {self, "start-once", "--pages=" + pages_dir};
  if (!session.empty()) args.push_back("--session=" + session);

  // These arrays point into the strings of args and env_text, so neither vector may change from
  // here until the spawn.
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  // The child writes its stdout into this pipe. The parent closes its own write end after the
  // spawn; otherwise the read in collect would never see the end of the stream.
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  Child child;
  // The result is an error number, 0 on success. self is taken as a path and not looked up in
  // PATH.
  int failed = ::posix_spawn(&child.pid, self.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  if (failed) {
    ::close(pipe_fds[0]);
    return std::nullopt;
  }
  child.out = pipe_fds[0];
  return child;
}

// The child's start line, read within the bound; the child is then waited for (and killed by its pid when it
// does not end on its own).
shell::Json collect(Child child) {
  std::string text;
  // Wants the newline as well as the prefix, so that a line that has arrived only in part is not
  // parsed.
  auto has_line = [&text] {
    auto at = text.find(start_prefix);
    return at != std::string::npos && text.find('\n', at) != std::string::npos;
  };
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!has_line() && std::chrono::steady_clock::now() < until) {
    pollfd p{child.out, POLLIN, 0};
    // Wakes at least every 200 ms, so that the 60 s limit holds even when the child stays silent.
    if (::poll(&p, 1, 200) <= 0) continue;
    char buf[4096];
    ssize_t n = ::read(child.out, buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(child.out);
  int status = 0;
  bool ended = false;
  // Allows 150 rounds of 100 ms, about 15 s, for the child to end by itself.
  for (int i = 0; i < 150 && !ended; ++i) {
    ended = ::waitpid(child.pid, &status, WNOHANG) == child.pid;
    if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (!ended) {
    ::kill(child.pid, SIGKILL);
    ::waitpid(child.pid, &status, 0);
  }
  auto at = text.find(start_prefix);
  if (at == std::string::npos) return {{"error", "the start printed no figures"}};
  auto end = text.find('\n', at);
  // With the prefix at 5 and the newline at 40, this takes 40 - 5 - 17 = 18 characters from
  // position 22. If the newline never came, the text is taken to its end. Broken JSON does not
  // throw and counts as a failure in starts_of_kind.
  return shell::Json::parse(text.substr(at + start_prefix.size(), end - at - start_prefix.size()), nullptr, false);
}

// Sorts its own copy. Three values give the middle one; 1, 2, 3, 4 give (2 + 3) / 2 = 2.5, and no
// values give 0.
double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  std::size_t m = v.size() / 2;
  return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

shell::Json starts_of_kind(const std::string& self, const std::string& pages_dir, const std::string& session, int runs) {
  const std::vector<std::string> fields = {"shellReady", "firstScript", "firstInvoke", "inDocument", "painted", "captureStatus"};
  std::map<std::string, std::vector<double>> samples;
  shell::Json failures = shell::Json::array();
  for (int run = 0; run < runs; ++run) {
    // mkdtemp fills in the X characters in place, so the template must be a writable array.
    char dir_template[] = "/tmp/ulvo-page-bench-XXXXXX";
    const char* dir = ::mkdtemp(dir_template);
    if (!dir) return {{"error", "no temporary folder"}};
    // Read before the spawn, so that creating the process counts as part of the start.
    double spawned = wall_ms();
    auto child = spawn_start(self, pages_dir, session, dir);
    shell::Json got = child ? collect(*child) : shell::Json{{"error", "the start could not be spawned"}};
    // The web view's helper processes may still be writing their last files for a moment.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    // A failed run is kept with its reason and adds no samples, so a median may rest on fewer
    // values than runs.
    if (!got.is_object() || got.contains("error")) {
      failures.push_back(got);
      continue;
    }
    for (const auto& f : fields)
      if (got.contains(f) && got[f].is_number() && got[f].get<double>() > 0)
        samples[f].push_back(got[f].get<double>() - spawned);
  }
  shell::Json out = {{"runs", runs}, {"failures", failures}};
  // The child reports absolute times, made relative above: spawned at 1000 and painted at 1450
  // gives 450 ms. A field with no usable sample does not appear at all.
  for (const auto& [field, values] : samples) {
    out["median"][field] = median(values);
    out["samples"][field] = values;
  }
  return out;
}

}  // namespace

int one_start(std::span<const shell::EmbeddedAsset> pages, const std::string& session_json) {
  StartTimes times;
  ObservedStart start;
  start.pages = pages;
  start.times = &times;
  start.page_script = marks_script(session_json);
  const bool signed_in = !session_json.empty();
  start.on_ready = [&times, signed_in](shell::AppHandle app) {
    double ready = wall_ms();
    // watch_start blocks on answers that the main loop delivers, so it needs a thread of its own.
    std::thread([app, &times, signed_in, ready] {
      shell::Json out = watch_start(app, times, signed_in, ready);
      std::printf("%.*s%s\n", static_cast<int>(start_prefix.size()), start_prefix.data(), shell::dump_lossy(out).c_str());
      // Stdout is a pipe here and therefore not line-buffered; the flush gets the line to the
      // parent before the exit is requested.
      std::fflush(stdout);
      app.request_exit(0);
    }).detach();
  };
  return run_observed(start);
}

// Answers 0 even when starts failed, as the failures are part of the printed JSON. An empty
// session makes both kinds signed out.
int cold_starts(const std::string& self, const std::string& pages_dir, const std::string& session_json, int runs) {
  shell::Json out = {{"signedOut", starts_of_kind(self, pages_dir, "", runs)},
                     {"signedIn", starts_of_kind(self, pages_dir, session_json, runs)}};
  std::printf("page_bench gtk-starts %s\n", shell::dump_lossy(out).c_str());
  std::fflush(stdout);
  return 0;
}

}  // namespace page_bench
