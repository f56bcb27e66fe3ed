#pragma once
// The process-wide sound device object: builds device state 0 (one device with both sides, the
// engine's echo canceller standing in for voice processing) or state 8 (an input-only and an
// output-only device), at the state row's rate, channels and 20-ms period, on the device layer
// (`platform/audio`); runs the input and render callbacks, converting the device's float
// samples to and from 16-bit PCM for the capture and render nodes' delegates; mixes the
// observer's loopback source into the playout and feeds its speaker source; keeps the device
// error code and the device statistics.
//
// Lifetime: created on first use, registered with `SetAudioUnitGeneric`, never destroyed.
// Threads: operations on any thread under the device lock (recursive); the callbacks run on the
// device threads and only try that lock: a busy lock drops the recorded period (counted) or plays
// silence. Callbacks allocate nothing: their buffers are sized at `InitAudioUnit`.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "libOSCpp/RingBuf.h"
#include "libOSCpp/SysLock.h"
#include "libOSCpp/SysThread.h"
#include "libStreamFramework/AudioUnitGeneric.h"
#include "platform/Signal.h"
#include "platform/audio/AudioDevice.h"

namespace VELM_AACLIB_SDK {

// The process-wide device error code (bits in AudioUnitGenericImpl.cc's table). Setting a bit
// reports the whole code to the engine state.
std::uint32_t VelmDeviceErrorCode();
void VelmSetDeviceErrorBits(std::uint32_t bits);
void VelmClearDeviceErrorCode();

// A 20-ms pacer that hands empty periods to the two delegates; the idle states that would use it
// are never built, so nothing starts it. Paced on the process clock.
class CVRTick : public CSysThread, public platform::HasSlots {
 public:
  CVRTick();
  ~CVRTick() override;
  int ThreadProc() override;
  void StartTick();
  void StopTick();
  void SetHandlers(AudioUnitCallbackDelegate* recording, AudioUnitCallbackDelegate* playout);
  void SetFormat(int capRate, int capChannels, int playRate, int playChannels);

