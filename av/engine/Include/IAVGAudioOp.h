#pragma once
// The room engine's audio op as the AV SDK's audio ports drive it: the process-wide audio
// engine without the media engine or a room (`AudioLogic/AVGAudioOp.h` has its threads, its
// lock and its states). The owner calls from the main thread.

#include <cstdint>
#include <memory>

#include "avbase/common/AVObject.h"

namespace morvane::av {

// Told the outcome of each microphone and speaker switch: the state asked for and the engine's
// result.
class IAudioOpSink : public AVObject {
 public:
  virtual void AudioOp_OnMicOp(std::uint8_t state, std::uint32_t result) = 0;
  virtual void AudioOp_OnSpeakerOp(std::uint8_t state, std::uint32_t result) = 0;
};

class IAVGAudioOp {
 public:
  virtual ~IAVGAudioOp() = default;
  virtual void SetSink(IAudioOpSink* sink) = 0;
  virtual void init(std::uint32_t audioCategory, IAudioOpSink* sink) = 0;
  virtual bool uninit() = 0;
  virtual bool uninit_simple() = 0;
  virtual bool isInited() = 0;
  virtual void enableMic(std::uint8_t enable) = 0;
  virtual void enableSpeaker(std::uint8_t enable) = 0;
  virtual bool enableLoopback(std::uint8_t enable) = 0;
  virtual std::uint32_t setVoiceChangeType(std::uint32_t type) = 0;
  virtual std::uint32_t changeAudioCategory(std::uint32_t category) = 0;
  virtual std::uint32_t getAudioCategory() = 0;
};

// A new op, held by the returned owner (the op is deleted on the worker thread; a switch still
// queued for it is dropped).
std::unique_ptr<IAVGAudioOp> CreateAVGAudioOp();

}  // namespace morvane::av
