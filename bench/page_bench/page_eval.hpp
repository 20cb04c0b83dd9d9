#pragma once
// Reaching the main window's page from a thread of the bench: scripts run in the page's own world through
// WebKit, on the main thread, and their answers come back as JSON.
#include <chrono>
#include <string>

#include <shell/app.hpp>

namespace page_bench {

// Runs the body of an async JavaScript function in the page of the window titled title and answers its
// result as JSON; a thrown error, a missing window or a page that does not answer in time gives
// {"error": text}.
shell::Json eval_in_page(const shell::AppHandle& app, const std::string& title, const std::string& body,
                         std::chrono::milliseconds limit = std::chrono::seconds(10));

// Reads a file of the bench's own sources (a compiled-in path); empty when it cannot be read.
std::string read_text(const std::string& path);

}  // namespace page_bench
