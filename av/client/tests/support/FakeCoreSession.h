#pragma once
// A scripted double of the room engine's session with its room, audio and video logic, and of
// the device layer around a room: each call is recorded as a line; the session answers its enter
// and switch requests on the main loop (posted, as the engine does) with the scripted result,
// reply record and members, or holds them until the test answers. Sink events can be raised on
// any thread.
//
// `RoomEngineFakes::Install()` registers the session factory and the device factory; the test
// keeps the returned object and reads what each double recorded.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "av/client/AVGSessionSink.h"
#include "av/client/Proxy/AVContextParts.h"
#include "av/client/Proxy/AVRoomPorts.h"
#include "av/client/Proxy/AVRoomProxy.h"

namespace avclient_test {

// One line log shared by the doubles, in call order (any thread).
class CallLog {
 public:
  void Add(const std::string& line);
  std::vector<std::string> Lines() const;
  // The lines that start with `prefix`.
  std::vector<std::string> Starting(const std::string& prefix) const;
  void Clear();

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

class FakeRoomLogic : public morvane::av::AVGRoomLogic {
 public:
  ~FakeRoomLogic() override;
  bool ConnRoom(std::uint32_t relationId, std::uint64_t tinyId, const std::string& auth,
                morvane::av::IAVGCsCmdCallback* callback) override;
  bool CancelConnRoom(morvane::av::IAVGCsCmdCallback* callback) override;
  // Answers the held link or unlink request on the main loop.
  void AnswerCmd(std::int32_t result, std::optional<morvane::av::AVGReplyRecord> record);
  bool RequestViewList(const std::vector<morvane::av::AVGRequestViewItem>& entries,
                       std::uint32_t flags,
                       morvane::av::IAVGRequestViewCallback* callback) override;
  void ClearRecvChn(std::uint64_t tinyId, std::uint32_t value) override {
    views.push_back("clear " + std::to_string(tinyId) + " " + std::to_string(value));
  }
  // Answers the held view request on the main loop.
  void AnswerView(std::int32_t result, std::optional<morvane::av::AVGReplyRecord> record);
  bool sendView = true;
  // "view <flags>: <tiny id> <size1> <size2> <u8> <u32>; ..." and "clear <tiny id> <value>".
  std::vector<std::string> views;
  bool sendCmd = true;
  std::vector<std::string> cmds;  // "conn <relation> <tiny id> <auth>", "cancel"
  std::uint32_t GetRoomState() override { return state.load(); }
  void GetLocalAddress(std::uint32_t* ip, std::uint16_t* port) override {
    *ip = localIp.load();
    *port = 4321;
  }
  void GetConnectionFlags(std::uint8_t flags[4]) override {
    for (int i = 0; i < 4; ++i) flags[i] = connectionFlags[i];
  }
  std::atomic<std::uint32_t> localIp{0x0100007f};
  std::uint8_t connectionFlags[4] = {1, 1, 0, 2};
  // 0 until an enter or switch reply of success is delivered, then 3 (in the room).
  std::atomic<std::uint32_t> state{0};

  // AV state, share right and ability: recorded in `avCalls` ("avstate <s>", "share request
  // <type>", "share release <type>", "ability <client version>", "custom <v>", "nettype <t>")
  // and answered on the main loop with the scripted result (0, -1, other: time-out) and record,
  // unless refused (`…Send` false) or held (`holdAbility`: the test answers with
  // `AnswerAbility`).
  bool ChangeAVState(std::int32_t s, morvane::av::IAVGChangeAVStateCallback* cb) override;
  bool RequestShareRight(std::uint32_t type, morvane::av::IAVGShareRightCallback* cb) override;
  bool ReleaseShareRight(std::uint32_t type, morvane::av::IAVGShareRightCallback* cb) override;
  bool ChangeAVAbility(const morvane::av::AVGAbilityOption& a,
                       morvane::av::IAVGCsCmdCallback* cb) override;
  void SetCustomData(std::uint64_t v) override { avCalls.push_back("custom " + std::to_string(v)); }
  void SetNetType(std::uint32_t t) override { avCalls.push_back("nettype " + std::to_string(t)); }
  bool GetNetQualityParam(morvane::av::AVRoomQualityParam* out) override;
  void AnswerAbility(std::int32_t result, std::optional<morvane::av::AVGReplyRecord> record);
  std::vector<std::string> avCalls;
  bool avStateSend = true;
  std::int32_t avStateResult = 0;
  std::optional<morvane::av::AVGReplyRecord> avStateRecord = morvane::av::AVGReplyRecord{};
  bool shareSend = true;
  std::int32_t shareResult = 0;
  bool abilitySend = true;
  bool holdAbility = false;
  std::int32_t abilityResult = 0;
  std::optional<morvane::av::AVGReplyRecord> abilityRecord;
  // The network part of the quality record (none: false).
  std::shared_ptr<morvane::av::AVRoomQualityParam> quality;
  std::uint32_t GetAccessType() override { return accessType.load(); }
  std::atomic<std::uint32_t> accessType{0};

