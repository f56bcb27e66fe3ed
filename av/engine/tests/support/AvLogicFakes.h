/*
 * Tests script a double through its setters and public fields, let the logic call it through the
 * real interface, then read back what was logged. Log readers return copies, so a test can inspect
 * a result while another thread keeps recording; scripted values are mostly plain fields without a
 * lock and belong in the set-up phase. Optional answers tell "no data" apart from a zero record.
 * The two factories remember what they create, which is how a test reaches an engine or strategy
 * that the logic asked for by itself. The audio engine double funnels its three interfaces into
 * one ordered log.
 */
#pragma once
// Recording doubles of what the audio and video logics drive: the media engine (every call
// with its arguments and thread, scripted devices, stream states, volumes, receive statistics),
// its factory, the video QoS strategies, the audio engine instance ("velm_pn", "velm_do",
// "velm_loopback"), a renderer, the node recorder, the session and the audio sink. Plus a sync
// with the shared task thread "sdk_task_default" for tests on the manual clock.
//
// Thread safety: the recorders lock their logs; calls may come from any thread.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "MediaEngine/include/IMultiMediaEngine.h"
#include "av/engine/AudioLogic/AVGAudioLogic.h"
#include "av/engine/AudioLogic/AVGAudioOp.h"
#include "av/engine/Include/IAVNodeRecord.h"
#include "av/engine/Include/IAVVideoRender.h"
#include "av/engine/Include/ICoreSession.h"
#include "av/engine/Include/IVideoQosStrategy.h"
#include "av/engine/Include/VELMInstance.h"

namespace avengine_test {

using namespace morvane::av;

// Returns once everything queued on "sdk_task_default" before the call has run there, and every
// delayed task (timer) due by the clock's present time has run and ended.
void SyncTaskThread();
// The id of the shared task thread "sdk_task_default".
std::uint32_t TaskThreadId();

class FakeMediaEngine : public IMultiMediaEngine {
 public:
  // One SendFrameToEnc call. The entries are held in a vector of their own, but data is just the
  // caller's address: comparing it is fine at any time, while reading through it needs the
  // caller's buffer to be still alive.
  struct Frame {
    std::uint32_t count;
    std::uint32_t colour;
    const std::uint8_t* data;
    std::uint32_t width;
    std::uint32_t height;
    std::vector<MEFrameEntry> entries;
  };

  // The call log ("StartStream(3)", "SetVolume(0,65535)" ...), in order.
  std::vector<std::string> Calls();
  // The calls whose text starts with `prefix`.
  std::vector<std::string> CallsOf(const std::string& prefix);
  // Threads the calls starting with `prefix` were made on.
  std::vector<std::uint32_t> ThreadsOf(const std::string& prefix);
  void ClearCalls();
  // Returned by value, as are the other logs, so iterating over the result needs no lock and later
  // calls do not change it. Fetch it again to see newer entries.
  std::vector<MEAudioParam> AudParams();
  std::vector<MEVideoParam> VidParams();
  std::vector<Frame> Frames();

  // Scripting.
  void SetDevices(std::uint32_t direction,
                  std::vector<std::pair<std::u16string, std::u16string>> devices);
  // The direction indexes a two-slot array without a range check, so it must be 0 or 1. The write
  // takes no lock; do it before other threads use the engine.
  void SetVolumeValue(std::uint32_t direction, std::uint32_t v) { volume_[direction] = v; }
  // Kept apart from the value above: SetVolumeValue(0, 50) leaves the dynamic figure of direction
  // 0 as it was. The same limits on direction and threads apply.
  void SetDynamicVolumeValue(std::uint32_t direction, std::uint32_t v) { dynamic_[direction] = v; }
  void SetStreamRunning(std::uint32_t stream, bool on);
  void SetRecvStat(std::uint32_t index, const MEVideoRecvStat& stat);
  // A plain flag without a lock, to be set before the logic can start streams from another thread.
  void SetStartFails(bool fails) { startFails_ = fails; }
  IMediaEngineSink* Sink();
  // Runs inside StopStream, after the call is recorded, on the calling thread (a slow device
  // stop held on a latch). Set before the engine is used from other threads.
  std::function<void(std::uint32_t stream)> onStop;

