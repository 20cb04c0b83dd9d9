// The embed_assets tool: the same folder always gives the same source, sorted by path, with names of any
// bytes written as valid C++.
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

int run_tool(const fs::path& dir, const fs::path& out) {
  std::string cmd = std::string("ASAN_OPTIONS=detect_leaks=0 timeout 60 '") + ULVO_EMBED_TOOL + "' --function t --dir '" +
                    dir.string() + "' --out '" + out.string() + "'";
  int status = std::system(cmd.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(EmbedAssets, DeterministicSortedAndSafeNames) {
  fs::path dir = fs::temp_directory_path() / ("ulvo-embed-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "b" / "c");
  std::ofstream(dir / "z.js") << "let z = 1;";
  std::ofstream(dir / "b" / "c" / "deep.SVG") << "<svg/>";
  std::ofstream(dir / "empty.json");
  std::ofstream(dir / "quote\"back\\slash?.txt") << "x";
  std::ofstream(dir / "caf\xC3\xA9.css") << "a{}";

  ASSERT_EQ(run_tool(dir, dir.string() + ".1.cpp"), 0);
  ASSERT_EQ(run_tool(dir, dir.string() + ".2.cpp"), 0);
  auto first = slurp(dir.string() + ".1.cpp");
  EXPECT_EQ(first, slurp(dir.string() + ".2.cpp"));

  // Sorted by path, MIME by extension (case does not matter), names escaped.
  std::vector<std::string> rows = {
      R"({"/b/c/deep.SVG", "image/svg+xml")",
      R"({"/caf\303\251.css", "text/css; charset=utf-8")",
      R"({"/empty.json", "application/json")",
      R"({"/quote\"back\\slash\077.txt", "application/octet-stream")",
      R"({"/z.js", "text/javascript; charset=utf-8")",
  };
  std::size_t at = 0;
  for (const auto& row : rows) {
    auto found = first.find(row, at);
    ASSERT_NE(found, std::string::npos) << row << "\n" << first;
    at = found;
  }
  EXPECT_EQ(first.find(dir.string()), std::string::npos);  // no machine-specific path in the output

  // The fixture table of this build is what the tool makes of the fixture folder.
  ASSERT_EQ(run_tool(ULVO_FIXTURE_DIR, dir.string() + ".3.cpp"), 0);
  auto fixture = slurp(dir.string() + ".3.cpp");
  auto built = slurp(ULVO_FIXTURE_SOURCE);
  auto body = [](const std::string& s) { return s.substr(0, s.find("namespace shell {")); };
  EXPECT_EQ(body(fixture), body(built));

  EXPECT_NE(run_tool(dir / "missing", dir.string() + ".4.cpp"), 0);
  fs::remove_all(dir);
  for (int i = 1; i <= 3; ++i) fs::remove(dir.string() + "." + std::to_string(i) + ".cpp");
}

}  // namespace
