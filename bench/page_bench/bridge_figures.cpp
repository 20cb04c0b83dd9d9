#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "gtk_figures.hpp"
#include "observed_app.hpp"
#include "page_eval.hpp"

namespace page_bench {
namespace {

constexpr const char* main_title = "Ulvo";
constexpr const char* tick_event = "page-bench:tick";
constexpr const char* unheard_event = "page-bench-unheard";
constexpr std::string_view ack_prefix = "page-bench-ack-";

// The same summary as the page's: p50, p99, max (milliseconds), and the count.
shell::Json stats(std::vector<double> v) {
  if (v.empty()) return {{"n", 0}};
  std::sort(v.begin(), v.end());
  auto at = [&](double q) {
    auto i = static_cast<std::size_t>(std::max(0.0, std::ceil(q * static_cast<double>(v.size())) - 1));
    return v[std::min(v.size() - 1, i)];
  };
  double sum = 0;
  for (double x : v) sum += x;
  return {{"n", v.size()}, {"p50", at(0.5)}, {"p99", at(0.99)}, {"max", v.back()},
          {"perCall", sum / static_cast<double>(v.size())}, {"clockStep", 1e-6}};
}

// The page calls one after the other, so the gap between two calls reaching the shell is one whole round
// trip, read on this process's steady clock (the page's own clock may step by a whole millisecond).
shell::Json round_trips_at_shell(const CallArrivals& arrivals, int n) {
  std::vector<double> at;
  for (const auto& a : arrivals.list())
    if (a.event == unheard_event) at.push_back(a.at);
  if (at.size() < static_cast<std::size_t>(n) + 1) return {{"error", "fewer calls reached the shell than were made"}};
  std::vector<double> gaps;
  for (std::size_t i = at.size() - static_cast<std::size_t>(n); i < at.size(); ++i) gaps.push_back(at[i] - at[i - 1]);
  return stats(std::move(gaps));
}

// From each event's emission to the page's answering call, on the steady clock: one event and one call.
shell::Json events_at_shell(const CallArrivals& arrivals, const std::vector<double>& emitted) {
  std::vector<double> delays;
  for (const auto& a : arrivals.list()) {
    if (!a.event.starts_with(ack_prefix)) continue;
    std::size_t i = std::strtoul(a.event.c_str() + ack_prefix.size(), nullptr, 10);
    if (i < emitted.size()) delays.push_back(a.at - emitted[i]);
  }
  return stats(std::move(delays));
}

// The page is ready once the bridge is there and a first screen is in the document; the figures are taken
// after a short pause, so the page's own start-up work does not land in them.
bool wait_for_page(const shell::AppHandle& app) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < until) {
    shell::Json ready = eval_in_page(app, main_title,
                                     "return !!window.__ULVO_SHELL__ && document.readyState === 'complete' && "
                                     "!!document.querySelector('section.screen');");
    if (ready == true) {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

shell::Json run_loop(const shell::AppHandle& app, const std::string& loops, const std::string& call,
                     std::chrono::seconds limit) {
  return eval_in_page(app, main_title, "const loops = (" + loops + ");\nreturn await loops." + call + ";", limit);
}

shell::Json measure(const shell::AppHandle& app, const CallArrivals& arrivals, BridgeCounts counts) {
  std::string loops = read_text(PAGE_BENCH_LOOPS);
  if (loops.empty()) return {{"error", std::string("cannot read ") + PAGE_BENCH_LOOPS}};
  if (!wait_for_page(app)) return {{"error", "the page did not come up"}};
  shell::Json out;
  const std::string n = std::to_string(counts.invokes);
  out["invoke"] = run_loop(app, loops, "invokes(" + n + ", 'early_take', { event: '" + unheard_event + "' })",
                           std::chrono::seconds(300));
  out["invokeAtShell"] = round_trips_at_shell(arrivals, counts.invokes);
  out["worker"] = run_loop(app, loops, "workerRoundTrips(" + n + ")", std::chrono::seconds(300));

  shell::Json listening = run_loop(app, loops, std::string("listen('") + tick_event + "', true)", std::chrono::seconds(10));
  if (listening != true) {
    out["events"] = {{"error", listening}};
    return out;
  }
  // One event every millisecond: each is timed on its own, not behind a queue of the others.
  std::vector<double> emitted;
  for (int i = 0; i < counts.events; ++i) {
    emitted.push_back(steady_ms());
    (void)app.emit(tick_event, shell::Json{{"i", i}, {"sent", wall_ms()}});
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  out["events"] = run_loop(app, loops, "ticks(" + std::to_string(counts.events) + ", 20000)", std::chrono::seconds(30));
  out["eventAndCallAtShell"] = events_at_shell(arrivals, emitted);
  return out;
}

}  // namespace

int bridge_figures(std::span<const shell::EmbeddedAsset> pages, BridgeCounts counts) {
  CallArrivals arrivals;
  ObservedStart start;
  start.pages = pages;
  start.arrivals = &arrivals;
  int figures_code = 1;
  start.on_ready = [counts, &figures_code, &arrivals](shell::AppHandle app) {
    std::thread([app, counts, &figures_code, &arrivals] {
      shell::Json out = measure(app, arrivals, counts);
      std::printf("page_bench gtk-bridge %s\n", shell::dump_lossy(out).c_str());
      std::fflush(stdout);
      figures_code = out.contains("error") ? 1 : 0;
      app.request_exit(0);
    }).detach();
  };
  int code = run_observed(start);
  return code == 0 ? figures_code : code;
}

}  // namespace page_bench
