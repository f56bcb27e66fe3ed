#pragma once
// The room engine's audio logic: when the media engine's microphone (stream 3) and speaker
// (stream 4) run, on which device and at what volume; the two device lists; who is speaking;
// whose audio is played (the whitelist); the audio parameters handed to the engine (from the
// quality push 0x1B, the protobuf quality push or, until one arrives, the configured record);
// the audio part of the room's ability option; and some fifty plain forwards to the engine.
//
// Threads: public operations from any thread. Stream, selection, volume, enumeration and timer
// work runs on "sdk_task_default" (operations re-post themselves there); `EnumDevice`'s
// completion runs on the main thread. Sink calls are made without any of the logic's locks
// held. The engine is held weakly: with the engine gone every operation answers its default.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "MediaEngine/include/IMultiMediaEngine.h"
#include "av/engine/Include/AVAudParam.h"
#include "av/engine/Include/ICoreSession.h"
#include "av/engine/RoomLogic/AudioDeviceList.h"
#include "avbase/common/AVObject.h"
#include "avbase/common/AVObjectPtr.h"
#include "avbase/common/AsynCall.h"
#include "avbase/common/BIBuffer.h"
#include "avbase/common/XPTaskManager.h"
#include "avbase/common/XPTimer.h"

namespace morvane::av {

struct tagAVGAbilityOption;

// The session's audio events.
class IAudioSink : public AVObject {
 public:
  virtual void OnDeviceStart(const std::string& deviceId, std::uint32_t code) = 0;
  virtual void OnDeviceStop(const std::string& deviceId, std::uint32_t code) = 0;
  virtual void OnUserSwitch(const std::vector<std::uint64_t>& started,
                            const std::vector<std::uint64_t>& stopped,
                            const std::vector<std::uint64_t>& silenced,
                            const std::vector<std::uint64_t>& unsilenced) = 0;
  virtual void OnDetectAudioDataIssue(std::uint32_t kind) = 0;
};

// The completion of `EnumDevice`, notified on the main thread exactly once, also when the
// logic goes before the enumeration ran.
class IAudioDeviceCompletion : public AVObject {
 public:
  virtual void OnEnumDeviceComplete() = 0;
};

// The audio record of the protobuf quality push: the engine record's fields except that its
// second and third FEC values are swapped, and the switches are packed: AEC, AGC, NS, DTX in
// bytes 0..3 of `dwSwitches`, VAD and FB in bytes 0..1 of `wSwitches`.
struct tagQosAudioParam {
  std::uint32_t dwSampleRate = 0, dwCodecType = 0, dwChannels = 0, dwBitrate = 0, dwDuration = 0,
                dwFec1 = 0, dwFec2 = 0, dwFec3 = 0, dwCodecArg3 = 0, dwCodecArg1 = 0;
  std::uint32_t dwSwitches = 0;
  std::uint16_t wSwitches = 0;
  std::uint32_t dwJitterMinMaxDelay = 0, dwJitterMaxMaxDelay = 0, dwJitterDropScale = 0,
                dwJitterMinDelay = 0;
  std::uint8_t cRS = 0;
};

// A decoded audio capability blob.
struct tagAudioCapEntry {
  std::uint16_t wCodecType = 0;
  std::uint32_t dwMinBitrate = 0;  // bps
  std::uint32_t dwMaxBitrate = 0;
  std::uint32_t dwDefBitrate = 0;
  std::uint8_t flags[8] = {};   // first flag byte, bits 7, 6, 5, 0, 4, 3, 2, 1
  std::uint8_t flags2[2] = {};  // version 2: second flag byte, bits 7, 6
};
struct tagAudioCapTable {
  static constexpr std::uint32_t kMaxEntries = 16;
  std::uint32_t dwVersion = 0;
  std::uint32_t dwCount = 0;
  tagAudioCapEntry entries[kMaxEntries];
};

// Decodes a capability blob (big-endian: 0x87654321, u16 version 1 or 2, entries of 10 or 12
// bytes, 0x12345678). False, logging the cause, for anything else; never reads past `length`.
bool AudioCapabilityDec(const std::uint8_t* data, std::int32_t length, tagAudioCapTable* table);

// One entry of the encoder capability tables.
struct tagAudioEncEntry {
  std::uint32_t dwSampleRate;
  std::uint32_t dwChannels;
  std::uint32_t dwCodecType;
  std::uint32_t dwBitrate;
};
const tagAudioEncEntry* AudioStereoEncTable();  // 16 entries
const tagAudioEncEntry* AudioMonoEncTable();    // 16 entries

class CAVGAudioLogic : public AVObject, public CAsynCall, public CXPTimer {
 public:
  static constexpr std::uint32_t kDeviceFlagMic = 1;
  static constexpr std::uint32_t kDeviceFlagSpeaker = 2;
  static constexpr std::int32_t kNoDevice = -1;
  static constexpr std::int32_t kVolumeNotSet = 101;
  static constexpr std::uint32_t kCodeEmptyDeviceList = 1301;

