// The embedded page table: seven entries, sorted, typed by extension, each decoding to its file in the
// build's dist folder, and holding every path the two documents refer to.
#include <brotli/decode.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>

#include <ulvo_assets/embedded_assets.hpp>

namespace {

// Binary mode keeps line ends as they are on disk. A file that cannot be opened reads as empty.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Streams the whole entry through the decoder; an empty answer with ok=false means it did not decode.
std::string decode(std::span<const unsigned char> compressed, bool& ok) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  std::string out;
  size_t available_in = compressed.size();
  const uint8_t* next_in = compressed.data();
  // This starting value only lets the loop run its first round.
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  // The decoder gets all its input at once, so the loop goes on only while the buffer was too
  // small for the output. A request for more input means a truncated entry and ends the loop as a
  // failure, like an error does.
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    uint8_t buffer[16384];
    size_t available_out = sizeof buffer;
    uint8_t* next_out = buffer;
    result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
    // available_out now holds the unused room, so the difference is what this round wrote.
    out.append(reinterpret_cast<const char*>(buffer), sizeof buffer - available_out);
  }
  // Bytes left after the end of the stream count as a failure too.
  ok = result == BROTLI_DECODER_RESULT_SUCCESS && available_in == 0;
  BrotliDecoderDestroyInstance(state);
  return out;
}

// Any other extension gives an empty type, so an entry with an unexpected extension and a real
// type fails the comparison.
std::string mime_of(const std::string& path) {
  if (path.ends_with(".html")) return "text/html; charset=utf-8";
  if (path.ends_with(".js")) return "text/javascript; charset=utf-8";
  if (path.ends_with(".css")) return "text/css; charset=utf-8";
  return "";
}

}  // namespace

TEST(WebAssets, HoldsTheSevenFilesSortedWithTheirTypes) {
  auto table = shell::embedded_assets();
  ASSERT_EQ(table.size(), 7u);
  EXPECT_TRUE(std::is_sorted(table.begin(), table.end(),
                             [](const auto& a, const auto& b) { return a.path < b.path; }));
  std::set<std::string> paths;
  for (const auto& asset : table) {
    std::string path(asset.path);
    paths.insert(path);
    EXPECT_EQ(std::string(asset.mime), mime_of(path)) << path;
  }
  // is_sorted accepts equal neighbours, so the size of the set is what rules out a path listed
  // twice.
  EXPECT_EQ(paths.size(), 7u);
  EXPECT_TRUE(paths.contains("/index.html"));
  EXPECT_TRUE(paths.contains("/card.html"));
  // The rest of each script's name is left open; only its prefix and extension count, and each
  // prefix must match exactly one entry.
  for (const char* prefix : {"/assets/main-", "/assets/card-", "/assets/shared-"}) {
    EXPECT_EQ(std::count_if(paths.begin(), paths.end(),
                            [&](const std::string& p) { return p.starts_with(prefix) && p.ends_with(".js"); }),
              1)
        << prefix;
  }
}

TEST(WebAssets, EachEntryDecodesToItsFile) {
  const std::filesystem::path dist = ULVO_WEB_DIST;
  for (const auto& asset : shell::embedded_assets()) {
    bool ok = false;
    std::string plain = decode(asset.brotli, ok);
    ASSERT_TRUE(ok) << asset.path;
    // The leading slash has to go: joining dist with "/index.html" would give that absolute path
    // and drop dist.
    EXPECT_EQ(plain, read_file(dist / std::string(asset.path).substr(1))) << asset.path;
  }
}

TEST(WebAssets, HoldsEveryPathTheDocumentsReferTo) {
  std::set<std::string> paths;
  for (const auto& asset : shell::embedded_assets()) paths.insert(std::string(asset.path));
  // Group 1 is the text between the double quotes. It is looked up as written, so a reference must
  // have the same form as a table path, leading slash included.
  const std::regex reference(R"re((?:src|href)="([^"]+)")re");
  for (const char* doc : {"/index.html", "/card.html"}) {
    // Iterators from separate calls are compared here, so embedded_assets must give a view of the
    // same table each time.
    auto it = std::find_if(shell::embedded_assets().begin(), shell::embedded_assets().end(),
                           [&](const auto& a) { return a.path == doc; });
    ASSERT_NE(it, shell::embedded_assets().end()) << doc;
    bool ok = false;
    std::string text = decode(it->brotli, ok);
    ASSERT_TRUE(ok);
    int references = 0;
    for (std::sregex_iterator m(text.begin(), text.end(), reference), end; m != end; ++m) {
      ++references;
      EXPECT_TRUE(paths.contains((*m)[1].str())) << doc << " refers to " << (*m)[1].str();
    }
    // The exact count keeps the test from passing when the pattern matches nothing. A page that
    // gains or loses a reference needs a new number here.
    EXPECT_EQ(references, 3) << doc;
  }
}
