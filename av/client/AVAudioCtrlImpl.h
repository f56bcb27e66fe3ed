#pragma once
// The audio control of an entered room: opens and closes the microphone and the speaker through
// the audio device manager, reads and sets the device volumes, sets per-member playback volumes
// given by identifier (converting identifiers to tiny ids first), forwards the category, output
// mode, loopback, voice activity and voice change to the room's audio logic, builds the audio
// part of the quality text, and taps the audio engine's data sources for the application.
//
// Completions: a successful `EnableMic` / `EnableSpeaker` stores its completion until the
// manager reports the end of the selection (main thread). Per-member volumes run in chains of
// identifier conversions: one job at a time; a call during a job updates the values of
// identifiers already waiting and queues new ones for the next job. Each accepted call's
// completion is called exactly once, when the job that applies the last of its requests ends
// (success, failure or no audio logic), or with 1 when the control goes first.
//
// Audio data: nine slots (sources 0 to 8), each an application callback under a mutex of its
// own, held for a whole block's delivery. The engine calls the control's fixed table functions
// on its threads; the control unregisters them when it goes, and a block arriving after that
// finds no control (the live-control set below) and is answered as an empty slot.
//
// Thread: the main thread, except the external-audio frame operations (any thread) and the
// table functions (the engine's threads). The conversion lock guards the pending-volume table,
// the jobs, the in-flight flag, the queue and the chain's completions; completions and the
// audio logic are called outside it.

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "av/client/OpenLogic/IdToIdJobBase.h"
#include "av/client/Proxy/AVContextParts.h"
#include "av/client/Proxy/AVRoomPorts.h"
#include "av/client/Proxy/IAVAudioFrameReceivedDelegate.h"
#include "avbase/common/AVObjectPtr.h"

namespace morvane::av {

class AVDeviceMgr;

class AVAudioCtrlImpl : public AVCoreAudioCtrl {
 public:
  static constexpr std::uint32_t kDataSources = 9;

  AVAudioCtrlImpl();

  void PauseAudio() override;
  void ResumeAudio() override;
  bool ResumeAudioResult();
  std::uint32_t GetMicVolume() override;
  void SetMicVolume(std::uint32_t volume) override;
  std::uint32_t GetMicDynamicVolume() override;
  std::uint32_t GetSpeakerVolume() override;
  void SetSpeakerVolume(std::uint32_t volume) override;
  std::uint32_t GetSpeakerDynamicVolume() override;
  std::int32_t GetDynamicVolume(const std::string& identifier) override;
  bool EnableMic(bool enable, AVEnableCallbackSafe* completion) override;
  bool EnableSpeaker(bool enable, AVEnableCallbackSafe* completion) override;
  bool SetAudioOutputMode(std::uint32_t mode) override;
  std::int32_t GetMicState() override;
  std::int32_t GetSpeakerState() override;
  std::int32_t FillExternalAudioFrame(const std::uint8_t* data, std::uint32_t length,
                                      std::uint32_t sampleRate, std::uint32_t channels,
                                      std::uint32_t bits) override;
  void EnableExternalCap(bool enable) override { EnableExternalCapCode(enable); }
  std::int32_t EnableExternalCapCode(bool enable);
  bool IsEnableExternalCap() override;
  std::int32_t EnableExternalRnd(bool enable) override;
  bool IsEnableExternalRnd() override;
  std::int32_t ExternalPullRndBuffer(std::uint8_t* data, std::uint32_t length,
                                     std::uint32_t sampleRate, std::uint32_t channels,
                                     std::uint32_t bits) override;
  std::int32_t SetSpeakerAudioVolume(const std::vector<std::string>& identifiers,
                                     const std::vector<float>& volumes,
                                     const std::vector<float>& timeIns,
                                     const std::vector<float>& timeOuts,
                                     AVEnableCallbackSafe* completion) override;
  void EnableVAD(bool enable) override { EnableVADResult(enable); }
  bool EnableVADResult(bool enable);
  bool IsVADEnable() override;
  std::uint32_t GetPlayVolume() override;
  void SetPlayVolume(std::uint32_t volume) override;
  std::int32_t ChangeAudioCategory(std::uint32_t category) override;
  bool EnableLoopback(bool enable) override;
  void GetAudioEngineParam(const std::string& name, std::string* value) override;
  std::string GetQualityTips() override;
  std::int32_t RegistAudioDataCallback(std::int32_t source,
                                       IAVAudioFrameReceivedDelegate* callback) override;
  std::int32_t RegistAudioDataCallbackForMuxer(bool reg);
  std::int32_t UnregistAudioDataCallback(std::int32_t source) override;
  std::int32_t UnregistAudioDataCallbackAll() override;
  std::int32_t SetAudioDataFormat(std::int32_t source, AudioFrameDesc desc) override;
  std::int32_t GetAudioDataFormat(std::int32_t source, AudioFrameDesc* desc) override;
  std::int32_t SetAudioDataVolume(std::int32_t source, float volume) override;
  std::int32_t GetAudioDataVolume(std::int32_t source, float* volume) override;
  std::int32_t SetAudioDataDBVolume(std::int32_t source, std::int32_t volume) override;
  std::int32_t GetAudioDataDBVolume(std::int32_t source, std::int32_t* volume) override;
  std::int32_t GetAudioCategory(std::int32_t* category) override;
  std::int32_t SetVoiceChangeType(std::int32_t type) override;

