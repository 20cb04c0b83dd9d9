#pragma once
// Reading a decoded channel: the power of a tone over a stretch, where a tone is present, and where clicks
// begin. Times are in seconds of the file (48000 frames a second).
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

namespace capture::pulse::testing {

inline constexpr double file_rate = 48000;

// The frame at `seconds`, clamped to the channel.
std::size_t frame_at(std::span<const float> x, double seconds);
double seconds_of(std::span<const float> x);

// 10·log10 of the Goertzel power at hz over [from, to): a sine of amplitude A reads 20·log10(A/2).
double tone_db(std::span<const float> x, double from, double to, double hz);
// How far hz stands above `other` over [from, to), in dB.
double db_over(std::span<const float> x, double from, double to, double hz, double other);

struct Extent {
  double begin = 0;  // the start of the first 10 ms window that holds the tone
  double end = 0;    // the end of the last one
};
// Where hz is present: the windows whose power at hz is at least `min_db` and stands `margin_db` above
// every other tone named. The margin keeps out the one window where another tone breaks off, whose
// spread of power can put any frequency a little above that tone's remnant.
std::optional<Extent> tone_extent(std::span<const float> x, double hz, std::span<const double> others,
                                  double min_db = -40, double margin_db = 10);

// The largest magnitude over [from, to).
float peak(std::span<const float> x, double from, double to);

// Where the signal first rises above `level` after at least `quiet` seconds below it.
std::vector<double> onsets(std::span<const float> x, float level, double quiet);

}  // namespace capture::pulse::testing
