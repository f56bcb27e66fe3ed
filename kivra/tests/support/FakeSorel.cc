/*
 * Stands in for the audio and video SDK, letting tests script its results and read back which
 * calls it got. installFakeSorel() sets a factory whose contexts, with their room and controls,
 * all share one FakeSorelState holding the script, the call log, the room flags and the parked
 * answers. A call is logged first, then takes its result from the script and usually posts the
 * answer to the main loop, so a test must run that loop to see it. Hold flags park some answers
 * until the matching release method posts them. Member events and disconnects reach the room
 * delegate directly, inside the test's own call. The mutex guards only the call log.
 */
#include "kivra/tests/support/FakeSorel.h"

#include <algorithm>
#include <thread>
#include <utility>

#include "platform/MainLoop.h"

namespace kivra::testing {

namespace {

using namespace morvane::av;

platform::MainLoop& mainLoop() { return platform::MainLoop::instance(); }

class FakeSorelRoom final : public SorelRoomMulti {
 public:
  explicit FakeSorelRoom(std::shared_ptr<FakeSorelState> s) : s_(std::move(s)) {}
  // The delegate is held weakly and locked only when the posted answer runs, so one that has died
  // by then, or that does not answer role changes, is skipped.
  void ChangeAVControlRole(const std::optional<std::string>& role,
                           std::weak_ptr<SorelChangeRoleDelegate> delegate) override {
    s_->record("ChangeAVControlRole", role.value_or("(nil)"));
    auto s = s_;
    if (s_->rolePending) {
      // As the SDK's room: a change while one is pending is refused, the first goes on.
      mainLoop().post([delegate] {
        if (auto d = delegate.lock(); d && d->AnswersChangeRole())
          d->OnChangeRoleDelegate(1001, "repetitive operation");
      });
      return;
    }
    s_->rolePending = true;
    // Code and text are copied now, so changing the script after the call does not alter an answer
    // already on its way.
    const int32_t code = s_->script.roleResult;
    const std::string text = s_->script.roleText;
    mainLoop().post([s, delegate, code, text] {
      // Cleared before the delegate is told, so that it can ask for another change from inside its
      // callback without being refused.
      s->rolePending = false;
      if (auto d = delegate.lock(); d && d->AnswersChangeRole())
        d->OnChangeRoleDelegate(code, text);
    });
  }
  // Logs the request as "ids|types", each side joined by commas: users a and b with types 1 and 2
  // give "a,b|1,2". Absent lists log as empty text.
  void requestViewList(const std::optional<std::vector<std::string>>& identifiers,
                       const std::optional<std::vector<std::int64_t>>& srcTypes,
                       SorelRoomBlock block) override {
    std::string ids, types;
    for (const auto& id : identifiers.value_or(std::vector<std::string>{}))
      ids += (ids.empty() ? "" : ",") + id;
    for (int64_t t : srcTypes.value_or(std::vector<int64_t>{}))
      types += (types.empty() ? "" : ",") + std::to_string(t);
    s_->record("requestViewList", ids + "|" + types);
    // A scripted result is used up even when the request is then refused for having no
    // identifiers, so such a call still counts when lining up viewResults.
    auto [code, text] = next(s_->script.viewResults, viewUsed_);
    if (!identifiers || identifiers->empty()) {
      code = 1004;
      text = "invalid argument";
    }
    std::function<void()> answer = [block, code = code, text = text] {
      if (block) block(code, text);
    };
    // Parks the finished answer, including a 1004 refusal; its code and text are already fixed,
    // and releaseViews() merely posts it.
    if (s_->script.holdViewResults) {
      s_->heldViews.push_back(answer);
      return;
    }
    mainLoop().post(answer);
  }
  void cancelAllview(SorelRoomBlock block) override {
    s_->record("cancelAllview", "");
    auto [code, text] = next(s_->script.cancelAllResults, cancelUsed_);
    mainLoop().post([block, code = code, text = text] {
      if (block) block(code, text);
    });
  }
  std::optional<platform::Value> GetQualityParam() override {
    s_->record("GetQualityParam", "");
    return s_->script.quality;
  }