  CAVGAudioLogic();
  ~CAVGAudioLogic() override;

  // Refills `list` with the engine's devices of `direction` (0 microphone, 1 speaker): entries
  // with an empty id or name are skipped. False without an engine.
  static bool FillDeviceArray(AudioDeviceList* list, IMultiMediaEngine* engine,
                              std::uint32_t direction);

  // Devices.
  void EnumDevice(IAudioDeviceCompletion* completion);
  std::uint32_t GetMicCount();
  bool GetMicDevice(std::uint32_t index, tagAVGDeviceInfo** out);
  std::uint32_t GetSpeakerCount();
  bool GetSpeakerDevice(std::uint32_t index, tagAVGDeviceInfo** out);
  void SelectMicByIndex(std::int32_t index);
  void SelectMicById(const std::u16string& id);
  bool GetCurrentMicDevice(std::u16string* out);
  void SelectSpeakerByIndex(std::int32_t index);
  void SelectSpeakerById(const std::u16string& id);
  bool GetCurrentSpeakerDevice(std::u16string* out);

  // Streams and volumes.
  void StartRecord();
  void StopRecord();
  bool IsRecording();
  bool GetMicVolume(std::uint32_t* out);
  bool SetMicVolume(std::uint32_t volume);
  bool GetMicDynamicVolume(std::uint32_t* out);
  void StartPlay();
  void StopPlay();
  bool IsPlaying();
  bool GetSpeakerVolume(std::uint32_t* out);
  bool SetSpeakerVolume(std::uint32_t volume);
  bool GetSpeakerDynamicVolume(std::uint32_t* out);
  void SetAudioOutputMode(std::uint32_t mode);
  // The engine's device re-selection, on the task thread.
  void AsynReselectAudioDevice(bool flag);
  std::uint32_t GetDynamicVolume(std::uint64_t tinyId);

