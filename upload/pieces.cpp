/*
 * Turns a recording's path into the list of files that make it up, and gives files their piece
 * numbers. Names are cut into stem and extension first; the folder lookup and the numbering both
 * work on the stem. list_pieces reads the folder and chooses the files, and number_paths can then
 * pair such a list with its numbers. A folder that cannot be read comes back as an error text.
 */
#include "upload/pieces.hpp"

#include <algorithm>
#include <system_error>

#include "upload/texts.hpp"

namespace ulvo::upload {

namespace fs = std::filesystem;

namespace {

// Compares the lossy decoding with the input: a replaced byte makes the two differ.
bool is_valid_utf8(std::string_view text) { return lossy_utf8(text) == text; }

// The name split at its last dot, when the part before that dot is not empty.
std::pair<std::string, std::optional<std::string>> split_name(const std::string& name) {
  std::size_t dot = name.rfind('.');
  // "a.b.m4a" gives "a.b" and "m4a"; "a." gives "a" and an empty extension, which is not the same
  // as none.
  if (dot == std::string::npos || dot == 0) return {name, std::nullopt};
  return {name.substr(0, dot), name.substr(dot + 1)};
}

bool is_m4a(const std::optional<std::string>& extension) {
  if (!extension || extension->size() != 3) return false;
  // Folds ASCII letters by hand, so the locale plays no part and "M4A" matches.
  std::string lower = *extension;
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower == "m4a";
}

}  // namespace

std::optional<std::string> path_stem(const fs::path& path) {
  std::string name = path.filename().string();
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  std::string stem = split_name(name).first;
  if (!is_valid_utf8(stem)) return std::nullopt;
  return stem;
}

std::optional<std::uint32_t> parse_piece_number(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    // The value is at most 4294967295 before this step, so the result stays below 2^36 and cannot
    // wrap.
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Leading zeros never raise the value, so a long run of them cannot overflow.
    if (value > 0xFFFFFFFFull) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

std::optional<fs::path> pieces_dir(const fs::path& recording) {
  auto stem = path_stem(recording);
  // A file name can still yield these stems: "..m4a" splits into "." and "m4a".
  if (!stem || *stem == "." || *stem == "..") return std::nullopt;
  return recording.parent_path() / "segments" / *stem;
}

std::optional<std::uint32_t> piece_number(const fs::path& file) {
  auto stem = path_stem(file);
  if (!stem || *stem == "merged") return std::nullopt;
  return parse_piece_number(*stem).value_or(0);
}

std::expected<std::vector<fs::path>, std::string> list_pieces(std::string_view recording) {
  fs::path own{std::string(recording)};
  auto dir = pieces_dir(own);
  if (!dir) return std::vector<fs::path>{own};

  auto failure = [&](const std::error_code& error) {
    return std::unexpected("cannot read the pieces of " + std::string(recording) + ": " + error.message());
  };
  std::error_code error;
  fs::directory_iterator it(*dir, error);
  if (error) {
    // A missing folder is the ordinary case of a recording without further pieces; other errors
    // are reported.
    if (error == std::errc::no_such_file_or_directory) return std::vector<fs::path>{own};
    return failure(error);
  }
  std::optional<fs::path> merged;
  std::vector<std::pair<std::uint32_t, fs::path>> numbered;
  for (; it != fs::directory_iterator(); it.increment(error)) {
    if (error) return failure(error);
    const fs::path& p = it->path();
    auto [stem, extension] = split_name(p.filename().string());
    if (!is_m4a(extension) || stem.empty() || !is_valid_utf8(stem)) continue;
    if (stem == "merged") {
      merged = p;
    } else if (auto number = parse_piece_number(stem)) {
      numbered.emplace_back(*number, p);
    }
  }
  // A failed increment also makes the iterator equal to the end, so the loop exits before its own
  // check. Without this test a partial listing would pass as complete.
  if (error) return failure(error);
  if (merged) return std::vector<fs::path>{*merged};
  // The order is numeric, not textual: 2.m4a comes before 10.m4a.
  std::stable_sort(numbered.begin(), numbered.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<fs::path> out{own};
  for (auto& entry : numbered) out.push_back(std::move(entry.second));
  return out;
}

std::vector<std::pair<std::uint32_t, fs::path>> number_paths(std::vector<fs::path> pieces) {
  std::vector<std::pair<std::uint32_t, fs::path>> out;
  for (fs::path& path : pieces) {
    if (auto number = piece_number(path)) out.emplace_back(*number, std::move(path));
  }
  return out;
}

}  // namespace ulvo::upload