 private:
  // Hands out the scripted results one by one and then success for good. With a list holding only
  // {5, "x"}, the first call gets 5 and later ones get 0 with no text.
  static std::pair<int32_t, std::string> next(const std::vector<std::pair<int32_t, std::string>>& l,
                                              size_t& used) {
    if (used < l.size()) return l[used++];
    return {0, ""};
  }
  std::shared_ptr<FakeSorelState> s_;
  // These positions live in the room object, which its context creates once. Leaving and entering
  // again continues the lists, while a new context starts them over.
  size_t viewUsed_ = 0;
  size_t cancelUsed_ = 0;
};

class FakeSorelVideoCtrl final : public SorelVideoCtrl {
 public:
  explicit FakeSorelVideoCtrl(std::shared_ptr<FakeSorelState> s) : s_(std::move(s)) {}
  // A non-zero cameraImmediate is returned at once and the block never runs. Otherwise the call
  // returns 0 and the result comes through the block.
  std::int32_t enableCamera(std::int32_t cameraId, bool enable, SorelVideoBlock complete) override {
    s_->record("enableCamera", std::to_string(cameraId) + "," + (enable ? "1" : "0"));
    if (s_->script.cameraImmediate != 0) return s_->script.cameraImmediate;
    if (s_->script.holdCamera) {
      // A held call takes its code from releaseCamera(), so cameraResult plays no part in it.
      s_->heldCamera.push_back([complete](int32_t code) {
        if (complete) complete(code);
      });
      return 0;
    }
    const int32_t code = s_->script.cameraResult;
    mainLoop().post([complete, code] {
      if (complete) complete(code);
    });
    return 0;
  }
  std::int32_t enableScreen(bool enable, SorelVideoBlock complete) override {
    s_->record("enableScreen", enable ? "1" : "0");
    if (s_->script.screenImmediate != 0) return s_->script.screenImmediate;
    const int32_t code = s_->script.screenResult;
    auto s = s_;
    mainLoop().post([this, complete, code, s, enable] {
      // The sharing flags change when the answer runs, not when the call is made, and only on
      // success. A failed switch-off therefore leaves sharing on.
      if (code == 0) {
        s->sharingScreen = enable;
        isSharingScreen = enable;
      }
      if (complete) complete(code);
    });
    return 0;
  }
  // Only the size is logged, with fractions cut off: 1280.7 by 720 gives "1280x720". The origin
  // does not appear in the log.
  void setScreenCropRect(double x, double y, double width, double height) override {
    s_->record("setScreenCropRect", std::to_string(static_cast<int>(width)) + "x" +
                                        std::to_string(static_cast<int>(height)));
  }
  bool isEnableBeauty() const override { return s_->script.enableBeauty; }
  // std::to_string prints six decimals, so a level of 0.5 is logged as "0.500000".
  void inputBeautyParam(float level) override {
    s_->record("inputBeautyParam", std::to_string(level));
  }
  void inputWhiteningParam(float level) override {
    s_->record("inputWhiteningParam", std::to_string(level));
  }
  // The log tells only whether a delegate was set or removed. The delegate itself goes into the
  // shared state, where a test can reach it; the four setters below work the same way.
  void setLocalVideoDelegate(std::shared_ptr<SorelLocalVideoDelegate> d) override {
    s_->record("setLocalVideoDelegate", d ? "set" : "nil");
    s_->localVideo = std::move(d);
  }
  void setRemoteVideoDelegate(std::shared_ptr<SorelRemoteVideoDelegate> d) override {
    s_->record("setRemoteVideoDelegate", d ? "set" : "nil");
    s_->remoteVideo = std::move(d);
  }
  void setScreenVideoDelegate(std::shared_ptr<SorelScreenVideoDelegate> d) override {
    s_->record("setScreenVideoDelegate", d ? "set" : "nil");
    s_->screenVideo = std::move(d);
  }
  void setMediaVideoDelegate(std::shared_ptr<SorelMediaVideoDelegate> d) override {
    s_->record("setMediaVideoDelegate", d ? "set" : "nil");
    s_->mediaVideo = std::move(d);
  }
  void setLocalScreenVideoDelegate(std::shared_ptr<SorelLocalScreenVideoDelegate> d) override {
    s_->record("setLocalScreenVideoDelegate", d ? "set" : "nil");
    s_->localScreenVideo = std::move(d);
  }