 private:
  morvane::av::IAVGCsCmdCallback* held_ = nullptr;            // one reference or null
  morvane::av::IAVGRequestViewCallback* heldView_ = nullptr;  // one reference or null
  morvane::av::IAVGCsCmdCallback* heldAbility_ = nullptr;     // one reference or null
};

class FakeAudioLogic : public morvane::av::AVGAudioLogic {
 public:
  explicit FakeAudioLogic(std::shared_ptr<CallLog> log) : log_(std::move(log)) {}
  void SetCustomAudioParam(const morvane::av::tagAudParam* p) override;
  void SetRequestList(const std::vector<std::uint64_t>& ids) override {
    std::string line = "audio list";
    for (std::uint64_t id : ids) line += " " + std::to_string(id);
    log_->Add(line);
  }
  void EnableRequestList(bool on) override {
    log_->Add(std::string(on ? "audio list mode 1" : "audio list mode 0"));
  }
  void StartRecord() override { Stream(true, "\\audio\\mic", "audio start record"); }
  void StopRecord() override { Stream(false, "\\audio\\mic", "audio stop record"); }
  void StartPlay() override { Stream(true, "\\audio\\player", "audio start play"); }
  void StopPlay() override { Stream(false, "\\audio\\player", "audio stop play"); }
  std::optional<morvane::av::tagAudParam> audio;
  // The audio scheme, and each scheme set ("scheme <n>" in the log).
  std::int32_t GetAudioScheme() override { return scheme; }
  void SetAudioScheme(std::int32_t s) override {
    scheme = s;
    log_->Add("scheme " + std::to_string(s));
  }
  std::int32_t scheme = 0;
  bool GetAudioQuality(morvane::av::AVRoomQualityParam* out) override;
  std::shared_ptr<morvane::av::AVRoomQualityParam> quality;  // the audio fields (none: false)
  std::string engineText;  // the engine's free-form statistics text
  void GetEngineStat(char* buffer, std::uint32_t size) override;
  // Called after each capture or playout start (true) or stop, with the device id; a test
  // script reports the end through the session sink.
  std::function<void(bool start, const std::string& deviceId)> onStream;

