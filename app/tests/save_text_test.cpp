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

// Owns a fresh directory and removes the whole tree when it goes. The tests declare it before the
// harness, so the harness is destroyed first and the directory outlives whatever the application
// still does with it.
class TempDir {
 public:
  TempDir() {
    // mkdtemp writes the generated name over the six X characters, so this has to be a writable
    // array and not a pointer to a literal.
    char name[] = "/tmp/ulvo-save-XXXXXX";
    path_ = ::mkdtemp(name);
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Reads bytes as they are. A file that cannot be opened also gives an empty string, so a test that
// must tell an empty file from a missing one has to check for existence as well.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

Save choose(const std::filesystem::path& path) { return {Save::Choose, {"file://" + path.string(), path}}; }

// Goes through the JSON writer so that line breaks, quotes and non-ASCII characters in the text
// are escaped properly.
std::string save_args(const std::string& name, const std::string& text) {
  return shell::Json{{"name", name}, {"text", text}}.dump();
}

TEST(SaveText, CancelOrADroppedPanelAnswersFalseAndWritesNothing) {
  TempDir dir;
  // Each kind gets its own harness, which is why exactly one save request is expected in each
  // round.
  for (Save::Kind kind : {Save::Cancel, Save::Drop}) {
    AppHarness h;
    h.fake().queue_save({kind, {}});
    h.run([&](shell::AppHandle) {
      auto got = h.call("save_text", save_args("notes.txt", "hello"));
      EXPECT_TRUE(got.ok);
      // Leaving the panel without a choice is an ordinary answer, false, and not a rejection.
      EXPECT_EQ(got.value, shell::Json(false));
      ASSERT_EQ(h.fake().save_requests.size(), 1u);
      EXPECT_EQ(h.fake().save_requests[0].suggested_name, "notes.txt");
    });
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// The old content is 49 bytes and the new text 26 in UTF-8, so a write that did not truncate would
// leave 23 old bytes at the end and fail the comparison.
TEST(SaveText, WritesTheWholeTextAndReplacesAnExistingFileInPlace) {
  TempDir dir;
  auto path = dir.path() / "summary.md";
  {
    // The inner block closes the stream, so the old content is on disk before the file is
    // examined.
    std::ofstream old(path, std::ios::binary);
    old << "an older and much longer content than the new one";
  }
  ::chmod(path.c_str(), 0640);
  // The struct keyword is needed because stat is also the name of the function called on the next
  // line.
  struct stat before {};
  ASSERT_EQ(::stat(path.c_str(), &before), 0);

  AppHarness h;
  const std::string text = "# Summary\n\u00e9t\u00e9 \u2014 notes\n";
  // Answers are taken in the order they are queued: the first call gets summary.md, the second
  // empty.txt.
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
  // The same inode shows that the existing file was written into. Writing a temporary file and
  // renaming it over the old one would give another inode, and could lose the mode checked next.
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mode & 0777, 0640u);
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "empty.txt"));
  // An empty text still creates the file; it is not treated as nothing to save.
  EXPECT_EQ(std::filesystem::file_size(dir.path() / "empty.txt"), 0u);
}

TEST(SaveText, FailuresRejectWithTheirText) {
  TempDir dir;
  auto regular = dir.path() / "plain";
  // The temporary stream is closed at the end of this statement, so the file exists before the
  // cases use it as if it were a folder.
  std::ofstream(regular) << "x";
  struct Case {
    const char* name;
    Save answer;
    // Empty leaves the blocking pool working; a text makes it refuse, and that text must come back
    // inside the rejection.
    std::optional<std::string> refuse_blocking;
    std::string text;
  };
  // /dev/full opens normally and fails only when data reaches it, so that case covers errors after
  // the open, while the next two fail at the open itself. The refusing pool has a Cancel queued,
  // which alone would answer false, so its rejection can only come from the failed wait.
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
    // These locals are captured by reference and used on the worker, so they must stay in place
    // until the join.
    std::string name = "save_text";
    std::atomic<bool> done = false;
    // Starts as a failure, so a worker that never stored an answer cannot pass for a success.
    shell::Result<shell::Json> result = shell::fail("not run");
    std::thread worker([&] {
      AppCall call{name, caller, shell::Args(name, args)};
      result = save_text(app, call);
      done = true;
    });
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // This thread plays the main loop: the panel posted by the worker runs only inside drain.
    // Joining straight away would leave the worker waiting for a panel that nobody shows.
    while (!done && std::chrono::steady_clock::now() < deadline) {
      h.fake().drain();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The join comes before the assertion, because a failed ASSERT returns from the lambda and
    // destroying a thread that is still joinable ends the process. It also makes result ready to
    // read here.
    worker.join();
    ASSERT_TRUE(result) << result.error().text;
    EXPECT_EQ(*result, shell::Json(true));
  });
  EXPECT_EQ(read_file(dir.path() / "from-worker.txt"), "worker");
}