 private:
  std::shared_ptr<FakeSorelState> s_;
};

class FakeSorelAudioCtrl final : public SorelAudioCtrl {
 public:
  explicit FakeSorelAudioCtrl(std::shared_ptr<FakeSorelState> s) : s_(std::move(s)) {}
  bool enableMic(bool enable, SorelAudioBlock complete) override {
    return answer("enableMic", enable, s_->script.micAccept, s_->script.micResult, complete);
  }
  bool enableSpeaker(bool enable, SorelAudioBlock complete) override {
    return answer("enableSpeaker", enable, s_->script.speakerAccept, s_->script.speakerResult,
                  complete);
  }
  void setOutputMode(std::int64_t mode) override {
    s_->record("setOutputMode", std::to_string(mode));
  }

 private:
  // Shared by microphone and speaker. When the script does not accept the call it returns false
  // and the block never runs; otherwise it returns true and the block gets the code later on the
  // main loop.
  bool answer(const char* name, bool enable, bool accept, int32_t code, SorelAudioBlock complete) {
    s_->record(name, enable ? "1" : "0");
    if (!accept) return false;
    mainLoop().post([complete, code] {
      if (complete) complete(code);
    });
    return true;
  }
  std::shared_ptr<FakeSorelState> s_;
};

class FakeSorelContext final : public SorelContext {
 public:
  explicit FakeSorelContext(std::shared_ptr<FakeSorelState> s)
      : s_(std::move(s)),
        video_(std::make_shared<FakeSorelVideoCtrl>(s_)),
        audio_(std::make_shared<FakeSorelAudioCtrl>(s_)) {}

  std::shared_ptr<SorelContextStartParam> param() const override { return s_->lastStartParam; }
  std::int64_t state() override { return s_->inRoom ? 2 : 0; }
  // Outside a room there is no room object. Inside one it is the same object on every entry to
  // this context.
  std::shared_ptr<SorelRoomMulti> room() const override { return s_->inRoom ? room_ : nullptr; }
  std::shared_ptr<SorelAudioCtrl> audioCtrl() override {
    return s_->script.noAudioCtrl ? nullptr : audio_;
  }
  std::shared_ptr<SorelVideoCtrl> videoCtrl() override {
    return s_->script.noVideoCtrl ? nullptr : video_;
  }
  std::shared_ptr<SorelCloudTorvelEngineCtrl> cloudTorvelCtrl() override { return nullptr; }
  std::shared_ptr<SorelCustomTorvelEngineCtrl> customTorvelCtrl() override { return nullptr; }
  bool create() override { return true; }
  void destroy() override {}

