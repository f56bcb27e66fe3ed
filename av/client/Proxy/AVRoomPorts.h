#pragma once
// What the utilities ask of the room layer and of the room engine's session, both counted
// objects owned elsewhere: the room the room-entry layer made for the context, and the engine
// session with its room, audio and video logic. Their owners hand them to the context
// (`AVContextImpl::SetRoom`, `AVContextImpl::SetSession`); every getter that hands one out adds
// a reference the caller releases.
#include <cstdint>

#include "av/client/AVObject.h"

namespace morvane::av {

// The engine room states of the room logic.
inline constexpr std::uint32_t kAVEngineRoomStateNone = 0;
inline constexpr std::uint32_t kAVEngineRoomStateInRoom = 3;

class AVCoreRoomMulti : public AVObject {
 public:
  virtual bool IsInited() = 0;
};

class AVGRoomLogic : public AVObject {
 public:
  virtual std::uint32_t GetRoomState() = 0;
};
class AVGAudioLogic : public AVObject {};
class AVGVideoLogic : public AVObject {};

// Each getter stores a referenced logic in `out` and returns true, or returns false with null.
class AVGSession : public AVObject {
 public:
  virtual bool GetRoomLogic(AVGRoomLogic** out) = 0;
  virtual bool GetAudioLogic(AVGAudioLogic** out) = 0;
  virtual bool GetVideoLogic(AVGVideoLogic** out) = 0;
};

}  // namespace morvane::av
