#pragma once
// The formant shifter: linear-prediction analysis and resynthesis of one channel of 16-bit PCM.
// Every hop (20 ms) a Hann-windowed 40-ms frame is analysed into an all-pole model of order p
// (lag-windowed autocorrelation, Levinson-Durbin); the model's poles are turned in angle by the
// mode (1: low formants up by 0.25 rad, 6: by 0.14 rad, 3: every formant up by 0.1 rad, 0: kept),
// the frame's residual is filtered through the moved model and the frames are overlap-added.
// Mode 6 also raises the output by 1.45 (saturating).
//
// Latency: one hop, plus the time the first hop takes to fill; until then the output is zeros.
// A digitally silent hop (energy below 2) skips analysis but takes the same one-hop delay, so
// silence and speech stay aligned when one follows the other.
//
// Poles are found as the eigenvalues of the prediction polynomial's companion matrix by our own
// Francis double-shift QR iteration in double precision (no balancing; exceptional shifts at
// iterations 10 and 20). An eigenvalue that has not settled after its iteration limit (28) logs
// one "fail" line for the frame, which is then resynthesised with its own polynomial; so is a
// frame whose model has a pole on or outside the unit circle.
//
// Rates up to 48000 Hz (analysis frames up to 1920 samples), orders up to kFormantMaxOrder.
// Threads: one owner thread; no allocation (the record is about 450 KB: keep it on the heap).

#include <cstdint>

#include "libSpeechEngine/PcmBuffers.h"
#include "libSpeechEngine/aecmaec/Fingerprint.h"

namespace VELM_AACLIB_SDK {

constexpr int kIirMaxCoefs = 201;
// A block of up to 1920 samples plus the longest kept history.
constexpr int kIirHistory = 1920 + kIirMaxCoefs;
constexpr int kFormantMaxOrder = 32;
constexpr int kFormantMaxFrame = 1920;

// A direct-form filter over float blocks. Mode 0: y[n] = sum b[k] x[n-k] - sum(k >= 1) a[k]
// y[n-k] in double precision (a[0] is taken as 1); mode -1: FIR only; any other mode writes
// nothing. The last numCount - 1 inputs and denCount - 1 outputs carry over between blocks.
struct IirFilterState {
  float inHistory[kIirHistory] = {};
  double outHistory[kIirHistory] = {};
  double b[kIirMaxCoefs] = {};
  double a[kIirMaxCoefs] = {};
  std::int32_t numCount = 1;
  std::int32_t denCount = 1;
  std::int32_t mode = -1;
};

// `out` may equal `in`; blocks longer than the histories take run in pieces.
void IirFilterBlock(IirFilterState* filter, const float* in, int count, float* out);

struct FormantShifter {
  AnalysisFramer framer;  // window (Hann, N) and the previous hop
  std::int32_t hop = 0;
  PcmFifo inputFifo;
  float overlap[kFormantMaxFrame / 2] = {};
  PcmFifo outputFifo;
  IirFilterState inverseFilter;    // FIR: the frame's prediction polynomial
  IirFilterState synthesisFilter;  // IIR: the moved polynomial
  // Set by the owner before FormantShifterInit.
  std::int32_t rate = 16000;
  std::int32_t frameLength = 640;  // (int)(rate x 0.04)
  std::int32_t order = 12;
  std::int32_t mode = 0;
  // Iterations one eigenvalue may take before the frame falls back to its own polynomial.
  std::int32_t qrIterationLimit = 28;
  // Work space of one hop.
  double companion[kFormantMaxOrder * kFormantMaxOrder] = {};
  float frame[kFormantMaxFrame] = {};
  float residual[kFormantMaxFrame] = {};
};

// Window, hop and filters from the owner's settings; both FIFOs emptied. A frame length or order
// the record cannot hold leaves the shifter passing its input through unanalysed (logged).
void FormantShifterInit(FormantShifter* fs);
// n samples of one channel; out may equal in.
void FormantShifterProcess(FormantShifter* fs, const std::int16_t* in, int n, std::int16_t* out);

// Outcome of moving a prediction polynomial's poles.
enum FormantMoveResult : std::int32_t {
  kFormantMoved = 0,
  kFormantKeptUnstable = 1,  // a pole on or outside the unit circle, or a degenerate polynomial
  kFormantKeptNoPairs = 2,   // the poles did not split into real ones and conjugate pairs
  kFormantQrFailed = 3,      // an eigenvalue did not settle within the limit
};
// a[0..p] (a[0] = 1) to moved[0..p] by the mode; on any outcome but kFormantMoved, moved = a.
// `work` holds p x p doubles.
FormantMoveResult FormantMovePoles(const double* a, int p, int mode, int iterationLimit,
                                   double* work, double* moved);

// Eigenvalues of an upper Hessenberg matrix h (n x n, row-major, destroyed) by the Francis
// double-shift QR iteration. False when an eigenvalue needs more than `iterationLimit`
// iterations. A subdiagonal entry counts as zero at 1e-5 of its two diagonal neighbours.
bool HessenbergEigenvalues(double* h, int n, int iterationLimit, double* re, double* im);

// The order-p prediction polynomial a[0..p] (a[0] = 1) of an N-sample frame: autocorrelation
// with the 376.8-Hz Gaussian lag window (its argument always over 16000) and white-noise
// correction 1.0001, then Levinson-Durbin. False (a = 1, 0, ...) for a frame without energy.
bool FormantPredictor(const float* frame, int n, int p, double* a);

}  // namespace VELM_AACLIB_SDK
