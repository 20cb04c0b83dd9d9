/*
 * Checks how a recording's path becomes a numbered list of files to upload, and how stretches of
 * those files are read. A path gives the folder of its pieces, the folder gives the list, and the
 * list gives pairs of number and path. The listing tests share a fixture that works in a temporary
 * folder and calls the recording REC, so expected lists do not depend on where that folder lies.
 * Failures come back as error texts, whose openings are checked because the rest is the system's
 * wording.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "upload/file_range.hpp"
#include "upload/pieces.hpp"
#include "upload/tests/temp_dir.hpp"

namespace ulvo::upload {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Digits with at most one leading plus, up to 4294967295, give their value; other stems give 0,
// even 4294967296. Only a lower-case "merged" or a path without a file name gives no number.
// ".m4a" gives 0 because a leading dot starts a stem, not an extension.
TEST(PieceNumber, TakesTheStemOnly) {
  struct Case {
    const char* name;
    std::optional<std::uint32_t> number;
  } cases[] = {
      {"7.m4a", 7},           {"+7.m4a", 7},         {"007.M4A", 7},
      {"merged.m4a", {}},     {"merged.ogg", {}},    {"MERGED.m4a", 0},
      {"a1b2.ogg", 0},        {"1700000000000.ogg", 0}, {"4294967295.ogg", 4294967295u},
      {"4294967296.ogg", 0},  {"-3.m4a", 0},         {"+.m4a", 0},
      {"++1.m4a", 0},         {"00000000000000000000000042.m4a", 42},
      {"dir/5", 5},           {"", {}},              {"..", {}},
      {"dir/.", {}},          {".m4a", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(piece_number(c.name), c.number) << c.name;
}

TEST(PiecesDir, BesideTheRecordingNamedByItsStem) {
  EXPECT_EQ(*pieces_dir("/x/recordings/a1b2.ogg"), fs::path("/x/recordings/segments/a1b2"));
  EXPECT_EQ(*pieces_dir("a1b2.ogg"), fs::path("segments/a1b2"));
  EXPECT_EQ(*pieces_dir("/x/a.b.ogg"), fs::path("/x/segments/a.b"));
  // These paths have no file name, so there is no stem to name a folder by.
  EXPECT_FALSE(pieces_dir("/"));
  EXPECT_FALSE(pieces_dir(""));
  EXPECT_FALSE(pieces_dir("/x/recordings/"));
  // Meeting ids "." and "..": their pieces folder would be the segments folder or the recordings folder.
  EXPECT_FALSE(pieces_dir("/x/recordings/..ogg"));
  // The stem here is "..", since only the last dot starts the extension.
  EXPECT_FALSE(pieces_dir("/x/recordings/...ogg"));
  EXPECT_FALSE(pieces_dir(std::string("/x/\xFF.ogg")));
}

class ListPieces : public ::testing::Test {
 protected:
  std::vector<std::string> names(const std::vector<fs::path>& paths) {
    std::vector<std::string> out;
    for (const fs::path& p : paths) out.push_back(p == recording ? "REC" : p.filename().string());
    return out;
  }
  // A failed listing is reported here and yields an empty list, so the caller's comparison fails
  // too instead of reading a missing value.
  std::vector<std::string> listed() {
    auto list = list_pieces(recording.string());
    EXPECT_TRUE(list) << list.error();
    return list ? names(*list) : std::vector<std::string>{};
  }
  void touch(const std::string& name) { dir.write(fs::path("segments/rec") / name, "x"); }

  TempDir dir;
  // Built from dir, so it must stay declared after it.
  fs::path recording = dir.path() / "rec.ogg";
};

TEST_F(ListPieces, WithoutAFolderTheRecordingAlone) {
  EXPECT_EQ(listed(), std::vector<std::string>{"REC"});
  fs::create_directories(dir.path() / "segments/rec");
  EXPECT_EQ(listed(), std::vector<std::string>{"REC"});
}

TEST_F(ListPieces, IgnoresNamesThatAreNotPieces) {
  // Stricter than piece_number, which gives 0 for "x.m4a" and "-2.m4a": a file in the folder needs
  // a real number and the m4a extension to be listed.
  for (const char* name : {"1.ogg", "notes.txt", "x.m4a", "-2.m4a", "4294967296.m4a", "1.m4a.part", "1", ".m4a",
                           "1.m4aa", "MERGED.m4a"}) {
    touch(name);
  }
  EXPECT_EQ(listed(), std::vector<std::string>{"REC"});
}

TEST_F(ListPieces, SortsByNumberWithAnyExtensionCase) {
  // Order goes by value, not by text, which would put "10.m4a" before "2.m4a". "003.M4A" counts as
  // 3 and lands between 2 and 4.
  for (const char* name : {"10.m4a", "2.m4a", "+1.m4a", "003.M4A"}) touch(name);
  fs::create_directories(dir.path() / "segments/rec/4.m4a");  // a folder named like a piece counts
  EXPECT_EQ(listed(), (std::vector<std::string>{"REC", "+1.m4a", "2.m4a", "003.M4A", "4.m4a", "10.m4a"}));
}

TEST_F(ListPieces, EqualNumbersKeepTheListingOrder) {
  touch("1.m4a");
  touch("01.m4a");
  std::vector<std::string> order;
  // Both names mean 1, and the order in which a folder is iterated is unspecified, so the expected
  // order is read from the disk.
  for (const auto& entry : fs::directory_iterator(dir.path() / "segments/rec")) {
    order.push_back(entry.path().filename().string());
  }
  order.insert(order.begin(), "REC");
  EXPECT_EQ(listed(), order);
}

// A merged file replaces the recording and the numbered pieces alike. Having no number, it leaves
// number_paths with nothing to pair.
TEST_F(ListPieces, MergedStandsAlone) {
  for (const char* name : {"1.m4a", "2.m4a", "merged.M4A"}) touch(name);
  EXPECT_EQ(listed(), std::vector<std::string>{"merged.M4A"});
  EXPECT_TRUE(number_paths(*list_pieces(recording.string())).empty());
}

// Something that is not a folder must fail, unlike a missing folder, which just means there are no
// pieces.
TEST_F(ListPieces, AFileWhereTheFolderShouldBeFails) {
  dir.write("segments/rec", "not a folder");
  auto list = list_pieces(recording.string());
  ASSERT_FALSE(list);
  EXPECT_TRUE(list.error().starts_with("cannot read the pieces of " + recording.string() + ": ")) << list.error();
}

TEST(NumberPaths, PairsNumbersAndDropsThoseWithout) {
  auto pairs = number_paths({"a1b2.ogg", "1.m4a", "2.m4a", "merged.ogg"});
  ASSERT_EQ(pairs.size(), 3u);
  EXPECT_EQ(pairs[0], (std::pair<std::uint32_t, fs::path>{0, "a1b2.ogg"}));
  EXPECT_EQ(pairs[2], (std::pair<std::uint32_t, fs::path>{2, "2.m4a"}));
}

TEST(ReadRange, ReadsExactlyTheStretchOrFails) {
  TempDir dir;
  fs::path file = dir.write("ten", "0123456789");
  auto bytes = read_range(file, 4, 6);
  ASSERT_TRUE(bytes) << bytes.error();
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes->data()), bytes->size()), "456789");
  // An empty stretch succeeds even when it starts beyond the ten bytes.
  EXPECT_TRUE(read_range(file, 20, 0)->empty());

  std::string eof = "cannot read " + file.string() + ": early eof";
  // Bytes 8 to 13 are asked for and only 8 and 9 exist: a short read is an error, not a shorter
  // result.
  EXPECT_EQ(read_range(file, 8, 6).error(), eof);
  // Lengths the service chooses are checked against the file before any buffer is made.
  EXPECT_EQ(read_range(file, 0, std::size_t{1} << 40).error(), eof);
  // Offset plus length wraps round to 0 here, so a bounds check on the plain sum would let it
  // pass.
  EXPECT_EQ(read_range(file, ~std::uint64_t{0}, 1).error(), eof);

  fs::path missing = dir.path() / "missing";
  EXPECT_TRUE(read_range(missing, 0, 1).error().starts_with("no audio at " + missing.string() + ": "));
  // A folder exists, so it gets the general wording and not "no audio".
  EXPECT_TRUE(read_range(dir.path(), 0, 1).error().starts_with("cannot read " + dir.path().string() + ": "));
}

TEST(FileErrorText, NoAudioOnlyForAMissingFile) {
  EXPECT_EQ(file_error_text("/a", std::make_error_code(std::errc::no_such_file_or_directory)),
            "no audio at /a: " + std::make_error_code(std::errc::no_such_file_or_directory).message());
  EXPECT_TRUE(file_error_text("/a", std::make_error_code(std::errc::permission_denied)).starts_with("cannot read /a: "));
  // The byte FF is never valid UTF-8, so the message carries the replacement character U+FFFD in
  // its place.
  EXPECT_TRUE(file_error_text(std::string("/\xFF"), std::make_error_code(std::errc::io_error))
                  .starts_with("cannot read /\xEF\xBF\xBD: "));
}

}  // namespace
}  // namespace ulvo::upload
