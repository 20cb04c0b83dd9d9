// The plug-in's discard_local removes the one path it is given, with unlink(2): never a folder, never the
// target of a link, and never an error for the page.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "core_rig.hpp"

namespace capture {
namespace {

using namespace capture::testing;
namespace fs = std::filesystem;

// What stands at m-1.ogg, the path to discard, when the call is made.
enum class Made { Recording, Nothing, EmptyFolder, FullFolder, Link, DanglingLink };

struct DiscardCase {
  const char* name;
  Made made;
  // Relative paths, with folders counted as entries: a piece at segments/m-1/1.ogg adds three.
  std::set<std::string> left;  // what remains in the recordings folder
};

const DiscardCase cases[] = {
    {"AFileGoesAndItsPiecesFolderStays", Made::Recording, {"segments", "segments/m-1", "segments/m-1/1.ogg"}},
    {"AMissingPathChangesNothing", Made::Nothing, {"segments"}},
    {"AnEmptyFolderStays", Made::EmptyFolder, {"m-1.ogg"}},
    {"AFolderWithFilesStays", Made::FullFolder, {"m-1.ogg", "m-1.ogg/1.ogg"}},
    {"ALinkGoesAndItsTargetStays", Made::Link, {"target.ogg"}},
    {"ALinkToNothingGoes", Made::DanglingLink, {}},
};

// The temporary stream closes at the end of the statement, so the file is complete before the
// discard.
void write_file(const fs::path& path) { std::ofstream(path) << "OggS"; }

std::set<std::string> entries(const fs::path& root) {
  std::set<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) out.insert(fs::relative(e.path(), root).string());
  return out;
}

class Discard : public ::testing::TestWithParam<DiscardCase> {};

// The core is called without a recording ever being started, so the test lays out the folder
// itself.
TEST_P(Discard, RemovesOnlyTheGivenPath) {
  CoreRig rig;
  const fs::path dir = rig.recordings();
  fs::create_directories(dir);
  const fs::path target = dir / "m-1.ogg";
  switch (GetParam().made) {
    case Made::Recording:
      write_file(target);
      fs::create_directories(dir / "segments" / "m-1");
      write_file(dir / "segments" / "m-1" / "1.ogg");
      break;
    case Made::Nothing:
      fs::create_directories(dir / "segments");
      break;
    case Made::EmptyFolder:
      // A folder under the recording's own name, which unlink(2) refuses to remove.
      fs::create_directories(target);
      break;
    case Made::FullFolder:
      fs::create_directories(target);
      write_file(target / "1.ogg");
      break;
    case Made::Link:
      write_file(dir / "target.ogg");
      fs::create_symlink(dir / "target.ogg", target);
      break;
    case Made::DanglingLink:
      // gone.ogg is never created; a symlink can be made without its target.
      fs::create_symlink(dir / "gone.ogg", target);
      break;
  }
  rig.core->discard_local(target);
  EXPECT_EQ(entries(dir), GetParam().left);
  // Cases where nothing could be removed must stay silent in the log too.
  EXPECT_TRUE(rig.log->lines().empty());
}

// These names are already plain letters, so they need no test_name.
INSTANTIATE_TEST_SUITE_P(Table, Discard, ::testing::ValuesIn(cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace capture
