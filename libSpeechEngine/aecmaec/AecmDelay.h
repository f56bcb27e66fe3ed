#pragma once
// The block canceller's delay stage: the binary-spectrum delay estimator (32-bit patterns of
// which bands lie above their running means, compared against a history of far patterns), the
// far-block history and the choice of the far block that pairs with each near block.
// Runs once per 64-sample block on the canceller's processing thread; no allocation.

#include <cstdint>

#include "libSpeechEngine/aecmaec/Aecmaec.h"

namespace VELM_AACLIB_SDK {

// The fingerprint detector's step for one 64-sample far and near block: analyses both, keeps the
// histories and the far level window, searches the best-matching offset and accepts it as the
// delay under the gate and the switching rules. The reported delay (ms, -123 before the first)
// is left in the detector.
void FingerprintDelayDetect(FingerprintDelayDetector* detector, const std::int16_t* far,
                            const std::int16_t* near);

// 32-bit pattern of the bands first..last (at most 32) whose scaled magnitude lies above its
// running mean; the means follow the spectrum by 1/16 per call. q is the transform's shift.
std::uint32_t AecmBinarySpectrum(const std::uint16_t* spectrum, int q, std::int32_t* mean,
                                 std::int32_t* initialised, int first, int last);

// One block of the binary estimator: the far and near magnitude spectra (65 bins) with their
// shifts. Returns the delay in blocks, -2 until a candidate is valid, -1 for a missing estimator,
// a shift above 15 or a spectrum size other than 65.
int AecmBinaryDelayEstimate(AecmDelayEstimator* estimator, const std::uint16_t* far, int qFar,
                            const std::uint16_t* near, int qNear);

// A dry far-end queue: confidence starts over (mean bit counts 10240, minimum probability 16384).
void AecmBinaryEstimatorRestart(AecmBinaryDelayEstimator* binary);

// Stores a 64-sample far block at the next history slot.
void AecmFarHistoryWrite(AecmCore* core, const std::int16_t* farBlock);

// Chooses the far block for this near block from the fingerprint delay (ms, negative when none)
// or else the binary estimate; keeps the stability count and locked flag; when the applied delay
// changes, requests a filter reset and sets the spectral processor's cap count to 50. The block
// is copied into the aligned-far ring and returned; null when the binary estimate is -1 (no far
// block: the caller skips the block stage).
const std::int16_t* AecmDelaySelect(AecmCore* core, int binaryResult, float fingerprintDelayMs,
                                    BlockAdaptiveFilter* filter, FftFrameProc* spectral);

}  // namespace VELM_AACLIB_SDK
