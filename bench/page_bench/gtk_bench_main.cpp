// ulvo_page_bench_gtk: the page figures in the product's WebKitGTK view, run under with-display. The
// application starts as the product does, with the pages of a folder (built with the fake service's address).
//   ulvo_page_bench_gtk bridge --pages=DIR [--invokes=N] [--events=N]
//   ulvo_page_bench_gtk starts --pages=DIR --session=JSON [--runs=N]   cold starts, signed out and signed in
//   ulvo_page_bench_gtk start-once --pages=DIR [--session=JSON]        one start (spawned by `starts`)
// Each prints one line "page_bench <what> <JSON>" on stdout.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <shell/app.hpp>

#include "folder_pages.hpp"
#include "gtk_figures.hpp"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: ulvo_page_bench_gtk bridge|starts|start-once --pages=DIR [--session=JSON] [--runs=N] "
               "[--invokes=N] [--events=N]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string mode = argv[1];
  std::string pages_dir, session;
  int runs = 10;
  page_bench::BridgeCounts counts;
  for (int i = 2; i < argc; ++i) {
    std::string_view arg = argv[i];
    auto value = [&](std::string_view name) -> std::optional<std::string> {
      if (!arg.starts_with(name)) return std::nullopt;
      return std::string(arg.substr(name.size()));
    };
    if (auto v = value("--pages=")) pages_dir = *v;
    else if (auto v = value("--session=")) session = *v;
    else if (auto v = value("--runs=")) runs = std::atoi(v->c_str());
    else if (auto v = value("--invokes=")) counts.invokes = std::atoi(v->c_str());
    else if (auto v = value("--events=")) counts.events = std::atoi(v->c_str());
    else return usage();
  }
  if (pages_dir.empty()) return usage();

  if (mode == "starts") return page_bench::cold_starts(argv[0], pages_dir, session, runs);

  auto pages = page_bench::FolderPages::load(pages_dir);
  if (!pages) {
    std::fprintf(stderr, "ulvo_page_bench_gtk: --pages: %s\n", pages.error().text.c_str());
    return 2;
  }
  shell::record_startup(argc, argv);
  if (mode == "bridge") shell::finish_process(page_bench::bridge_figures(pages->table(), counts));
  if (mode == "start-once") shell::finish_process(page_bench::one_start(pages->table(), session));
  return usage();
}
