#pragma once
// The figures taken in the product's WebKitGTK view, each printed as one line "page_bench <what> <JSON>".
#include <span>
#include <string>

#include <shell/assets.hpp>

namespace page_bench {

struct BridgeCounts {
  int invokes = 10000;
  int events = 1000;
};

// One run of the application: invokes of a cheap command and worker round trips timed in the page, then
// events emitted natively to it.
int bridge_figures(std::span<const shell::EmbeddedAsset> pages, BridgeCounts counts);

// One start of the application, signed out or (with a session) signed in: the page's marks and the shell's
// first call and capture_status answer, in wall-clock milliseconds.
int one_start(std::span<const shell::EmbeddedAsset> pages, const std::string& session_json);

// runs cold starts of each kind, each a new process of this binary with fresh data and cache folders: the
// medians of the times from the spawn.
int cold_starts(const std::string& self, const std::string& pages_dir, const std::string& session_json, int runs);

}  // namespace page_bench
