#pragma once
// A configurable filter stage for blocks of 16-bit samples, mono or interleaved stereo, with
// persistent state: IIR or FIR in direct form, cascaded biquad sections, or a moving average.
// Beside it: the DC remover, the channel splitter and the bilinear mapping of one analog
// second-order section.
//
// Modes: 0 IIR direct form, -1 FIR, 1 cascaded sections, 2 moving average (per channel also in
// stereo). Blocks longer than the histories hold are filtered in pieces with the same result.
// Saturation everywhere: below -32768 gives -32768, else min(value, 32767) truncated toward zero.
// Threads: one owner thread per stage; no allocation.

#include <cstdint>

namespace VELM_AACLIB_SDK {

constexpr int kBandFilterHistory = 2156;
constexpr int kBandFilterCoefs = 1250;

struct BandFilterChannel {
  std::int16_t inHistory[kBandFilterHistory] = {};
  std::int32_t ringPos = 0;
  std::int32_t ringSum = 0;
  float outHistory[kBandFilterHistory] = {};
  float sectionX[kBandFilterCoefs] = {};
  float sectionY[kBandFilterCoefs] = {};
};

struct BandFilter {
  BandFilterChannel ch[2];
  float num[kBandFilterCoefs] = {};
  float den[kBandFilterCoefs] = {};
  std::int32_t numCount = 0;
  std::int32_t denCount = 0;
  std::int32_t order = 0;
  std::int32_t sectionCount = 0;
  std::int32_t sectionOrder = 2;
  std::int32_t channels = 1;
  std::int32_t mode = 0;
};

struct DcRemoveState {
  float offset = 0.0f;
  float offsetRight = 0.0f;
  std::int32_t channels = 1;
};

// Mode > 0: b and a hold per section [g, -, -, c0, c1, c2] and one final gain after them. Mode
// <= 0: b[0..order], a[0..order]. Mode 2 (moving average, order + 1 samples) reads neither.
// Orders that do not fit the coefficient arrays are refused.
void BandFilterSetup(BandFilter* filter, const float* b, const float* a, int order, int mode);
void BandFilterReset(BandFilter* filter);
// `out` may equal `in`; count covers both channels in stereo.
void BandFilterProcess(BandFilter* filter, const std::int16_t* in, int count, std::int16_t* out);
void DcRemove(DcRemoveState* state, const std::int16_t* in, int count, std::int16_t* out);
// a < b: splits n interleaved samples of `in` into out (even) and out2 (odd); otherwise
// interleaves n samples of in and in2 into 2n samples of out.
void PcmSplitChannels(int a, int b, int n, const std::int16_t* in, const std::int16_t* in2,
                      std::int16_t* out, std::int16_t* out2);
// Analog (ascending powers of s) to digital (ascending powers of z^-1), normalised to den[0] = 1.
void BilinearSection(const double analogNum[3], const double analogDen[3], double num[3],
                     double den[3]);

}  // namespace VELM_AACLIB_SDK
