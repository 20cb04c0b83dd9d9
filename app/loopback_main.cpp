// ulvo-loopback: the application on the loopback backend, a test host that serves the pages to a browser
// on 127.0.0.1. Never installed. Unlike the product it takes flags:
//   --fail=context-thread|context|main-window|setup|no-icon   make that start-up step fail (exit 101)
//   --list-fds                                        first print the open descriptors, as one line on stdout:
//                                                     "ulvo-loopback fds [0,1,2]"
//   --fake-audio=FILE                                 the paced fake sound system's settings (JSON); a file
//                                                     that cannot be read or is refused exits 2. A host built
//                                                     on the real sound server (ulvo-loopback-pulse) has no
//                                                     fake to configure and refuses it as unknown
//   --pages=DIR                                       serve the files of DIR (read once, at start) in place
//                                                     of the built-in pages; a DIR that cannot be read, or
//                                                     holds no index.html, exits 2
//   --browser-wait-ms=N                               the sign-in and calendar flows wait N ms for the
//                                                     browser (a number from 1 up) instead of 300 s
//   --loopback-ports=P1,P2,P3,P4,P5                   the flows' receiver tries these five ports instead of
//                                                     the product's own; a malformed list exits 2
// A restart starts the same argv again, so a restarted host lists its descriptors too.
#include <dirent.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <shell/app.hpp>

#include "app/start.hpp"
#ifndef ULVO_LOOPBACK_REAL_AUDIO
#include "capture/fake/paced_backend.hpp"
#endif
#include "folder_assets.hpp"

namespace {

constexpr std::string_view fake_audio_option = "--fake-audio=";
constexpr std::string_view pages_option = "--pages=";
constexpr std::string_view browser_wait_option = "--browser-wait-ms=";
constexpr std::string_view loopback_ports_option = "--loopback-ports=";

// Digits only, from `low` to `high`.
std::optional<unsigned long> plain_number(std::string_view text, unsigned long low, unsigned long high) {
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  unsigned long value = std::stoul(std::string(text));
  if (value < low || value > high) return std::nullopt;
  return value;
}

std::optional<std::vector<std::uint16_t>> port_list(std::string_view text) {
  std::vector<std::uint16_t> ports;
  while (true) {
    std::size_t comma = text.find(',');
    auto port = plain_number(text.substr(0, comma), 1, 65535);
    if (!port) return std::nullopt;
    ports.push_back(static_cast<std::uint16_t>(*port));
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  if (ports.size() != 5) return std::nullopt;
  return ports;
}

[[noreturn]] void option_error(std::string_view option, std::string_view arg) {
  std::fprintf(stderr, "ulvo-loopback: %.*s: cannot read %.*s\n", static_cast<int>(option.size()), option.data(),
               static_cast<int>(arg.size()), arg.data());
  std::exit(2);
}

void print_open_descriptors() {
  std::vector<long> fds;
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    int own = ::dirfd(dir);
    while (dirent* entry = ::readdir(dir)) {
      std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      long fd = std::strtol(entry->d_name, nullptr, 10);
      if (fd != own) fds.push_back(fd);
    }
    ::closedir(dir);
  }
  std::string line = "ulvo-loopback fds [";
  for (std::size_t i = 0; i < fds.size(); ++i) line += (i ? "," : "") + std::to_string(fds[i]);
  line += "]\n";
  std::fputs(line.c_str(), stdout);
  std::fflush(stdout);
}

void usage_error(std::string_view arg) {
#ifdef ULVO_LOOPBACK_REAL_AUDIO
  constexpr const char* audio_option = "";
#else
  constexpr const char* audio_option = "--fake-audio=FILE, ";
#endif
  std::fprintf(stderr,
               "ulvo-loopback: unknown option %.*s (known: --fail=context-thread|context|main-window|setup|no-icon, "
               "--list-fds, %s--pages=DIR, --browser-wait-ms=N, --loopback-ports=P1,P2,P3,P4,P5)\n",
               static_cast<int>(arg.size()), arg.data(), audio_option);
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  ulvo::app::StartOptions options;
  std::optional<shell::loopback::FolderAssets> pages;  // lives until the process ends
  bool list_fds = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--list-fds") {
      list_fds = true;
#ifndef ULVO_LOOPBACK_REAL_AUDIO
    } else if (arg.starts_with(fake_audio_option)) {
      const std::string file(arg.substr(fake_audio_option.size()));
      if (auto chosen = capture::fake::use_paced_config_file(file); !chosen) {
        std::fprintf(stderr, "ulvo-loopback: --fake-audio: %s\n", chosen.error().c_str());
        std::exit(2);
      }
#endif
    } else if (arg.starts_with(pages_option)) {
      auto loaded = shell::loopback::FolderAssets::load(std::string(arg.substr(pages_option.size())));
      if (!loaded) {
        std::fprintf(stderr, "ulvo-loopback: --pages: %s\n", loaded.error().text.c_str());
        std::exit(2);
      }
      pages.emplace(std::move(*loaded));
      options.pages = pages->table();
    } else if (arg.starts_with(browser_wait_option)) {
      auto ms = plain_number(arg.substr(browser_wait_option.size()), 1, 999'999'999);
      if (!ms) option_error(browser_wait_option, arg);
      options.account.wait = std::chrono::milliseconds(*ms);
    } else if (arg.starts_with(loopback_ports_option)) {
      auto ports = port_list(arg.substr(loopback_ports_option.size()));
      if (!ports) option_error(loopback_ports_option, arg);
      options.account.ports = std::move(*ports);
    } else if (arg == "--fail=context-thread") {
      options.fail = ulvo::app::StartSeam::context_thread;
    } else if (arg == "--fail=context") {
      options.fail = ulvo::app::StartSeam::context;
    } else if (arg == "--fail=main-window") {
      options.fail = ulvo::app::StartSeam::main_window;
    } else if (arg == "--fail=setup") {
      options.fail = ulvo::app::StartSeam::setup;
    } else if (arg == "--fail=no-icon") {
      options.fail = ulvo::app::StartSeam::no_icon;
    } else {
      usage_error(arg);
    }
  }
  if (list_fds) print_open_descriptors();

  shell::record_startup(argc, argv);
  shell::finish_process(ulvo::app::run(options));
}