  // IMultiMediaEngine.
  void SetSink(IMediaEngineSink* sink) override;
  void SetReportCallback(IAVReportCallback* report) override;
  bool ReceiveNetData(std::uint32_t index, std::uint64_t sender, std::uint32_t seq,
                      const std::uint8_t* body, std::uint32_t length,
                      std::int32_t* adjust) override;
  // The session's extras: recorded; the per-user figures answer `figures`.
  bool SetSelfUin(std::uint64_t uin) override;
  void SetTorvelScene(std::int32_t scene) override;
  void SetTorvelRoleType(std::int32_t roleType) override;
  bool ReceiveSubVideoData(std::uint64_t sender, std::uint32_t seq, const std::uint8_t* body,
                           std::uint32_t length, std::int32_t* adjust) override;
  bool GetUserFigures(std::uint64_t sender, std::uint32_t* first, std::uint32_t* second) override;
  // Public and unlocked, so set it before the logic asks. One pair serves whatever sender is asked
  // about; different answers per user need a change here.
  std::pair<std::uint32_t, std::uint32_t> figures{0, 0};
  // Succeeds for a non-null pointer but writes nothing to it, so the caller goes on with the
  // values it had put there. Null gives false. The call leaves no trace in the log.
  bool InitEngineAbility(MEEngineAbility* out) override { return out != nullptr; }
  bool StartStream(std::uint32_t stream, const MEStreamSelect* select) override;
  void StopStream(std::uint32_t stream) override;
  bool IsStreamStarted(std::uint32_t stream) override;
  // Frame has no field for value1 and value2, so a test cannot find them in Frames().
  bool SendFrameToEnc(const MEFrameEntry* entries, std::uint32_t count, std::uint32_t colour,
                      const std::uint8_t* data, std::uint32_t width, std::uint32_t height,
                      std::uint32_t value1, std::uint32_t value2) override;
  bool SetVidParam(const MEVideoParam& param) override;
  // Goes through Rec, which logs and answers true; this and the three option setters below
  // therefore cannot be scripted to fail.
  bool EnableEncOption() override { return Rec("EnableEncOption"); }
  // The flag is spelled as 0 or 1 in the logged text, so a test looks for "SetEncFitToLimit(1)",
  // not "(true)". The prefix "SetEncFitToLimit" finds both states.
  bool SetEncFitToLimit(bool on) override { return Rec(on ? "SetEncFitToLimit(1)" : "SetEncFitToLimit(0)"); }
  // The number is logged in signed decimal: -1 becomes "SetEncOptionValue(-1)".
  bool SetEncOptionValue(std::int32_t v) override { return Rec("SetEncOptionValue(" + std::to_string(v) + ")"); }
  bool SetEncOptionFlag(bool on) override { return Rec(on ? "SetEncOptionFlag(1)" : "SetEncOptionFlag(0)"); }
  void SetCodecHwFlag(std::uint32_t flag, std::uint32_t reserved) override;
  bool GetVideoStat(MEVideoSendStat* out) override;
  bool GetRecvVideoStat(std::uint32_t index, MEVideoRecvStat* out) override;
  void SetEncodeExtFlag() override;
  void SetEncodeMode(std::uint32_t mode) override;
  void SetUdtSwitch(std::uint32_t value) override;
  void SetDecodeOptions(const MEDecodeOption* table, std::uint32_t count) override;
  void SetCPUVideoAbility(std::uint16_t ability) override;
  bool GetEncVideoStat(bool big, MEEncStat* out) override;
  bool GetDecVideoStat(std::uint32_t index, MEDecStat* out) override;
  void GetVideoDistStat(std::uint32_t* a, std::uint32_t* b, std::uint32_t* c,
                        std::uint32_t* d) override;
  void UpdateRecvVideoStat(const MEVideoRecvSummary& summary) override;
  void EnterBackgroundFlag(bool background) override;
  void SetHwStateChangeCallback(MEHwStateCallback callback, void* user,
                                std::uint32_t mainEngine) override;
  std::uint64_t GetEncodeCounter() override;
  void GetEncodeCounterMap(std::map<std::uint32_t, std::uint64_t>* out) override;
  void ResetEncodeCounter(std::uint8_t value) override;
  void StopDecoder(std::uint32_t index) override;
  void SetRequestKeyFrame(std::uint32_t streamKind, std::uint32_t gopIndex) override;
  void SyncRemoteDpbStatus(std::uint32_t streamKind, const std::vector<MEDpbEntry>& slots) override;
  void SetVideoCallback(MEVideoOutputCallback callback, void* user) override;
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
  bool SetAudParam(const MEAudioParam& param) override;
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
  // Appends "fake engine stat".
  std::uint32_t GetEngineStat(char* buffer, std::uint32_t size) override;
  // Answers `audioStat` when set, else leaves the record.
  bool GetAudioStat(MEAudioStat* out, bool flag) override;
  // Empty by default, so a test that sets nothing exercises the path where the engine has no
  // statistics.
  std::optional<MEAudioStat> audioStat;
  // Answers `audioStatus` when set.
  bool GetAudioStatus(MEAudioStatus* out) override {
    // Checked before the copy, so an unset answer returns false and leaves the caller's record
    // untouched. When an answer is set, out must not be null, as it is written without a check.
    if (!audioStatus) return false;
    *out = *audioStatus;
    return true;
  }
  // Read without a lock; assign it before the logic begins to poll from another thread.
  std::optional<MEAudioStatus> audioStatus;
  // Answer the level words (first, second, third) and the quality block when set.
  bool GetQualityLevelWords(bool video, std::uint64_t* first, std::uint64_t* second,
                            std::uint64_t* third) override {
    // Picks one of two independent answers. With only videoLevels set to {7, 8, 9}, a video query
    // yields first 7, second 8, third 9 and true, while an audio query returns false.
    const auto& words = video ? videoLevels : audioLevels;
    // Leaves before any of the three outputs is written, so a caller keeps its old words on
    // failure.
    if (!words) return false;
    *first = (*words)[0];
    *second = (*words)[1];
    *third = (*words)[2];
    return true;
  }
  // Set one to make that kind of query succeed; the other stays unset and keeps failing. To go
  // back to "no answer", reset the optional, since three zeros still count as an answer.
  std::optional<std::array<std::uint64_t, 3>> audioLevels, videoLevels;
  bool GetVideoQualityBlock(std::uint64_t* a, std::uint64_t* b, std::uint64_t* c,
                            std::uint64_t* d) override {
    // Same rule as the level words: false and no output written while unset, otherwise the four
    // elements go to a, b, c, d in index order.
    if (!videoBlock) return false;
    *a = (*videoBlock)[0];
    *b = (*videoBlock)[1];
    *c = (*videoBlock)[2];
    *d = (*videoBlock)[3];
    return true;
  }
  // An all-zero array is a valid answer and differs from leaving this empty.
  std::optional<std::array<std::uint64_t, 4>> videoBlock;
  // Logged as "FillQualityReport(which,v0,v1,v2,v3)".
  void FillQualityReport(int which, brisa::quality::report_VER195::main_quality_report* report,
                         const std::uint32_t values[4]) override;
  bool GetAudioAGCInfo(std::uint32_t* a, std::uint32_t* b, std::uint32_t* c) override;
  bool GetAudioQualityFlag(std::int32_t* out) override;
  bool GetAudioEncodeInfo(MEAudioEncodeInfo* out) override;
  void GetAudioStatTriple(std::uint64_t* a, std::uint64_t* b, std::uint64_t* c) override;
  void EnableSpeakerById(const std::uint32_t* lowHalves, const std::uint32_t* highHalves,
                         std::uint32_t count) override;
  std::uint32_t ChangeAudioCategory(std::uint32_t category) override;
  std::uint32_t GetCurrentAudioCategory() override;
  std::uint32_t PauseAudio() override;
  void ResumeAudio() override;
  std::uint32_t QueryEngineAudioState() override;
  void SetEngineStringLists(std::uint32_t count1, const std::u16string* list1, std::uint32_t count2,
                            const std::u16string* list2) override;
  void SetAudioOutputMode(std::uint32_t mode) override;
  void SetAudioFlag(std::uint8_t flag) override;
  void SetNetworkQuality(std::uint32_t rttMs, std::uint16_t value) override;
  std::uint32_t RegistAudioDataCallback(std::uint32_t source, MEAudioDataCallback cb,
                                        void* user) override;
  std::uint32_t UnregistAudioDataCallback(std::uint32_t source, MEAudioDataCallback cb) override;
  std::uint32_t ClearAudioDataCallbacks(std::uint32_t value) override;
  std::uint32_t SetAudioDataSource(std::uint32_t source, bool on) override;
  bool IsAudioDataSourceOn(std::uint32_t source) override;
  std::uint32_t SetAudioDataFormat(std::uint32_t source, const MEAudioFormat& format) override;
  std::uint32_t GetAudioDataFormat(std::uint32_t source, MEAudioFormat* format) override;
  // The gains are recorded with the source and whether a function was named; the getters
  // answer the last set value of any function.
  std::uint32_t SetAudioDataVolume(std::uint32_t source, MEAudioDataCallback cb,
                                   float volume) override;
  std::uint32_t GetAudioDataVolume(std::uint32_t source, MEAudioDataCallback cb,
                                   float* volume) override;
  std::uint32_t SetAudioDataDBVolume(std::uint32_t source, MEAudioDataCallback cb,
                                     std::int32_t level) override;
  std::uint32_t GetAudioDataDBVolume(std::uint32_t source, MEAudioDataCallback cb,
                                     std::int32_t* level) override;
  bool SetPlayVolume(std::uint32_t percent) override;
  bool GetPlayVolume(std::uint32_t* percent) override;
  // One value for the whole engine, although the setter takes a source and a callback. A test that
  // needs different gains per source has to look at the recorded calls instead.
  float dataVolume = 1.0f;
  // Held apart from dataVolume, with no conversion between the two fields.
  std::int32_t dataLevel = 61;
  // Initial value for a test that reads the play volume before setting one; being public, it can
  // also be preset directly.
  std::uint32_t playVolume = 100;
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

