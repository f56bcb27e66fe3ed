#pragma once
// The media engine of one room session (or of its sub-video logic): the one object through which
// the room engine drives a room's media. It owns the audio engine reference, the video encode
// session (made by the first encoder command) and one decode session per received stream index,
// keeps the engine's ability record and answers the room engine's statistics queries.
//
// Creation: `CreateMultiMediaEngine` (module entry point) hands the caller the creation
// reference. Destruction stops every stream, then releases the audio engine, the fluency
// evaluators and the byte-rate window, logging "~CMultiMediaEngine for exitroom anr 1." to "8."
// on the way.
//
// Weak holders: the engine is an `AVObject`, whose count, once it has reached 0,
// never rises again (`AddRef` answers 0 then); the last `Release` marks the weak block dead
// under the block's mutex before deleting. A promoter adds its reference under that mutex and
// keeps it only when `AddRef` answered 2 or more, so it never obtains an engine being deleted,
// also when promoters and two releases from a count of 2 interleave.
//
// Threads: none of its own; every operation runs on its caller's thread (the room engine's
// session, logic and network threads, the capture path). Decode sessions call the
// `IVideoSessionSink` side from their decode threads. Locks, never two at once except in the
// orders audio engine lock → encoder lock and encoder lock → fluency lock (the statistics
// summary): the encoder lock (the encode session and every command to it), the decode lock (the
// decode-session map; sessions are made under it, used and stopped outside it), the fluency lock
// (the evaluator map), the audio engine lock, the receive-figures lock, the decoder-table lock.
// The audio side adds the instance, sink, time-stamp, statistics and DSP locks, in the orders
// audio engine lock → statistics lock → DSP lock, and audio engine or statistics lock → instance,
// sink, receive-figures or rate lock; none of those is held while another is taken.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "MediaEngine/MediaEngine/Qos.h"
#include "MediaEngine/VideoCtrl/CVideoEncSession.h"
#include "MediaEngine/VideoCtrl/IVidFluEvaTimeRecorder.h"
#include "MediaEngine/VideoCtrl/IVideoSessionSink.h"
#include "MediaEngine/include/IMultiMediaEngine.h"
#include "MediaEngine/include/StatRecords.h"
#include "avbase/common/WindowStatistic.h"
#include "libSpeechEngine/include/VELMDataInterface.h"

class CVideoSession;
class CVidConvertProc;
class CNetWorkSinkImp;
class CSpeechNotifyImp;
class VidFluEva;
class IMediaEngineSink;
class IMEAudioEngineEntry;
namespace VELM_AACLIB_SDK {
class CVELMInstance;
class CSpeechEngine;
class CSpeakerControl;
class CMicControl;
class CVELMEngieStatInterface;
}  // namespace VELM_AACLIB_SDK
namespace morvane::av::brisa::quality::report_VER195 {
class main_quality_report;
}  // namespace morvane::av::brisa::quality::report_VER195

// One audio packet report of the room engine (`UpdateAudioPacketStat`).
struct MEAudioPacketStat {
  std::uint8_t valid = 0;
  std::uint32_t first = 0;   // percent, 0..100
  std::uint32_t second = 0;  // percent, 0..100
  std::uint32_t type = 0;    // 0..7
  std::uint32_t bytes = 0;
};

// One peer's network figures (`UpdatePeerNetInfo`).
struct MEPeerNetInfo {
  std::uint32_t loss = 0;   // percent
  std::uint32_t delay = 0;  // ms
};

