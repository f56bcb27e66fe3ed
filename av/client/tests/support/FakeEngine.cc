/*
 * Plays the AV engine for client tests: a context proxy walks through start, enter, switch, exit
 * and stop, and its room, audio, video and role proxies answer with fixed or scripted codes.
 * `FakeEngine::Install` registers the factory and helper services, and a proxy made by that
 * factory becomes the one `FakeEngine::Current` returns. Accepted context requests change `state`
 * or `roomState` at once and finish on a later main-loop turn, so tests must run the loop to see
 * the answer. The other proxies read their owner's state to decide whether a call is allowed. Log
 * lines and recorded choices sit in one process-wide state under a single mutex.
 */
#include "av/client/tests/support/FakeEngine.h"

#include <json/json.h>
#include <pthread.h>

#include <mutex>
#include <thread>

#include "av/client/AVCallbackSafe.h"
#include "av/client/Proxy/IAVAudioFrameReceivedDelegate.h"
#include "avbase/common/AVObject.h"
#include "avbase/common/MainThreadTask.h"
#include "platform/ComponentRegistry.h"

namespace avclient_test {

namespace {

// `current` is not owned: the proxy's constructor sets it and its destructor clears it.
struct FakeEngineState {
  std::mutex mutex;
  FakeContextProxy* current = nullptr;
  std::vector<std::string> engineLines;
  std::vector<std::string> consoleLines;
  std::vector<std::pair<bool, bool>> hwChoices;
  std::vector<std::string> twoSecondDirs;
};

FakeEngineState& fakeState() {
  // Never deleted, so a log call during static destruction still finds a live mutex. The contents
  // also carry over from one test to the next.
  static FakeEngineState* s = new FakeEngineState;
  return *s;
}

class FakeFactory : public AVContextProxyFactory {
 public:
  AVContextProxy* Create() override { return new FakeContextProxy; }
};

class FakeLogWriter : public AVEngineLogWriter {
 public:
  void Write(std::int32_t level, const char* module, const char*, std::int32_t, const char*,
             const std::string& text) override {
    std::lock_guard<std::mutex> g(fakeState().mutex);
    // Module "Room", level 1 and text "left" become "Room 1 left"; the unnamed arguments are
    // dropped.
    fakeState().engineLines.push_back(std::string(module) + " " + std::to_string(level) + " " +
                                      text);
  }
};

class FakeHwChoice : public AVHwCodecChoice {
 public:
  std::int32_t set_mulhwcodec_ablity_flag_byuser(bool enc, bool dec) override {
    std::lock_guard<std::mutex> g(fakeState().mutex);
    fakeState().hwChoices.emplace_back(enc, dec);
    return 1;
  }
};

class FakeTwoSecond : public AVTwoSecondReport {
 public:
  void SetDir(const std::string& dir) override {
    std::lock_guard<std::mutex> g(fakeState().mutex);
    fakeState().twoSecondDirs.push_back(dir);
  }
};

class FakeVersion : public AVSdkVersion {
 public:
  std::string GetSDKVersionString() override { return "1.9.2.100.Local"; }
};

// Calls `fn` on the main loop on a later turn, unless the engine went meanwhile.
void Later(const std::shared_ptr<bool>& alive, std::function<void()> fn) {
  // The task must hold the token weakly. A strong copy would keep it alive, the check would always
  // pass, and `fn` would run on a destroyed proxy. The check also relies on the proxy being
  // destroyed on the main thread.
  std::weak_ptr<bool> weak = alive;
  PostMainThreadTask([weak, fn = std::move(fn)] {
    if (weak.lock()) fn();
  });
}

// Accepts any JSON value, not just objects, and drops the parser's error text. Callers that need
// an object check for it themselves.
bool Json(const std::string& text, Json::Value* out) {
  Json::CharReaderBuilder b;
  std::unique_ptr<Json::CharReader> r(b.newCharReader());
  std::string errors;
  return r->parse(text.data(), text.data() + text.size(), out, &errors);
}

}  // namespace

// ---- FakeEngine ----

void FakeEngine::Install() {
  auto& registry = platform::ComponentRegistry::instance();
  registry.put<AVContextProxyFactory>(kAVContextProxyFactoryName, std::make_shared<FakeFactory>());
  registry.put<AVEngineLogWriter>(kAVEngineLogWriterName, std::make_shared<FakeLogWriter>());
  registry.put<AVHwCodecChoice>(kAVHwCodecChoiceName, std::make_shared<FakeHwChoice>());
  registry.put<AVTwoSecondReport>(kAVTwoSecondReportName, std::make_shared<FakeTwoSecond>());
  registry.put<AVSdkVersion>(kAVSdkVersionName, std::make_shared<FakeVersion>());
  SetConsoleLogSinkForTesting([](const std::string& line) {
    std::lock_guard<std::mutex> g(fakeState().mutex);
    fakeState().consoleLines.push_back(line);
  });
}

void FakeEngine::Uninstall() {
  platform::ComponentRegistry::instance().clearForTesting();
  SetConsoleLogSinkForTesting(nullptr);
}

// The lock covers only the read. The pointer is good as long as that proxy lives, and is null when
// there is none.
FakeContextProxy* FakeEngine::Current() {
  std::lock_guard<std::mutex> g(fakeState().mutex);
  return fakeState().current;
}

std::vector<std::string> FakeEngine::EngineLines() {
  std::lock_guard<std::mutex> g(fakeState().mutex);
  return fakeState().engineLines;
}

std::vector<std::string> FakeEngine::ConsoleLines() {
  std::lock_guard<std::mutex> g(fakeState().mutex);
  return fakeState().consoleLines;
}

// Clears the two line lists only. `hwChoices` and `twoSecondDirs` keep growing, so tests should
// look at what was added.
void FakeEngine::ClearLines() {
  std::lock_guard<std::mutex> g(fakeState().mutex);
  fakeState().engineLines.clear();
  fakeState().consoleLines.clear();
}

std::vector<std::pair<bool, bool>> FakeEngine::HwChoices() {
  std::lock_guard<std::mutex> g(fakeState().mutex);
  return fakeState().hwChoices;
}

std::vector<std::string> FakeEngine::TwoSecondDirs() {
  std::lock_guard<std::mutex> g(fakeState().mutex);
  return fakeState().twoSecondDirs;
}

// ---- FakeContextProxy ----

FakeContextProxy::FakeContextProxy() {
  std::lock_guard<std::mutex> g(fakeState().mutex);
  fakeState().current = this;
}

FakeContextProxy::~FakeContextProxy() {
  // Done before taking the mutex: dropping the last reference may run code that logs, and the log
  // sinks lock the same non-recursive mutex.
  SetDelegate(nullptr);
  std::lock_guard<std::mutex> g(fakeState().mutex);
  // If A and then B were created, `current` is B, and destroying A must not clear it.
  if (fakeState().current == this) fakeState().current = nullptr;
}

void FakeContextProxy::SetDelegate(IAVCoreRoomMultiDelegate* delegate) {
  // Adding before releasing keeps the object alive when the same delegate is set again and this
  // proxy holds its last reference.
  if (delegate != nullptr) delegate->AddRef();
  if (m_delegate != nullptr) m_delegate->Release();
  m_delegate = delegate;
}

void FakeContextProxy::Start(const AVContext::StartParam& param, AVCallback* callback) {
  std::int32_t code = 0;
  std::string message;
  // State is checked before the parameters, so a second start with an empty identifier gets 1001
  // while the first is pending, not 1004. The first failing check decides the code.
  if (state == 1) {
    code = 1001, message = "AVContext starting";
  } else if (state == 2) {
    code = 1003, message = "AVContext start already";
  } else if (state != 0) {
    code = 1, message = "unknown error";
  } else if (param.sdk_app_id == 0) {
    code = 1004, message = "invalid sdk_app_id";
  } else if (param.account_type.empty()) {
    code = 1004, message = "invalid account_type";
  } else if (param.app_id_at3rd.empty()) {
    code = 1004, message = "invalid app_id_at3rd";
  } else if (param.identifier.empty()) {
    code = 1004, message = "invalid identifier";
  } else if (param.engine_ctrl_type != 1 && param.engine_ctrl_type != 2) {
    code = 1004, message = "invalid engine_ctrl_type";
  }
  // The main-thread adapter holds the callback and answers after the call returned.
  callback->AddRef();
  // Moving to 1 right away makes a second start in the same turn fail. A refused start leaves
  // `state` and `lastStart` as they were.
  if (code == 0) {
    state = 1;
    lastStart = param;
  }
  // Refusals take this path as well, so the callback never runs inside `Start`.
  Later(m_alive, [this, callback, code, message] {
    if (code == 0) {
      // Set before the callback, which can then call `EnterRoom` or fetch the control proxies
      // directly.
      state = 2;
      engineCtrlType = lastStart.engine_ctrl_type;
    }
    callback->OnComplete(code, message);
    callback->Release();
  });
}

std::int32_t FakeContextProxy::Stop() {
  // Entering, switching and exiting count as being in a room, so a stop has to wait until the exit
  // has completed.
  if (roomState != kFakeNoRoom) return 1202;
  state = 0;
  return 0;
}

void FakeContextProxy::EnterRoom(IAVCoreRoomMultiDelegate* delegate,
                                 const AVContext::EnterParam& param) {
  // Refusals go straight to the delegate passed in and leave `m_delegate` alone. A second enter
  // while in a room tells the newcomer 1003, and the room's own delegate hears nothing.
  if (!IsOnMainThread()) return delegate->OnEnterRoomComplete(1007, "not on the main thread");
  if (state != 2) return delegate->OnEnterRoomComplete(1101, "AVContext did not start");
  if (roomState == kFakeEntering)
    return delegate->OnEnterRoomComplete(1001, "repetitive operation");
  if (roomState == kFakeEntered) return delegate->OnEnterRoomComplete(1003, "just in the state");
  if (roomState != kFakeNoRoom) return delegate->OnEnterRoomComplete(1002, "exclusive operation");
  SetDelegate(delegate);
  lastEnter = param;
  roomState = kFakeEntering;
  Later(m_alive, [this] {
    // Read on the later turn, so a test may still set `enterResult` after calling `EnterRoom`.
    // Without a value the enter succeeds.
    std::int32_t result = enterResult.value_or(0);
    roomState = result == 0 ? kFakeEntered : kFakeNoRoom;
    IAVCoreRoomMultiDelegate* d = m_delegate;
    if (d == nullptr) return;
    // Held across the call because the delegate may be replaced or cleared while it runs, which
    // would drop the proxy's reference.
    d->AddRef();
    d->OnEnterRoomComplete(result, result == 0 ? "" : "enter failed");
    if (result != 0) SetDelegate(nullptr);
    d->Release();
  });
}

void FakeContextProxy::SwitchRoom(std::uint32_t roomId) {
  // There is no delegate parameter here, so a refusal reaches the current delegate, or nobody if
  // none is set.
  if (state != 2 || roomState != kFakeEntered) {
    if (m_delegate != nullptr) m_delegate->OnSwitchRoomComplete(1101, "AVContext did not start");
    return;
  }
  roomState = kFakeSwitching;
  Later(m_alive, [this, roomId] {
    std::int32_t result = switchResult;
    // The id changes only on success. Switching from room 5 to 9, `GetRoomId` still says 5 until
    // this turn and 9 afterwards.
    if (result == 0 && lastEnter) lastEnter->relation_id = roomId;
    // A failed switch doesn't return to the old room: the proxy ends with no room and drops its
    // delegate below.
    roomState = result == 0 ? kFakeEntered : kFakeNoRoom;
    IAVCoreRoomMultiDelegate* d = m_delegate;
    if (d == nullptr) return;
    d->AddRef();
    if (result != 0)
      SorelEngineLogAt("AVContextImpl", __LINE__, __func__, "******ERROR. Switch Room Failed.");
    d->OnSwitchRoomComplete(result, result == 0 ? "" : "switch failed");
    if (result != 0) SetDelegate(nullptr);
    d->Release();
  });
}

std::int32_t FakeContextProxy::ExitRoom() {
  if (!IsOnMainThread()) return 1007;
  if (state != 2) return 1101;
  // An exit already under way answers 1001, and 1003 means there is no room to leave.
  if (roomState == kFakeExiting) return 1001;
  if (roomState == kFakeNoRoom) return 1003;
  roomState = kFakeExiting;
  Later(m_alive, [this] {
    roomState = kFakeNoRoom;
    // Destroys the endpoints, so pointers obtained from the room proxy are dead before the
    // delegate hears of the exit.
    members.clear();
    IAVCoreRoomMultiDelegate* d = m_delegate;
    if (d == nullptr) return;
    d->AddRef();
    // Cleared before the events, so a delegate that enters a room again from `OnExitRoomComplete`
    // keeps its new registration. The local reference `d` carries it through both calls.
    SetDelegate(nullptr);
    d->OnRoomEvent(kAVRoomEventTimeConsume, 0, &timeConsume);
    // Reset after it was reported, so the next room starts from default figures.
    timeConsume = AVRoomEventTimeConsume{};
    d->OnExitRoomComplete();
    d->Release();
  });
  return 0;
}

AVRoomProxy* FakeContextProxy::GetRoomProxy() {
  // Still available while exiting or switching, but null while entering.
  return (state == 2 &&
          (roomState == kFakeEntered || roomState == kFakeExiting || roomState == kFakeSwitching))
             ? &roomProxy
             : nullptr;
}

AVAudioCtrlProxy* FakeContextProxy::GetAudioCtrlProxy() {
  // Needs only a started context, not a room; the proxy's own methods check for the room where
  // they need one.
  return state >= 2 ? &audioProxy : nullptr;
}

AVVideoCtrlProxy* FakeContextProxy::GetVideoCtrlProxy() {
  return state >= 2 ? &videoProxy : nullptr;
}

AVCloudTorvelEngineCtrl* FakeContextProxy::GetCloudTorvelEngineCtrl() {
  // Engine type 1 gets the cloud control and type 2 the custom one, so at most one of the two
  // getters returns non-null.
  return state == 2 && engineCtrlType == 1 ? &cloudCtrl : nullptr;
}

AVCustomTorvelEngineCtrl* FakeContextProxy::GetCustomTorvelEngineCtrl() {
  return state == 2 && engineCtrlType == 2 ? &customCtrl : nullptr;
}

void FakeContextProxy::AddMember(FakeMember member) {
  // Copied first because `member` is moved from on the next line, and the id is needed again for
  // the notification.
  std::string id = member.id;
  members[id] = std::make_unique<FakeEndpoint>(std::move(member));
  // Sent at once and after the insertion, so the delegate can already look the member up by id.
  if (m_delegate != nullptr) m_delegate->OnEndpointsUpdateInfo(3, {id});
}

// Unlike `AddMember`, this tells the delegate nothing. Pointers to the endpoint become invalid.
void FakeContextProxy::RemoveMember(const std::string& id) { members.erase(id); }

void FakeContextProxy::RaiseDisconnect(std::int32_t reason) {
  // State and delegate are cleared before the callback, which runs inside this call and so already
  // finds a null room proxy.
  roomState = kFakeNoRoom;
  IAVCoreRoomMultiDelegate* d = m_delegate;
  if (d == nullptr) return;
  d->AddRef();
  SetDelegate(nullptr);
  d->OnRoomDisconnect(reason, "disconnected");
  d->Release();
}

// ---- FakeRoomProxy ----

AVRoomProxy* FakeRoomProxy::room() { return m_owner->GetRoomProxy(); }

std::uint32_t FakeRoomProxy::GetRoomId() {
  // `lastEnter` outlives the exit, so the last room's id is still returned then; 0 means no enter
  // was ever accepted.
  return m_owner->lastEnter ? m_owner->lastEnter->relation_id : 0;
}

std::string FakeRoomProxy::GetQualityTips() { return "room tips"; }

bool FakeRoomProxy::GetQualityParam(AVRoomQualityParam* out) {
  if (!m_owner->qualityValid) return false;
  *out = m_owner->quality;
  return true;
}

bool FakeRoomProxy::GetStatisticsParam(AVRoomStatistics* out) {
  if (!m_owner->qualityValid) return false;
  // Each slot gets ten times its index, such as 30 in slot 3, so a mixed-up field shows in a test.
  for (std::size_t i = 0; i < out->size(); ++i) (*out)[i] = static_cast<std::uint32_t>(i * 10);
  return true;
}

std::int32_t FakeRoomProxy::RequestViewList(const std::vector<std::string>& identifiers,
                                            const std::vector<AVViewInfo>& views,
                                            AVRoomCompletion completion) {
  viewRequests.push_back({identifiers, views});
  // Taken at request time, so later changes to `nextViewResult` don't affect this answer. The
  // return value is 0 even for a refusal, which arrives through the completion.
  std::int32_t result = nextViewResult;
  if (holdViewAnswers) {
    heldViewAnswers.emplace_back(std::move(completion), result);
    return 0;
  }
  PostMainThreadTask([completion, result] { completion(result, result == 0 ? "" : "refused"); });
  return 0;
}

void FakeRoomProxy::AnswerHeldViews() {
  // Moved out first because a completion may request views again and append to `heldViewAnswers`
  // during the loop. Those new answers wait for the next call.
  auto held = std::move(heldViewAnswers);
  heldViewAnswers.clear();
  for (auto& [completion, result] : held) completion(result, result == 0 ? "" : "refused");
}

std::int32_t FakeRoomProxy::CancelAllView(AVRoomCompletion completion) {
  PostMainThreadTask([completion] { completion(0, ""); });
  return 0;
}

std::int32_t FakeRoomProxy::RequestAudioList(const std::vector<std::string>& identifiers) {
  // Replaces the earlier list instead of adding to it.
  audioRequests = identifiers;
  return 0;
}

std::int32_t FakeRoomProxy::CancelAudioList() {
  audioRequests.clear();
  return 0;
}

std::int32_t FakeRoomProxy::GetEndpointCount() {
  return static_cast<std::int32_t>(m_owner->members.size());
}

std::vector<AVEndpoint*> FakeRoomProxy::GetEndpointList() {
  std::vector<AVEndpoint*> out;
  // The members stay the owners; the pointers last until the member is removed, replaced or
  // cleared by an exit.
  for (auto& [id, e] : m_owner->members) out.push_back(e.get());
  return out;
}

AVEndpoint* FakeRoomProxy::GetEndpointById(const std::string& identifier) {
  auto it = m_owner->members.find(identifier);
  return it == m_owner->members.end() ? nullptr : it->second.get();
}

std::int32_t FakeRoomProxy::ChangeAuthority(std::uint64_t, const std::string&,
                                            AVRoomCompletion completion) {
  PostMainThreadTask([completion] { completion(0, ""); });
  return 0;
}

std::int32_t FakeRoomProxy::ChangeAVControlRole(const std::string& role, std::uint64_t,
                                                const std::string&, AVCallback* callback) {
  roleChanges.push_back(role);
  // Keeps the callback alive until the posted task has answered; the release there balances it.
  callback->AddRef();
  PostMainThreadTask([callback] {
    callback->OnComplete(0, "");
    callback->Release();
  });
  return 0;
}

std::int32_t FakeRoomProxy::ChangeAVControlRoleOnly(const std::string& role,
                                                    AVRoomCompletion completion) {
  roleChanges.push_back(role);
  PostMainThreadTask([completion] { completion(0, ""); });
  return 0;
}

std::int32_t FakeRoomProxy::LinkRoom(std::uint32_t, const std::string&, const std::string&,
                                     AVCallback* callback) {
  callback->AddRef();
  PostMainThreadTask([callback] {
    callback->OnComplete(0, "");
    callback->Release();
  });
  return 0;
}

std::int32_t FakeRoomProxy::UnlinkRoom(AVCallback* callback) {
  callback->AddRef();
  PostMainThreadTask([callback] {
    // Always this answer, even after `LinkRoom`, which keeps no record of a link.
    callback->OnComplete(1, "not linked");
    callback->Release();
  });
  return 0;
}

bool FakeRoomProxy::FillCustomData(std::uint64_t data) {
  customData = data;
  return true;
}

// ---- FakeVideoCtrlProxy ----

bool FakeVideoCtrlProxy::InRoom() const { return m_owner->roomState == kFakeEntered; }

std::int32_t FakeVideoCtrlProxy::EnableCamera(std::int32_t cameraId, bool enable,
                                              AVEnableCallbackSafe* callback, bool autoSeat) {
  if (!IsOnMainThread()) return 1007;
  if (!InRoom()) return 1201;
  // Enabling and switching share this one pending flag. `cameraOverlaps` lifts the limit here but
  // not in `SwitchCamera`.
  if (m_pending && !cameraOverlaps) return 1002;
  m_pending = true;
  // Enabling with `autoSeat` records (3, true). Anything else records (1, false), including a
  // disable with `autoSeat` set.
  seatRequests.emplace_back(enable && autoSeat ? 3 : 1, enable && autoSeat);
  callback->AddRef();
  // Unlike `Later`, the callback is answered even if the proxy is gone; only the write to
  // `m_pending` depends on the token. `cameraResult` is captured now, not when the task runs.
  PostMainThreadTask([this, alive = m_owner->Alive(), callback, enable, result = cameraResult] {
    if (alive.lock()) m_pending = false;
    callback->OnComplete(enable, result, "");
    callback->Release();
  });
  return 0;
}

std::int32_t FakeVideoCtrlProxy::SwitchCamera(std::int32_t cameraId,
                                              AVSwitchCallbackSafe* callback) {
  if (!IsOnMainThread()) return 1007;
  if (!InRoom()) return 1201;
  if (m_pending) return 1002;
  m_pending = true;
  callback->AddRef();
  PostMainThreadTask([this, alive = m_owner->Alive(), callback, cameraId] {
    if (alive.lock()) m_pending = false;
    callback->OnComplete(cameraId, 0, "");
    callback->Release();
  });
  return 0;
}

std::int32_t FakeVideoCtrlProxy::RequestRoomAVSeat(std::int32_t kind, bool flag, bool) {
  // Recorded before the room check, so requests refused with 1201 are visible too.
  seatRequests.emplace_back(kind, flag);
  return InRoom() ? 0 : 1201;
}

std::int32_t FakeVideoCtrlProxy::EnableScreen(bool enable, AVEnableCallbackSafe* callback) {
  // A scripted refusal is returned directly and the callback is not called.
  if (screenRefusal) return *screenRefusal;
  callback->AddRef();
  PostMainThreadTask([callback, enable] {
    callback->OnComplete(enable, 0, "");
    callback->Release();
  });
  return 0;
}

std::int32_t FakeVideoCtrlProxy::EnableExternalCapture(bool enable, bool,
                                                       AVEnableCallbackSafe* callback) {
  if (!IsOnMainThread()) return 1007;
  if (!InRoom()) return 1201;
  return 0;
}

std::int32_t FakeVideoCtrlProxy::FillExternalCaptureFrame(VideoFrame* frame) {
  if (!InRoom()) return 1201;
  frame->desc.src_type = 1;
  std::uint32_t w = frame->desc.width, h = frame->desc.height;
  // Cross-multiplying tests 4:3 and 16:9, upright or lying, without rounding: 640x480 passes as
  // 1920 == 1920. Sizes such as 640x368 match neither ratio (5760 against 5888) and are listed by
  // hand.
  bool shape = (w * 3 == h * 4) || (w * 4 == h * 3) || (w * 9 == h * 16) || (w * 16 == h * 9) ||
               (w == 640 && h == 368) || (w == 368 && h == 640) || (w == 176 && h == 144) ||
               (w == 144 && h == 176) || (w == 864 && h == 480) || (w == 480 && h == 864);
  if (!shape) return 1004;
  // One and a half bytes per pixel, 460800 for 640x480. This overwrites the caller's size, so the
  // buffer must hold at least that much.
  frame->data_size = w * h * 3 / 2;
  Filled f;
  f.frame = *frame;
  f.bytes.assign(frame->data, frame->data + frame->data_size);
  // The record keeps its own copy in `bytes`; a pointer into the caller's buffer could dangle.
  f.frame.data = nullptr;
  filled.push_back(std::move(f));
  return 0;
}

int FakeVideoCtrlProxy::RegisteredHookCount() const {
  int n = 0;
  for (const auto& h : hooks) n += h ? 1 : 0;
  return n;
}

void FakeVideoCtrlProxy::PushRemoteFrameFromWorker(int hook, VideoFrame frame,
                                                   std::vector<std::uint8_t> pixels) {
  std::weak_ptr<bool> alive = m_owner->Alive();
  std::thread worker([this, alive, hook, frame, pixels = std::move(pixels)]() mutable {
    // The decoder's thread hands the frame to the main thread, as the engine does.
    PostMainThreadTask([this, alive, hook, frame, pixels = std::move(pixels)]() mutable {
      if (!alive.lock()) return;
      // Set only here because `pixels` has been moved between closures since the call. It is valid
      // just for the duration of the hook.
      frame.data = pixels.data();
      frame.data_size = static_cast<std::uint32_t>(pixels.size());
      if (hooks[hook]) {
        // Runs a copy, so the hook may replace or clear its own slot while it is executing.
        AVVideoFrameHook h = hooks[hook];
        h(&frame);
      }
    });
  });
  // After the join the frame is queued but not delivered; the main loop has to turn first.
  worker.join();
}

// ---- FakeAudioCtrlProxy ----

FakeAudioCtrlProxy::~FakeAudioCtrlProxy() { UnregistAudioDataCallbackAll(); }

bool FakeAudioCtrlProxy::InRoom() const { return m_owner->roomState == kFakeEntered; }

bool FakeAudioCtrlProxy::EnableMic(bool enable, AVEnableCallbackSafe* callback) {
  callback->AddRef();
  PostMainThreadTask([this, alive = m_owner->Alive(), callback, enable] {
    // The state changes with the answer, not with the request, and is skipped if the proxy has
    // gone. The callback is answered either way.
    if (alive.lock()) micOn = enable;
    callback->OnComplete(enable, 0, "");
    callback->Release();
  });
  return true;
}

bool FakeAudioCtrlProxy::EnableSpeaker(bool enable, AVEnableCallbackSafe* callback) {
  callback->AddRef();
  PostMainThreadTask([this, alive = m_owner->Alive(), callback, enable] {
    if (alive.lock()) speakerOn = enable;
    callback->OnComplete(enable, 0, "");
    callback->Release();
  });
  return true;
}

std::int32_t FakeAudioCtrlProxy::FillExternalAudioFrame(const std::uint8_t*, std::uint32_t length,
                                                        std::uint32_t rate, std::uint32_t,
                                                        std::uint32_t) {
  if (!InRoom()) return 1201;
  if (length == 0 || rate == 0) {
    SorelConsoleLog("******ERROR. FillExternalAudioFrame value invalid.");
    return 1004;
  }
  return 0;
}

void FakeAudioCtrlProxy::GetAudioEngineParam(const std::string& name, std::string* value) {
  if (name == "param_loopbackbuffer") {
    *value = "40";
  } else {
    // An unknown name only logs; `*value` keeps what the caller put there.
    SorelConsoleLog("Error! GetAudioEngineParam %s not define!", name.c_str());
  }
}

std::int32_t FakeAudioCtrlProxy::RegistAudioDataCallback(std::int32_t type,
                                                         IAVAudioFrameReceivedDelegate* receiver) {
  if (!IsOnMainThread()) return 1007;
  if (!InRoom()) return 1201;
  // Type 8 with a receiver is refused with 1004, and 9 or above with 1.
  if (type == 8 && receiver != nullptr) return 1004;
  if (type >= 9) return 1;
  // Taken before the old entry is released, so registering the same receiver twice can't destroy
  // it.
  receiver->AddRef();
  IAVAudioFrameReceivedDelegate* old = nullptr;
  {
    std::lock_guard<std::mutex> g(m_receiverMutex);
    old = m_receivers[type];
    m_receivers[type] = receiver;
  }
  // Released outside the lock: the receiver's destructor might unregister itself, which would
  // deadlock on this mutex.
  if (old != nullptr) old->Release();
  return 0;
}

std::int32_t FakeAudioCtrlProxy::UnregistAudioDataCallback(std::int32_t type) {
  IAVAudioFrameReceivedDelegate* old = nullptr;
  {
    std::lock_guard<std::mutex> g(m_receiverMutex);
    auto it = m_receivers.find(type);
    if (it != m_receivers.end()) {
      old = it->second;
      m_receivers.erase(it);
    }
  }
  if (old != nullptr) old->Release();
  // Also 0 when nothing was registered for the type.
  return 0;
}

std::int32_t FakeAudioCtrlProxy::UnregistAudioDataCallbackAll() {
  std::map<std::int32_t, IAVAudioFrameReceivedDelegate*> all;
  {
    std::lock_guard<std::mutex> g(m_receiverMutex);
    // Empties the map in one step under the lock, so the releases below can run without it.
    all.swap(m_receivers);
  }
  for (auto& [type, r] : all) {
    if (r != nullptr) r->Release();
  }
  return 0;
}

std::int32_t FakeAudioCtrlProxy::SetAudioDataFormat(std::int32_t type, AudioFrameDesc desc) {
  formats[type] = desc;
  return 0;
}

std::int32_t FakeAudioCtrlProxy::GetAudioDataFormat(std::int32_t type, AudioFrameDesc* desc) {
  *desc = formats[type];
  return 0;
}

std::int32_t FakeAudioCtrlProxy::SetSpeakerAudioVolume(const std::vector<std::string>& ids,
                                                       const std::vector<float>& volumes,
                                                       const std::vector<float>& fadeIn,
                                                       const std::vector<float>& fadeOut,
                                                       AVEnableCallbackSafe* callback) {
  if (!InRoom()) {
    SorelConsoleLog("ERROR. AV_ERR_ROOM_NOT_EXIST.");
    return 1201;
  }
  if (ids.empty() || volumes.empty()) return 1004;
  for (float v : volumes) {
    // Both ends are allowed: 1.0 passes and 1.01 gives 1004.
    if (v < 0 || v > 1) return 1004;
  }
  // Fade lists may be empty; values in them must lie within 0 to 10000. A failed check returns
  // without calling the callback.
  for (const auto* list : {&fadeIn, &fadeOut}) {
    for (float t : *list) {
      if (t < 0 || t > 10000) return 1004;
    }
  }
  callback->AddRef();
  PostMainThreadTask([callback] {
    callback->OnComplete(true, 0, "");
    callback->Release();
  });
  return 0;
}

std::int32_t FakeAudioCtrlProxy::DeliverFromAudioThread(std::int32_t type, AudioFrame* frame) {
  // Stays -1 when no receiver is registered for the type.
  std::int32_t answer = -1;
  std::thread audio([&] {
    pthread_setname_np(pthread_self(), "audio");
    IAVAudioFrameReceivedDelegate* r = nullptr;
    {
      std::lock_guard<std::mutex> g(m_receiverMutex);
      auto it = m_receivers.find(type);
      if (it != m_receivers.end()) r = it->second;
      // The reference is taken under the lock, so an unregister on another thread can't destroy
      // the receiver before or during the call. The call itself runs unlocked, which lets the
      // receiver unregister itself.
      if (r != nullptr) r->AddRef();
    }
    if (r == nullptr) return;
    answer = r->OnAudioFrameReceived(frame, type);
    r->Release();
  });
  // The caller blocks until the receiver returns, so the receiver must not wait for the calling
  // thread.
  audio.join();
  return answer;
}

// ---- role configuration ----

std::int32_t FakeCloudCtrl::SetDefaultParam(const std::string& json) {
  Json::Value v;
  // Parsed only as a check; the original text is what gets stored.
  if (!Json(json, &v)) return 1;
  received.push_back(json);
  return 0;
}

std::int32_t FakeCustomCtrl::AddParamByRole(const std::string& role, const std::string& json) {
  if (role.empty()) return 1004;
  // Keeps names unique, which the lookups and `SetDefaultRole` rely on.
  if (HasRole(role)) return 1;
  Json::Value v;
  if (!Json(json, &v) || !v.isObject()) return 1004;
  // The first role becomes the default: adding "host" and then "guest" gives them 1 and 0.
  roles.push_back({role, json, roles.empty() ? 1 : 0});
  return 0;
}

std::string FakeCustomCtrl::GetRoleByIndex(std::int32_t index) {
  if (index < 0 || index >= static_cast<std::int32_t>(roles.size())) return std::string();
  return roles[index].name;
}

bool FakeCustomCtrl::HasRole(const std::string& role) {
  for (const auto& r : roles) {
    if (r.name == role) return true;
  }
  return false;
}

std::string FakeCustomCtrl::GetParamByRole(const std::string& role) {
  for (const auto& r : roles) {
    if (r.name == role) return r.json;
  }
  // An unknown role gives an empty string, not an error.
  return std::string();
}

std::string FakeCustomCtrl::GetDefaultRole() {
  for (const auto& r : roles) {
    if (r.isDefault == 1) return r.name;
  }
  return std::string();
}

std::int32_t FakeCustomCtrl::SetDefaultRole(const std::string& role) {
  // Checked before the loop, since an unknown name would otherwise clear every default flag.
  if (!HasRole(role)) return 1;
  for (auto& r : roles) r.isDefault = r.name == role ? 1 : 0;
  return 0;
}

std::int32_t FakeDeviceMgr::GetDeviceByType(const std::string& type, AVDevice*** out) {
  // The result is a count, so 0 means no device and `*out` is left untouched.
  if (type != "\\video\\camera" || !hasCamera) return 0;
  *out = new AVDevice*[1]{&camera};
  return 1;
}

}  // namespace avclient_test