 private:
  void Record(std::string call);
  // Lets a one-line override log its call and answer success in a single expression. The text is
  // taken by value and moved on, so the string built by the caller is not copied again.
  bool Rec(std::string call) {
    Record(std::move(call));
    return true;
  }

  // Not recursive: a method that already holds it must not call another one that locks it, and
  // user code such as onStop should run with it free, since that code may well call back into the
  // engine.
  std::mutex mutex_;
  std::vector<std::string> calls_;                                     // guarded by mutex_
  // Holds ids without text, so entry i has to belong to calls_[i]; that pairing is what lets
  // ThreadsOf select by prefix. Add to or clear both under the same lock, or ids get attributed to
  // the wrong calls.
  std::vector<std::uint32_t> threads_;                                 // guarded by mutex_
  std::vector<MEAudioParam> audParams_;                                // guarded by mutex_
  std::vector<MEVideoParam> vidParams_;                                // guarded by mutex_
  std::vector<Frame> frames_;                                          // guarded by mutex_
  // A set, so a stream that is marked twice is held once and a single erase is enough to mark it
  // stopped.
  std::set<std::uint32_t> running_;                                    // guarded by mutex_
  std::map<std::uint32_t, MEVideoRecvStat> recvStats_;                 // guarded by mutex_
  // Indexed by direction, 0 or 1; each pair is the device id followed by its name, and the
  // position in the vector is the device index.
  std::vector<std::pair<std::u16string, std::u16string>> devices_[2];  // guarded by mutex_
  // This array, dynamic_ and startFails_ are outside the lock, unlike the members around them,
  // which is why their setters belong before the engine is shared between threads.
  std::uint32_t volume_[2] = {};
  std::uint32_t dynamic_[2] = {};
  bool startFails_ = false;
  IMediaEngineSink* sink_ = nullptr;  // guarded by mutex_
};

// Makes FakeMediaEngines (for the sub-video logic) and remembers them with their arguments.
class FakeMediaEngineFactory : public IMultiMediaEngineFactory {
 public:
  IMultiMediaEngine* Create(const std::u16string& dataDir, std::uint32_t audioCategory,
                            bool degreeFixed, bool subVideo, std::int32_t bgmMode) override;
  // The pointers stay usable while this factory lives, even after the logic has dropped its own
  // references. A test that keeps an engine for longer must take a reference of its own.
  std::vector<FakeMediaEngine*> created;  // one reference each, released by the destructor
  std::vector<bool> subFlags;
  bool fail = false;
  ~FakeMediaEngineFactory() override;
};

// A strategy with scripted answers; records what it was asked.
class FakeVideoQosStrategy : public IVideoQosStrategy {
 public:
  std::optional<MEVideoParam> startAnswer;
  std::optional<MEVideoParam> helloAnswer;
  std::optional<MEVideoParam> pushAnswer;
  std::optional<MEVideoParam> encodeAnswer;
  std::vector<std::string> calls;
  std::vector<VideoEncodeRequest> encodeRequests;
  // The pointer last passed to SetMediaEngine. A test compares it with its own engine, or with
  // null, to see what the strategy was bound to.
  IMultiMediaEngine* engine = nullptr;
  // Returned as it is by GetFlowCtrlState; change it between calls to simulate a change of state.
  std::int32_t flowState = 0;

