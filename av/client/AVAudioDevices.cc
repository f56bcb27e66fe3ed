/*
 * Carries volume and enable calls on the context's audio devices over to the room's audio logic,
 * which is looked up anew for each call and held only while that call runs. The microphone and the
 * speaker share the file-local volume helpers, where a flag picks the capture or the playout side.
 * The accompaniment runs the same checks but ends in fixed answers and stored settings.
 */
#include "av/client/AVAudioDevices.h"

#include "MediaEngine/include/LogWriter.h"
#include "av/client/AVAudioPorts.h"
#include "av/client/Proxy/AVRoomPorts.h"
#include "avbase/common/MainThreadTask.h"

#define ADEV_LOG(level, ...) AVLOG((level), "ZERIZA", __VA_ARGS__)

namespace morvane::av {

namespace {

constexpr char kAdevNoLogic[] = "ERROR. AV_ERR_ROOM_NOT_EXIST. logic == NULL.";

bool AdevOnMain() {
  if (IsOnMainThread()) return true;
  ADEV_LOG(1, "AV_ASSERT %s", "ERROR. AV_ERR_NOT_ON_MAIN_THREAD.");
  return false;
}

// The logic for a main-thread volume operation; empty (logged) off the main thread or without
// one.
AVObjectPtr<AVGAudioLogic> AdevLogic(bool checkThread) {
  // Callers pass false when they test the thread themselves in order to answer a code of its own,
  // as the speaker's `Enable` does: an empty result alone cannot tell a wrong thread from missing
  // logic.
  if (checkThread && !AdevOnMain()) return {};
  AVObjectPtr<AVGAudioLogic> logic = AcquireAVAudioLogic();
  if (!logic) ADEV_LOG(1, "%s", kAdevNoLogic);
  return logic;
}

// The shared volume operations; `mic` picks the logic's capture side.
std::uint32_t AdevGetVolume(bool mic) {
  AVObjectPtr<AVGAudioLogic> logic = AdevLogic(true);
  if (!logic) return 0;
  // Preset so that a getter that writes nothing still yields a defined value.
  std::uint32_t volume = 0;
  if (mic) {
    logic->GetMicVolume(&volume);
  } else {
    logic->GetSpeakerVolume(&volume);
  }
  ADEV_LOG(2, "GetVolume. volume = %u.", volume);
  return volume;
}

void AdevSetVolume(bool mic, std::uint32_t volume) {
  // Logged ahead of the checks, so a refused request leaves a trace too; the closing "SetVolume
  // OK." appears only once the logic was called.
  ADEV_LOG(2, "SetVolume. volume = %u.", volume);
  AVObjectPtr<AVGAudioLogic> logic = AdevLogic(true);
  if (!logic) return;
  if (mic) {
    logic->SetMicVolume(volume);
  } else {
    logic->SetSpeakerVolume(volume);
  }
  ADEV_LOG(2, "SetVolume OK.");
}

// An answer of 0 covers both a level of 0 and the lack of a logic; callers cannot tell them apart.
std::uint32_t AdevGetDynamicVolume(bool mic) {
  AVObjectPtr<AVGAudioLogic> logic = AdevLogic(true);
  if (!logic) return 0;
  std::uint32_t level = 0;
  if (mic) {
    logic->GetMicDynamicVolume(&level);
  } else {
    logic->GetSpeakerDynamicVolume(&level);
  }
  return level;
}

}  // namespace

std::uint32_t AVMicDeviceImpl::GetVolume() { return AdevGetVolume(true); }
void AVMicDeviceImpl::SetVolume(std::uint32_t volume) { AdevSetVolume(true, volume); }
std::uint32_t AVMicDeviceImpl::GetDynamicVolume() { return AdevGetDynamicVolume(true); }

std::int32_t AVMicDeviceImpl::Enable(bool isSelect) {
  ADEV_LOG(2, "Enable. is_select = %d.", isSelect ? 1 : 0);
  // The local reference keeps the logic alive until this method returns, even if the room lets go
  // of it meanwhile.
  AVObjectPtr<AVGAudioLogic> logic = AdevLogic(false);
  if (!logic) return kAVErrRoomNotExist;
  if (isSelect) {
    logic->StartRecord();
  } else {
    logic->StopRecord();
  }
  ADEV_LOG(2, "Enableing...");
  return 0;
}

std::uint32_t AVPlayerDeviceImpl::GetVolume() { return AdevGetVolume(false); }
void AVPlayerDeviceImpl::SetVolume(std::uint32_t volume) { AdevSetVolume(false, volume); }
std::uint32_t AVPlayerDeviceImpl::GetDynamicVolume() { return AdevGetDynamicVolume(false); }

std::int32_t AVPlayerDeviceImpl::Enable(bool isSelect) {
  ADEV_LOG(2, "Enable. is_select = %d.", isSelect ? 1 : 0);
  // Tested before the lookup, so a call from a wrong thread answers 1007 even when there is no
  // logic either.
  if (!AdevOnMain()) return kAVErrNotOnMainThread;
  AVObjectPtr<AVGAudioLogic> logic = AdevLogic(false);
  if (!logic) return kAVErrRoomNotExist;
  if (isSelect) {
    logic->StartPlay();
  } else {
    logic->StopPlay();
  }
  ADEV_LOG(2, "Enableing...");
  return 0;
}

std::uint32_t AVAccompanyDeviceImpl::GetVolume() {
  // Called for its log lines only; the reference is dropped at once and the answer is 0 either
  // way.
  AdevLogic(true);
  return 0;
}

void AVAccompanyDeviceImpl::SetVolume(std::uint32_t volume) {
  ADEV_LOG(2, "SetVolume. volume = %u. ", volume);
  // Without a logic `AdevLogic` has already logged the reason, so just one error line is written
  // in either case.
  if (AdevLogic(true)) ADEV_LOG(1, "ERROR. AV_ERR_NOT_IMPLEMENTED.");
}

std::uint32_t AVAccompanyDeviceImpl::GetDynamicVolume() {
  AdevLogic(true);
  return 0;
}

void AVAccompanyDeviceImpl::SetSource(const std::string& playerPath,
                                      const std::string& mediaFilePath, std::int32_t sourceType) {
  ADEV_LOG(2, "SetSource. player path = %s, media file path = %s, source type = %d.",
           playerPath.c_str(), mediaFilePath.c_str(), sourceType);
  // Stored without a check; an unusable source type shows only in the code of a later
  // `Enable(true)`.
  player_path = playerPath;
  media_file_path = mediaFilePath;
  source_type = sourceType;
}

std::int32_t AVAccompanyDeviceImpl::Enable(bool isSelect) {
  ADEV_LOG(2, "Enable. is_select = %d.", isSelect ? 1 : 0);
  if (!AdevOnMain()) return kAVErrNotOnMainThread;
  AVObjectPtr<AVGAudioLogic> logic = AdevLogic(false);
  if (!logic) return kAVErrRoomNotExist;
  // For example, `Enable(true)` gives 1006 with source type 2 but 1 with the initial type 0, while
  // `Enable(false)` gives 1006 whatever the type.
  std::int32_t code =
      (!isSelect || source_type == 1 || source_type == 2) ? kAVErrNotImplemented : kAVErrFail;
  ADEV_LOG(1, "ERROR. AVAccompany Enable failed. ret_code = %d.", code);
  return code;
}

}  // namespace morvane::av
