#pragma once
// The three audio devices of the context: the microphone and the speaker ("\audio\player") are
// thin fronts on the room's audio logic (enable starts or stops capture or playout there, the
// volumes on 0..100 are the logic's); the accompaniment only keeps its source settings on this
// platform, refuses to be enabled and has no volume.
//
// `Enable` answers 0 once the logic has been asked; the end of the start or stop reaches the
// audio device manager through the context (`AudioLogic_OnDeviceStart` / `_Stop`). The devices
// keep no state about it.
//
// Thread: the main thread (the speaker's and accompaniment's `Enable` and the volumes refuse
// others; the microphone's `Enable` does not check). No locks of their own.

#include <cstdint>
#include <string>

#include "av/client/AVDeviceImpl.h"

namespace morvane::av {

class AVMicDeviceImpl : public AVAudioDeviceImpl<AVMicDevice> {
 public:
  explicit AVMicDeviceImpl(const AVDevice::Info& info)
      : AVAudioDeviceImpl<AVMicDevice>(kDeviceTypeMic, info) {}
  std::uint32_t GetVolume() override;
  void SetVolume(std::uint32_t volume) override;
  std::uint32_t GetDynamicVolume() override;
  // 0 started, 1201 without the room's audio logic.
  std::int32_t Enable(bool isSelect) override;
};

class AVPlayerDeviceImpl : public AVAudioDeviceImpl<AVPlayerDevice> {
 public:
  explicit AVPlayerDeviceImpl(const AVDevice::Info& info)
      : AVAudioDeviceImpl<AVPlayerDevice>(kDeviceTypePlayer, info) {}
  std::uint32_t GetVolume() override;
  void SetVolume(std::uint32_t volume) override;
  std::uint32_t GetDynamicVolume() override;
  // 0 started, 1007 off the main thread, 1201 without the room's audio logic.
  std::int32_t Enable(bool isSelect) override;
};

class AVAccompanyDeviceImpl : public AVAudioDeviceImpl<AVAccompanyDevice> {
 public:
  explicit AVAccompanyDeviceImpl(const AVDevice::Info& info)
      : AVAudioDeviceImpl<AVAccompanyDevice>(kDeviceTypeAccompany, info) {}
  std::uint32_t GetVolume() override;
  void SetVolume(std::uint32_t volume) override;
  std::uint32_t GetDynamicVolume() override;
  void SetSource(const std::string& playerPath, const std::string& mediaFilePath,
                 std::int32_t sourceType);
  std::int32_t GetSourceType() const { return source_type; }
  std::string GetPlayerPath() const { return player_path; }
  std::string GetMediaFilePath() const { return media_file_path; }
  // Never 0: 1007 off the main thread, 1201 without the audio logic, 1006 for a deselection or
  // source types 1 and 2, else 1.
  std::int32_t Enable(bool isSelect) override;

 private:
  std::int32_t source_type = 0;
  std::string player_path;
  std::string media_file_path;
};

}  // namespace morvane::av