  // Processing switches and forwards.
  void EnableMicAGC(bool enable);
  bool EnableLoopback(bool enable);
  std::string GetAudioEngineParam();
  std::int32_t ReapplyAudParam();
  bool IsMicAGCEnabled();
  bool EnableNS(bool enable);
  bool IsNSEnabled();
  bool EnableAEC(bool enable);
  bool IsAECEnabled();
  bool EnableVAD(bool enable);
  bool IsVADEnable();
  void SetEngineStringLists(std::uint32_t count1, const std::u16string* list1, std::uint32_t count2,
                            const std::u16string* list2);
  bool GetAudioAGCInfo(std::uint32_t* a, std::uint32_t* b, std::uint32_t* c);
  bool GetAudioQualityFlag(std::int32_t* out);
  void UnInitAudEngine();
  bool InitAudEngine();
  std::uint32_t ChangeAudioCategory(std::uint32_t category);
  std::uint32_t QueryAudioCategory();
  std::uint32_t PauseAudio();
  void ResumeAudio();
  std::uint32_t QueryEngineAudioState();
  // The engine's current audio category and its change (the room's schemes are categories);
  // 0xFFFFFFFF without an engine.
  std::uint32_t GetAudioScheme() { return QueryAudioCategory(); }
  std::uint32_t SetAudioScheme(std::uint32_t scheme) { return ChangeAudioCategory(scheme); }
  bool GetAudioStat(MEAudioStat* out, bool flag);
  // The audio engine's statistics text appended to `buffer` (`size` bytes with the terminator);
  // 0 without an engine.
  std::uint32_t GetEngineStat(char* buffer, std::uint32_t size);
  bool GetAudioEncodeInfo(MEAudioEncodeInfo* out);
  void GetAudioStatTriple(std::uint64_t* a, std::uint64_t* b, std::uint64_t* c);
  std::uint32_t RegistAudioDataCallback(std::uint32_t source, MEAudioDataCallback callback,
                                        void* user);
  std::uint32_t UnregistAudioDataCallback(std::uint32_t source, MEAudioDataCallback callback);
  std::uint32_t ClearAudioDataCallbacks(std::uint32_t value);
  std::uint32_t SetAudioDataSource(std::uint32_t source, bool on);
  bool IsAudioDataSourceOn(std::uint32_t source);
  std::uint32_t SetAudioDataFormat(std::uint32_t source, const MEAudioFormat& format);
  std::uint32_t GetAudioDataFormat(std::uint32_t source, MEAudioFormat* format);
  std::uint32_t SetAudioDataVolume(std::uint32_t source, MEAudioDataCallback callback,
                                   float volume);
  std::uint32_t GetAudioDataVolume(std::uint32_t source, MEAudioDataCallback callback,
                                   float* volume);
  std::uint32_t SetAudioDataDBVolume(std::uint32_t source, MEAudioDataCallback callback,
                                     std::int32_t level);
  std::uint32_t GetAudioDataDBVolume(std::uint32_t source, MEAudioDataCallback callback,
                                     std::int32_t* level);
  // The playout mix's weight in percent; false without an engine.
  bool SetPlayVolume(std::uint32_t percent);
  bool GetPlayVolume(std::uint32_t* percent);
  std::uint32_t GetAudioCategory(std::uint32_t* out);
  std::uint32_t FillExternalAudioFrame(const std::uint8_t* data, std::uint32_t length,
                                       std::uint32_t rate, std::uint32_t channels,
                                       std::uint32_t bits);
  std::uint32_t EnableExternalCap(bool enable);
  bool IsEnableExternalCap();
  std::uint32_t EnableExternalRnd(bool enable);
  bool IsEnableExternalRnd();
  std::uint32_t ExternalPullRndBuffer(std::uint8_t* data, std::uint32_t length, std::uint32_t rate,
                                      std::uint32_t channels, std::uint32_t bits);
  std::uint32_t SetSpeakerAudioVolume(const std::vector<std::uint64_t>& tinyIds,
                                      const std::vector<float>& volumes,
                                      const std::vector<float>& fadeIn,
                                      const std::vector<float>& fadeOut);
  std::uint32_t SetVoiceChangeType(std::uint32_t type);
  bool SetEngineAudioFlag(bool flag);
  void SetNetworkQuality(std::uint32_t rttMs, std::uint16_t value);

  // Speaking detection, silenced users, whitelist, stamps.
  void SetCheckParam(std::uint32_t intervalMs, std::uint32_t threshold);
  bool GetSpeakingUsers(std::vector<std::uint64_t>* out);
  void AddSilencedUser(std::uint64_t tinyId);
  void RemoveSilencedUser(std::uint64_t tinyId);
  bool IsUserSilenced(std::uint64_t tinyId);
  bool GetSilencedUsers(std::vector<std::uint64_t>* out);
  void Whitelist_Add(const std::vector<std::uint64_t>& tinyIds);
  void Whitelist_Remove(const std::vector<std::uint64_t>& tinyIds);
  bool IsOutsideWhitelist(std::uint64_t tinyId);
  bool IsWhitelistEnabled();
  void EnableWhitelist(bool enable);
  bool GetWhitelist(std::vector<std::uint64_t>* out);
  // A stamp per sender of audio: set for each audio packet received, dropped when the sender
  // leaves the room and all dropped when the room ends (`ClearSpeakingUsers`, `Destroy`).
  void SetUserAudioStamp(std::uint64_t tinyId, std::uint64_t value);
  bool GetUserAudioStamp(std::uint64_t tinyId, std::uint64_t* out, bool fromMap);
  void RemoveUserAudioStamps(const std::vector<std::uint64_t>& tinyIds);
  bool IsUserSpeaking(std::uint64_t tinyId);
  void CheckUserAudio(std::uint64_t tinyId);
  // The room's senders are forgotten (the room was left for another): the speaking map without
  // notifying, and the audio stamps.
  void ClearSpeakingUsers();
  void OnDetectAudioDataIssue(std::uint32_t kind);

  // Audio parameters.
  bool GetAudioParam(MEAudioParam* out);
  bool SetSpeciAudParam(const tagAudParam* param);
  bool FillAudioLimit(const MEEngineAbility* ability, tagAVGAbilityOption* option);
  void ApplyQosAudioParam(const tagQosAudioParam& param);
  void OnRecv0x1BScPush(tagAVGAbilityOption* push);

