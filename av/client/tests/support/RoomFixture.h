#pragma once
// The real context started on the test's main loop, with the signalling channel over the relay
// double and the application peer (which answers the server list with two 127.0.0.1 servers),
// the room-engine and device doubles, and a room delegate that records each event, whether it
// came inside the call that started it, and writes it into the doubles' call log too.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "av/client/AVContextImpl.h"
#include "av/client/Proxy/IAVCoreRoomMultiDelegate.h"
#include "av/client/SorelContext.h"
#include "av/client/tests/support/FakeContextParts.h"
#include "av/client/tests/support/FakeCoreSession.h"
#include "avbase/common/MainThreadTask.h"
#include "avbase/tests/support/TestMainThread.h"
#include "tests/peer/avapp/AvAppPeer.h"

namespace peer::room {
class RoomServer;
}

namespace avclient_test {

class RecordingCoreDelegate : public morvane::av::IAVCoreRoomMultiDelegate {
 public:
  explicit RecordingCoreDelegate(std::shared_ptr<CallLog> log) : log_(std::move(log)) {}
  void OnEnterRoomComplete(std::int32_t r, const std::string& m) override {
    Note("enter " + std::to_string(r) + (m.empty() ? "" : " " + m));
  }
  void OnSwitchRoomComplete(std::int32_t r, const std::string& m) override {
    Note("switch " + std::to_string(r) + (m.empty() ? "" : " " + m));
  }
  void OnExitRoomComplete() override { Note("exit"); }
  void OnRoomDisconnect(std::int32_t r, const std::string& m) override {
    Note("disconnect " + std::to_string(r) + " " + m);
  }
  void OnEndpointsUpdateInfo(std::int32_t id, const std::vector<std::string>& ids) override {
    Note("endpoints " + std::to_string(id) + " " + Join(ids));
  }
  void OnPrivilegeDiffNotify(std::int32_t) override {}
  void OnSemiAutoRecvCameraVideo(const std::vector<std::string>& ids) override {
    Note("semi camera " + Join(ids));
  }
  void OnSemiAutoRecvScreenVideo(const std::vector<std::string>& ids) override {
    Note("semi screen " + Join(ids));
  }
  void OnSemiAutoRecvMediaFileVideo(const std::vector<std::string>& ids) override {
    Note("semi media " + Join(ids));
  }
  void OnCameraSettingNotify(std::int32_t w, std::int32_t h, std::int32_t fps) override {
    Note("camera " + std::to_string(w) + "x" + std::to_string(h) + "@" + std::to_string(fps));
  }
  void OnRoomEvent(std::int32_t type, std::int32_t subtype, const void*) override {
    Note("event " + std::to_string(type) + " " + std::to_string(subtype));
  }
  void OnHwStateChangeNotify(std::int32_t enc, std::int32_t main, std::int32_t soft,
                             const std::string& id) override {
    Note("hw " + std::to_string(enc) + std::to_string(main) + std::to_string(soft) + " " + id);
  }
  void OnRecvCustomData(const morvane::av::AVRoomCustomData& d) override {
    Note("custom " + std::to_string(d.data));
  }
  void OnDisableAudioIssue() override { ++disableAudioIssues; }
  int disableAudioIssues = 0;

  std::vector<std::string> calls;
  std::vector<bool> insideCall;  // per call: raised while `inCall` was set
  std::vector<bool> onMainThread;
  bool inCall = false;
  // Runs inside each call, after it was noted.
  std::function<void(const std::string&)> onCall;

  // The calls from `from` on.
  std::vector<std::string> From(std::size_t from) const {
    return std::vector<std::string>(calls.begin() + static_cast<std::ptrdiff_t>(from), calls.end());
  }

 private:
  static std::string Join(const std::vector<std::string>& ids) {
    std::string out;
    for (const std::string& id : ids) out += (out.empty() ? "" : ",") + id;
    return out;
  }
  void Note(const std::string& line) {
    onMainThread.push_back(morvane::av::IsOnMainThread());
    calls.push_back(line);
    insideCall.push_back(inCall);
    log_->Add("delegate " + line);
    if (onCall) onCall(line);
  }
  std::shared_ptr<CallLog> log_;
};

class RoomFixture : public ::testing::Test {
 public:
  void SetUp() override;
  void TearDown() override;

  // `SetUp` is these two: the doubles, channel and relay; then the context started directly.
  void InstallDoubles();
  void StartContext();

  static morvane::av::AVContext::EnterParam Param();
  // Enters with `param`; answers the delegate's first event (waits for it).
  std::string Enter(const morvane::av::AVContext::EnterParam& param);
  // Waits until the delegate has `n` calls.
  bool WaitCalls(std::size_t n);
  // Lets the relay answer and the main loop take everything due.
  void Settle();
  // After `InstallDoubles`: the real video device manager beside the doubles' audio manager
  // and camera, the device services, the context started, member 11 known as "A", the room
  // entered and "A" joined with a camera. False when the entry failed.
  bool StartWithRealVideoDevices();
  // Makes the next entry go through the room engine's own session and media engine to `server`
  // (its room model on, default room 5678, hello replies on): the session double's factory is
  // removed, the server list names only `server`. The test puts the engine factory back.
  void UseRealSessionAt(peer::room::RoomServer& server);
  std::vector<std::uint32_t> NodesOf(std::uint32_t path);
  // After `InstallDoubles`: the SDK's own context, made as the client makes it (the real context
  // proxy's factory registered, no context factory of a test), not started; null when none.
  static std::shared_ptr<morvane::av::SorelContext> CreateSorelContext();
  // The start parameters of the demo student the tests start contexts as.
  static std::shared_ptr<morvane::av::SorelContextStartParam> StudentStartParam();

  // Open to the tests' row scripts.
  avbase_test::TestMainThread* main_ = nullptr;
  morvane::av::AVContextImpl* ctx_ = nullptr;
  ContextPartsFakes partsFakes_;
  RoomEngineFakes engine_;
  std::shared_ptr<peer::avapp::AvAppPeer> app_;
  std::shared_ptr<FakeRelay> relay_;
  RecordingCoreDelegate* delegate_ = nullptr;
  // The role configuration each start's engine control carries (set before `SetUp`).
  std::function<void(FakeRoleCtrl&)> roles_;
};

}  // namespace avclient_test