  // Ignored and not logged, so calls does not show whether the ability was passed on.
  void SetCameraAbility(std::uint32_t) override {}
  void SetCPUVideoAbility(std::uint16_t ability) override;
  // Stores the raw pointer and logs nothing; a later call replaces the earlier value, so only the
  // latest binding can be checked.
  void SetMediaEngine(IMultiMediaEngine* e) override { engine = e; }
  std::int32_t FillVideoLimit(std::uint32_t value, tagAVGAbilityOption* ability,
                              void* owner) override;
  bool GetStartParam(MEVideoParam* out, std::uint8_t mode) override;
  bool OnHelloEnd(std::uint32_t ping, std::uint16_t upLoss, MEVideoParam* out) override;
  bool OnRecv0x1BScPush(tagAVGAbilityOption* push, MEVideoParam* out) override;
  bool SetEncodeParam(const VideoEncodeRequest& request, MEVideoParam* out) override;
  bool AdjustFlowCtrl(MEVideoParam* param, std::uint16_t upLoss) override;
  // Writes without a null check, so the caller must pass a valid address. The query itself is not
  // logged here.
  void GetFlowCtrlState(std::int32_t* state) override { *state = flowState; }
};

// Set the answers before the logic triggers Create, because strategies that exist already do not
// pick up later changes; for those, write to main or conference directly. There is no push answer
// here, so that one has to be set on the strategy itself after its creation.
class FakeVideoQosFactory : public IVideoQosStrategyFactory {
 public:
  IVideoQosStrategy* Create(VideoQosKind kind) override;
  // The strategies made, by kind (one reference each, released by the destructor).
  FakeVideoQosStrategy* main = nullptr;
  // Null until a strategy of this kind is made, so check it before use. It must not be followed
  // once the factory is gone, which gives up the reference behind it.
  FakeVideoQosStrategy* conference = nullptr;
  // Applied to every strategy made from now on.
  std::optional<MEVideoParam> startAnswer;
  std::optional<MEVideoParam> encodeAnswer;
  std::optional<MEVideoParam> helloAnswer;
  ~FakeVideoQosFactory() override;
};

// The audio engine instance with its three interfaces; every call recorded in `calls`.
class FakeVELM : public IVELMEntry, public CVELMInstance {
 public:
  // Public next to its mutex. While other threads may still be calling, read it through Calls() or
  // hold the mutex; direct access suits a test whose threads have finished.
  std::vector<std::string> calls;
  std::mutex mutex;
  bool hasTalk = true;
  bool hasData = true;
  bool hasLoopback = true;
  // Read straight by Talk::IsMicEnabled, without lock or log entry. A test may set it to pretend
  // that the engine is in a given state already.
  bool micOn = false;
  bool speakerOn = false;
  std::uint32_t instances = 0;  // live instance references
  VELMLogCallback logCallback = nullptr;
  std::vector<std::uint32_t> switchThreads;
  // Runs after each call is recorded (outside `mutex`), on the caller's thread: an engine that
  // calls back into its user.
  std::function<void(const std::string& call)> onCall;