  // Logs app id, third-party app id, account type and identifier joined by commas, with "(nil)"
  // for an absent text. The parameter is kept even when the scripted start fails, and param()
  // returns it.
  void startWithParam(std::shared_ptr<SorelContextStartParam> param,
                      SorelStartCompletion completion) override {
    std::string args;
    if (param) {
      args = std::to_string(param->sdkAppId) + "," + param->appidAt3rd.value_or("(nil)") + "," +
             param->accountType.value_or("(nil)") + "," + param->identifier.value_or("(nil)");
    }
    s_->record("start", args);
    s_->lastStartParam = param;
    const int32_t code = s_->script.startCode;
    const std::string text = s_->script.startText;
    std::function<void()> answer = [completion, code, text] {
      if (completion) completion(code, text);
    };
    if (s_->script.holdStart) {
      // There is one place for a held start, so a second start before releaseStart() replaces the
      // first, whose completion then never runs.
      s_->heldStart = answer;
      return;
    }
    mainLoop().post(answer);
  }
  // Answers at once from the script and leaves the room flags untouched; only exitRoom() and
  // disconnect() clear them.
  std::int64_t stop() override {
    s_->record("stop", "");
    return s_->script.stopResult;
  }
  void enterRoom(std::shared_ptr<SorelMultiParam> param,
                 std::shared_ptr<SorelRoomDelegate> delegate) override {
    s_->record("enterRoom", param ? std::to_string(param->relationId) : "(nil)");
    s_->lastEnterParam = param;
    int32_t code = s_->script.enterCode;
    std::string text = s_->script.enterText;
    if (!param) {
      code = 1004;
      text = "invalid argument";
    }
    // A scripted failure while in a room and with no entry pending passes this test and is
    // delivered with its own code. A null parameter likewise keeps its 1004.
    if ((s_->inRoom && code == 0) || (s_->enterPending && param)) {
      // As the SDK's context: in a room, or with an entry still pending, an entry is refused.
      code = 1003;
      text = "just in the state";
      auto refused = delegate;
      mainLoop().post([refused, code, text] {
        if (refused) refused->OnEnterRoomComplete(code, text);
      });
      // Returning before roomDelegate is replaced lets the delegate of the entry already made go
      // on receiving events.
      return;
    }
    s_->roomDelegate = delegate;
    s_->enterPending = true;
    auto s = s_;
    // Numbers the entry so that an old answer cannot clear the pending flag of a newer one. After
    // enter, exit and enter again, the first answer carries 1 while the counter is at 2 and leaves
    // the flag set; the second answer clears it.
    const uint64_t entry = ++s_->enterNumber;
    mainLoop().post([s, delegate, code, text, entry] {
      if (s->enterNumber == entry) s->enterPending = false;
      if (code == 0) s->inRoom = true;
      if (delegate) delegate->OnEnterRoomComplete(code, text);
    });
  }
  void switchRoom(std::int32_t roomId) override {
    s_->record("switchRoom", std::to_string(roomId));
    const int32_t code = s_->script.switchCode;
    const std::string text = s_->script.switchText;
    // Taken at the time of the call, so the answer still arrives if the room is left before the
    // loop runs.
    std::shared_ptr<SorelRoomDelegate> delegate = s_->roomDelegate;
    mainLoop().post([delegate, code, text] {
      if (delegate) delegate->OnSwitchRoomComplete(code, text);
    });
  }
  // The room is gone as soon as this is called, while OnExitRoomComplete() follows on the main
  // loop. The delegate is copied out first because the state drops it here.
  std::int64_t exitRoom() override {
    s_->record("exitRoom", "");
    s_->inRoom = false;
    s_->enterPending = false;
    std::shared_ptr<SorelRoomDelegate> delegate = s_->roomDelegate;
    s_->roomDelegate = nullptr;
    mainLoop().post([delegate] {
      if (delegate) delegate->OnExitRoomComplete();
    });
    return s_->script.exitResult;
  }

