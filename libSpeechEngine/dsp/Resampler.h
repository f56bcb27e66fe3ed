#pragma once
// The engine's own sample-rate converter for 16-bit PCM, mono or interleaved stereo. The rate
// pair reduces to coprime factors L (output) and M (input); conversion is by zero-stuffing and
// decimation around an inverse Chebyshev low-pass in second-order sections (quality 0), or by
// linear interpolation through phase tables, with the same low-pass before or after (1..4), or
// without (5).
//
// The owner sets inputRate, outputRate, channels, order (even, at most 80), plainDecimation and
// quality, then calls `ResamplerInit`; a configuration it cannot serve (a rate not positive, L
// above 10000, an odd or too large order) is refused with a log line and the converter then
// yields nothing. State carries over between blocks, so a stream fed in blocks of any size gives
// the output of one long block. A section whose output passes 1e10 in magnitude (an unstable
// filter) restarts that channel's histories, logged once.
// Threads: one owner thread. Work buffers are kept per thread and reused, so a steady stream
// allocates nothing once they have grown.

#include <cstdint>

namespace VELM_AACLIB_SDK {

constexpr int kResamplerMaxPhases = 10000;
constexpr int kResamplerMaxOrder = 80;

// Filter histories are kept in double precision: at the high internal rates of the integer
// kernels (44100 to 32000 Hz runs the filter at 14.1 MHz) single-precision state would add
// roundoff noise well above the filter's 90-dB stopband.
struct ResamplerChannel {
  double xHistory[120] = {};
  double yHistory[120] = {};
  std::int32_t decimOffset = 0;
  std::int32_t interpPos = 0;
  std::int32_t phase = 0;
  std::int16_t lastInput = 0;
  float lastFiltered = 0.0f;
};

struct Resampler;
using ResamplerKernel = int (*)(Resampler* r, ResamplerChannel* ch, const std::int16_t* in, int n,
                                std::int16_t* out);

struct Resampler {
  ResamplerChannel channel[2];
  float sectionNum[120] = {};
  float sectionDen[120] = {};
  std::int32_t upFactor = 1;    // L
  std::int32_t downFactor = 1;  // M
  std::int32_t step[kResamplerMaxPhases] = {};
  float frac[kResamplerMaxPhases] = {};
  float oneMinusFrac[kResamplerMaxPhases] = {};
  ResamplerKernel kernel = nullptr;
  std::int32_t inputRate = 0;
  std::int32_t channels = 1;
  std::int32_t outputRate = 0;
  std::int32_t order = 10;
  std::int32_t plainDecimation = 0;
  std::int32_t quality = 0;
  bool unstableLogged = false;
};

void ResamplerInit(Resampler* r);
void ResamplerReset(Resampler* r);
// `out` holds at least count x (L/M + 1) samples; *outCount gets the samples written (both
// channels in stereo). Channels other than 1 or 2: nothing happens.
void ResamplerProcess(Resampler* r, const std::int16_t* in, int count, std::int16_t* out,
                      int* outCount);
// Inverse Chebyshev low-pass of order n (even), at least 90 dB down beyond `stopEdge`, as n/2
// biquads (three numerator and three denominator coefficients each, a0 = 1). Edges are in
// cycles per sample.
void ChebyshevIILowpassDesign(int n, float* num, float* den, float protoEdge, float stopEdge);

}  // namespace VELM_AACLIB_SDK
