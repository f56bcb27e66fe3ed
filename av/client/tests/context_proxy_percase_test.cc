// The context proxy: room events from any thread reach the API's room delegate on the main
// thread in order; which events keep the delegate; events in flight at destruction.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "av/client/Proxy/AVContextProxyImpl.h"
#include "avbase/common/MainThreadTask.h"
#include "avbase/tests/support/TestMainThread.h"
#include "platform/ComponentRegistry.h"

namespace {

using avbase_test::TestMainThread;
using morvane::av::AVContextProxyImpl;
using morvane::av::IAVCoreRoomMultiDelegate;

class ProxyDelegateRecorder : public IAVCoreRoomMultiDelegate {
 public:
  void Note(std::string what) {
    onMain = onMain && morvane::av::IsOnMainThread();
    calls.push_back(std::move(what));
  }
  void OnEnterRoomComplete(std::int32_t r, const std::string& m) override {
    Note("enter " + std::to_string(r) + " " + m);
  }
  void OnSwitchRoomComplete(std::int32_t r, const std::string&) override {
    Note("switch " + std::to_string(r));
  }
  void OnExitRoomComplete() override { Note("exit"); }
  void OnRoomDisconnect(std::int32_t r, const std::string&) override {
    Note("disconnect " + std::to_string(r));
  }
  void OnEndpointsUpdateInfo(std::int32_t id, const std::vector<std::string>& ids) override {
    Note("endpoints " + std::to_string(id) + " " + ids.at(0));
  }
  void OnPrivilegeDiffNotify(std::int32_t p) override { Note("privilege " + std::to_string(p)); }
  void OnSemiAutoRecvCameraVideo(const std::vector<std::string>& ids) override {
    Note("camera " + ids.at(0));
  }
  void OnSemiAutoRecvScreenVideo(const std::vector<std::string>& ids) override {
    Note("screen " + ids.at(0));
  }
  void OnSemiAutoRecvMediaFileVideo(const std::vector<std::string>& ids) override {
    Note("media " + ids.at(0));
  }
  void OnCameraSettingNotify(std::int32_t w, std::int32_t h, std::int32_t fps) override {
    Note("camera setting " + std::to_string(w) + "x" + std::to_string(h) + "@" +
         std::to_string(fps));
  }
  void OnRoomEvent(std::int32_t type, std::int32_t, const void* record) override {
    std::string extra;
    if (type == morvane::av::kAVRoomEventNetworkInfo && record != nullptr) {
      extra = " port " +
              std::to_string(static_cast<const morvane::av::AVRoomEventNetworkInfo*>(record)->port);
    }
    Note("event " + std::to_string(type) + extra);
  }
  void OnHwStateChangeNotify(std::int32_t e, std::int32_t, std::int32_t,
                             const std::string& id) override {
    Note("hw " + std::to_string(e) + " " + id);
  }
  void OnRecvCustomData(const morvane::av::AVRoomCustomData& d) override {
    Note("custom " + std::to_string(d.data));
  }
  void OnDisableAudioIssue() override { Note("audio issue"); }

  std::vector<std::string> calls;
  bool onMain = true;
};

class ContextProxyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    main_ = &TestMainThread::get();
    platform::ComponentRegistry::instance().put<morvane::av::AVContextProxyFactory>(
        morvane::av::kAVContextProxyFactoryName,
        std::make_shared<morvane::av::AVContextProxyImplFactory>());
    proxy_ = static_cast<AVContextProxyImpl*>(morvane::av::AVContextProxy::CreateInstance());
    ASSERT_NE(proxy_, nullptr);
    delegate_ = new ProxyDelegateRecorder;
    // The context is not started: the entry is refused (1101) but the delegate was stored.
    proxy_->EnterRoom(delegate_, morvane::av::AVContext::EnterParam{});
  }
  void TearDown() override {
    if (proxy_ != nullptr) proxy_->Release();
    main_->drain();
    delegate_->Release();
  }
  TestMainThread* main_ = nullptr;
  AVContextProxyImpl* proxy_ = nullptr;
  ProxyDelegateRecorder* delegate_ = nullptr;
};

TEST_F(ContextProxyTest, EntryWithoutAStartedContextIsRefusedAfterTheCall) {
  EXPECT_TRUE(delegate_->calls.empty());
  main_->drain();
  EXPECT_EQ(delegate_->calls, (std::vector<std::string>{"enter 1101 AVContext did not start"}));
  EXPECT_FALSE(proxy_->HoldsDelegateForTesting());  // 1101 ends the delegate's role
}