 private:
  void Stream(bool start, const char* deviceId, const char* line) {
    log_->Add(line);
    if (onStream) onStream(start, deviceId);
  }
  std::shared_ptr<CallLog> log_;
};

class FakeVideoLogic : public morvane::av::AVGVideoLogic {
 public:
  explicit FakeVideoLogic(std::shared_ptr<CallLog> log) : log_(std::move(log)) {}
  void AsynStartStream(std::int32_t s) override { log_->Add("video start " + std::to_string(s)); }
  void AsynStopStream(std::int32_t s) override { log_->Add("video stop " + std::to_string(s)); }
  void EnableSubHDMode(bool on) override {
    log_->Add(std::string(on ? "video subhd 1" : "video subhd 0"));
  }
  void SetSubVideoSetting(std::int32_t v) override {
    log_->Add("video subset " + std::to_string(v));
  }
  void StartSubEncode() override { log_->Add("video subenc start"); }
  void StopSubEncode() override { log_->Add("video subenc stop"); }
  void AsynStartSubDecode() override { log_->Add("video subdec start"); }
  void AsynStopSubDecode() override { log_->Add("video subdec stop"); }
  void SetVideoRender(morvane::av::AVObject* device) override {
    render = device;
    log_->Add(std::string("video render ") + (device != nullptr ? "device" : "none"));
  }
  void SetSubVideoRender(std::uint64_t tinyId, std::int32_t kind,
                         morvane::av::AVObject* device) override {
    log_->Add("video subrender " + std::to_string(tinyId) + " " + std::to_string(kind) +
              (device != nullptr ? " device" : " none"));
  }
  morvane::av::AVObject* render = nullptr;  // borrowed: the latest render target
  // Local frames handed towards the encoder (the capture thread).
  bool SendFrameToEnc(const morvane::av::VideoFrame& frame) override {
    sentWidth = frame.desc.width;
    ++sentFrames;
    return true;
  }
  bool SendEncodeFrame(const morvane::av::AVGEncodeFrame& frame) override;
  // Set before the camera opens: the encode frames go on from here (to a real media engine),
  // and its answer is theirs.
  std::function<bool(const morvane::av::AVGEncodeFrame&)> forwardEncode;
  void EnableAVState(bool on) override {
    log_->Add(std::string(on ? "video avstate 1" : "video avstate 0"));
  }
  void EnableShare(bool on) override {
    log_->Add(std::string(on ? "video share 1" : "video share 0"));
  }
  bool GetVideoQuality(morvane::av::AVRoomQualityParam* out) override;
  std::shared_ptr<morvane::av::AVRoomQualityParam> quality;  // the video fields (none: false)
  // The room's encode frames: answered with `encodeAnswer`; each is recorded ("encode <format>
  // <w>x<h> src <type> marks <n>") with a check that its bytes are readable.
  std::atomic<bool> encodeAnswer{true};
  std::atomic<int> sentFrames{0};
  std::atomic<std::uint32_t> sentWidth{0};
  void SetHwStateChangeCallback(morvane::av::AVGHwStateCallback cb, void* user) override {
    hwCallback = cb;
    hwUser = user;
  }
  void SetCustomVideoCodecParam(const morvane::av::tagVideoParam* p) override;
  std::optional<morvane::av::tagVideoParam> video;
  // The stay's interval figures, as the room's exit reads them.
  std::uint64_t GetVideoIntervalInfo() override { return intervalInfo; }
  std::vector<std::pair<std::uint32_t, std::uint64_t>> GetVideoIntervalStats() override {
    return intervalStats;
  }
  std::uint64_t intervalInfo = 0;
  std::vector<std::pair<std::uint32_t, std::uint64_t>> intervalStats;
  morvane::av::AVGHwStateCallback hwCallback = nullptr;
  void* hwUser = nullptr;

 private:
  std::shared_ptr<CallLog> log_;
};

// How the session answers its enter and switch requests.
struct FakeRoomReply {
  bool hold = false;  // keep the callback; the test answers with `AnswerHeld`
  std::int32_t result = 0;
  std::optional<morvane::av::AVGReplyRecord> record;
  std::uint32_t roomId = 5678;
  morvane::av::AVGUserInfoList members;
};

class FakeCoreSession : public morvane::av::AVGSession {
 public:
  FakeCoreSession(morvane::av::IAVGSessionSink* sink, std::shared_ptr<CallLog> log);
  ~FakeCoreSession() override;

  bool GetRoomLogic(morvane::av::AVGRoomLogic** out) override;
  bool GetAudioLogic(morvane::av::AVGAudioLogic** out) override;
  bool GetVideoLogic(morvane::av::AVGVideoLogic** out) override;
  void SetAudioCategory(std::int32_t c, std::uint8_t f) override;
  void SetIsDegreeFixed(bool fixed) override;
  void SetTorvelScene(std::int32_t scene) override;
  void SetTorvelRoleType(std::int32_t role) override;
  void SetBackGroundMusicMode(std::int32_t mode) override;
  void InitAV() override { log_->Add("InitAV"); }
  bool Request(std::uint32_t roomId, const std::vector<morvane::av::AVGServerAddr>& servers,
               const morvane::av::AVGAbilityOption& ability, const std::string& auth,
               morvane::av::IAVGRoomRequestCallback* callback, std::int32_t videoRecvMode,
               std::int32_t screenRecvMode, std::uint32_t groupId) override;
  bool SwitchRoom(std::uint32_t roomId, const std::vector<morvane::av::AVGServerAddr>& servers,
                  const morvane::av::AVGAbilityOption& ability, const std::string& auth,
                  morvane::av::IAVGRoomRequestCallback* callback, std::int32_t videoRecvMode,
                  std::int32_t screenRecvMode, std::uint32_t groupId) override;
  void SetCheckParam(std::uint32_t i, std::uint32_t v) override;
  void SetUserListParam(std::uint32_t i, std::uint32_t v) override;
  void Close(std::int32_t reason, std::uint32_t) override;
  void AVGQuality_UpdateVideoStat() override { log_->Add("UpdateVideoStat"); }
  bool SetSpeciUDTParam(const morvane::av::tagSpeciUDTParam* p) override;
  // Recorded ("redirect <room> <servers> <ability flags> <auth length>"); answers `redirectAnswer`.
  bool RoomRedirect(std::uint32_t roomId,
                    const std::vector<morvane::av::AVGRedirectServer>& servers,
                    const morvane::av::AVGAbilityOption& ability, const std::string& auth) override;
  bool redirectAnswer = true;
  std::vector<morvane::av::AVGRedirectServer> redirectServers;
  std::string redirectAuth;

