#pragma once
// A member of the room as the engine keeps it; owned by the room, borrowed by callers for one
// call on the main thread.

#include <cstdint>
#include <string>

namespace morvane::av {

class AVEndpoint {
 public:
  // The member's description.
  struct Info {
    virtual ~Info() = default;
    std::string identifier;
    std::uint32_t extra_value = 0;   // 0 in every description the room builds
    std::uint16_t member_flag2 = 0;  // the member record's second flag byte, carried as is
    bool has_audio = false;
    bool spare_flag = false;  // nothing sets it
    bool is_linked = false;
    bool has_camera_video = false;
    bool has_screen_video = false;
    bool has_media_file_video = false;
  };

  virtual ~AVEndpoint() = default;
  virtual std::string GetId() const = 0;
  virtual std::uint64_t GetTinyId() const { return 0; }
  virtual bool IsLinkedRoomUser() const = 0;
  virtual bool HasAudio() const = 0;
  virtual bool HasCameraVideo() const = 0;
  virtual bool HasScreenVideo() const = 0;
  // The media-file video.
  virtual bool HasMediaVideo() const = 0;
  // The engine does not implement it: answers false.
  virtual bool MuteAudio(bool mute) = 0;
  virtual const Info& GetInfo() const {
    static const Info empty;
    return empty;
  }
  virtual bool GetSpareFlag() const { return false; }
};

}  // namespace morvane::av
