#pragma once
// The sound device layer as the engine core sees it: the abstract interface of the process-wide
// device object, in its operation order. The device layer registers its one implementation here
// at start-up; tests register fakes. Without a registration callers treat the device as absent
// (scene 0, no device state).
//
// Thread safety: the accessor from any thread; the operations guard themselves with the device
// lock.

#include <cstdint>

#include "platform/Signal.h"

namespace VELM_AACLIB_SDK {

class CVRTick;

// One buffer of interleaved 16-bit PCM: recorded data, or the space a render delegate fills.
struct AudioUnitBuffer {
  std::uint32_t channels = 1;
  std::uint32_t bytes = 0;
  void* data = nullptr;
};
struct AudioUnitBufferList {
  std::uint32_t count = 1;
  AudioUnitBuffer buffer;
};

// Receives the device callbacks' PCM (set by the capture and render nodes). Runs on a device
// thread; must not block.
class AudioUnitCallbackDelegate {
 public:
  virtual ~AudioUnitCallbackDelegate() = default;
  // `timestamp` is the device time in ns (0 when none); bus 1 is input, 0 output.
  virtual int OnAudioUnitCallback(std::uint32_t* flags, std::int64_t timestamp, std::uint32_t bus,
                                  std::uint32_t frameCount, AudioUnitBufferList* list,
                                  bool formatChanged) = 0;
};

// Device states (scenes share the numbering). Only 0 and 8 are ever built.
enum EDevState : std::int32_t {
  eVelmVoiceChat = 0,
  eVelmMediaPlayAndRecord = 1,
  eVelmMediaPlayback = 2,
  eVelmMediaPlayAndRecordHighQuality = 3,
  eVelmVoicePlayback = 4,
  eVelmGameMobile = 5,
  eVelmGameGeneral = 6,
  eVelmMediaPlayAndRecordHighQualityLowDelay = 7,
  eVelmVoiceChatHighQuality = 8,
  eVelmMediaIdle = 9,
  eVelmVoiceChatIdle = 10,
  eVelmGameMobileIdle = 11,
  eVelmGameGeneralIdle = 12,
};

// Device statistics: error records for kinds 1, 0 and 2, then four timings.
struct AudioDeviceStat {
  struct Error {
    std::int32_t status = 0;
    std::int32_t code = 0;
  } errors[3];
  std::int32_t capMeterMax = 0;
  std::int32_t initMs = 0;
  std::int32_t recordStartMs = 0;
  std::int32_t initToRunningMs = 0;
};

class AudioUnitGeneric {
 public:
  virtual int SetCallbackDelegate(std::int32_t kind, AudioUnitCallbackDelegate* delegate) = 0;
  virtual int InitAudioUnit() = 0;
  virtual int UninitAudioUnit() = 0;
  virtual int StartPlayout() = 0;
  virtual int StopPlayout() = 0;
  virtual int StartRecording() = 0;
  virtual int StopRecording() = 0;
  virtual int SwitchToDevState(EDevState state, bool flag) = 0;
  virtual std::int32_t GetDevState() = 0;
  virtual const char* GetDevStateName() = 0;
  virtual int SetBypassVoiceProcessing(bool bypass) = 0;
  virtual bool IsVoiceProcessingBypassed() = 0;
  virtual std::int32_t GetCapSampleRate() = 0;
  virtual std::int32_t GetCapChannels() = 0;
  virtual std::int32_t GetPlaySampleRate() = 0;
  virtual std::int32_t GetPlayChannels() = 0;
  virtual float GetIOBufferDuration() = 0;
  virtual bool IsRecordState() = 0;
  virtual bool IsHighQualityState() = 0;
  virtual bool IsVoiceState() = 0;
  virtual bool IsIdleState() = 0;
  virtual bool IsGameState() = 0;
  virtual int ReleaseAudioDevice() = 0;
  virtual bool IsDeviceReleased() = 0;
  virtual int AcquireAudioDevice() = 0;
  virtual int Reserved1() = 0;
  virtual int Reserved2() = 0;
  virtual std::int32_t CaluDevState(std::int32_t scene, std::int32_t state, bool loopback) = 0;
  virtual int SetScene(std::int32_t scene) = 0;
  virtual std::int32_t GetScene() = 0;
  virtual int Reset() = 0;
  virtual int ClearAllState() = 0;
  // Called at the first creation and the last destruction of an engine instance.
  virtual int OnFirstInstance() = 0;
  virtual int OnLastInstance() = 0;
  virtual const char* GetExtraText() = 0;
  virtual std::uint32_t GetUnitSubType() = 0;
  virtual CVRTick* GetVirtualTick() = 0;
  virtual bool IsInitialised() = 0;
  virtual std::uint8_t* GetDeviceInfoBuffer() = 0;
  virtual float GetRenderCallbackWarnTime() = 0;
  virtual bool GetOptionFlag() = 0;
  virtual int SetOptionFlag(bool flag) = 0;
  virtual int Reserved3() = 0;
  virtual int RequestLoopbackResync() = 0;
  virtual int Reserved4() = 0;
  virtual int Reserved5() = 0;
  virtual int GetDeviceStat(AudioDeviceStat* out) = 0;
  virtual int SetDeviceError(std::int32_t kind, std::int32_t code, std::int32_t status) = 0;
  // The delegate set for kind 1 (recording) or 0 (playout), null when none (or not kept).
  virtual AudioUnitCallbackDelegate* GetCallbackDelegate(std::int32_t /*kind*/) { return nullptr; }
  virtual ~AudioUnitGeneric() = default;

  // Emitted after every successful device state switch.
  platform::Signal<> m_sigStateSwitched;
};

// The registered device object, or null.
AudioUnitGeneric* GetAudioUnitGeneric();
void SetAudioUnitGeneric(AudioUnitGeneric* unit);

}  // namespace VELM_AACLIB_SDK
