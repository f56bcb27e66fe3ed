#pragma once
// The echo canceller's frequency-domain adaptive filter: 8 partitions of 64 samples (a
// 512-sample tail after the bulk delay) with 128-point transforms, pre-emphasis, per-partition
// step weights, a leakage estimate of the echo path and divergence protection. Single
// precision; the state (BlockAdaptiveFilter, Aecmaec.h) is set up by Aecmaec_Init.
// Threads: the canceller's processing thread; no allocation.

#include <cstdint>

#include "libSpeechEngine/aecmaec/Aecmaec.h"

namespace VELM_AACLIB_SDK {

// One 64-sample block: near block n and delay-aligned far block f in, echo-cancelled block o and
// echo estimate (n - o) out.
void BlockAdaptiveFilterProcess(BlockAdaptiveFilter* filter, const std::int16_t* n,
                                const std::int16_t* f, std::int16_t* o, std::int16_t* echo);

}  // namespace VELM_AACLIB_SDK