class CMultiMediaEngine : public morvane::av::IMultiMediaEngine,
                          public IVideoSessionSink,
                          public IVidFluEvaTimeRecorder {
 public:
  static constexpr std::uint32_t kStreamKinds = 5;
  static constexpr int kSkipFrameCommand = 4;
  static constexpr int kIgnoredCommand = 9;

  CMultiMediaEngine(const std::u16string& configPath, bool isSubVideo);
  ~CMultiMediaEngine() override;

  // The room engine's sink of packets, frames and events (not owned).
  void SetSink(::IMediaEngineSink* sink) override;
  void SetReportCallback(morvane::av::IAVReportCallback* report) override;
  bool SetSelfUin(std::uint64_t uin) override;
  void SetTorvelScene(std::int32_t scene) override;
  void SetTorvelRoleType(std::int32_t roleType) override;
  bool CallMethod(std::uint32_t command, std::uint32_t value) override;
  std::int32_t SetKeyFrameRequest(std::int32_t value) override;

  // Streams: kinds 0..4 (1 video encode, 2 video decode, 3 audio capture, 4 audio playback).
  bool StartStream(std::uint32_t stream, const morvane::av::MEStreamSelect* select) override;
  void StopStream(std::uint32_t stream) override;
  bool IsStreamStarted(std::uint32_t stream) override;
  // The full stop answer: false for kinds above 4, true otherwise.
  bool StopStreamKind(std::uint32_t stream);

  // The ability record (video entries, client information, audio blobs); false for null.
  bool GetEngineAbility(EngineAbility* out);
  // Option kind 6 sets the option-6 flag, kind 10 brings the audio engine up; answers 1.
  std::int32_t SetOption(std::int32_t kind, std::int32_t value);
  void SetOption6Flag(bool value) { option6_ = value; }
  bool GetOption6Flag() const { return option6_.load(); }
  void SetVideoOption(std::int32_t value) { videoOption_ = value; }
  VELM_AACLIB_SDK::CVELMInstance* GetVelmInstance();
  void SetAudioCategory(std::int32_t category);
  std::int32_t ReservedVideoOp1() { return 1; }
  std::int32_t ReservedVideoOp2() { return 1; }
  std::int32_t ReservedVideoOp3() { return 1; }
  std::int32_t ReservedAudioOp2() { return -1; }
  std::int32_t ReservedAudioOp5() { return 0; }
  bool IsNonNull(std::intptr_t value) { return value != 0; }
  std::int32_t GetScene() const { return scene_.load(); }
  std::uint64_t GetSelfUin() const { return selfUin_.load(); }

  // IVideoSessionSink (decode threads).
  int OnDecFrameInfo(int streamIndex, uint32_t value, const FrameForDec* frame) override;
  int OnDecEvent(int gopIndex) override;
  int OnRequireKeyFrame(int gopIndex, int frameIndex) override;
  // IVidFluEvaTimeRecorder (encode and decode threads).
  bool SetVidFluEvaTime(int capturePoint, uint32_t tick) override;

  // --- Operations of the audio, send and receive sides: their missing-object answers. ---
  bool ReceiveNetData(std::uint32_t index, std::uint64_t sender, std::uint32_t seq,
                      const std::uint8_t* body, std::uint32_t length,
                      std::int32_t* playDelay) override;
  // A packet as it arrives, before the receive buffers; `packet` starts with the media head (time
  // stamp, type), which the caller's media-head check has read. From the first one on, the
  // receive figures are fed from arrivals only.
  bool UpdateRecvStatistics(std::uint64_t sender, std::uint32_t seq,
                            const std::uint8_t* packet) override;
  // False for an index of 0 or less or without a session.
  bool StopDecoderIndex(std::uint32_t index);
  bool SetVidFecArg(const morvane::av::MEVideoParam& param);
  // Position-ordered figures of the fluency evaluators (positions above 7 count as 7): score
  // words at 0..7, deviations at 8..15, mean frame times at 16..23; each evaluator is reset.
  bool GetVidFluEvaStat(std::int32_t (&values)[24]);
  bool SendFrameToEnc(const morvane::av::MEFrameEntry* entries, std::uint32_t count,
                      std::uint32_t colour, const std::uint8_t* data, std::uint32_t width,
                      std::uint32_t height, std::uint32_t value1, std::uint32_t value2) override;
  bool SetVidParam(const morvane::av::MEVideoParam& param) override;
  void SetCodecHwFlag(std::uint32_t flag, std::uint32_t reserved) override;
  bool GetVideoStat(morvane::av::MEVideoSendStat* out) override;
  bool GetRecvVideoStat(std::uint32_t index, morvane::av::MEVideoRecvStat* out) override;
  void SetEncodeExtFlag() override;
  void SetEncodeMode(std::uint32_t mode) override;
  void SetUdtSwitch(std::uint32_t value) override;
  void SetDecodeOptions(const morvane::av::MEDecodeOption* table, std::uint32_t count) override;
  void SetCPUVideoAbility(std::uint16_t ability) override;
  bool GetEncVideoStat(bool big, morvane::av::MEEncStat* out) override;
  bool GetDecVideoStat(std::uint32_t index, morvane::av::MEDecStat* out) override;
  void GetVideoDistStat(std::uint32_t* a, std::uint32_t* b, std::uint32_t* c,
                        std::uint32_t* d) override;
  // The video logic's receive summary, one packet report (`UpdateAudioPacketStat`): the level
  // mark as validity, the two levels, the flag mask as type, the counter as bytes.
  void UpdateRecvVideoStat(const morvane::av::MEVideoRecvSummary& summary) override;
  void EnterBackgroundFlag(bool background) override;
  void SetHwStateChangeCallback(morvane::av::MEHwStateCallback callback, void* user,
                                std::uint32_t mainEngine) override;
  std::uint64_t GetEncodeCounter() override;
  void GetEncodeCounterMap(std::map<std::uint32_t, std::uint64_t>* out) override;
  void ResetEncodeCounter(std::uint8_t value) override;
  void StopDecoder(std::uint32_t index) override;
  void SetRequestKeyFrame(std::uint32_t streamKind, std::uint32_t gopIndex) override;
  void SyncRemoteDpbStatus(std::uint32_t streamKind,
                           const std::vector<morvane::av::MEDpbEntry>& slots) override;
  void SetVideoCallback(morvane::av::MEVideoOutputCallback callback, void* user) override;

  void SelectDevice(std::uint32_t direction, std::int32_t index) override;
  void SelectDeviceById(std::uint32_t direction, const std::u16string& id) override;
  void ReselectDevice(bool flag) override;
  std::uint32_t GetDeviceCount(std::uint32_t direction) override;
  bool GetDeviceInfo(std::uint32_t direction, std::uint32_t index, std::u16string* id,
                     std::u16string* name) override;
  void SetVolume(std::uint32_t direction, std::uint32_t volume) override;
  bool GetVolume(std::uint32_t direction, std::uint32_t* volume) override;
  bool GetDynamicVolume(std::uint32_t direction, std::uint32_t* volume) override;
  std::uint32_t GetUserDynamicVolume(std::uint64_t tinyId) override;
  bool GetCurrentDevice(std::uint32_t kind, std::u16string* out) override;
  bool SetAudParam(const morvane::av::MEAudioParam& param) override;
  void ReapplyAudParam() override;
  bool InitAudEngine() override;
  void UnInitAudEngine() override;
  bool EnableMicAGC(bool enable) override;
  bool IsMicAGCEnabled() override;
  bool EnableNS(bool enable) override;
  bool IsNSEnabled() override;
  bool EnableAEC(bool enable) override;
  bool IsAECEnabled() override;
  bool EnableVAD(bool enable) override;
  bool IsVADEnable() override;
  bool EnableLoopback(bool enable) override;
  std::string GetLoopbackStatus() override;
  std::uint32_t GetEngineStat(char* buffer, std::uint32_t size) override;
  bool GetAudioStat(morvane::av::MEAudioStat* out, bool flag) override;
  // The engine information's four words (`GetAudioEngineInfo`): the audio engine's last
  // `InitEngine` result, the RS FEC figure and the speech-break averages; false without an
  // audio engine (none brought up, or taken down).
  bool GetAudioStatus(morvane::av::MEAudioStatus* out) override;
  // The room engine's quality figures. Audio levels: the speech-break evaluations
  // (`GetAudioBreakStat`: scores, sub-scores, classes), false before the first valid one. Video
  // levels: the receive summaries' two level series (`GetAudioJitterStat`'s first two words, the
  // type counters third), false before the first valid summary.
  bool GetQualityLevelWords(bool video, std::uint64_t* first, std::uint64_t* second,
                            std::uint64_t* third) override;
  // `GetAudioJitterStat`'s four words; false before the first receive summary.
  bool GetVideoQualityBlock(std::uint64_t* a, std::uint64_t* b, std::uint64_t* c,
                            std::uint64_t* d) override;
  // Fill 0 copies the DSP and device figures (`GetQualityReportAudioStats`); fill 1 adds
  // nothing. The four values are not used.
  void FillQualityReport(int which,
                         morvane::av::brisa::quality::report_VER195::main_quality_report* report,
                         const std::uint32_t values[4]) override;
  bool GetAudioAGCInfo(std::uint32_t* a, std::uint32_t* b, std::uint32_t* c) override;
  bool GetAudioQualityFlag(std::int32_t* out) override;
  bool GetAudioEncodeInfo(morvane::av::MEAudioEncodeInfo* out) override;
  void GetAudioStatTriple(std::uint64_t* a, std::uint64_t* b, std::uint64_t* c) override;
  void EnableSpeakerById(const std::uint32_t* lowHalves, const std::uint32_t* highHalves,
                         std::uint32_t count) override;
  // The audio logic's reserved category and state operations: −1 (as unsigned), and
  // `ResumeAudio` starts an existing audio engine.
  std::uint32_t ChangeAudioCategory(std::uint32_t category) override;
  std::uint32_t GetCurrentAudioCategory() override;
  std::uint32_t PauseAudio() override;
  void ResumeAudio() override;
  std::uint32_t QueryEngineAudioState() override;
  // Replaces the two stored UTF-16 lists with copies.
  void SetEngineStringLists(std::uint32_t count1, const std::u16string* list1, std::uint32_t count2,
                            const std::u16string* list2) override;
  void SetAudioOutputMode(std::uint32_t mode) override;
  void SetAudioFlag(std::uint8_t flag) override;
  void SetNetworkQuality(std::uint32_t rttMs, std::uint16_t value) override;
  std::uint32_t RegistAudioDataCallback(std::uint32_t source, morvane::av::MEAudioDataCallback cb,
                                        void* user) override;
  std::uint32_t UnregistAudioDataCallback(std::uint32_t source,
                                          morvane::av::MEAudioDataCallback cb) override;
  std::uint32_t ClearAudioDataCallbacks(std::uint32_t value) override;
  std::uint32_t SetAudioDataSource(std::uint32_t source, bool on) override;
  bool IsAudioDataSourceOn(std::uint32_t source) override;
  std::uint32_t SetAudioDataFormat(std::uint32_t source,
                                   const morvane::av::MEAudioFormat& format) override;
  std::uint32_t GetAudioDataFormat(std::uint32_t source,
                                   morvane::av::MEAudioFormat* format) override;
  std::uint32_t SetAudioDataVolume(std::uint32_t source, morvane::av::MEAudioDataCallback cb,
                                   float volume) override;
  std::uint32_t GetAudioDataVolume(std::uint32_t source, morvane::av::MEAudioDataCallback cb,
                                   float* volume) override;
  std::uint32_t SetAudioDataDBVolume(std::uint32_t source, morvane::av::MEAudioDataCallback cb,
                                     std::int32_t level) override;
  std::uint32_t GetAudioDataDBVolume(std::uint32_t source, morvane::av::MEAudioDataCallback cb,
                                     std::int32_t* level) override;
  // The weight is kept here (the audio engine has no getter) and applied again whenever the
  // audio engine starts anew.
  bool SetPlayVolume(std::uint32_t percent) override;
  bool GetPlayVolume(std::uint32_t* percent) override;
  std::uint32_t GetAudioCategory(std::uint32_t* out) override;
  std::uint32_t FillExternalAudioFrame(const std::uint8_t* data, std::uint32_t length,
                                       std::uint32_t rate, std::uint32_t channels,
                                       std::uint32_t bits) override;
  std::uint32_t EnableExternalCap(bool enable) override;
  bool IsEnableExternalCap() override;
  std::uint32_t EnableExternalRnd(bool enable) override;
  bool IsEnableExternalRnd() override;
  std::uint32_t ExternalPullRndBuffer(std::uint8_t* data, std::uint32_t length, std::uint32_t rate,
                                      std::uint32_t channels, std::uint32_t bits) override;
  std::uint32_t SetVoiceChangeType(std::uint32_t type) override;
  std::uint32_t SetSpeakerAudioVolume(const std::vector<std::uint64_t>& tinyIds,
                                      const std::vector<float>& volumes,
                                      const std::vector<float>& fadeIn,
                                      const std::vector<float>& fadeOut) override;

  // ---- The audio engine: bring-up, parameters, devices, switches and data (see the .cc). ----
  // Creates or references the audio engine instance (not in the sub-video engine) and asks it
  // for the interface `name`; false without an instance. `*out` may be null afterwards.
  bool GetEngineInterface(const char* name, void** out);
  bool SetAudCodecArg(std::int32_t codecType, std::int32_t sampleRate, std::int32_t channels,
                      std::int32_t bitRate);
  bool SetAudFecArg(std::int32_t lossPercent, std::int32_t rsN, std::int32_t rsM);
  // Playback (speaker) or capture (microphone) devices.
  bool GetAudioDeviceCount(bool isPlayback, std::int32_t* outCount);
  bool GetDeviceName(bool isPlayback, std::int32_t index, std::u16string* outName,
                     std::u16string* outId);
  bool GetDeviceLevel(bool isPlayback, std::int32_t* outLevel);
  bool GetDeviceVolume(bool isPlayback, std::uint32_t* outVolume);
  bool SetDeviceVolume(bool isPlayback, std::uint32_t volume);
  // Index −1: the system default.
  bool SelectAudioDevice(bool isPlayback, std::int32_t index);
  // Empty: the default; otherwise the device whose id is `id`, false when none has it.
  bool SelectAudioDeviceById(bool isPlayback, const std::u16string& id);
  bool ReselectAudioDevice(bool isPlayback);
  std::string GetLoopbackBuffer() { return GetLoopbackStatus(); }
  // The data interface's operations: −1 (0 or false for the queries) for a source above the
  // bound, a null callback or without the interface.
  using AudioDataCallback = VELM_AACLIB_SDK::CVELMDataInterface::DataCallback;
  int RegisterAudioDataCallback(int src, AudioDataCallback callback, void* user);
  int UnregisterAudioDataCallback(int src, AudioDataCallback callback);
  int UnregisterAllAudioDataCallback(int src);
  int SetAudioDataSrc(int src, bool on);
  int IsAudioDataSrcOn(int src);
  int SetAudioDataFormatOf(int src, const morvane::av::MEAudioFormat& format);
  int GetAudioDataFormatOf(int src, morvane::av::MEAudioFormat* out);
  int SetAudioDataVolumeOf(int src, AudioDataCallback callback, float volume);
  int GetAudioDataVolumeOf(int src, AudioDataCallback callback, float* out);
  int SetAudioDataDBVolumeOf(int src, AudioDataCallback callback, int step);
  int GetAudioDataDBVolumeOf(int src, AudioDataCallback callback, int* out);
  int GetAudioDataOption(int value);
  // The user's dynamic volume; 0 without an instance or a statistics interface.
  int GetDynamicVolume(std::uint64_t uin);
  // The engine statistics text into `buffer` (`length` bytes); false without an instance.
  bool GetEngineStat(char* buffer, int length);
  // The sender's audio play position (capture time stamp, play tick) as the audio engine last
  // measured it. While the audio engine has no decode channel for the sender (none yet, or the
  // sender fell silent or left) the outputs stay as they are and GetUserFigures answers false.
  void GetLastPlayTimeStamp(std::uint64_t uin, std::int32_t* outCapTs, std::int32_t* outSysTs);
  bool GetUserFigures(std::uint64_t sender, std::uint32_t* first, std::uint32_t* second) override;
  bool WhiteListClearAudioRecvState(const std::uint32_t* lowHalves, const std::uint32_t* highHalves,
                                    std::int32_t count);
  std::int32_t QueryAudioCategory() { return -1; }
  void StartAudEngine();

  // ---- Audio statistics. ----
  void SetAudioFlow(std::uint32_t first, std::uint16_t second);
  // Null elements cannot be read: they are skipped but counted.
  void UpdatePeerNetInfo(const std::vector<const MEPeerNetInfo*>* peers);
  bool IsAudioNetAlert();
  bool GetAudioStat(::AudioStat* out, bool full);
  void UpdateAudioPacketStat(const MEAudioPacketStat& record);
  void GetAudioJitterStat(std::uint64_t* out1, std::uint64_t* out2, std::uint64_t* outTotal,
                          std::uint64_t* outTypes);
  void GetAudioBreakStat(std::uint64_t* outScores, std::uint64_t* outSubScores,
                         std::uint64_t* outClasses);
  bool GetAudioEngineInfo(std::int32_t* out);  // four values
  bool GetQualityReportAudioStats(
      morvane::av::brisa::quality::report_VER195::main_quality_report* report);
  void UpdateAudioDSPStatistic();
  void UpdateAudioDeviceStatistic();

  // Test access.
  std::uint32_t SkipFrameForTesting() const { return skipFrame_.load(); }
  const morvane::av::MEStreamSelect& AudioArgsForTesting() const { return m_argAudio; }
  // Installs a decode or encode session as the engine's own (tests drive the sessions).
  void AddDecodeSessionForTesting(std::uint32_t index, std::shared_ptr<CVideoSession> session);
  morvane::av::MEVideoParam VideoParamForTesting();
  float RecvLossPercentForTesting();
  std::shared_ptr<CVideoSession> DecodeSessionForTesting(std::uint32_t index) {
    return FindDecodeSession(index);
  }
  std::size_t DecodeSessionCountForTesting();
  void SetEncodeSessionForTesting(std::unique_ptr<CVideoEncSession> session);
  CVideoEncSession* EncodeSessionForTesting() { return m_pVideoEncSess.get(); }
  std::vector<std::u16string> UinListForTesting(int which);
  // The intervals the fluency evaluator of `capturePoint` holds (0 without one).
  std::uint32_t FluencyIntervalsForTesting(int capturePoint);

 private:
  void DetectAbility();
  void FetchAudioAbilityBlobs();
  // Creates or references the audio engine instance (not for the sub-video engine); instanceMu_
  // held.
  bool EnsureAudioInstanceLocked();
  // The held speaker or microphone control, else one fetched through the primary interface.
  VELM_AACLIB_SDK::CSpeakerControl* SpeakerControl();
  VELM_AACLIB_SDK::CMicControl* MicControl();
  VELM_AACLIB_SDK::CVELMDataInterface* DataObserver();
  void ResetAudioStatsLocked();   // statMu_ held
  void ComputeAudioStatLocked();  // statMu_ held
  // The audio engine's last play position of the sender; false without an instance, a
  // statistics interface or a decode channel for the sender.
  bool ReadLastPlay(std::uint64_t sender, std::int32_t* capTs, std::int32_t* sysTs);
  // ReceiveNetData's audio branch.
  void ReceiveAudio(std::uint64_t sender, const std::uint8_t* body, std::uint32_t length,
                    std::int32_t* playDelay);
  // Feeds the receive figures with one packet (from ReceiveNetData only while no arrival was
  // reported).
  void FeedRecvStatistics(std::uint64_t sender, std::uint32_t seq, const std::uint8_t* packet,
                          bool fromUpdate);
  void MaybeSummariseFluency();  // encoderMu_ held
  void ResetVideoParam();
  std::shared_ptr<CVideoSession> DecodeSessionFor(std::uint32_t index, std::uint64_t sender,
                                                  int type);
  std::shared_ptr<CVideoSession> FindDecodeSession(std::uint32_t index);
  bool ReadDecodeStat(std::uint32_t index, VideoDecStat* stat);
  static void OnRawStreamThunk(uint8_t tag, int length, const uint8_t* data, uint32_t timeStamp,
                               void* custom);
  // encoderMu_ held. `mainCommand`: made by a main-encoder command.
  CVideoEncSession* EnsureEncSessionLocked(bool mainCommand);
  static VidEncArgCmd MakeEncCommand(int command, const morvane::av::MEVideoParam& p,
                                     const morvane::av::MEVideoBlock& block);
  // Writes one command; `create` makes the session when none exists.
  bool SendEncCommand(const VidEncArgCmd& cmd, bool create);
  // One encoder block of `SetVidParam`; false when its command failed.
  bool ApplyBlock(const morvane::av::MEVideoParam& p, bool small);

  // Send side.
  morvane::av::MEVideoOutputCallback videoCallback_ = nullptr;
  void* videoCallbackUser_ = nullptr;
  std::atomic<bool> option6_{false};

  // Audio side. audioMu_ is the bring-up lock (InitAudEngine, UnInitAudEngine); the receive
  // path only tries it. The interface pointers are written under it and read whole without it:
  // they stay valid while the instance reference is held. Lock order: audioMu_ → instanceMu_,
  // audioMu_ → sinkMu_.
  std::mutex audioMu_;
  std::mutex instanceMu_;
  VELM_AACLIB_SDK::CVELMInstance* instance_ = nullptr;  // guarded by instanceMu_
  // The instance's statistics interface once asked for, so that the per-packet figures do not
  // look it up by name each time; stored under instanceMu_ and cleared there with the instance.
  std::atomic<VELM_AACLIB_SDK::CVELMEngieStatInterface*> m_pEngineStat{nullptr};
  std::shared_ptr<IMEAudioEngineEntry> audioEntry_;
  morvane::av::MEStreamSelect m_argAudio;  // guarded by audioMu_
  std::atomic<VELM_AACLIB_SDK::CSpeechEngine*> m_pAudioEngine{nullptr};
  std::atomic<std::uint32_t> playVolume_{100};  // percent
  std::atomic<VELM_AACLIB_SDK::CSpeakerControl*> m_pSpeakerCtrl{nullptr};
  std::atomic<VELM_AACLIB_SDK::CMicControl*> m_pMicCtrl{nullptr};
  std::atomic<VELM_AACLIB_SDK::CVELMDataInterface*> m_pAudDataObserver{nullptr};
  std::mutex sinkMu_;
  std::shared_ptr<CNetWorkSinkImp> netSink_;  // guarded by sinkMu_ (swapped by bring-up)
  std::unique_ptr<CSpeechNotifyImp> notify_;  // guarded by audioMu_
  morvane::av::MEAudioParam audioParam_;      // guarded by audioMu_; zeroed by UnInitAudEngine
  std::atomic<std::int32_t> initEngineResult_{0};

  // Audio statistics (statMu_ for the computed record and the break figures; the packet-report
  // accumulators are atomics, one writer each).
  std::mutex statMu_;
  ::AudioStat audioStat_;
  std::uint32_t breakClasses_[8] = {};
  std::uint32_t breakScores_[6] = {};
  std::uint32_t breakSubScores_[6] = {};  // [0]: sub-score 0
  std::uint32_t breakValid_ = 0;
  std::uint32_t breakScoreSum_ = 0;
  std::uint32_t breakSubScoreSum_ = 0;
  double m_audioBigBreak = 0;
  double m_audioSmallBreak = 0;
  std::uint32_t lastRecvAudioPackets_ = 0;
  std::atomic<std::uint32_t> flowFirst_{0};
  std::atomic<std::uint16_t> flowSecond_{0};
  std::atomic<std::uint32_t> peerLoss_{0};
  std::atomic<std::uint32_t> peerDelay_{0};
  std::atomic<std::uint32_t> jitterBuckets_[2][6] = {};
  std::atomic<std::uint32_t> jitterSum_[2] = {};
  std::atomic<std::uint32_t> jitterCount_[2] = {};
  std::atomic<std::uint32_t> packetTypes_[8] = {};
  std::atomic<std::uint64_t> packetBytes_{0};
  // DSP statistics (dspMu_; taken inside statMu_ by the full computation).
  std::mutex dspMu_;
  std::int32_t aecInfo_[14] = {};  // the echo canceller's 56-byte record
  std::int32_t agcInfo_[8] = {};
  std::int32_t vadInfo_[2] = {};
  std::int32_t cngInfo_[2] = {};
  std::int32_t howlingInfo_ = 0;
  std::uint8_t deviceInfo_[104] = {};

  std::atomic<std::uint64_t> selfUin_{0};
  std::mutex listMu_;
  std::vector<std::u16string> uinLists_[2];  // guarded by listMu_

  // Encoder stall records (encoderMu_).
  std::int64_t stallTotal_ = 0;
  std::map<int, std::int64_t> spareStalls_;
  std::map<int, std::int64_t> stallRecords_;
  std::int64_t lastStallRead_ = 0;

  std::atomic<::IMediaEngineSink*> sink_{nullptr};
  std::atomic<bool> m_arStreams[kStreamKinds] = {};
  std::unique_ptr<CVidConvertProc> converter_;  // encoderMu_

  std::mutex encoderMu_;
  std::unique_ptr<CVideoEncSession> m_pVideoEncSess;  // guarded by encoderMu_
  morvane::av::MEVideoParam videoParam_;              // guarded by encoderMu_

  // Order: decodeMu_ before a new session's decoder locks (a first packet makes and opens its
  // session under it); the decoders call out under none of theirs, so nothing takes decodeMu_
  // under a decoder lock.
  std::mutex decodeMu_;
  // Sessions are shared so that a receive call or statistics read in flight keeps its session
  // alive while StopDecoder or the stream stop takes it out.
  std::map<std::uint32_t, std::shared_ptr<CVideoSession>> decoders_;  // guarded by decodeMu_

  std::atomic<bool> hwEncode_{false};
  std::atomic<bool> m_bHwDec{false};
  std::atomic<std::int32_t> decOutMode_{0};
  std::int32_t hwMain_ = 0;  // encoderMu_ / configuring thread
  std::int32_t hwSmall_ = 0;
  morvane::av::MEHwStateCallback hwCallback_ = nullptr;  // guarded by encoderMu_
  void* hwCallbackUser_ = nullptr;
  std::uint32_t hwCallbackValue_ = 0;
  std::uint64_t lastNoSessionLog_ = 0;    // guarded by encoderMu_
  std::uint64_t lastFluencySummary_ = 0;  // guarded by encoderMu_; 0: no summary yet
  std::atomic<std::uint32_t> skipFrame_{0};

  EngineAbility ability_;

  std::mutex fluMu_;
  std::map<int, std::unique_ptr<VidFluEva>> fluEvas_;  // guarded by fluMu_

  std::atomic<std::uint32_t> udtSwitch_{0};
  VideoEncStat encStat_;
  CWindowStatistic capturedFrames_;
  CWindowStatistic receivedAudio_;
  // Delay alert and bound (ms), loss alert and bound (%), two groups; read by the audio alerts.
  std::int32_t thresholds_[8] = {150, 350, 3, 30, 150, 350, 3, 30};
  std::uint8_t fitToSize_ = 0;
  std::atomic<std::uint8_t> headerFlag_{0};
  std::uint8_t pacedSend_ = 0;
  std::int32_t encoderOption_ = 150;
  std::mutex qosMu_;
  RtpReceiveStats recvStats_;  // guarded by qosMu_, as is the process-wide loss estimator
  // The loss and transit variation of this engine's down link (guarded by qosMu_), read by
  // the decoders' figures.
  LossWindowEstimator linkLoss_;
  // Whether the room engine reports arrivals (guarded by qosMu_): from then on the figures are
  // fed from arrivals only, not again from ReceiveNetData.
  bool arrivalsReported_ = false;
  std::int32_t videoOption_ = 0;
  std::atomic<std::uint16_t> decOption_{0};
  std::mutex tableMu_;
  std::vector<morvane::av::MEDecodeOption> decTable_;  // guarded by tableMu_, replaced whole
  std::mutex rateMu_;
  std::uint32_t recvAudioKbps_ = 0;  // guarded by rateMu_, as are the two below
  std::uint32_t recvAudioPackets_ = 0;
  std::int64_t lastAudioTick_ = 0;

  const std::u16string configPath_;
  const bool subVideo_;
  std::atomic<morvane::av::IAVReportCallback*> report_{nullptr};
  std::atomic<std::int32_t> scene_{1};
  std::unique_ptr<RateWindow> recvAudioRate_;
};

// Module entry point: a new engine with the caller's reference in *out; stores the audio
// category and the background-music mode process-wide and sets the degree-fixed flag.
bool CreateMultiMediaEngine(const std::u16string& configPath, morvane::av::IMultiMediaEngine** out,
                            std::uint32_t audioCategory, bool isDegreeFixed, bool isSubVideo,
                            std::int32_t backgroundMusicMode);
// The audio category and background-music mode of the last creation.
std::uint32_t GetMEAudioCategory();
std::int32_t GetMEBackgroundMusicMode();