  CVELMInstance* CreateInstance(const std::string& config, std::uint32_t category) override;
  void DestroyInstance(CVELMInstance* instance) override;
  void SetLogCallback(VELMLogCallback callback) override;
  void GetInterface(const char* name, void** out) override;
  // The single route into calls for the three interfaces. onCall has to run after the mutex is
  // released: its handler may enter the engine again and come back here, and locking a std::mutex
  // twice on one thread would hang.
  void Record(const std::string& call);
  std::vector<std::string> Calls();

 private:
  // Forwards to the owner's log, which keeps the order between talk, data and loopback calls
  // visible. The raw owner pointer cannot dangle through a copy, as the mutex member makes
  // FakeVELM non-copyable.
  class Talk : public IVELMTalk {
   public:
    explicit Talk(FakeVELM* owner) : owner_(owner) {}
    void InitEngine() override { owner_->Record("InitEngine"); }
    void UninitEngine() override { owner_->Record("UninitEngine"); }
    // Logs whether a sink was attached or detached but keeps no pointer, so a test can check the
    // order of the two, not which sink it was.
    void SetNotifySink(void* s) override {
      owner_->Record(s == nullptr ? "SetNotifySink(null)" : "SetNotifySink");
    }
    // Treated like the notify sink, under its own name, so the two can be told apart in the log.
    void SetNetworkSink(void* s) override {
      owner_->Record(s == nullptr ? "SetNetworkSink(null)" : "SetNetworkSink");
    }
    void SetUserID(std::uint32_t low, std::uint32_t high) override;
    void StartEngine() override { owner_->Record("StartEngine"); }
    void StopEngine() override { owner_->Record("StopEngine"); }
    std::uint32_t EnableMic(bool enable) override;
    // State queries leave no log entry, so polling by the logic does not disturb a test that
    // compares the whole list of calls.
    bool IsMicEnabled() override { return owner_->micOn; }
    std::uint32_t EnableSpeaker(bool enable) override;
    bool IsSpeakerEnabled() override { return owner_->speakerOn; }
    void StopAll() override { owner_->Record("StopAll"); }
    // The flag is part of the text, so turning the decoder on and then off gives
    // "EnableUserDecoder(1)", "EnableUserDecoder(0)".
    void EnableUserDecoder(bool enable) override {
      owner_->Record(enable ? "EnableUserDecoder(1)" : "EnableUserDecoder(0)");
    }

