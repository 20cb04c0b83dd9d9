// The stand-in pages as embedded: byte-exact entries, every reference resolvable, and the lookup rule.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>

#include <shell/assets.hpp>

#include "harness.hpp"

namespace ulvo::app {
namespace {

// Checks the embedded asset table against the source folder on disk, which serves as the
// reference. One test compares the set of paths and, after brotli decoding, each body; one scans
// the two HTML documents for references the table must hold; one sends request strings through
// lookup_asset. The folder's path is compiled in, so the source tree must be there when the tests
// run.
const std::filesystem::path stand_in = ULVO_APP_SOURCE_DIR "/stand-in";

std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(StandInAssets, EveryEntryDecodesToItsSourceFile) {
  auto table = shell::embedded_assets();
  std::set<std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(stand_in)) {
    // Table paths are rooted, so the relative "card.html" is recorded as "/card.html" to compare
    // equal.
    if (entry.is_regular_file()) files.insert("/" + std::filesystem::relative(entry.path(), stand_in).string());
  }
  std::set<std::string> paths;
  for (const auto& asset : table) {
    paths.insert(std::string(asset.path));
    auto body = shell::brotli_decode(asset.brotli);
    ASSERT_TRUE(body) << asset.path << ": " << body.error().text;
    // The leading slash has to go: joining an absolute path with operator/ would discard stand_in.
    EXPECT_EQ(*body, read_bytes(stand_in / std::string(asset.path.substr(1)))) << asset.path;
  }
  EXPECT_EQ(paths, files);
}

TEST(StandInAssets, EverySrcAndHrefOfTheDocumentsIsInTheTable) {
  auto table = shell::embedded_assets();
  const std::regex reference(R"re(\b(?:src|href)="([^"]*)")re");
  int references = 0;
  for (const char* document : {"index.html", "card.html"}) {
    std::string html = read_bytes(stand_in / document);
    for (std::sregex_iterator it(html.begin(), html.end(), reference), end; it != end; ++it) {
      std::string path = (*it)[1];
      ++references;
      // The match is exact, so a relative reference or one with a query string fails even if its
      // file is embedded.
      bool found = std::any_of(table.begin(), table.end(), [&](const auto& a) { return a.path == path; });
      EXPECT_TRUE(found) << document << " refers to " << path;
    }
  }
  // Keeps the test from passing when the pattern stops matching.
  EXPECT_GE(references, 4);
}

TEST(StandInAssets, LookupRule) {
  auto table = shell::embedded_assets();
  struct Case {
    const char* request;
    const char* path;
    const char* mime;
  };
  // A request resolves as given, then with ".html" added, and otherwise to the index page; query
  // and fragment are dropped and "%2D" is decoded to "-".
  const Case cases[] = {
      {"", "/index.html", "text/html; charset=utf-8"},
      {"/", "/index.html", "text/html; charset=utf-8"},
      {"/card", "/card.html", "text/html; charset=utf-8"},
      {"card.html", "/card.html", "text/html; charset=utf-8"},
      {"/x", "/index.html", "text/html; charset=utf-8"},
      {"/assets/stand-in.js?v=1#f", "/assets/stand-in.js", "text/javascript; charset=utf-8"},
      {"/assets/stand%2Din.css", "/assets/stand-in.css", "text/css; charset=utf-8"},
  };
  for (const auto& c : cases) {
    auto hit = shell::lookup_asset(table, c.request);
    ASSERT_TRUE(hit) << c.request << ": " << hit.error().text;
    EXPECT_EQ(hit->asset->path, c.path) << c.request;
    EXPECT_EQ(hit->asset->mime, c.mime) << c.request;
    EXPECT_EQ(hit->body, read_bytes(stand_in / std::string(std::string_view(c.path).substr(1))));
  }
}

}  // namespace
}  // namespace ulvo::app