 private:
  std::mutex m_mu;
  std::condition_variable m_cv;
  bool m_bStopped = true;  // guarded by m_mu
  std::chrono::time_point<std::chrono::steady_clock, std::chrono::nanoseconds> m_next;  // next period's end, guarded by m_mu
  AudioUnitCallbackDelegate* m_pRecording = nullptr;  // guarded by m_mu
  AudioUnitCallbackDelegate* m_pPlayout = nullptr;    // guarded by m_mu
  int m_nCapRate = 48000, m_nCapCh = 1, m_nPlayRate = 48000, m_nPlayCh = 1;  // guarded by m_mu
  std::vector<std::uint8_t> m_recBuf, m_playBuf;  // 96000 bytes each
};

class AudioUnitGenericImpl final : public AudioUnitGeneric,
                                   private platform::audio::DeviceCallbacks {
 public:
  static AudioUnitGenericImpl* GetInstance();

  // The device layer configuration used by the next `InitAudioUnit` (the engine hands over the
  // `velm.*` values; tests pass their own).
  void SetDeviceConfig(const platform::audio::Config& config);

  int SetCallbackDelegate(std::int32_t kind, AudioUnitCallbackDelegate* delegate) override;
  AudioUnitCallbackDelegate* GetCallbackDelegate(std::int32_t kind) override;
  int InitAudioUnit() override;
  int UninitAudioUnit() override;
  int StartPlayout() override;
  int StopPlayout() override;
  int StartRecording() override;
  int StopRecording() override;
  int SwitchToDevState(EDevState state, bool flag) override;
  std::int32_t GetDevState() override;
  const char* GetDevStateName() override;
  int SetBypassVoiceProcessing(bool bypass) override;
  bool IsVoiceProcessingBypassed() override;
  std::int32_t GetCapSampleRate() override;
  std::int32_t GetCapChannels() override;
  std::int32_t GetPlaySampleRate() override;
  std::int32_t GetPlayChannels() override;
  float GetIOBufferDuration() override;
  bool IsRecordState() override;
  bool IsHighQualityState() override;
  bool IsVoiceState() override;
  bool IsIdleState() override;
  bool IsGameState() override;
  int ReleaseAudioDevice() override;
  bool IsDeviceReleased() override;
  int AcquireAudioDevice() override;
  int Reserved1() override { return 0; }
  int Reserved2() override { return 0; }
  std::int32_t CaluDevState(std::int32_t scene, std::int32_t state, bool loopback) override;
  int SetScene(std::int32_t scene) override;
  std::int32_t GetScene() override;
  int Reset() override;
  int ClearAllState() override;
  int OnFirstInstance() override { return 0; }
  int OnLastInstance() override { return 0; }
  const char* GetExtraText() override { return ""; }
  std::uint32_t GetUnitSubType() override;
  CVRTick* GetVirtualTick() override { return &m_vrTick; }
  bool IsInitialised() override;
  std::uint8_t* GetDeviceInfoBuffer() override;
  float GetRenderCallbackWarnTime() override { return 0.0f; }
  bool GetOptionFlag() override;
  int SetOptionFlag(bool flag) override;
  int Reserved3() override { return 0; }
  int RequestLoopbackResync() override;
  int Reserved4() override { return 0; }
  int Reserved5() override { return 0; }
  int GetDeviceStat(AudioDeviceStat* out) override;
  int SetDeviceError(std::int32_t kind, std::int32_t code, std::int32_t status) override;

  // The device callbacks (also reachable for external capture and render): interleaved floats
  // in the current row's capture or playout format.
  int RecordingHandlerImpl(const float* samples, std::uint32_t frames);
  int PlayoutHandlerImpl(float* samples, std::uint32_t frames);

  // Emitted once per open when the render path is ready (the render node's listeners).
  platform::Signal<> m_sigRenderReady;

  // Tests: the device lock, the backend's pacing and what was built.
  CSysLockBase& DeviceLockForTesting() { return m_lock; }
  void FlushDevicesForTesting();
  int DeviceCountForTesting();
  std::int64_t DroppedInputCallbacksForTesting() const { return m_nDroppedInput.load(); }
  bool FirstAudibleOutputForTesting() const { return m_bFirstAudible.load(); }
  void SetCapMeterMax(std::int32_t value) { m_capMeterMax.store(value); }

 private:
  AudioUnitGenericImpl();
  void OnInput(const float* samples, std::size_t frames) override;
  void OnRender(float* samples, std::size_t frames) override;

  void LoadDefaultConfig();
  void DestoryInstance();
  void ClearHwMeter();
  void ResetSpeakerRing();
  int StartUnits(const char* who);
  int StopUnits();

  // Recursive: operations call one another under it.
  class RecursiveLock final : public CSysLockBase {
   public:
    int Lock() override {
      m_mu.lock();
      return 0;
    }
    int Unlock() override {
      m_mu.unlock();
      return 0;
    }
    int TryLock() override { return m_mu.try_lock() ? 0 : -1; }

   private:
    std::recursive_mutex m_mu;
  };
  RecursiveLock m_lock;

  // Everything below is guarded by m_lock unless it says otherwise.
  platform::audio::Config m_config;
  std::unique_ptr<platform::audio::Backend> m_backend;
  // The same backend for the test hook, read without m_lock: the device thread's period
  // only try-locks m_lock and plays silence when another thread holds it.
  std::atomic<platform::audio::Backend*> m_backendForTesting{nullptr};
  bool m_bConfigChanged = false;
  std::unique_ptr<platform::audio::Device> m_recordingAU;  // state 0: both sides
  std::unique_ptr<platform::audio::Device> m_playbackAU;   // state 8 only
  std::uint32_t m_inputDevice = 0, m_outputDevice = 0;
  bool m_bListenerAdded = false;
  std::int32_t m_nDeviceBits = 32;
  std::atomic<bool> m_bInitialised{false}, m_bRecording{false}, m_bPlaying{false};
  AudioUnitCallbackDelegate* m_pRecordingDelegate = nullptr;
  AudioUnitCallbackDelegate* m_pPlayoutDelegate = nullptr;
  std::atomic<bool> m_bLoopbackResync{true};
  CVRTick m_vrTick;
  std::atomic<std::int32_t> m_nDevState{0};
  std::atomic<std::int32_t> m_nScene{0};
  std::uint32_t m_nUnitSubType = 0xFFFFFFFF;
  bool m_bFirstCapCallback = true, m_bFirstPlayCallback = true;
  std::atomic<bool> m_bFirstAudible{false};
  bool m_bOptionFlag = true;
  std::uint8_t m_deviceInfo[512] = {};
  AudioDeviceStat m_stat;
  std::atomic<std::int32_t> m_capMeterMax{0};
  std::int64_t m_initStartMs = 0;

  // Callback state (device threads, under a successful try of m_lock).
  std::vector<std::int16_t> m_capPcm, m_playPcm, m_loopPcm;
  std::int16_t m_hwMeter[5] = {};
  int m_hwMeterIndex = 0;
  std::int64_t m_hwMeterBytes = 0;
  bool m_bFirstRndMeter = true;
  CRingBufHolder m_speakerRing;
  std::vector<std::uint8_t> m_speakerFrame;
  int m_nCapLogCount = 0;
  std::int64_t m_lastCapMs = 0;
  std::int64_t m_silentBytes = 0;
  int m_nSilentCount = 0;
  int m_nPlayCallbacks = 0;
  std::int64_t m_playBytes = 0;
  std::atomic<std::int64_t> m_nDroppedInput{0};
  std::int64_t m_createMs = 0;
};

}  // namespace VELM_AACLIB_SDK