  // Answers a held request on the main loop as `reply` says.
  void AnswerHeld(const FakeRoomReply& reply);
  // Raises a sink event on a thread of its own and waits for it.
  void RaiseOnThread(const std::function<void(morvane::av::IAVGSessionSink*)>& raise);

  morvane::av::IAVGSessionSink* sink() const { return sink_; }
  FakeRoomLogic* room = new FakeRoomLogic;
  FakeAudioLogic* audio;
  FakeVideoLogic* video;
  // Script.
  bool sendRequest = true;
  bool sendSwitch = true;
  FakeRoomReply reply;
  std::optional<FakeRoomReply> switchReply;  // the switch's answer when set, else `reply`
  // Recorded.
  std::vector<morvane::av::AVGServerAddr> servers;
  morvane::av::AVGAbilityOption ability;
  std::string auth;
  std::optional<morvane::av::tagSpeciUDTParam> udt;

 private:
  bool Send(const char* what, const std::vector<morvane::av::AVGServerAddr>& servers,
            const morvane::av::AVGAbilityOption& ability, const std::string& auth,
            morvane::av::IAVGRoomRequestCallback* callback, std::uint32_t groupId);
  void Post(morvane::av::IAVGRoomRequestCallback* callback, const FakeRoomReply& reply);

  morvane::av::IAVGSessionSink* sink_;  // one reference
  std::shared_ptr<CallLog> log_;
  morvane::av::IAVGRoomRequestCallback* held_ = nullptr;  // one reference or null
};

class FakeSessionFactory : public morvane::av::AVGSessionFactory {
 public:
  explicit FakeSessionFactory(std::shared_ptr<CallLog> log) : log_(std::move(log)) {}
  bool CreateSession(morvane::av::IAVGSessionSink* sink, morvane::av::AVGSession** out) override;
  // Applied to each session made, before it is handed out.
  std::function<void(FakeCoreSession&)> script;
  FakeCoreSession* last = nullptr;  // borrowed: the latest session (gone once released)

 private:
  std::shared_ptr<CallLog> log_;
};

// A remote video device that writes what it is told to render into the log.
class FakeRemoteDevice : public morvane::av::AVCoreRemoteVideoDevice {
 public:
  FakeRemoteDevice(std::string name, std::shared_ptr<CallLog> log)
      : name_(std::move(name)), log_(std::move(log)) {}
  void AddRenderTinyId(std::uint64_t t) override { Note("add " + std::to_string(t)); }
  void RemoveRenderTinyId(std::uint64_t t) override { Note("remove " + std::to_string(t)); }
  void ClearRenderTinyId() override { Note("clear"); }
  void SetRenderTinyId(std::uint64_t t) override { Note("set " + std::to_string(t)); }

 private:
  void Note(const std::string& what) { log_->Add("render " + name_ + " " + what); }
  std::string name_;
  std::shared_ptr<CallLog> log_;
};

class FakeRoomDeviceMgr : public morvane::av::AVCoreDeviceMgr {
 public:
  FakeRoomDeviceMgr(std::string kind, std::int32_t code, std::shared_ptr<CallLog> log,
                    std::shared_ptr<std::vector<std::string>> missing = nullptr)
      : kind_(std::move(kind)), code_(code), log_(std::move(log)), missing_(std::move(missing)) {}
  void StartEnum(morvane::av::AVCallback* done) override;
  void Uninit() override { log_->Add(kind_ + " uninit"); }
  void ReleaseOperatingFlags() override { log_->Add(kind_ + " release flags"); }
  void OnDeviceOperation(std::int32_t op, const std::string& id, std::uint32_t result) override {
    log_->Add(kind_ + " operation " + std::to_string(op) + " " + id + " " + std::to_string(result));
  }
  morvane::av::AVObject* GetDeviceById(const std::string& id) override;