  bool IsPlaying();
  bool IsRecording();

  // The manager's end of a selection (main thread).
  static void OnAudioDeviceOperationCallback(AVDeviceMgr* mgr, std::int32_t oper,
                                             const std::string& deviceId, std::int32_t retCode,
                                             void* customData);
  // The conversion job's answers (main thread).
  void ToTinyidSuccess(std::uint32_t key, const std::vector<IdPair>& pairs);
  void ToTinyidError(std::uint32_t key, std::int32_t code, const std::string& message);

  // The table function of a source (the engine's call).
  static AVGAudioDataFunction DataFunction(std::uint32_t source);

  std::size_t PendingVolumesForTesting();
  std::size_t QueuedVolumesForTesting();
  std::size_t JobsForTesting();
  bool InFlightForTesting();

 private:
  ~AVAudioCtrlImpl() override;

  struct PendingVolume {
    float volume = 0;
    float timeIn = 0;
    float timeOut = 0;
  };
  struct Queued {
    std::string identifier;
    PendingVolume value;
  };
  struct DataSlot {
    std::mutex mu;
    AVObjectPtr<IAVAudioFrameReceivedDelegate> callback;  // guarded by mu
  };
  using Completions = std::vector<AVObjectPtr<AVEnableCallbackSafe>>;

  template <std::uint32_t Source>
  static std::int32_t DataFn(std::uint32_t source, std::uint8_t* data, std::uint32_t* length,
                             AVGAudioDataFormat* format, AVGAudioDataContext* context);
  std::int32_t Deliver(std::uint32_t source, std::uint8_t* data, std::uint32_t* length,
                       AVGAudioDataFormat* format, std::uint64_t swappedTinyId);

  bool EnableDevice(bool mic, bool enable, AVEnableCallbackSafe* completion);
  // Device volumes through the manager's first device of the type.
  std::uint32_t DeviceVolume(const char* type, int what, std::uint32_t value);
  // Starts a job for `identifiers`; under the conversion lock. False when it did not start.
  bool StartJobLocked(const std::vector<std::string>& identifiers);
  // Answers each completion once, outside the lock.
  static void Answer(Completions& completions, std::int32_t code, const std::string& message);

  std::uint32_t output_mode_ = 1;                         // main thread
  AVObjectPtr<AVEnableCallbackSafe> mic_completion_;      // main thread
  AVObjectPtr<AVEnableCallbackSafe> speaker_completion_;  // main thread
  // The on/off flag of the request each slot holds, which its "replaced" answer carries (main
  // thread).
  bool mic_requested_ = false;
  bool speaker_requested_ = false;

  std::mutex conversion_lock_;
  std::map<std::string, PendingVolume> pending_;              // guarded by conversion_lock_
  std::map<std::uint32_t, AVObjectPtr<IdToIdJobBase>> jobs_;  // guarded by conversion_lock_
  bool in_flight_ = false;                                    // guarded by conversion_lock_
  std::vector<Queued> queue_;                                 // guarded by conversion_lock_
  Completions chain_completions_;   // the running job's; guarded by conversion_lock_
  Completions queued_completions_;  // the next job's; guarded by conversion_lock_
  IdToIdCallbackDelegate<AVAudioCtrlImpl> conversion_callback_;

  DataSlot slots_[kDataSources];
};

}  // namespace morvane::av
