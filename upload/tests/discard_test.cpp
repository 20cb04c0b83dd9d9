/*
 * Runs discard_local_body on real folder trees and checks both the answer it gives and what is
 * left on disk. Each row of kCases describes a tree, the recording to discard, the expected answer
 * and the paths that must be gone or kept. The test body builds the tree as files, folders, links
 * and last the lock, calls the function once, then compares. Error texts are matched in full,
 * including the operating system's own wording.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "upload/discard.hpp"
#include "upload/tests/temp_dir.hpp"

namespace ulvo::upload {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// The two refusals differ in what is already lost: with SegmentsKept the recording is still there,
// with FileKept the pieces were deleted before the recording itself could not be.
enum class Answer { Deleted, SegmentsKept, FileKept };

// Paths are relative to a "recordings" folder in the temp folder; "../outside" lies beside it.
struct Case {
  const char* name;
  const char* recording;  // joined to the recordings folder as text, so its spelling reaches the answer
  std::vector<std::string> files = {};
  std::vector<std::string> dirs = {};
  std::vector<std::pair<std::string, std::string>> links = {};  // link, folder it points to
  std::string locked = {};                                      // made read-only once everything is in place
  Answer answer = Answer::Deleted;
  const char* error = "";  // the OS error quoted in the answer
  std::vector<std::string> gone = {};
  std::vector<std::string> kept = {};
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in failures instead
// of a dump of the struct's bytes.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

// Compared character by character, so the run of 22 spaces and the UTF-8 dash count as much as the
// words.
std::string segments_kept(const std::string& path, const std::string& error) {
  return "cannot delete the segments of " + path + ": " + error + std::string(22, ' ') +
         "\xE2\x80\x94 the recording is kept rather than half-deleted";
}

// The pieces of rec.ogg lie in segments/rec, named by the file name without its extension. A path
// listed as gone need not have existed: "neither" creates nothing and still expects Deleted. In
// piece_not_removable, segments/rec/1.m4a is in neither list, because whether it goes before the
// locked folder stops the deletion is left open.
const Case kCases[] = {
    {.name = "file_only", .recording = "rec.ogg", .files = {"rec.ogg"}, .gone = {"rec.ogg", "segments/rec"}},
    {.name = "neither", .recording = "rec.ogg", .gone = {"rec.ogg", "segments/rec"}},
    {.name = "pieces_only",
     .recording = "rec.ogg",
     .files = {"segments/rec/1.m4a"},
     .gone = {"rec.ogg", "segments/rec"},
     .kept = {"segments"}},
    {.name = "file_and_nested_pieces_with_a_link_out",
     .recording = "rec.ogg",
     .files = {"rec.ogg", "segments/rec/1.m4a", "segments/rec/sub/2.m4a", "../outside/keep.m4a"},
     .links = {{"segments/rec/out", "../outside"}},
     .gone = {"rec.ogg", "segments/rec"},
     .kept = {"segments", "../outside/keep.m4a"}},
    {.name = "segments_is_a_file",
     .recording = "rec.ogg",
     .files = {"rec.ogg", "segments"},
     .answer = Answer::SegmentsKept,
     .error = "Not a directory",
     .kept = {"rec.ogg", "segments"}},
    {.name = "piece_not_removable",
     .recording = "rec.ogg",
     .files = {"rec.ogg", "segments/rec/1.m4a", "segments/rec/sub/2.m4a"},
     .locked = "segments/rec/sub",
     .answer = Answer::SegmentsKept,
     .error = "Permission denied",
     .kept = {"rec.ogg", "segments/rec/sub/2.m4a"}},
    {.name = "path_is_a_directory",
     .recording = "rec.ogg",
     .files = {"rec.ogg/notes.txt", "segments/rec/1.m4a"},
     .answer = Answer::FileKept,
     .error = "Is a directory",
     .gone = {"segments/rec"},
     .kept = {"rec.ogg/notes.txt"}},
    // Spelled with "./": the answer quotes the path as it came, not a normalised one.
    {.name = "path_is_an_empty_directory",
     .recording = "./rec.ogg",
     .files = {"segments/rec/1.m4a"},
     .dirs = {"rec.ogg"},
     .answer = Answer::FileKept,
     .error = "Is a directory",
     .gone = {"segments/rec"},
     .kept = {"rec.ogg"}},
    // Stems "." and "..": their pieces folder would be the segments folder or the recordings folder itself.
    {.name = "stem_dot",
     .recording = "..ogg",
     .files = {"..ogg", "keep.ogg", "segments/other/1.m4a"},
     .gone = {"..ogg"},
     .kept = {"keep.ogg", "segments/other/1.m4a"}},
    {.name = "stem_dot_dot",
     .recording = "...ogg",
     .files = {"...ogg", "keep.ogg", "segments/other/1.m4a"},
     .gone = {"...ogg"},
     .kept = {"keep.ogg", "segments/other/1.m4a"}},
};

class DiscardLocalBody : public ::testing::TestWithParam<Case> {
 protected:
  void TearDown() override {
    // Write access comes back first, or the temp folder could not be removed.
    std::error_code ignored;
    // locked_ is set only once the test body reaches the lock, so a skipped or unlocked row
    // changes nothing here. This also runs after a failed ASSERT.
    if (!locked_.empty()) fs::permissions(locked_, fs::perms::owner_all, ignored);
  }

  bool present(const std::string& relative) const {
    std::error_code ignored;
    // symlink_status looks at the entry itself, so a link left behind counts as present even when
    // its target is gone.
    return fs::exists(fs::symlink_status(root_ / relative, ignored));
  }

  TempDir dir_;
  // Initialised from dir_, which therefore has to be declared before it.
  fs::path root_ = dir_.path() / "recordings";
  fs::path locked_;
};

TEST_P(DiscardLocalBody, AnswersAndLeavesTheFolderAsTheTableSays) {
  const Case& c = GetParam();
  // Permissions stop no deletion for root.
  if (!c.locked.empty() && ::geteuid() == 0) GTEST_SKIP() << "running as root, a read-only folder can be emptied";

  fs::create_directories(root_);
  // Joined under recordings, "../outside/keep.m4a" lands beside that folder. Nothing else here
  // creates segments/rec, so the rows rely on write to make missing parent folders.
  for (const std::string& file : c.files) dir_.write(fs::path("recordings") / file, "x");
  for (const std::string& folder : c.dirs) fs::create_directories(root_ / folder);
  for (const auto& [link, target] : c.links) {
    // The target is spelled out from root_ because a link's relative text resolves from the folder
    // holding the link: "../outside" inside segments/rec would mean segments/outside.
    fs::create_directory_symlink((root_ / target).lexically_normal(), root_ / link);
  }
  if (!c.locked.empty()) {
    locked_ = root_ / c.locked;
    // Read and search access stay, so the pieces can still be listed and present() can still look
    // them up; removing an entry needs write access to its folder and is refused.
    fs::permissions(locked_, fs::perms::owner_read | fs::perms::owner_exec);
  }

  const std::string path = root_.string() + "/" + c.recording;
  auto result = discard_local_body(path);
  switch (c.answer) {
    case Answer::Deleted:
      EXPECT_TRUE(result) << result.error();
      break;
    case Answer::SegmentsKept:
      // ASSERT, because error() has a meaning only on failure; leaving here also skips the checks
      // of the folder below.
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), segments_kept(path, c.error));
      break;
    case Answer::FileKept:
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), "cannot delete " + path + ": " + c.error);
      break;
  }
  for (const std::string& relative : c.gone) EXPECT_FALSE(present(relative)) << relative << " is still there";
  for (const std::string& relative : c.kept) EXPECT_TRUE(present(relative)) << relative << " is gone";
}

// With the empty prefix the tests are named after the suite and the row alone. Row names must
// therefore be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(, DiscardLocalBody, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ulvo::upload
