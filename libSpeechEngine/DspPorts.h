#pragma once
// The gain control and the loop fingerprint the mixer and the pre-processing node ask their
// factories for, built over the DSP blocks of dsp/Agc.h and aecmaec/Fingerprint.h. The engine
// registers both factories at start-up.
//
// Threads: each object belongs to the one node thread that made it.

#include <memory>

#include "libSpeechEngine/GainControlPort.h"
#include "libSpeechEngine/mix.h"

namespace VELM_AACLIB_SDK {

// The automatic gain control (`AgcInit` / `AgcProcess`).
std::unique_ptr<CGainControl> MakeAgcGainControl();
// Band fingerprints of analysis mode 0 with level tracking, for input at `sampleRate`.
std::unique_ptr<CLoopFingerprint> MakeBandLoopFingerprint(int sampleRate);

}  // namespace VELM_AACLIB_SDK
