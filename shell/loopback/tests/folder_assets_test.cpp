// Pages read from a folder: the same table shape, lookup rule and MIME types as the embedded pages.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <shell/asset_mime.hpp>

#include "folder_assets.hpp"

namespace shell::loopback {
namespace {

namespace fs = std::filesystem;

// A folder of its own for one test, removed with all it holds when the object goes out of scope.
// If it could not be made, path() stays empty, so a test can check that before it writes.
class TempFolder {
 public:
  TempFolder() {
    // mkdtemp overwrites the six X in place with the name it picked, so it needs a writable string
    // that outlives the call.
    std::string pattern = (fs::temp_directory_path() / "ulvo-pages-XXXXXX").string();
    // path_ is set only on success; otherwise the destructor finds it empty and removes nothing.
    if (::mkdtemp(pattern.data())) path_ = pattern;
  }
  ~TempFolder() {
    // With an error code, remove_all reports a file system error there instead of throwing, which
    // in a destructor would end the test program.
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  void write(const std::string& rel, const std::string& text) const {
    // rel must not start with a slash: joining an absolute path would replace path_ and write
    // outside the folder. Parents are made first because ofstream creates the file but not its
    // folders.
    fs::create_directories((path_ / rel).parent_path());
    // The stream is a temporary, closed at the end of this statement, so the whole text is written
    // before a later load() reads it. Binary mode keeps line ends and zero bytes as given.
    std::ofstream(path_ / rel, std::ios::binary) << text;
  }

 private:
  fs::path path_;
};

TEST(AssetMime, ByExtensionWhateverItsCase) {
  const std::pair<const char*, const char*> cases[] = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/A/PAGE.HTML", "text/html; charset=utf-8"},
      {"/assets/main-1a2b.js", "text/javascript; charset=utf-8"},
      {"/worker.mjs", "text/javascript; charset=utf-8"},
      {"/styles/main.css", "text/css; charset=utf-8"},
      {"/texts/en.json", "application/json"},
      {"/icons/mark.svg", "image/svg+xml"},
      {"/icons/mark.png", "image/png"},
      {"/fonts/ui.woff2", "application/octet-stream"},
      {"/README", "application/octet-stream"},
      {"/.html", "application/octet-stream"},           // a hidden file, not an HTML page
      {"/dir.html/file", "application/octet-stream"},  // the folder's dot does not count
  };
  for (const auto& [path, mime] : cases) EXPECT_EQ(asset_mime(path), mime) << path;
}

TEST(FolderAssets, ServesTheFolderThroughTheLookupRule) {
  TempFolder dir;
  ASSERT_FALSE(dir.path().empty());
  dir.write("index.html", "<!doctype html><title>home</title>");
  dir.write("card.html", "<!doctype html><title>card</title>");
  dir.write("assets/main-x.js", "export const x = 1;\n");
  dir.write("assets/main.css", "body { margin: 0 }\n");
  dir.write("settings/index.html", "<!doctype html><title>settings</title>");
  // The length is given because the first byte is zero: without it the string would end there and
  // be empty. Four escaped bytes and the three letters make 7.
  std::string binary("\x00\x01\xff\x89PNG", 7);
  dir.write("icons/mark.png", binary);

  auto pages = FolderAssets::load(dir.path());
  ASSERT_TRUE(pages) << pages.error().text;
  auto table = pages->table();
  // One entry for each of the six files written above, those in subfolders included.
  ASSERT_EQ(table.size(), 6u);
  // Strictly rising paths mean the table is sorted and names no file twice.
  for (std::size_t i = 1; i < table.size(); ++i) EXPECT_LT(table[i - 1].path, table[i].path);

  struct Case {
    const char* request;
    const char* served;
    const char* mime;
    // A string rather than a char pointer, since the PNG body holds a zero byte that would cut it
    // short.
    std::string body;
  };
  // The rules in turn: a query is cut off, an empty path is the home page, /card finds card.html,
  // a folder finds its index.html, and %2D is decoded to a hyphen before the lookup. A path that
  // matches nothing still succeeds, with the home page.
  const Case cases[] = {
      {"/index.html?w=abc", "/index.html", "text/html; charset=utf-8", "<!doctype html><title>home</title>"},
      {"", "/index.html", "text/html; charset=utf-8", "<!doctype html><title>home</title>"},
      {"/card", "/card.html", "text/html; charset=utf-8", "<!doctype html><title>card</title>"},
      {"/settings/", "/settings/index.html", "text/html; charset=utf-8", "<!doctype html><title>settings</title>"},
      {"/assets/main%2Dx.js", "/assets/main-x.js", "text/javascript; charset=utf-8", "export const x = 1;\n"},
      {"/assets/main.css", "/assets/main.css", "text/css; charset=utf-8", "body { margin: 0 }\n"},
      {"/icons/mark.png", "/icons/mark.png", "image/png", binary},
      {"/no/such/page", "/index.html", "text/html; charset=utf-8", "<!doctype html><title>home</title>"},
  };
  for (const auto& c : cases) {
    auto hit = lookup_asset(table, c.request);
    ASSERT_TRUE(hit) << c.request << ": " << hit.error().text;
    EXPECT_EQ(hit->asset->path, c.served) << c.request;
    EXPECT_EQ(hit->asset->mime, c.mime) << c.request;
    EXPECT_EQ(hit->body, c.body) << c.request;
  }

  // The table stays valid when the object that owns it moves.
  FolderAssets moved = std::move(*pages);
  auto again = lookup_asset(moved.table(), "/card");
  ASSERT_TRUE(again) << again.error().text;
  EXPECT_EQ(again->body, "<!doctype html><title>card</title>");
}

TEST(FolderAssets, RefusesAFolderItCannotServe) {
  // A page alone is not enough: index.html is what unmatched paths fall back to, so a folder
  // without it is refused at load.
  TempFolder without_index;
  without_index.write("card.html", "<p>card</p>");
  TempFolder empty;
  // Holds the two paths that are no folder at all: a name that does not exist and a plain file.
  // Both get the same message, unlike a folder that merely lacks its index.
  TempFolder holder;
  holder.write("file.txt", "not a folder");

  const std::pair<fs::path, std::string> cases[] = {
      {without_index.path(), without_index.path().string() + " holds no index.html"},
      {empty.path(), empty.path().string() + " holds no index.html"},
      {holder.path() / "missing", (holder.path() / "missing").string() + " is not a folder that can be read"},
      {holder.path() / "file.txt", (holder.path() / "file.txt").string() + " is not a folder that can be read"},
  };
  for (const auto& [dir, error] : cases) {
    auto pages = FolderAssets::load(dir);
    ASSERT_FALSE(pages) << dir;
    EXPECT_EQ(pages.error().text, error);
  }
}

}  // namespace
}  // namespace shell::loopback
