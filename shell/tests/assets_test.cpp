// The embedded table made by embed_assets, its lookup rule and the Brotli decoder.
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include <shell/assets.hpp>
#include <ulvo_assets/fixture_assets.hpp>

namespace shell {
namespace {

// Checks the embedded fixture table against the files it was made from, then the path lookup and
// the decoder that work on it. Each test fetches the table for itself, so no state passes between
// them and their order does not matter. read_file takes a fixture's raw bytes in binary mode and
// gives an empty string for a file that cannot be opened, so a caller has to rule out empty before
// it compares.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(Assets, EveryEntryDecompressesToItsSourceByteForByte) {
  auto table = fixture_assets();
  // A lower bound, so that an empty table cannot pass the loop unseen while new fixtures can still
  // be added.
  ASSERT_GE(table.size(), 8u);
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (i > 0) {
      EXPECT_LT(table[i - 1].path, table[i].path);  // sorted by path
    }
    auto body = brotli_decode(table[i].brotli);
    ASSERT_TRUE(body.has_value()) << table[i].path;
    std::string source = read_file(std::string(ULVO_FIXTURE_DIR) + std::string(table[i].path));
    // An unreadable source also reads as empty, so each file in the fixture folder must hold at
    // least one byte.
    ASSERT_FALSE(source.empty()) << table[i].path;
    EXPECT_EQ(*body, source) << table[i].path;
  }
}

TEST(Assets, MimeByExtension) {
  auto table = fixture_assets();
  std::map<std::string_view, std::string_view> mime;
  // A path absent from the table makes operator[] below yield an empty view, which then fails its
  // comparison.
  for (const auto& a : table) mime[a.path] = a.mime;
  EXPECT_EQ(mime["/index.html"], "text/html; charset=utf-8");
  EXPECT_EQ(mime["/assets/a.js"], "text/javascript; charset=utf-8");
  EXPECT_EQ(mime["/a b.css"], "text/css; charset=utf-8");
  EXPECT_EQ(mime["/pixel.png"], "image/png");
}

TEST(Assets, LookupTable) {
  auto table = fixture_assets();
  struct Case {
    const char* request;
    const char* served;
  } cases[] = {
      {"", "/index.html"},
      {"/", "/index.html"},
      {"/card", "/card.html"},
      {"card.html", "/card.html"},
      {"/x", "/index.html"},
      {"/assets/a.js?v=1#f", "/assets/a.js"},
      {"/assets/a.js#f?x", "/assets/a.js"},
      {"/a%20b.css", "/a b.css"},
      {"/%61ssets/%61.js", "/assets/a.js"},
      {"/sub", "/sub/index.html"},
      {"/sub/", "/sub/index.html"},
      {"/100%", "/index.html"},       // a stray "%" is kept, not an error
      {"/%zz", "/index.html"},
      {"/../index.html", "/index.html"},
      {"/card.html/", "/index.html"},
  };
  for (const auto& c : cases) {
    auto hit = lookup_asset(table, c.request);
    ASSERT_TRUE(hit.has_value()) << c.request << ": " << hit.error().text;
    EXPECT_EQ(hit->asset->path, c.served) << c.request;
    // Compares addresses, not contents: both functions must point at the same table entry.
    EXPECT_EQ(find_asset(table, c.request), hit->asset);
  }
  auto script = lookup_asset(table, "/assets/a.js?v=1#f");
  // "text/javascript" is 15 characters long, so the charset parameter stays out of the comparison.
  EXPECT_EQ(script->asset->mime.substr(0, 15), "text/javascript");
  EXPECT_NE(script->body.find("window.fixture"), std::string::npos);

  // An encoded NUL is an error, unlike an unknown path such as "/x", which falls back to the index
  // page.
  EXPECT_FALSE(lookup_asset(table, "/%00").has_value());
  EXPECT_EQ(lookup_asset({}, "/").error().text, "asset not found: /");
}

TEST(Assets, DecoderRefusesBrokenAndOversizedData) {
  auto table = fixture_assets();
  const auto& index = *find_asset(table, "/index.html");
  std::vector<unsigned char> bytes(index.brotli.begin(), index.brotli.end());

  auto cut = std::vector<unsigned char>(bytes.begin(), bytes.begin() + bytes.size() / 2);
  EXPECT_EQ(brotli_decode(cut).error().text, "the Brotli data is cut short");
  auto extra = bytes;
  extra.push_back(0);
  EXPECT_EQ(brotli_decode(extra).error().text, "the Brotli data has bytes after its end");
  std::vector<unsigned char> junk(64, 0xff);
  // rfind with position 0 matches only at the start, so the message may go on with details.
  EXPECT_EQ(brotli_decode(junk).error().text.rfind("invalid Brotli data", 0), 0u);
  auto plain = brotli_decode(bytes);
  ASSERT_TRUE(plain.has_value());
  // The second argument is an inclusive limit on the decoded size: exactly the plain size passes,
  // one byte less is refused.
  EXPECT_TRUE(brotli_decode(bytes, plain->size()).has_value());
  EXPECT_FALSE(brotli_decode(bytes, plain->size() - 1).has_value());
  EXPECT_EQ(max_asset_bytes, 16u * 1024 * 1024);
}

}  // namespace
}  // namespace shell
