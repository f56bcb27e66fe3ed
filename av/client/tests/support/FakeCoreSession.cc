/*
 * Plays the media engine for room tests: a factory makes sessions whose calls are written to a
 * shared `CallLog` or to lists on the fake, and whose results the test scripts. A room request is
 * refused by returning false, is answered through `PostMainThreadTask`, or has its callback held
 * until the test calls the matching `Answer` method. A callback kept past the call carries a
 * reference, released once it has run or been dropped. Scripted values are copied into the posted
 * task, so later changes by the test do not alter an answer on its way. `RoomEngineFakes::Install`
 * registers everything with one log.
 */
#include "av/client/tests/support/FakeCoreSession.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <thread>

#include "av/client/AVAudioCtrlImpl.h"
#include "avbase/common/MainThreadTask.h"
#include "platform/ComponentRegistry.h"

namespace avclient_test {

using namespace morvane::av;  // test support only

void CallLog::Add(const std::string& line) {
  std::lock_guard<std::mutex> g(mu_);
  lines_.push_back(line);
}

std::vector<std::string> CallLog::Lines() const {
  std::lock_guard<std::mutex> g(mu_);
  return lines_;
}

std::vector<std::string> CallLog::Starting(const std::string& prefix) const {
  std::vector<std::string> out;
  // `Lines` returns a copy, so the filter runs without the lock. `rfind` with position 0 compares
  // at the start only: `SetTorvel` finds `SetTorvelScene 1` but not `Close 0`.
  for (const std::string& l : Lines()) {
    if (l.rfind(prefix, 0) == 0) out.push_back(l);
  }
  return out;
}

void CallLog::Clear() {
  std::lock_guard<std::mutex> g(mu_);
  lines_.clear();
}

namespace {

// The engine's reply record carrying `record` (null without one), one reference for the caller.
template <typename TReply = tagCsCmdDataReply>
TagObjPtr<TReply> FcsEngineReply(const std::optional<AVGReplyRecord>& record) {
  TagObjPtr<TReply> reply;
  if (!record) return reply;
  reply.Adopt(new TReply());
  reply->nRetCode = record->retCode;
  reply->strRetMsg = record->msg.c_str();
  return reply;
}

}  // namespace

FakeRoomLogic::~FakeRoomLogic() {
  if (held_ != nullptr) held_->Release();
  if (heldView_ != nullptr) heldView_->Release();
  if (heldAbility_ != nullptr) heldAbility_->Release();
}

bool FakeRoomLogic::RequestViewList(const std::vector<AVGRequestViewItem>& entries,
                                    std::uint32_t flags, IAVGRequestViewCallback* callback) {
  std::string line = "view " + std::to_string(flags) + ":";
  for (const AVGRequestViewItem& e : entries) {
    line += " " + std::to_string(e.tinyId) + " " + std::to_string(e.size1) + " " +
            std::to_string(e.size2) + " " + std::to_string(e.value8) + " " +
            std::to_string(e.value32) + ";";
  }
  // Recorded before the refusal, so a rejected request shows up too. One entry of id 42 with sizes
  // 640 and 480 and values 1 and 2 under flags 0 reads `view 0: 42 640 480 1 2;`.
  views.push_back(line);
  if (!sendView) return false;
  // There is one slot: a second request pushes out the first, whose callback is released and gets
  // no answer.
  if (heldView_ != nullptr) heldView_->Release();
  heldView_ = callback;
  heldView_->AddRef();
  return true;
}

// The join means the callback has finished when this returns, though on another thread; the caller
// must not hold a lock that the callback takes.
void FakeRoomLogic::AnswerView(std::int32_t result, std::optional<AVGReplyRecord> record) {
  IAVGRequestViewCallback* callback = heldView_;
  // Emptied before the call so that the callback may send a new view request, which fills the slot
  // again. The slot's reference passes to the thread, which releases it.
  heldView_ = nullptr;
  if (callback == nullptr) return;
  // The room logic answers on its network thread.
  std::thread([callback, result, record] {
    auto reply = FcsEngineReply<Cs0x13_0x14::tagDataReply>(record);
    callback->OnRequestView(callback, result, reply.Get());
    callback->Release();
  }).join();
}

bool FakeRoomLogic::ConnRoom(std::uint32_t relationId, std::uint64_t tinyId,
                             const std::string& auth, IAVGCsCmdCallback* callback) {
  cmds.push_back("conn " + std::to_string(relationId) + " " + std::to_string(tinyId) + " " + auth);
  if (!sendCmd) return false;
  if (held_ != nullptr) held_->Release();
  held_ = callback;
  held_->AddRef();
  return true;
}

bool FakeRoomLogic::CancelConnRoom(IAVGCsCmdCallback* callback) {
  cmds.push_back("cancel");
  if (!sendCmd) return false;
  // Shares `held_` with `ConnRoom`: a cancel drops the waiting connect callback unanswered, and
  // the next `AnswerCmd` goes to the cancel.
  if (held_ != nullptr) held_->Release();
  held_ = callback;
  held_->AddRef();
  return true;
}

void FakeRoomLogic::AnswerCmd(std::int32_t result, std::optional<AVGReplyRecord> record) {
  IAVGCsCmdCallback* callback = held_;
  held_ = nullptr;
  if (callback == nullptr) return;
  PostMainThreadTask([callback, result, record] {
    auto reply = FcsEngineReply(record);
    callback->OnCallback(result, nullptr, reply.Get());
    callback->Release();
  });
}

void FakeAudioLogic::SetCustomAudioParam(const tagAudParam* p) {
  if (p != nullptr) audio = *p;
  log_->Add("audio param");
}

void FakeVideoLogic::SetCustomVideoCodecParam(const tagVideoParam* p) {
  if (p != nullptr) video = *p;
  log_->Add("video param");
}

namespace {

template <typename T, typename U>
bool FcsGive(T* held, U** out) {
  *out = held;
  // `out` is set even on failure, to null. On success the caller gets a reference of its own and
  // has to release it.
  if (held == nullptr) return false;
  held->AddRef();
  return true;
}

}  // namespace

FakeCoreSession::FakeCoreSession(IAVGSessionSink* sink, std::shared_ptr<CallLog> log)
    : audio(new FakeAudioLogic(log)), video(new FakeVideoLogic(log)), sink_(sink), log_(log) {
  sink_->AddRef();
}

// Gives up the session's own references only; a room logic still referenced by a posted answer
// lives on until that task has released it.
FakeCoreSession::~FakeCoreSession() {
  if (held_ != nullptr) held_->Release();
  room->Release();
  audio->Release();
  video->Release();
  sink_->Release();
}

bool FakeCoreSession::GetRoomLogic(AVGRoomLogic** out) { return FcsGive(room, out); }
bool FakeCoreSession::GetAudioLogic(AVGAudioLogic** out) { return FcsGive(audio, out); }
bool FakeCoreSession::GetVideoLogic(AVGVideoLogic** out) { return FcsGive(video, out); }

void FakeCoreSession::SetAudioCategory(std::int32_t c, std::uint8_t f) {
  log_->Add("SetAudioCategory " + std::to_string(c) + " " + std::to_string(f));
}
void FakeCoreSession::SetIsDegreeFixed(bool fixed) {
  log_->Add(std::string(fixed ? "SetIsDegreeFixed 1" : "SetIsDegreeFixed 0"));
}
void FakeCoreSession::SetTorvelScene(std::int32_t scene) {
  log_->Add("SetTorvelScene " + std::to_string(scene));
}
void FakeCoreSession::SetTorvelRoleType(std::int32_t role) {
  log_->Add("SetTorvelRoleType " + std::to_string(role));
}
void FakeCoreSession::SetBackGroundMusicMode(std::int32_t mode) {
  log_->Add("SetBackGroundMusicMode " + std::to_string(mode));
}
void FakeCoreSession::SetCheckParam(std::uint32_t i, std::uint32_t v) {
  log_->Add("SetCheckParam " + std::to_string(i) + " " + std::to_string(v));
}
void FakeCoreSession::SetUserListParam(std::uint32_t i, std::uint32_t v) {
  log_->Add("SetUserListParam " + std::to_string(i) + " " + std::to_string(v));
}
// This is only recorded: a request held at this point stays held and can still be answered.
void FakeCoreSession::Close(std::int32_t reason, std::uint32_t) {
  log_->Add("Close " + std::to_string(reason));
}
bool FakeCoreSession::SetSpeciUDTParam(const tagSpeciUDTParam* p) {
  if (p != nullptr) udt = *p;
  log_->Add("udt param");
  return true;
}

bool FakeCoreSession::Request(std::uint32_t roomId, const std::vector<AVGServerAddr>& s,
                              const AVGAbilityOption& a, const std::string& au,
                              IAVGRoomRequestCallback* callback, std::int32_t videoRecvMode,
                              std::int32_t screenRecvMode, std::uint32_t groupId) {
  log_->Add("Request " + std::to_string(roomId) + " " + std::to_string(videoRecvMode) + " " +
            std::to_string(screenRecvMode) + " " + std::to_string(groupId));
  return Send("Request", s, a, au, callback, groupId);
}

bool FakeCoreSession::SwitchRoom(std::uint32_t roomId, const std::vector<AVGServerAddr>& s,
                                 const AVGAbilityOption& a, const std::string& au,
                                 IAVGRoomRequestCallback* callback, std::int32_t videoRecvMode,
                                 std::int32_t screenRecvMode, std::uint32_t groupId) {
  log_->Add("SwitchRoom " + std::to_string(groupId));
  if (!sendSwitch) return false;
  // `switchReply` takes its own path: it ignores `sendRequest` and `reply.hold`, and leaves
  // `ability` and `auth` at the values of the last `Send`.
  if (switchReply) {
    servers = s;
    Post(callback, *switchReply);
    return true;
  }
  return Send("SwitchRoom", s, a, au, callback, groupId);
}

bool FakeCoreSession::Send(const char*, const std::vector<AVGServerAddr>& s,
                           const AVGAbilityOption& a, const std::string& au,
                           IAVGRoomRequestCallback* callback, std::uint32_t) {
  servers = s;
  ability = a;
  auth = au;
  if (!sendRequest) return false;
  if (reply.hold) {
    if (held_ != nullptr) held_->Release();
    held_ = callback;
    held_->AddRef();
    return true;
  }
  Post(callback, reply);
  return true;
}

void FakeCoreSession::Post(IAVGRoomRequestCallback* callback, const FakeRoomReply& r) {
  // The task may run after the session is destroyed, so it captures the callback and the room
  // logic with a reference each, and not `this`.
  callback->AddRef();
  FakeRoomLogic* logic = room;
  logic->AddRef();
  PostMainThreadTask([callback, r, logic] {
    // The state changes before the callback, which may read it. It becomes 3 only if the result is
    // 0 and the record, if there is one, has code 0: result 0 with record code 7 leaves the state
    // alone.
    if (r.result == 0 && (!r.record || r.record->retCode == 0)) logic->state = 3;
    logic->Release();
    std::vector<tagRoomUserEntry> users;
    for (const AVGUserInfo& m : r.members) {
      tagRoomUserEntry u;
      u.ddwUin = m.tinyId;
      u.dwFlag = m.cFlag;
      u.uConnUser = static_cast<std::uint8_t>(m.link);
      users.push_back(u);
    }
    auto reply = FcsEngineReply(r.record);
    // The third argument is the record's code, or 1 without a record, even when the result is 0;
    // the reply pointer is null in that case.
    callback->OnRequestCallback(callback, r.result, r.record ? r.record->retCode : 1, reply.Get(),
                                r.roomId, 0, 0, users);
    callback->Release();
  });
}

void FakeCoreSession::AnswerHeld(const FakeRoomReply& r) {
  if (held_ == nullptr) return;
  IAVGRoomRequestCallback* callback = held_;
  held_ = nullptr;
  // `Post` takes its own reference before the slot's one is released; the other way round the
  // callback could die in between. `r` alone decides the answer, and its `hold` is not looked at.
  Post(callback, r);
  callback->Release();
}

void FakeCoreSession::RaiseOnThread(const std::function<void(IAVGSessionSink*)>& raise) {
  // Capturing by reference works only because of the join. `raise` must not wait for the calling
  // thread, which is blocked here until it returns.
  std::thread t([&] { raise(sink_); });
  t.join();
}

bool FakeSessionFactory::CreateSession(IAVGSessionSink* sink, AVGSession** out) {
  auto* session = new FakeCoreSession(sink, log_);
  // Runs before the session is handed out, so its switches are set when the first `Request` comes.
  if (script) script(*session);
  last = session;
  *out = session;
  return true;
}

void FakeRoomDeviceMgr::StartEnum(AVCallback* done) {
  log_->Add(kind_ + " enum");
  // The thread below is detached and nothing here waits for it, so it owns a reference to `done`
  // and a copy of the code, and uses nothing of this manager, which may be gone first.
  done->AddRef();
  const std::int32_t code = code_;
  // The device layer answers on a thread of its own.
  std::thread([done, code] {
    done->OnComplete(code, code == 0 ? "" : "enum failed");
    done->Release();
  }).detach();
}

AVObject* FakeRoomDeviceMgr::GetDeviceById(const std::string& id) {
  log_->Add(kind_ + " device " + id);
  if (missing_ != nullptr) {
    for (const std::string& m : *missing_)
      if (m == id) return nullptr;
  }
  // Takes the part after the last backslash: `usb\cam1` gives `cam1`. Without one, `rfind` returns
  // `npos` and adding 1 wraps to 0, so the whole id is the name.
  const std::string name = id.substr(id.rfind('\\') + 1);
  return new FakeRemoteDevice(name, log_);
}

void FakeRoleCtrl::TryUpdateParamOnlyOnce(AVCallback* callback) {
  if (callback != nullptr) callback->OnComplete(0, "");
}

AVConfigValue FakeRoleCtrl::GetRoleParam(const std::string& role) {
  // `find` is used rather than `[]`, which would add an entry for an unknown role; such a role
  // gets a default-constructed value.
  auto it = roles.find(role);
  return it != roles.end() ? it->second : AVConfigValue();
}

AVCoreTorvelEngineCtrl* RoomContextParts::CreateCloudEngineCtrl(const AVContext::StartParam&) {
  auto* ctrl = new FakeRoleCtrl;
  if (roles) roles(*ctrl);
  return ctrl;
}

AVCoreAudioCtrl* RoomContextParts::CreateAudioCtrl() {
  if (realAudioCtrl) return new AVAudioCtrlImpl();
  return new FakeCoreAudioCtrl(log_);
}

RoomEngineFakes RoomEngineFakes::Install() {
  RoomEngineFakes fakes;
  fakes.sessions = std::make_shared<FakeSessionFactory>(fakes.log);
  fakes.devices = std::make_shared<FakeDeviceFactory>(fakes.log);
  fakes.parts = std::make_shared<RoomContextParts>(fakes.log);
  auto& registry = platform::ComponentRegistry::instance();
  registry.put<AVGSessionFactory>(kAVGSessionFactoryName, fakes.sessions);
  registry.put<AVDeviceFactory>(kAVDeviceFactoryName, fakes.devices);
  registry.put<AVContextParts>(kAVContextPartsName, fakes.parts);
  return fakes;
}

}  // namespace avclient_test

