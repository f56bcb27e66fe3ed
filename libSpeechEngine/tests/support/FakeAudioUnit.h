/*
 * Answers device queries from plain fields, so that code above the device layer can be tested
 * without devices, threads or timing. A test sets the fields, runs the code, then checks the
 * answers it led to or the ordered call texts. Requests do not feed back into the answers, apart
 * from the scene and the delegates, which are kept as set. With FakeEngineStat also installed, a
 * first headphone route adds "CaluDevState 0 0" and then "SwitchToDevState 8" to the calls, while
 * the reported state stays 0.
 */
#pragma once
// A device object for the audio tests: fixed answers the test may change (device state and its
// name, scene, capture and play formats, record state, the state a calculation gives, the
// capture meter's peak), the delegates the nodes (or a test) set, and the state-switch calls it
// was asked for. Header-only; install with SetAudioUnitGeneric for the case and clear it after.

#include <cstdint>
#include <string>
#include <vector>

#include "libStreamFramework/AudioUnitGeneric.h"

namespace VELM_AACLIB_SDK::testing {

class FakeAudioUnit final : public AudioUnitGeneric {
 public:
  // Kind 1 is the recording side and kind 0 the playout side. The pointer is borrowed, so the
  // delegate must outlive its use here or be replaced with null.
  int SetCallbackDelegate(std::int32_t kind, AudioUnitCallbackDelegate* delegate) override {
    (kind == 1 ? recording : playout) = delegate;
    return 0;
  }
  AudioUnitCallbackDelegate* GetCallbackDelegate(std::int32_t kind) override {
    return kind == 1 ? recording : kind == 0 ? playout : nullptr;
  }
  int InitAudioUnit() override { return 0; }
  int UninitAudioUnit() override { return 0; }
  int StartPlayout() override { return 0; }
  int StopPlayout() override { return 0; }
  int StartRecording() override { return 0; }
  int StopRecording() override { return 0; }
  // Recorded only: the state the unit reports is the test's `devState`.
  int SwitchToDevState(EDevState state, bool) override {
    // The enum is written as its number, so a test compares with text such as "SwitchToDevState
    // 8".
    calls.push_back("SwitchToDevState " + std::to_string(state));
    return 0;
  }
  std::int32_t GetDevState() override { return devState; }
  const char* GetDevStateName() override { return devStateName; }
  int SetBypassVoiceProcessing(bool) override { return 0; }
  bool IsVoiceProcessingBypassed() override { return false; }
  std::int32_t GetCapSampleRate() override { return capRate; }
  std::int32_t GetCapChannels() override { return capChannels; }
  std::int32_t GetPlaySampleRate() override { return playRate; }
  std::int32_t GetPlayChannels() override { return playChannels; }
  // 20 ms, which is 960 samples per channel at the default 48000 Hz.
  float GetIOBufferDuration() override { return 0.02f; }
  bool IsRecordState() override { return recordState; }
  bool IsHighQualityState() override { return false; }
  // This and the other state questions below are fixed and do not follow devState: with devState
  // set to 8 the unit still answers voice and not high quality.
  bool IsVoiceState() override { return true; }
  bool IsIdleState() override { return false; }
  bool IsGameState() override { return false; }
  int ReleaseAudioDevice() override { return 0; }
  bool IsDeviceReleased() override { return false; }
  int AcquireAudioDevice() override { return 0; }
  int Reserved1() override { return 0; }
  int Reserved2() override { return 0; }
  std::int32_t CaluDevState(std::int32_t s, std::int32_t state, bool) override {
    calls.push_back("CaluDevState " + std::to_string(s) + " " + std::to_string(state));
    // The inputs are only logged; the result is whatever the test has chosen.
    return calculatedDevState;
  }
  int SetScene(std::int32_t s) override {
    scene = s;
    return 0;
  }
  std::int32_t GetScene() override { return scene; }
  int Reset() override { return 0; }
  // Resets nothing here, so the recorded calls and changed fields last until the test alters them
  // or the object goes.
  int ClearAllState() override { return 0; }
  int OnFirstInstance() override { return 0; }
  int OnLastInstance() override { return 0; }
  const char* GetExtraText() override { return ""; }
  std::uint32_t GetUnitSubType() override { return 0x7670696f; }
  CVRTick* GetVirtualTick() override { return nullptr; }
  bool IsInitialised() override { return true; }
  std::uint8_t* GetDeviceInfoBuffer() override { return nullptr; }
  float GetRenderCallbackWarnTime() override { return 0.0f; }
  bool GetOptionFlag() override { return true; }
  int SetOptionFlag(bool) override { return 0; }
  int Reserved3() override { return 0; }
  int RequestLoopbackResync() override {
    // Recorded so that a test can see the request and its place among the state calls.
    calls.push_back("RequestLoopbackResync");
    return 0;
  }
  int Reserved4() override { return 0; }
  int Reserved5() override { return 0; }
  // The record is reset before the peak is filled in, so nothing from an earlier use of it
  // remains. The pointer must not be null.
  int GetDeviceStat(AudioDeviceStat* out) override {
    *out = AudioDeviceStat{};
    out->capMeterMax = capMeterMax;
    return 0;
  }
  int SetDeviceError(std::int32_t, std::int32_t, std::int32_t) override { return 0; }

  // Calls in the order they came. No lock guards this or the fields below, so a test must not
  // touch them while another thread is using the unit.
  std::vector<std::string> calls;
  std::int32_t devState = 0;
  // Not derived from devState: a test that changes one and needs a matching name must set both.
  const char* devStateName = "eVelmVoiceChat";
  std::int32_t scene = 0;
  std::int32_t capRate = 48000, capChannels = 1, playRate = 48000, playChannels = 1;
  bool recordState = true;
  // Differs from the default devState of 0, so by default a recalculation asks for a change of
  // state.
  std::int32_t calculatedDevState = 8;
  std::int32_t capMeterMax = 1234;
  AudioUnitCallbackDelegate* recording = nullptr;
  AudioUnitCallbackDelegate* playout = nullptr;
};

}  // namespace VELM_AACLIB_SDK::testing
