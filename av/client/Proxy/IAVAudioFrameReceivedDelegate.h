#pragma once
// Receiver of engine audio data of one type, called on the engine's audio thread.

#include <cstdint>

#include "av/client/Proxy/AVFrame.h"
#include "avbase/common/AVObject.h"

namespace morvane::av {

class IAVAudioFrameReceivedDelegate : public AVObject {
 public:
  virtual std::int32_t OnAudioFrameReceived(AudioFrame* frame, std::int32_t srcType) = 0;
};

}  // namespace morvane::av
