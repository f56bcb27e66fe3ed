#pragma once
// A sound unit that only reports a device state, scene and play format the test chooses; every
// other operation is inert. Header-only; install with SetAudioUnitGeneric, clear in TearDown.

#include "libStreamFramework/AudioUnitGeneric.h"

namespace VELM_AACLIB_SDK::testing {

class FakeAudioUnit final : public AudioUnitGeneric {
 public:
  int SetCallbackDelegate(std::int32_t, AudioUnitCallbackDelegate*) override { return 0; }
  int InitAudioUnit() override { return 0; }
  int UninitAudioUnit() override { return 0; }
  int StartPlayout() override { return 0; }
  int StopPlayout() override { return 0; }
  int StartRecording() override { return 0; }
  int StopRecording() override { return 0; }
  int SwitchToDevState(EDevState state, bool) override {
    devState = state;
    return 0;
  }
  std::int32_t GetDevState() override { return devState; }
  const char* GetDevStateName() override { return ""; }
  int SetBypassVoiceProcessing(bool) override { return 0; }
  bool IsVoiceProcessingBypassed() override { return false; }
  std::int32_t GetCapSampleRate() override { return playRate; }
  std::int32_t GetCapChannels() override { return 1; }
  std::int32_t GetPlaySampleRate() override { return playRate; }
  std::int32_t GetPlayChannels() override { return playChannels; }
  float GetIOBufferDuration() override { return 0.02f; }
  bool IsRecordState() override { return false; }
  bool IsHighQualityState() override { return false; }
  bool IsVoiceState() override { return true; }
  bool IsIdleState() override { return false; }
  bool IsGameState() override { return false; }
  int ReleaseAudioDevice() override { return 0; }
  bool IsDeviceReleased() override { return false; }
  int AcquireAudioDevice() override { return 0; }
  int Reserved1() override { return 0; }
  int Reserved2() override { return 0; }
  std::int32_t CaluDevState(std::int32_t, std::int32_t state, bool) override { return state; }
  int SetScene(std::int32_t s) override {
    scene = s;
    return 0;
  }
  std::int32_t GetScene() override { return scene; }
  int Reset() override { return 0; }
  int ClearAllState() override { return 0; }
  int OnFirstInstance() override { return 0; }
  int OnLastInstance() override { return 0; }
  const char* GetExtraText() override { return ""; }
  std::uint32_t GetUnitSubType() override { return 0; }
  CVRTick* GetVirtualTick() override { return nullptr; }
  bool IsInitialised() override { return true; }
  std::uint8_t* GetDeviceInfoBuffer() override { return nullptr; }
  float GetRenderCallbackWarnTime() override { return 0.0f; }
  bool GetOptionFlag() override { return false; }
  int SetOptionFlag(bool) override { return 0; }
  int Reserved3() override { return 0; }
  int RequestLoopbackResync() override { return 0; }
  int Reserved4() override { return 0; }
  int Reserved5() override { return 0; }
  int GetDeviceStat(AudioDeviceStat*) override { return 0; }
  int SetDeviceError(std::int32_t, std::int32_t, std::int32_t) override { return 0; }

  std::int32_t devState = 0;
  std::int32_t scene = 0;
  std::int32_t playRate = 48000;
  std::int32_t playChannels = 2;
};

}  // namespace VELM_AACLIB_SDK::testing