   private:
    FakeVELM* owner_;
  };
  class Data : public IVELMData {
   public:
    explicit Data(FakeVELM* owner) : owner_(owner) {}
    std::uint32_t SetVoiceChangeType(std::uint32_t type) override;

   private:
    FakeVELM* owner_;
  };
  class Loopback : public IVELMLoopback {
   public:
    explicit Loopback(FakeVELM* owner) : owner_(owner) {}
    bool EnableLoopback(bool enable) override;

   private:
    FakeVELM* owner_;
  };
  // Passing this before the owner is fully constructed is fine because the three constructors
  // merely store it. Declared after calls and mutex, these members are also destroyed before them.
  Talk talk_{this};
  Data data_{this};
  Loopback loopback_{this};
};

// Members follow the parameter order of Render, with c and option ahead of b. Keep that order in a
// brace initialiser: b and c have the same type, so swapping them would still compile. data is an
// address, not a copy of the pixels.
struct RenderCall {
  std::uint64_t tinyId;
  std::uint32_t sourceType;
  const std::uint8_t* data;
  std::uint32_t length;
  AVVideoFrameSize size;
  std::int8_t a;
  std::uint32_t c;
  std::int32_t option;
  std::uint32_t b;
};

class RecordingRender : public morvane::av::IAVVideoRender {
 public:
  void Render(std::uint64_t tinyId, std::uint32_t sourceType, tag_bi_buf* frame,
              const AVVideoFrameSize& size, std::int8_t a, std::uint32_t c, std::int32_t option,
              std::uint32_t b) override;
  std::vector<RenderCall> Calls();

