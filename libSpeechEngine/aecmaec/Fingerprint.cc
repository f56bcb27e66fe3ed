/*
 * Turns a sample stream into fingerprint words and levels: input is brought to the analysis rate,
 * queued in a FIFO and consumed in hops, each of which is windowed together with kept history,
 * transformed and summed into bands. An analyser must be initialised before use and then fed in
 * stream order, because the converter, FIFO, framer history, level meter and previous band
 * energies all carry over between calls. The pair set-up gives two analysers the same mode, so
 * their words describe the same bands at the same hop rate, and derives the comparison limits; the
 * comparison itself is left to the user of the pair.
 */
#include "libSpeechEngine/aecmaec/Fingerprint.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <numbers>

namespace VELM_AACLIB_SDK {

namespace {

// Input samples converted per step: the converted piece plus a partial hop fits the FIFO even
// when the analysis rate is twice the input rate.
constexpr int kFingerprintInputPiece = 1024;

// Edges are evenly spaced in log frequency: 300 (topHz / 300)^(i / 33), so i = 0 gives 300 Hz and
// i = 33 gives topHz.
float FingerprintBandEdgeHz(float topHz, int i) {
  return static_cast<float>(
      std::exp(std::log(static_cast<double>(topHz) / 300.0) * i / kFingerprintBands +
               std::log(300.0)));
}

// One hop of 64 analysis-rate samples at the FIFO's front.
void FingerprintHop(FingerprintAnalyser* an, const std::int16_t* hop, std::uint32_t* words,
                    int* wordCount, float* levels, int* levelCount, int capacity) {
  // Comes before the warm-up return, so levels start with the first hop while words start with the
  // fourth.
  if (an->levelTracking != 0) {
    float perSample[kFingerprintHop];
    LevelMeterPeakDb(&an->meter, hop, kFingerprintHop, perSample);
    double sum = 0.0;
    for (float v : perSample) sum += v;
    if (levels != nullptr && levelCount != nullptr && *levelCount < capacity) {
      levels[(*levelCount)++] = static_cast<float>(sum / kFingerprintHop);
    }
  }
  float frame[kFingerprintFrame];
  AnalysisFrameTake(&an->framer, hop, kFingerprintHop, frame);
  // The framer has already taken the hop, so its history fills during warm-up. The count goes 64,
  // 128, 192 and returns each time; at 256 the frame is full and it stays there.
  if (an->warmUp < kFingerprintFrame) {
    an->warmUp += kFingerprintHop;
    if (an->warmUp < kFingerprintFrame) return;
  }
  float spectrum[kFingerprintFrame];
  FftForward(&an->fft, frame, spectrum, kFingerprintFrame);
  // Power of bin k (0..255); bins above 128 mirror the lower ones.
  float power[kFingerprintFrame];
  power[0] = spectrum[0] * spectrum[0];
  power[128] = spectrum[1] * spectrum[1];
  // Mode 0 ends at bin 96 and does not reach the mirrored half; mode 1 goes up to bin 254 and
  // relies on it.
  for (int k = 1; k < 128; ++k) {
    power[k] = spectrum[2 * k] * spectrum[2 * k] + spectrum[2 * k + 1] * spectrum[2 * k + 1];
    power[kFingerprintFrame - k] = power[k];
  }
  float energy[kFingerprintBands];
  for (int b = 0; b < kFingerprintBands; ++b) {
    // Bins past the 256-bin spectrum (mode 2's upper bands) contribute nothing.
    const int lo = std::clamp(an->edges[b], 0, kFingerprintFrame);
    const int hi = std::clamp(an->edges[b + 1], 0, kFingerprintFrame);
    float e = 0.0f;
    for (int k = lo; k < hi; ++k) e += power[k];
    energy[b] = e;
  }
  std::uint32_t word = 0;
  for (int b = 0; b < 32; ++b) {
    // Example: a step of 10 - 4 = 6 before and 20 - 12 = 8 now sets the bit. Equal steps leave it
    // clear, so continued silence gives 0. The first word compares against zeros. Bit 31 needs
    // band 32, hence 33 bands for 32 bits.
    if (energy[b] - energy[b + 1] > an->previous[b] - an->previous[b + 1]) word |= 1u << b;
  }
  // Stored even when the word finds no room, so the next word still compares adjacent hops.
  std::memcpy(an->previous, energy, sizeof(energy));
  if (words != nullptr && wordCount != nullptr && *wordCount < capacity) words[(*wordCount)++] = word;
}

}  // namespace

void AnalysisWindowBuild(AnalysisFramer* f) {
  if (f == nullptr) return;
  std::fill(std::begin(f->window), std::end(f->window), 0.0f);
  std::fill(std::begin(f->history), std::end(f->history), 0);
  const int n = f->length;
  // A length of 1 would divide by zero in the step and in the triangular formula.
  if (n < 2 || n > kAnalysisMaxLength) return;
  const double step = 2.0 * std::numbers::pi / (n - 1);
  for (int i = 0; i < n; ++i) {
    double w;
    switch (f->windowType) {
      case kAnalysisHamming:
        w = 0.54 - 0.46 * std::cos(step * i);
        break;
      case kAnalysisTriangular:
        // For n = 5 this gives 0, 0.5, 1, 0.5, 0.
        w = 1.0 - std::fabs((2.0 * i - (n - 1)) / (n - 1));
        break;
      default:
        w = 0.5 - 0.5 * std::cos(step * i);
        break;
    }
    f->window[i] = static_cast<float>(w);
  }
}

void AnalysisFrameTake(AnalysisFramer* f, const std::int16_t* samples, int hop, float* frame) {
  if (f == nullptr || samples == nullptr || frame == nullptr) return;
  const int n = f->length;
  // A rejected call leaves both the frame and the history unchanged.
  if (n < 2 || n > kAnalysisMaxLength || hop < 1 || hop > n) return;
  const int kept = n - hop;
  for (int j = 0; j < kept; ++j) frame[j] = f->window[j] * f->history[j];
  for (int j = 0; j < hop; ++j) frame[kept + j] = f->window[kept + j] * samples[j];
  // The newest n - hop samples of (kept, new) stay for the next frame.
  if (hop < kept) {
    // With n = 256 and hop = 64, 192 samples are kept: 128 move to the front and the 64 new ones
    // follow. The ranges can overlap, hence memmove.
    std::memmove(f->history, f->history + hop, sizeof(std::int16_t) * (kept - hop));
    std::memcpy(f->history + kept - hop, samples, sizeof(std::int16_t) * hop);
  } else {
    // The hop alone covers the history: with n = 256 and hop = 192, the last 64 new samples are
    // kept; with hop = n, none.
    std::memcpy(f->history, samples + (hop - kept), sizeof(std::int16_t) * kept);
  }
}

void FingerprintAnalyserInit(FingerprintAnalyser* an, int mode, int inputRate, int levelTracking) {
  if (an == nullptr) return;
  an->mode = mode;
  an->inputRate = inputRate;
  switch (mode) {
    case 1:
      // The cast truncates, giving 5535 here and 691 in mode 2.
      an->analysisRate = static_cast<std::int32_t>(256 / 0.04625);
      an->topHz = 5500.0f;
      break;
    case 2:
      an->analysisRate = static_cast<std::int32_t>(256 / 0.37);
      an->topHz = 2000.0f;
      break;
    default:
      an->analysisRate = 16000;
      an->topHz = 6000.0f;
      break;
  }
  an->convert = inputRate != an->analysisRate;
  if (an->convert) {
    an->converter.inputRate = inputRate;
    an->converter.outputRate = an->analysisRate;
    an->converter.channels = 1;
    an->converter.quality = 5;
    an->converter.order = 12;
    an->converter.plainDecimation = 0;
    ResamplerInit(&an->converter);
    ResamplerReset(&an->converter);
  }
  an->meter = LevelMeter{};
  an->meter.sampleRate = an->analysisRate;
  an->meter.fallTimeMs = 300.0f;
  LevelMeterInit(&an->meter);
  for (int i = 0; i <= kFingerprintBands; ++i) {
    // Rounds to the nearest bin, using the rate and top frequency chosen above: 300 Hz at 16000 Hz
    // is 4.8 and becomes bin 5.
    an->edges[i] = static_cast<std::int32_t>(256.0 * FingerprintBandEdgeHz(an->topHz, i) /
                                                 an->analysisRate +
                                             0.5);
  }
  an->fifoCount = 0;
  an->warmUp = 0;
  std::fill(std::begin(an->previous), std::end(an->previous), 0.0f);
  an->levelTracking = levelTracking;
  an->framer.windowType = kAnalysisHann;
  an->framer.length = kFingerprintFrame;
  // Needs the type and length set first; it also clears the history, which matches the warm-up
  // count of 0.
  AnalysisWindowBuild(&an->framer);
  FftInit(&an->fft, kFingerprintFrame);
}

void FingerprintAnalyse(FingerprintAnalyser* an, const std::int16_t* samples, int count,
                        std::uint32_t* words, int* wordCount, float* levels, int* levelCount,
                        int capacity) {
  // Zeroed ahead of the argument check, so a rejected call reports no results.
  if (wordCount != nullptr) *wordCount = 0;
  if (levelCount != nullptr) *levelCount = 0;
  if (an == nullptr || samples == nullptr || count <= 0 || an->analysisRate <= 0) return;
  for (int done = 0; done < count;) {
    const int piece = std::min(count - done, kFingerprintInputPiece);
    if (an->convert) {
      std::int16_t converted[kFingerprintFifo];
      int produced = 0;
      ResamplerProcess(&an->converter, samples + done, piece, converted, &produced);
      produced = std::min(produced, kFingerprintFifo - an->fifoCount);
      std::memcpy(an->fifo + an->fifoCount, converted, sizeof(std::int16_t) * produced);
      an->fifoCount += produced;
    } else {
      const int take = std::min(piece, kFingerprintFifo - an->fifoCount);
      std::memcpy(an->fifo + an->fifoCount, samples + done, sizeof(std::int16_t) * take);
      an->fifoCount += take;
    }
    done += piece;
    int offset = 0;
    // Leaves fewer than 64 samples in the FIFO; they wait for the next piece or call, so input may
    // arrive in blocks of any size.
    while (an->fifoCount - offset >= kFingerprintHop) {
      FingerprintHop(an, an->fifo + offset, words, wordCount, levels, levelCount, capacity);
      offset += kFingerprintHop;
    }
    an->fifoCount -= offset;
    std::memmove(an->fifo, an->fifo + offset, sizeof(std::int16_t) * an->fifoCount);
  }
}

void FingerprintDetectorInit(FingerprintPair* p, int mode, int rateA, int rateB, int c, float f0,
                             float x1, float x2, float ms) {
  if (p == nullptr) return;
  FingerprintAnalyserInit(&p->a, mode, rateA, 1);
  FingerprintAnalyserInit(&p->b, mode, rateB, 1);
  int b0 = kFingerprintBands + 1;
  for (int i = 0; i <= kFingerprintBands; ++i) {
    // Finds the first edge strictly above f0, and needs b initialised for its topHz. In mode 0, f0
    // = 310 lies between 300 and about 328.5 Hz, so b0 = 1. An f0 below edge 31 keeps 32 - b0
    // positive.
    if (f0 < FingerprintBandEdgeHz(p->b.topHz, i)) {
      b0 = i;
      break;
    }
  }
  p->ignoredBands = b0;
  // Example: x1 = 0.25, b0 = 1 and c = 10 give 0.75 x 31 x 10 = 232.5, stored as 232.
  p->limit1 = static_cast<std::int32_t>((1.0f - x1) * static_cast<float>(32 - b0) * c);
  p->limit2 = static_cast<std::int32_t>((1.0f - x2) * static_cast<float>(32 - b0) * c);
  // Example: 500 ms at 16000 Hz is 8000 samples, or 125 hops.
  p->maxHops = static_cast<std::int32_t>(static_cast<double>(p->b.analysisRate) * ms / 1000.0 / 64.0);
  p->window = c;
  p->invWindow = c != 0 ? 1.0f / static_cast<float>(c) : 0.0f;
  p->counter1 = p->counter2 = 0;
}

}  // namespace VELM_AACLIB_SDK