  // Lifecycle.
  bool Init(IMultiMediaEngine* engine, SessionProxy* session, IAudioSink* sink);
  void Destroy();
  void ResetState();

  void OnTimer(std::uint32_t timerId) override;

  // The last record a 0x1B push produced (for tests and statistics).
  bool GetLastAppliedParamForTesting(MEAudioParam* out);
  // Check ticks run so far.
  std::uint32_t GetCheckTicksForTesting() const { return m_checkTicks.load(); }

 private:
  struct Selection {
    bool selectById = false;
    std::int32_t deviceIndex = -2;
    std::u16string deviceId;
    bool wanted = false;
    std::int32_t volume = kVolumeNotSet;
    bool refreshList = true;
    bool restart = false;
    bool Available() const { return selectById || deviceIndex != kNoDevice; }
  };
  struct SpeciParam {
    tagAudParam p;
    std::uint32_t dwDropScale = 100;
  };

  AVObjectPtr<IMultiMediaEngine> Engine();
  AVObjectPtr<IAudioSink> Sink();
  // The engine's volume of a direction on 0..100; false without an engine or a null out.
  bool ReadVolume(std::uint32_t direction, bool dynamic, std::uint32_t* out);
  // The stream passes and their helpers, on the task thread.
  void AsynSelectDevice(std::uint32_t flags);
  void AsynStartStream(std::uint32_t flags);
  void AsynStopStream(std::uint32_t flags);
  void AsynSetVolumn(std::uint32_t micVolume, std::uint32_t speakerVolume);
  void AsynEnableMicAGC(bool enable);
  void AsynChangeSpeakerMode(std::uint32_t mode);
  void AsynHandle0x1BScPush(TagObjPtr<tagAVGAbilityOption> push);
  struct EnumGuard;
  void EnumDevice_AsyncFire(std::shared_ptr<EnumGuard> guard);
  void EnumDevice_SafeCallback(std::shared_ptr<EnumGuard> guard);
  void StartCheckTimer(std::uint32_t intervalMs);
  void KillCheckTimer();
  bool OnTaskThread() const;
  void Post(const char* name, std::function<void()> fn);
  // The record built from the configured parameters; false when there are none.
  bool BuildSpeciRecord(MEAudioParam* out);
  // The record for the next microphone start: current, else configured, else none.
  bool ParamForMicStart(MEAudioParam* out, bool* fromSpeci);
  void ClearSpeakingAndLists(std::vector<std::uint64_t>* speaking);
  void ClearUserAudioStamps();

  CXPTaskShared m_task{0};

  std::mutex m_linkLock;
  AVWeakPtr<IMultiMediaEngine> m_engine;  // guarded by m_linkLock
  SessionProxy* m_pSession = nullptr;     // one reference; guarded by m_linkLock

  std::mutex m_sinkLock;
  AVObjectPtr<IAudioSink> m_sink;  // guarded by m_sinkLock

  // Written by the callers' threads, read on the task thread.
  std::mutex m_selLock;
  Selection m_mic;      // guarded by m_selLock
  Selection m_speaker;  // guarded by m_selLock

  AudioDeviceList m_micList;
  AudioDeviceList m_speakerList;

  std::atomic<std::uint32_t> m_checkThreshold{0};
  std::atomic<std::uint32_t> m_checkTicks{0};
  std::mutex m_speakLock;
  std::map<std::uint64_t, std::uint64_t> m_speaking;  // id → idle ticks; guarded by m_speakLock
  std::set<std::uint64_t> m_silenced;                 // guarded by m_speakLock

  std::mutex m_whiteLock;
  std::set<std::uint64_t> m_whitelist;  // guarded by m_whiteLock
  std::uint32_t m_whiteHigh[6] = {};    // guarded by m_whiteLock
  std::uint32_t m_whiteLow[6] = {};     // guarded by m_whiteLock
  std::atomic<bool> m_whitelistEnabled{false};

  std::mutex m_stampLock;
  std::map<std::uint64_t, std::uint64_t> m_stamps;  // guarded by m_stampLock

  std::mutex m_paramLock;
  std::unique_ptr<MEAudioParam> m_pCurParam;  // guarded by m_paramLock
  MEAudioParam m_lastApplied;                 // guarded by m_paramLock
  std::unique_ptr<SpeciParam> m_pSpeci;       // guarded by m_paramLock
  std::mutex m_engineInitLock;
};

}  // namespace morvane::av
