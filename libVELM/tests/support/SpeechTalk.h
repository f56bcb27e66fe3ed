#pragma once
// Recorded speech as the engine's peers send it, and the measures end-to-end tests judge what a
// speaker played by: talk packets of 20-ms Opus frames (the SILK slot's payload) carrying a
// sender's id, the 20-ms energy envelope of a signal and the best-lag correlation of two
// envelopes.
//
// Thread safety: plain functions.

#include <cstdint>
#include <string>
#include <vector>

#include "tests/peer/audio/Corpus.h"

namespace velm_test {

// One talk packet per 20 ms of `speech` (16 kHz mono, at least `frames` frames): Opus codec
// number 14, mode 2 (16 kHz), the sender's `uid`, sequence numbers from 1 and time stamps in
// samples. Empty when the encoder fails.
std::vector<std::string> SpeechTalkPackets(const peer::audio::Samples& speech, int frames,
                                           std::uint32_t uid);

// The RMS of each 20-ms frame of `x` at `rate`.
std::vector<double> Envelope20ms(const peer::audio::Samples& x, int rate);

// The highest Pearson correlation of `reference[i]` with `played[i + d]` for d in
// minLag..maxLag, over the frames both hold (at least 50); `*lag` gets that d (may be null).
// A frame marked in `skipReference` or `skipPlayed` (either may be null or shorter than its
// envelope) is left out of every pair it belongs to. -1 when no lag leaves 50 pairs.
double BestLagCorrelation(const std::vector<double>& reference, const std::vector<double>& played,
                          int minLag, int maxLag, int* lag = nullptr,
                          const std::vector<bool>* skipReference = nullptr,
                          const std::vector<bool>* skipPlayed = nullptr);

}  // namespace velm_test