namespace avclient_test {

using namespace morvane::av;  // test support only

namespace {

// Holds a reference from the call until `fn` is done, so the caller may drop the callback at once.
// `fn` is copied into the task and must capture by value, as the locals of the calling method may
// be gone by then.
template <typename Cb, typename Fn>
void FcsPost(Cb* cb, Fn fn) {
  cb->AddRef();
  PostMainThreadTask([cb, fn] {
    fn(cb);
    cb->Release();
  });
}

}  // namespace

bool FakeRoomLogic::ChangeAVState(std::int32_t s, IAVGChangeAVStateCallback* cb) {
  avCalls.push_back("avstate " + std::to_string(s));
  if (!avStateSend) return false;
  const std::int32_t result = avStateResult;
  auto record = avStateRecord;
  FcsPost(cb, [result, record, s](IAVGChangeAVStateCallback* c) {
    auto reply = FcsEngineReply<Cs0x25_0x26::tagDataReply>(record);
    c->OnChangeAVState(result, reply.Get(), static_cast<std::uint32_t>(s),
                       static_cast<std::uint32_t>(s));
  });
  return true;
}

bool FakeRoomLogic::RequestShareRight(std::uint32_t type, IAVGShareRightCallback* cb) {
  avCalls.push_back("share request " + std::to_string(type));
  if (!shareSend) return false;
  const std::int32_t result = shareResult;
  FcsPost(cb,
          [result, type](IAVGShareRightCallback* c) { c->OnShareRight(result, nullptr, type); });
  return true;
}

bool FakeRoomLogic::ReleaseShareRight(std::uint32_t type, IAVGShareRightCallback* cb) {
  avCalls.push_back("share release " + std::to_string(type));
  if (!shareSend) return false;
  const std::int32_t result = shareResult;
  FcsPost(cb,
          [result, type](IAVGShareRightCallback* c) { c->OnShareRight(result, nullptr, type); });
  return true;
}

bool FakeRoomLogic::ChangeAVAbility(const AVGAbilityOption& a, IAVGCsCmdCallback* cb) {
  avCalls.push_back("ability " + a.strClientVersion);
  if (!abilitySend) return false;
  // In hold mode `abilityResult` and `abilityRecord` are not used; the values come from
  // `AnswerAbility`. A newer change replaces a held one, which then gets no answer.
  if (holdAbility) {
    if (heldAbility_ != nullptr) heldAbility_->Release();
    cb->AddRef();
    heldAbility_ = cb;
    return true;
  }
  const std::int32_t result = abilityResult;
  auto record = abilityRecord;
  FcsPost(cb, [result, record](IAVGCsCmdCallback* c) {
    auto reply = FcsEngineReply(record);
    c->OnCallback(result, nullptr, reply.Get());
  });
  return true;
}

void FakeRoomLogic::AnswerAbility(std::int32_t result, std::optional<AVGReplyRecord> record) {
  IAVGCsCmdCallback* cb = heldAbility_;
  heldAbility_ = nullptr;
  if (cb == nullptr) return;
  FcsPost(cb, [result, record](IAVGCsCmdCallback* c) {
    auto reply = FcsEngineReply(record);
    c->OnCallback(result, nullptr, reply.Get());
  });
  // `FcsPost` has taken its own reference, so the slot's must be released here; `AnswerCmd` hands
  // its one over to the task instead.
  cb->Release();
}

// Overwrites the whole struct, whereas the audio and video reads fill just their own fields. A
// caller gathering all three in one struct has to call this first.
bool FakeRoomLogic::GetNetQualityParam(AVRoomQualityParam* out) {
  if (!quality) return false;
  *out = *quality;
  return true;
}

bool FakeAudioLogic::GetAudioQuality(AVRoomQualityParam* out) {
  if (!quality) return false;
  const AVRoomQualityParam& q = *quality;
  out->audio_capture_sample_rate = q.audio_capture_sample_rate;
  out->audio_capture_channel_count = q.audio_capture_channel_count;
  out->audio_encode_type = q.audio_encode_type;
  out->audio_encode_bitrate = q.audio_encode_bitrate;
  out->audio_encode_vad = q.audio_encode_vad;
  out->audio_send_loss_rate = q.audio_send_loss_rate;
  out->audio_send_jitter = q.audio_send_jitter;
  out->audio_send_bitrate = q.audio_send_bitrate;
  out->audio_send_bitrate_udt = q.audio_send_bitrate_udt;
  out->audio_decode = q.audio_decode;
  out->audio_recv_play_delay = q.audio_recv_play_delay;
  out->audio_recv_expected = q.audio_recv_expected;
  out->audio_recv_packets = q.audio_recv_packets;
  out->audio_qos = q.audio_qos;
  out->audio_category = q.audio_category;
  return true;
}

void FakeAudioLogic::GetEngineStat(char* buffer, std::uint32_t size) {
  if (size == 0) return;
  // One byte is kept for the terminator: ten characters of text and a size of 4 copy three and end
  // at index 3. The check above matters because 0 - 1 would wrap to the largest unsigned value.
  const std::size_t n = std::min<std::size_t>(engineText.size(), size - 1);
  std::memcpy(buffer, engineText.data(), n);
  buffer[n] = '\0';
}

bool FakeVideoLogic::GetVideoQuality(AVRoomQualityParam* out) {
  if (!quality) return false;
  const AVRoomQualityParam& q = *quality;
  out->video_capture_width = q.video_capture_width;
  out->video_capture_height = q.video_capture_height;
  out->video_encode = q.video_encode;
  out->video_send_loss_rate = q.video_send_loss_rate;
  out->video_send_i_fec = q.video_send_i_fec;
  out->video_send_sp_fec = q.video_send_sp_fec;
  out->video_send_pkt = q.video_send_pkt;
  out->video_send_gain_loss = q.video_send_gain_loss;
  out->video_send_dec_loss = q.video_send_dec_loss;
  out->video_send_break = q.video_send_break;
  out->video_qos = q.video_qos;
  return true;
}

bool FakeVideoLogic::SendEncodeFrame(const AVGEncodeFrame& frame) {
  // Reads every byte: ASan catches a block shorter than it claims, or one already freed.
  std::uint32_t sum = 0;
  for (std::uint32_t i = 0; i < frame.dataSize; ++i) sum += frame.data[i];
  (void)sum;
  sentWidth = frame.width;
  ++sentFrames;
  log_->Add("encode " + std::to_string(frame.formatCode) + " " + std::to_string(frame.width) + "x" +
            std::to_string(frame.height) + " src " + std::to_string(frame.srcType) + " marks " +
            std::to_string(frame.watermarks != nullptr ? frame.watermarks->size() : 0));
  // The frame has been counted and logged by now. When `forwardEncode` is set, its result replaces
  // `encodeAnswer`.
  if (forwardEncode) return forwardEncode(frame);
  return encodeAnswer.load();
}

bool FakeCoreSession::RoomRedirect(std::uint32_t roomId,
                                   const std::vector<AVGRedirectServer>& servers,
                                   const AVGAbilityOption& ability, const std::string& auth) {
  redirectServers = servers;
  redirectAuth = auth;
  char flags[16];
  // Sixteen bytes hold `0x`, up to eight hex digits and the terminator; flags of 26 print as
  // `0x1a`.
  std::snprintf(flags, sizeof(flags), "0x%x", ability.flags);
  log_->Add("redirect " + std::to_string(roomId) + " " + std::to_string(servers.size()) + " " +
            flags + " " + std::to_string(auth.size()));
  return redirectAnswer;
}

}  // namespace avclient_test
