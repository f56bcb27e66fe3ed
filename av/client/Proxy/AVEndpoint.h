#pragma once
// A member of the room as the engine keeps it; owned by the room, borrowed by callers for one
// call on the main thread.

#include <cstdint>
#include <string>

namespace morvane::av {

class AVEndpoint {
 public:
  virtual ~AVEndpoint() = default;
  virtual std::string GetId() const = 0;
  virtual std::uint64_t GetTinyId() const { return 0; }
  virtual bool IsLinkedRoomUser() const = 0;
  virtual bool HasAudio() const = 0;
  virtual bool HasCameraVideo() const = 0;
  virtual bool HasScreenVideo() const = 0;
  virtual bool HasMediaVideo() const = 0;
  // The engine does not implement it: answers false.
  virtual bool MuteAudio(bool mute) = 0;
};

}  // namespace morvane::av