 private:
  // Must stay the first member: members are initialised in declaration order, and the controls and
  // the room are built from it.
  std::shared_ptr<FakeSorelState> s_;
  std::shared_ptr<FakeSorelVideoCtrl> video_;
  std::shared_ptr<FakeSorelAudioCtrl> audio_;
  std::shared_ptr<FakeSorelRoom> room_ = std::make_shared<FakeSorelRoom>(s_);
};

}  // namespace

// Returns a copy made under the lock, so the helpers below can walk the log without holding the
// mutex while other threads add to it.
std::vector<SorelCall> FakeSorelState::calls() const {
  std::lock_guard<std::mutex> lock(mu_);
  return calls_;
}

std::vector<std::string> FakeSorelState::callNames() const {
  std::vector<std::string> names;
  for (const auto& c : calls()) names.push_back(c.name);
  return names;
}

int FakeSorelState::count(const std::string& name) const {
  int n = 0;
  for (const auto& c : calls()) n += c.name == name ? 1 : 0;
  return n;
}

// Also notes whether the caller was on the main thread, which lets a test check where the SDK was
// called from.
void FakeSorelState::record(const std::string& name, const std::string& args) {
  const bool onMain = mainLoop().isMainThread();
  std::lock_guard<std::mutex> lock(mu_);
  calls_.push_back({name, args, onMain});
}

// The swap empties the slot before posting, so a second release, or one with nothing held, does
// nothing.
void FakeSorelState::releaseStart() {
  std::function<void()> held;
  held.swap(heldStart);
  if (held) mainLoop().post(held);
}

// Gives the same code to every held camera call, in the order they were made. The list is emptied
// first, so calls held later wait for the next release.
void FakeSorelState::releaseCamera(int32_t code) {
  for (auto& complete : std::exchange(heldCamera, {}))
    mainLoop().post([complete, code] { complete(code); });
}

// Runs the delegate on the caller's thread before returning. Without a room delegate nothing
// happens.
void FakeSorelState::memberEvent(int64_t eventId, const std::vector<std::string>& identifiers) {
  std::vector<std::shared_ptr<SorelEndpoint>> list;
  for (const auto& id : identifiers) list.push_back(std::make_shared<FakeSorelEndpoint>(id));
  if (roomDelegate) roomDelegate->OnEndpointsUpdateInfo(eventId, list);
}

// The flags and the stored delegate are cleared before the callback, so an entry made from inside
// it is not refused and its new delegate is not wiped. The local copy is the one that gets called.
void FakeSorelState::disconnect(int32_t code, const std::string& text) {
  inRoom = false;
  enterPending = false;
  std::shared_ptr<SorelRoomDelegate> delegate = roomDelegate;
  roomDelegate = nullptr;
  if (delegate) delegate->OnRoomDisconnect(code, text);
}

void FakeSorelState::releaseViews() {
  for (auto& a : std::exchange(heldViews, {})) mainLoop().post(a);
}

std::vector<std::string> FakeSorelState::viewRequests() const {
  std::vector<std::string> out;
  for (const auto& c : calls())
    if (c.name == "requestViewList") out.push_back(c.args);
  return out;
}

// Builds one buffer with the Y, U and V planes in turn, each filled with a single value. A
// positive shortBy cuts bytes off the end, giving a frame whose data is smaller than its described
// size.
std::unique_ptr<FakeVideoFrame> makeI420Frame(const std::string& identifier, uint32_t width,
                                              uint32_t height, int64_t srcType, int32_t rotate,
                                              uint8_t y, uint8_t u, uint8_t v, size_t shortBy) {
  auto f = std::make_unique<FakeVideoFrame>();
  const size_t luma = static_cast<size_t>(width) * height;
  // Odd sizes round up: 5 by 3 has 15 luma bytes and 3 times 2, that is 6, for each chroma plane,
  // 27 in all.
  const size_t chroma = static_cast<size_t>((width + 1) / 2) * ((height + 1) / 2);
  f->bytes.assign(luma, y);
  f->bytes.insert(f->bytes.end(), chroma, u);
  f->bytes.insert(f->bytes.end(), chroma, v);
  // The cut is limited to the buffer's size, so an oversized shortBy leaves an empty frame instead
  // of wrapping around. With the 27 bytes above, 4 leaves 23 and 100 leaves 0.
  f->bytes.resize(f->bytes.size() - std::min(shortBy, f->bytes.size()));
  f->bytes.shrink_to_fit();
  // Taken after the last change to the vector, because resizing or shrinking may move its storage.
  // The pointer is good only while the returned object keeps its bytes unchanged.
  f->frame.data = f->bytes.data();
  f->frame.dataSize = static_cast<uint32_t>(f->bytes.size());
  f->frame.identifier = identifier;
  f->frame.frameDesc = std::make_shared<SorelFrameDesc>();
  f->frame.frameDesc->width = width;
  f->frame.frameDesc->height = height;
  f->frame.frameDesc->srcType = srcType;
  f->frame.frameDesc->rotate = rotate;
  return f;
}

// Waits for the thread to end, so the body may capture the caller's locals by reference. When
// called from the main thread, the body must not wait for main-loop work, which cannot run until
// the join returns.
void onWorkerThread(const std::function<void()>& body) {
  std::thread t(body);
  t.join();
}

// The factory keeps the state alive until it is replaced, and a test clears it with
// setFactory(nullptr). Later contexts get the same state, so the script and the call log carry
// over from one to the next.
std::shared_ptr<FakeSorelState> installFakeSorel() {
  auto state = std::make_shared<FakeSorelState>();
  SorelContext::setFactory([state]() -> std::shared_ptr<SorelContext> {
    ++state->contextsCreated;
    state->record("CreateContext", "");
    return std::make_shared<FakeSorelContext>(state);
  });
  return state;
}

}  // namespace kivra::testing