 private:
  std::mutex mutex_;
  std::vector<RenderCall> calls_;
};

// Points() gives two 32-bit numbers per entry, so the 64-bit value1 and value2 cannot be checked
// through it. Points and resets sit in separate lists, which means the order between a reset and a
// point is lost.
class AvNodeRecorder : public IAVNodeRecord {
 public:
  void RecordNodeInfo(std::uint32_t path, std::uint32_t point, std::uint64_t value1,
                      std::uint64_t value2) override;
  void ResetNodeInfo(std::uint32_t path) override;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> Points();
  std::vector<std::uint32_t> Resets();

 private:
  std::mutex mutex_;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> points_;
  std::vector<std::uint32_t> resets_;
};

class FakeSession : public ICoreSession {
 public:
  // Reads the public field without a lock; set recvMode before the logic runs on another thread.
  std::uint8_t GetVideoRecvMode() override { return recvMode; }
  void SetVideoDeliver(bool on) override;
  // This and the three answers after it are constants, so code that hands them to an engine
  // factory passes the same directory, category 2, false and 0 in each test.
  std::u16string GetDataDir() override { return u"/tmp/av"; }
  std::uint32_t GetAudioCategory() override { return 2; }
  bool GetDegreeFixed() override { return false; }
  std::int32_t GetBgmMode() override { return 0; }
  std::vector<bool> Delivers();

  std::uint8_t recvMode = 0;

 private:
  std::mutex mutex_;
  // One entry per delivery switch, so a repeated value shows up as a repeat instead of being
  // merged.
  std::vector<bool> delivers_;
};

// Turns the callbacks into text in one list, so the order between device, user and issue events
// can be asserted. A switch shows its four lists in parameter order, empty ones as []: "switch [1]
// [] [] []" means that user 1 started and nobody stopped, was silenced or was unsilenced.
class RecordingAudioSink : public IAudioSink {
 public:
  void OnDeviceStart(const std::string& deviceId, std::uint32_t code) override;
  void OnDeviceStop(const std::string& deviceId, std::uint32_t code) override;
  void OnUserSwitch(const std::vector<std::uint64_t>& started,
                    const std::vector<std::uint64_t>& stopped,
                    const std::vector<std::uint64_t>& silenced,
                    const std::vector<std::uint64_t>& unsilenced) override;
  void OnDetectAudioDataIssue(std::uint32_t kind) override;
  // "start \audio\mic 0", "stop ...", "switch [1] [] [] []", "issue 1".
  std::vector<std::string> Events();
  // Call it between the phases of a test, so that events from the set-up do not mix with those
  // under check.
  void Clear();

 private:
  void Add(std::string e);
  std::mutex mutex_;
  std::vector<std::string> events_;
};

}  // namespace avengine_test
