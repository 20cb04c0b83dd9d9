#pragma once
// A recording's pieces: the "segments/{stem}" folder beside it, numbered pieces and the merged piece.
// Nothing here keeps state; the calls block on the file system of the calling worker thread.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ulvo::upload {

struct Piece {
  std::filesystem::path path;
  std::uint32_t number = 0;
  std::uint64_t bytes = 0;
};

// The last component without its last extension; none for an empty last component, "." and "..", and for a
// name that is not valid UTF-8. An extension needs a non-empty part before its dot (".m4a" is a stem).
std::optional<std::string> path_stem(const std::filesystem::path& path);

// Optional single "+", then one or more ASCII digits, value at most 4294967295.
std::optional<std::uint32_t> parse_piece_number(std::string_view text);

// parent / "segments" / stem; none without a stem, and none for the stems "." and "..", which would name the
// segments folder itself or the recordings folder.
std::optional<std::filesystem::path> pieces_dir(const std::filesystem::path& recording);

// None for the stem "merged"; the value for a number; 0 for any other stem.
std::optional<std::uint32_t> piece_number(const std::filesystem::path& file);

// [merged] alone when a merged piece exists; otherwise [recording] followed by the numbered pieces, sorted by
// number and stable, so ties keep the listing's order.
std::expected<std::vector<std::filesystem::path>, std::string> list_pieces(std::string_view recording);

// Each path with its piece number; paths without one are dropped.
std::vector<std::pair<std::uint32_t, std::filesystem::path>> number_paths(std::vector<std::filesystem::path> pieces);

}  // namespace ulvo::upload