 private:
  std::string kind_;
  std::int32_t code_;
  std::shared_ptr<CallLog> log_;
  std::shared_ptr<std::vector<std::string>> missing_;  // device names it does not have
};

class FakeCamera : public morvane::av::AVCoreCamera {
 public:
  explicit FakeCamera(std::shared_ptr<CallLog> log) : log_(std::move(log)) {}
  void SetWebConfig(std::int32_t index, std::int32_t fps) override {
    log_->Add("camera " + std::to_string(index) + " " + std::to_string(fps));
  }
  void SetFrameRate(std::int32_t fps) override { log_->Add("camera fps " + std::to_string(fps)); }
  void SetPreset(std::int32_t index) override {
    log_->Add("camera preset " + std::to_string(index));
  }

 private:
  std::shared_ptr<CallLog> log_;
};

class FakeDeviceFactory : public morvane::av::AVDeviceFactory {
 public:
  explicit FakeDeviceFactory(std::shared_ptr<CallLog> log) : log_(log), camera_(log) {}
  morvane::av::AVCoreDeviceMgr* CreateAudioDeviceMgr() override {
    if (noAudioMgr) return nullptr;  // the context's own manager serves
    return new FakeRoomDeviceMgr("audio", audioCode, log_);
  }
  std::atomic<bool> noAudioMgr{false};
  morvane::av::AVCoreDeviceMgr* CreateVideoDeviceMgr() override {
    return new FakeRoomDeviceMgr("video", videoCode, log_, missingDevices);
  }
  // Device names the video manager does not have (set before the entry).
  std::shared_ptr<std::vector<std::string>> missingDevices =
      std::make_shared<std::vector<std::string>>();
  morvane::av::AVCoreCamera* GetCamera() override { return &camera_; }
  std::atomic<std::int32_t> audioCode{0};
  std::atomic<std::int32_t> videoCode{0};

 private:
  std::shared_ptr<CallLog> log_;
  FakeCamera camera_;
};

// An audio control that records the room's microphone, speaker and output settings.
class FakeCoreAudioCtrl : public morvane::av::AVCoreAudioCtrl {
 public:
  explicit FakeCoreAudioCtrl(std::shared_ptr<CallLog> log) : log_(std::move(log)) {}
  void PauseAudio() override {}
  void ResumeAudio() override {}
  std::uint32_t GetMicVolume() override { return 0; }
  std::uint32_t GetMicDynamicVolume() override { return 0; }
  bool EnableMic(bool e, morvane::av::AVEnableCallbackSafe*) override {
    log_->Add(std::string(e ? "mic 1" : "mic 0"));
    return true;
  }
  bool EnableSpeaker(bool e, morvane::av::AVEnableCallbackSafe*) override {
    log_->Add(std::string(e ? "speaker 1" : "speaker 0"));
    return true;
  }
  std::int32_t GetMicState() override { return 0; }
  std::int32_t GetSpeakerState() override { return 0; }
  bool SetAudioOutputMode(std::uint32_t mode) override {
    log_->Add("output " + std::to_string(mode));
    return true;
  }
  std::int32_t FillExternalAudioFrame(const std::uint8_t*, std::uint32_t, std::uint32_t,
                                      std::uint32_t, std::uint32_t) override {
    return 0;
  }
  void EnableExternalCap(bool) override {}
  std::string GetQualityTips() override { return {}; }
  bool EnableLoopback(bool) override { return true; }
  void GetAudioEngineParam(const std::string&, std::string*) override {}
  std::int32_t RegistAudioDataCallback(std::int32_t,
                                       morvane::av::IAVAudioFrameReceivedDelegate*) override {
    return 0;
  }
  std::int32_t UnregistAudioDataCallback(std::int32_t) override { return 0; }
  std::int32_t UnregistAudioDataCallbackAll() override { return 0; }
  std::int32_t SetAudioDataFormat(std::int32_t, morvane::av::AudioFrameDesc) override { return 0; }
  std::int32_t GetAudioDataFormat(std::int32_t, morvane::av::AudioFrameDesc*) override { return 0; }
  std::int32_t SetAudioDataVolume(std::int32_t, float) override { return 0; }
  std::int32_t GetAudioDataVolume(std::int32_t, float*) override { return 0; }
  std::int32_t SetAudioDataDBVolume(std::int32_t, std::int32_t) override { return 0; }
  std::int32_t GetAudioDataDBVolume(std::int32_t, std::int32_t*) override { return 0; }
  std::int32_t GetAudioCategory(std::int32_t*) override { return 0; }
  std::int32_t SetVoiceChangeType(std::int32_t) override { return 0; }
  void EnableVAD(bool) override {}
  bool IsVADEnable() override { return false; }
  std::uint32_t GetPlayVolume() override { return 0; }
  void SetPlayVolume(std::uint32_t) override {}
  std::int32_t SetSpeakerAudioVolume(const std::vector<std::string>&, const std::vector<float>&,
                                     const std::vector<float>&, const std::vector<float>&,
                                     morvane::av::AVEnableCallbackSafe*) override {
    return 0;
  }
  std::int32_t GetDynamicVolume(const std::string&) override { return 0; }
  std::int32_t ChangeAudioCategory(std::uint32_t) override { return 0; }

