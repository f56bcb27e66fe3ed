#pragma once
// The automatic gain control as the mixer (post-mix) and the pre-processing node drive it. Its
// state functions belong to the audio DSP beside the echo canceller; whoever builds them
// registers a factory here at start-up. Without one both nodes run with the gain control off.
//
// Thread safety: the factory is set at start-up (or by a test) before any node asks for it.

#include <cstdint>
#include <memory>

#include "libSpeechEngine/dsp/Agc.h"

namespace VELM_AACLIB_SDK {

// Frames exchange the gain record of the gain control (`AgcGainRecord`, dsp/Agc.h).

class CGainControl {
 public:
  virtual ~CGainControl() = default;
  // Target level (dB), rate, channels and the three volume settings (minimum, maximum, speed).
  virtual void Init(float targetDb, int sampleRate, int channels, float volMin, float volMax,
                    float volFast) = 0;
  // In place; `samples` counts both channels.
  virtual void Process(std::int16_t* frame, int samples, AgcGainRecord* record) = 0;
};

using GainControlFactory = std::unique_ptr<CGainControl> (*)();

void SetGainControlFactory(GainControlFactory factory);
// Null when none is registered.
std::unique_ptr<CGainControl> CreateGainControl();

}  // namespace VELM_AACLIB_SDK
