#pragma once
// Tone measures for audio tests: the power of one frequency in a block of samples, and the level
// of each phase of a recording played in phases, each phase a tone of its own frequency (a gain
// or volume changed between phases shows as the ratio of their levels).
// Thread safety: plain functions.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace peer::audio {

// Power of `x` at `hz` (Goertzel).
double TonePower(const std::int16_t* x, std::size_t n, double hz, int rate);

// The level of each phase of `mono`: every 20-ms block that is not silent belongs to the phase
// whose tone (`hz[k]`) dominates it; a phase's level is the median RMS of its blocks, leaving out
// the first five after each change of phase (0 for a phase without a block). `blocks`, when
// given, receives how many blocks each level was taken from.
std::vector<double> PhaseLevels(const std::vector<std::int16_t>& mono, int rate,
                                const std::vector<double>& hz,
                                std::vector<std::size_t>* blocks = nullptr);

// The share of frames of `frameMs` (20 ms unless given) of `samples` (after the first second)
// whose strongest component between 300 and 600 Hz, probed in 1-Hz steps through a Hann window,
// is `hz` within 5 Hz at `amplitude` within 3 dB. `map`, when given, receives a character per
// frame: '.' the tone, '_' silence (below 1 % of `amplitude`), 'x' anything else.
double ToneShare(const std::vector<float>& samples, int rate, double hz, double amplitude,
                 std::string* map = nullptr, int frameMs = 20);

}  // namespace peer::audio