TEST_F(ContextProxyTest, ThirteenWorkerEventsArriveOnTheMainThreadInOrder) {
  main_->drain();
  delegate_->calls.clear();
  proxy_->SetDelegateForTesting(delegate_);
  IAVCoreRoomMultiDelegate* sink = proxy_->HookSinkForTesting();
  // Kept by code 1003: the events that follow still find the delegate.
  std::thread worker([sink] {
    sink->OnEnterRoomComplete(1003, "busy");
    sink->OnSwitchRoomComplete(0, "");
    sink->OnEndpointsUpdateInfo(2, {"t1"});
    sink->OnPrivilegeDiffNotify(190);
    sink->OnCameraSettingNotify(640, 480, 15);
    sink->OnSemiAutoRecvCameraVideo({"c"});
    sink->OnSemiAutoRecvScreenVideo({"s"});
    sink->OnSemiAutoRecvMediaFileVideo({"m"});
    morvane::av::AVRoomEventNetworkInfo net{0x7f000001, 4242};
    sink->OnRoomEvent(morvane::av::kAVRoomEventNetworkInfo, 0, &net);
    net.port = 1;  // the raiser's record changes: the event carries what was raised
    sink->OnHwStateChangeNotify(1, 1, 0, "me");
    sink->OnRecvCustomData({42});
    sink->OnDisableAudioIssue();  // hooked by nobody
    sink->OnRoomDisconnect(5, "gone");
    sink->OnExitRoomComplete();  // after the disconnect dropped the delegate: nobody
  });
  worker.join();
  EXPECT_TRUE(delegate_->calls.empty());
  main_->drain();
  EXPECT_TRUE(delegate_->onMain);
  EXPECT_EQ(delegate_->calls, (std::vector<std::string>{
                                  "enter 1003 busy", "switch 0", "endpoints 2 t1", "privilege 190",
                                  "camera setting 640x480@15", "camera c", "screen s", "media m",
                                  "event 1 port 4242", "hw 1 me", "custom 42", "disconnect 5"}));
  EXPECT_FALSE(proxy_->HoldsDelegateForTesting());
}

TEST_F(ContextProxyTest, WhichEventsKeepTheDelegate) {
  main_->drain();
  const struct {
    const char* what;
    void (*raise)(IAVCoreRoomMultiDelegate*);
    bool kept;
  } rows[] = {
      {"enter 0", [](IAVCoreRoomMultiDelegate* s) { s->OnEnterRoomComplete(0, ""); }, true},
      {"enter 1001", [](IAVCoreRoomMultiDelegate* s) { s->OnEnterRoomComplete(1001, ""); }, true},
      {"enter 1002", [](IAVCoreRoomMultiDelegate* s) { s->OnEnterRoomComplete(1002, ""); }, true},
      {"enter 1004", [](IAVCoreRoomMultiDelegate* s) { s->OnEnterRoomComplete(1004, ""); }, false},
      {"switch 2001", [](IAVCoreRoomMultiDelegate* s) { s->OnSwitchRoomComplete(2001, ""); }, true},
      {"switch 2002", [](IAVCoreRoomMultiDelegate* s) { s->OnSwitchRoomComplete(2002, ""); },
       false},
      {"exit", [](IAVCoreRoomMultiDelegate* s) { s->OnExitRoomComplete(); }, false},
      {"disconnect", [](IAVCoreRoomMultiDelegate* s) { s->OnRoomDisconnect(1, ""); }, false},
      {"custom", [](IAVCoreRoomMultiDelegate* s) { s->OnRecvCustomData({1}); }, true},
  };
  for (const auto& row : rows) {
    proxy_->SetDelegateForTesting(delegate_);
    std::size_t before = delegate_->calls.size();
    row.raise(proxy_->HookSinkForTesting());  // on the main thread: delivered at once
    EXPECT_EQ(delegate_->calls.size(), before + 1) << row.what;  // the ending event arrives
    EXPECT_EQ(proxy_->HoldsDelegateForTesting(), row.kept) << row.what;
    main_->drain();
  }
}

TEST_F(ContextProxyTest, EventsInFlightAtDestructionReachNothing) {
  main_->drain();
  delegate_->calls.clear();
  proxy_->SetDelegateForTesting(delegate_);
  IAVCoreRoomMultiDelegate* sink = proxy_->HookSinkForTesting();
  sink->AddRef();
  std::thread([sink] { sink->OnRecvCustomData({7}); }).join();
  proxy_->Release();
  proxy_ = nullptr;
  main_->drain();
  sink->OnRecvCustomData({8});  // hooks cleared: nothing
  main_->drain();
  sink->Release();
  EXPECT_TRUE(delegate_->calls.empty());
}

}  // namespace
