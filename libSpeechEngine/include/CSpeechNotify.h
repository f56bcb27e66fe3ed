#pragma once
// The media engine's receiver of the audio engine's events: 1 talker channel entered or left,
// 2 speaking report, 3 voice activity, 6 engine ready (start-up time in ms), 7 engine started.
// The engine passes the result back to the node that raised the event.

namespace VELM_AACLIB_SDK {

class CSpeechNotify {
 public:
  virtual int Notify(int event, int a, int b) = 0;
  virtual ~CSpeechNotify() = default;
};

}  // namespace VELM_AACLIB_SDK