// The bound on the wait is shortened to nothing here; what matters is what happens when it ends. The panel
// goes with the wait, so the page's answer and what the user sees agree; a word the panel gives while the
// close is on its way still counts.
struct BoundCase {
  const char* name;
  bool from_worker;                   // as in the product: the panel and its close go through the loop
  // For Choose only the kind counts; the test fills in the path, since the temporary directory
  // does not exist yet when the table is built.
  std::optional<Save> answer_on_way;  // the user's word, given after the bound ended and before the close
  // When set, the call must fail with this text and value is not looked at.
  std::optional<std::string> rejection;
  shell::Json value;
  std::vector<std::string> log;
  bool written;
};

// Found by GoogleTest through the namespace of BoundCase, so failures name the case.
void PrintTo(const BoundCase& c, std::ostream* out) { *out << c.name; }

class SaveTextBound : public ::testing::TestWithParam<BoundCase> {};

TEST_P(SaveTextBound, ClosesThePanelWhenTheWaitEnds) {
  const BoundCase& c = GetParam();
  TempDir dir;
  const auto target = dir.path() / "chosen.txt";
  const auto late = dir.path() / "late.txt";
  AppHarness h;
  auto& fake = h.fake();
  h.run([&](shell::AppHandle app) {
    fake.log.clear();
    shell::Json args{{"name", "x.txt"}, {"text", "text"}};
    std::string name = "save_text";
    AppCall call{name, shell::WindowRef{"main", 1}, shell::Args(name, args)};
    shell::Result<shell::Json> result = shell::fail("not run");
    if (!c.from_worker) {
      // Called on the loop's own thread with a bound of zero, so the panel is shown and closed
      // within this one call.
      result = save_text_waiting(app, call, std::chrono::seconds(0));
    } else {
      std::atomic<bool> done = false;
      std::thread worker([&] {
        result = save_text_waiting(app, call, std::chrono::seconds(0));
        done = true;
      });
      // The worker posts the panel, finds the wait over at once and posts the close: both wait for the loop.
      auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      // Nothing is drained here on purpose. Draining would show the panel before the user's answer
      // is queued, and the order under test would be lost.
      while (fake.posted() < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      EXPECT_EQ(fake.posted(), 2u);
      if (c.answer_on_way) {
        Save answer = *c.answer_on_way;
        if (answer.kind == Save::Choose) answer = choose(target);
        fake.queue_save(answer);  // taken by the panel as soon as it shows, before its close runs
      }
      // Ten seconds are added to the first deadline, so both waits together take at most about
      // twenty.
      while (!done && std::chrono::steady_clock::now() < deadline + std::chrono::seconds(10)) {
        fake.drain();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      worker.join();
    }
    if (c.rejection) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().text, *c.rejection);
    } else {
      ASSERT_TRUE(result) << result.error().text;
      EXPECT_EQ(*result, c.value);
    }
    EXPECT_EQ(fake.log, c.log);
    EXPECT_EQ(fake.pending_saves(), 0u);
    // Nothing is left open for the user to answer: a late choice has nowhere to go.
    fake.answer_pending_save(choose(late));
  });
  // Checked after the run has ended, so that anything the late choice might have written would be
  // seen too.
  EXPECT_EQ(std::filesystem::exists(target), c.written);
  if (c.written) {
    EXPECT_EQ(read_file(target), "text");
  }
  EXPECT_FALSE(std::filesystem::exists(late));
}

// The bound is told in minutes, so the zero seconds passed by the test read as 0 minutes.
const std::string no_answer =
    "the save panel could not be waited on: no answer from the save panel within 0 minutes";
const std::vector<std::string> shown_and_closed = {"save x.txt", "close-save x.txt"};

// Only the unanswered cases log a close; in the others the panel is already gone when the close
// runs. A panel dropped here is rejected as unanswered, whereas one dropped while the wait is
// still running answers false, as the first test shows.
INSTANTIATE_TEST_SUITE_P(
    Table, SaveTextBound,
    ::testing::Values(
        BoundCase{"unanswered_on_the_main_thread", false, std::nullopt, no_answer, {}, shown_and_closed, false},
        BoundCase{"unanswered_from_a_worker", true, std::nullopt, no_answer, {}, shown_and_closed, false},
        BoundCase{"chosen_on_the_way", true, Save{Save::Choose, {}}, std::nullopt, true, {"save x.txt"}, true},
        BoundCase{"cancelled_on_the_way", true, Save{Save::Cancel, {}}, std::nullopt, false, {"save x.txt"}, false},
        BoundCase{"dropped_on_the_way", true, Save{Save::Drop, {}}, no_answer, {}, {"save x.txt"}, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SaveText, WritingReportsTheFileErrors) {
  TempDir dir;
  // One mebibyte, 1048576 bytes, so that a write which stops short shows up in the size.
  EXPECT_TRUE(write_whole_file(dir.path() / "a", std::string(1 << 20, 'a')));
  EXPECT_EQ(std::filesystem::file_size(dir.path() / "a"), 1u << 20);
  auto folder = write_whole_file(dir.path(), "x");
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().text, dir.path().string() + ": Is a directory");
}

}  // namespace
}  // namespace ulvo::app