 private:
  std::shared_ptr<CallLog> log_;
};

// A role-configuration control whose trees the test writes: the whole document (its "data"
// holds the scene), role entries by name and the default entry's name.
class FakeRoleCtrl : public morvane::av::AVCoreTorvelEngineCtrl {
 public:
  void TryUpdateParamOnlyOnce(morvane::av::AVCallback* callback) override;
  morvane::av::AVConfigValue GetAllParam() override { return config; }
  morvane::av::AVConfigValue GetRoleParam(const std::string& role) override;
  morvane::av::AVConfigValue GetRoleAudioParam(const std::string& role) override {
    return GetRoleParam(role).GetMember("audio");
  }
  morvane::av::AVConfigValue GetRoleVideoParam(const std::string& role) override {
    return GetRoleParam(role).GetMember("video");
  }
  morvane::av::AVConfigValue GetRoleNetParam(const std::string& role) override {
    return GetRoleParam(role).GetMember("net");
  }
  morvane::av::AVConfigValue GetDefaultParam() override { return GetRoleParam(defaultRole); }
  morvane::av::AVConfigValue GetDefaultAudioParam() override {
    return GetDefaultParam().GetMember("audio");
  }
  morvane::av::AVConfigValue GetDefaultVideoParam() override {
    return GetDefaultParam().GetMember("video");
  }
  morvane::av::AVConfigValue GetDefaultNetParam() override {
    return GetDefaultParam().GetMember("net");
  }

  morvane::av::AVConfigValue config;
  std::map<std::string, morvane::av::AVConfigValue> roles;
  std::string defaultRole;
};

// Context parts whose engine control is a `FakeRoleCtrl` and whose audio control records.
class RoomContextParts : public morvane::av::AVContextParts {
 public:
  explicit RoomContextParts(std::shared_ptr<CallLog> log) : log_(std::move(log)) {}
  morvane::av::AVCoreTorvelEngineCtrl* CreateCloudEngineCtrl(
      const morvane::av::AVContext::StartParam&) override;
  morvane::av::AVCoreTorvelEngineCtrl* CreateCustomEngineCtrl() override { return nullptr; }
  morvane::av::AVCoreAudioWrapper* CreateAudioWrapper() override { return nullptr; }
  // The device layer's audio control when `realAudioCtrl` is set, else a recording one.
  morvane::av::AVCoreAudioCtrl* CreateAudioCtrl() override;
  morvane::av::AVCoreVideoCtrl* CreateVideoCtrl() override {
    return makeVideoCtrl ? makeVideoCtrl() : nullptr;
  }
  bool realAudioCtrl = false;
  // The video control each start makes (none when empty).
  std::function<morvane::av::AVCoreVideoCtrl*()> makeVideoCtrl;
  // Copied into each control made.
  std::function<void(FakeRoleCtrl&)> roles;

 private:
  std::shared_ptr<CallLog> log_;
};

struct RoomEngineFakes {
  std::shared_ptr<CallLog> log = std::make_shared<CallLog>();
  std::shared_ptr<FakeSessionFactory> sessions;
  std::shared_ptr<FakeDeviceFactory> devices;
  std::shared_ptr<RoomContextParts> parts;
  // Registers the session and device factories and the context parts.
  static RoomEngineFakes Install();
};

}  // namespace avclient_test
