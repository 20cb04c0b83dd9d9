// save_text with real files: the panel's answers, replacing a file in place, and every failure text.
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <thread>
#include <sstream>

#include "app/save_text.hpp"
#include "harness.hpp"

namespace ulvo::app {
namespace {

using Save = shell::fake::FakeBackend::SaveAnswer;
using testing::AppHarness;
using testing::rejection;

class TempDir {
 public:
  TempDir() {
    char name[] = "/tmp/ulvo-save-XXXXXX";
    path_ = ::mkdtemp(name);
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

Save choose(const std::filesystem::path& path) { return {Save::Choose, {"file://" + path.string(), path}}; }

std::string save_args(const std::string& name, const std::string& text) {
  return shell::Json{{"name", name}, {"text", text}}.dump();
}

TEST(SaveText, CancelOrADroppedPanelAnswersFalseAndWritesNothing) {
  TempDir dir;
  for (Save::Kind kind : {Save::Cancel, Save::Drop}) {
    AppHarness h;
    h.fake().queue_save({kind, {}});
    h.run([&](shell::AppHandle) {
      auto got = h.call("save_text", save_args("notes.txt", "hello"));
      EXPECT_TRUE(got.ok);
      EXPECT_EQ(got.value, shell::Json(false));
      ASSERT_EQ(h.fake().save_requests.size(), 1u);
      EXPECT_EQ(h.fake().save_requests[0].suggested_name, "notes.txt");
    });
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(SaveText, WritesTheWholeTextAndReplacesAnExistingFileInPlace) {
  TempDir dir;
  auto path = dir.path() / "summary.md";
  {
    std::ofstream old(path, std::ios::binary);
    old << "an older and much longer content than the new one";
  }
  ::chmod(path.c_str(), 0640);
  struct stat before {};
  ASSERT_EQ(::stat(path.c_str(), &before), 0);

  AppHarness h;
  const std::string text = "# Summary\n\u00e9t\u00e9 \u2014 notes\n";
  h.fake().queue_save(choose(path));
  h.fake().queue_save(choose(dir.path() / "empty.txt"));
  h.run([&](shell::AppHandle) {
    auto got = h.call("save_text", save_args("summary.md", text));
    EXPECT_TRUE(got.ok) << got.value.dump();
    EXPECT_EQ(got.value, shell::Json(true));
    auto empty = h.call("save_text", save_args("empty.txt", ""));
    EXPECT_EQ(empty.value, shell::Json(true));
  });
  EXPECT_EQ(read_file(path), text);
  struct stat after {};
  ASSERT_EQ(::stat(path.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mode & 0777, 0640u);
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "empty.txt"));
  EXPECT_EQ(std::filesystem::file_size(dir.path() / "empty.txt"), 0u);
}

TEST(SaveText, FailuresRejectWithTheirText) {
  TempDir dir;
  auto regular = dir.path() / "plain";
  std::ofstream(regular) << "x";
  struct Case {
    const char* name;
    Save answer;
    std::optional<std::string> refuse_blocking;
    std::string text;
  };
  const Case cases[] = {
      {"full disk", choose("/dev/full"), std::nullopt, "/dev/full: No space left on device"},
      {"under a regular file", choose(regular / "x.txt"), std::nullopt,
       (regular / "x.txt").string() + ": Not a directory"},
      {"missing folder", choose(dir.path() / "none" / "x.txt"), std::nullopt,
       (dir.path() / "none" / "x.txt").string() + ": No such file or directory"},
      {"not a local file", {Save::Choose, {"sftp://host/notes.txt", std::nullopt}}, std::nullopt,
       "the save panel gave back somewhere unusable: sftp://host/notes.txt"},
      {"refusing pool", {Save::Cancel, {}}, "the blocking pool is full",
       "the save panel could not be waited on: the blocking pool is full"},
  };
  for (const auto& c : cases) {
    AppHarness h;
    h.fake().queue_save(c.answer);
    h.fake().tasks().refuse_blocking = c.refuse_blocking;
    h.run([&](shell::AppHandle) { EXPECT_EQ(rejection(h.call("save_text", save_args("x.txt", "text"))), c.text) << c.name; });
  }
}

// From a task thread, as in the product: the panel is posted to the main thread and the wait blocks the
// worker, not the loop.
TEST(SaveText, FromAWorkerThreadThePanelRunsOnTheMainThread) {
  TempDir dir;
  AppHarness h;
  h.fake().queue_save(choose(dir.path() / "from-worker.txt"));
  h.run([&](shell::AppHandle app) {
    shell::Json args{{"name", "from-worker.txt"}, {"text", "worker"}};
    shell::WindowRef caller{"main", 1};
    std::string name = "save_text";
    std::atomic<bool> done = false;
    shell::Result<shell::Json> result = shell::fail("not run");
    std::thread worker([&] {
      AppCall call{name, caller, shell::Args(name, args)};
      result = save_text(app, call);
      done = true;
    });
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done && std::chrono::steady_clock::now() < deadline) {
      h.fake().drain();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    worker.join();
    ASSERT_TRUE(result) << result.error().text;
    EXPECT_EQ(*result, shell::Json(true));
  });
  EXPECT_EQ(read_file(dir.path() / "from-worker.txt"), "worker");
}

TEST(SaveText, WritingReportsTheFileErrors) {
  TempDir dir;
  EXPECT_TRUE(write_whole_file(dir.path() / "a", std::string(1 << 20, 'a')));
  EXPECT_EQ(std::filesystem::file_size(dir.path() / "a"), 1u << 20);
  auto folder = write_whole_file(dir.path(), "x");
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().text, dir.path().string() + ": Is a directory");
}

}  // namespace
}  // namespace ulvo::app
