#pragma once
// The receiver of the audio engine's events: the media engine implements it and hands it in with
// `SetSpeechNotify`. Called on the thread of whatever raised the event (a node's thread or the
// engine caller's). Events: 1 talker channel entered (b = 1) or left (b = 0), or a packet that
// lists no speaker (b = 2), a = low half of the user id; 2 speaking report (a, b = low and high
// halves of the speaker's user id); 3 voice activity (a = 1 active, 0 inactive, 2 still
// active); 4 and 5 reserved; 6 engine ready (a = milliseconds since the start); 7 engine
// started. The result goes back to the node that raised the event.

namespace VELM_AACLIB_SDK {

class CSpeechNotify {
 public:
  virtual int Notify(int event, int a, int b) = 0;
  virtual ~CSpeechNotify() = default;
};

}  // namespace VELM_AACLIB_SDK
