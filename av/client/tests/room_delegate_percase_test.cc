// Room events from the engine adapter through the context's side to the application's delegate.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "av/client/SorelRoomDelegate.h"
#include "avbase/tests/support/TestMainThread.h"

namespace {

using morvane::av::AVBasicRoomDeletateImp;
using morvane::av::SorelRoomDelegate;
using morvane::av::SorelRoomDelegateOnMainThread;
using morvane::av::SorelRoomEventData;

// Records every call; answers only the methods in `answered` (all when empty).
class RoomDelegateRecorder : public SorelRoomDelegate {
 public:
  std::vector<std::string> calls;
  std::vector<SorelRoomEventData> events;
  bool answersNothing = false;

  bool Answers(Method) const override { return !answersNothing; }
  void OnEnterRoomComplete(std::int32_t r, const std::string& m) override {
    calls.push_back("enter " + std::to_string(r) + " " + m);
  }
  void OnSwitchRoomComplete(std::int32_t r, const std::string& m) override {
    calls.push_back("switch " + std::to_string(r));
  }
  void OnExitRoomComplete() override { calls.push_back("exit"); }
  void OnHwStateChangeNotify(bool e, bool m, bool s, const std::string& id) override {
    calls.push_back("hw " + std::to_string(e) + std::to_string(m) + std::to_string(s) + " " + id);
  }
  void OnRoomEvent(std::int32_t type, std::int32_t subtype,
                   const SorelRoomEventData* data) override {
    calls.push_back("event " + std::to_string(type));
    if (data != nullptr) events.push_back(*data);
  }
  void OnRecvCustomData(const morvane::av::SorelCustomData& d) override {
    calls.push_back("custom " + std::to_string(d.data));
  }
};

// The context's side, reduced to passing everything on.
class RoomDelegatePassOn : public morvane::av::roomInternalDelegate {
 public:
  std::shared_ptr<SorelRoomDelegateOnMainThread> wrapper;
  std::vector<std::vector<std::string>> endpointLists;
  void OnEnterRoomComplete(std::int32_t r, const std::string& m) override {
    wrapper->OnEnterRoomComplete(r, m);
  }
  void OnExitRoomComplete() override { wrapper->OnExitRoomComplete(); }
  void OnSwitchRoomComplete(std::int32_t r, const std::string& m) override {
    wrapper->OnSwitchRoomComplete(r, m);
  }
  void OnRoomDisconnect(std::int32_t r, const std::string& m) override {}
  void OnEndpointsUpdateInfo(std::int64_t, const std::vector<std::string>& ids) override {
    endpointLists.push_back(ids);
  }
  void OnPrivilegeDiffNotify(std::int32_t) override {}
  void OnSemiAutoRecvCameraVideo(const std::vector<std::string>&) override {}
  void OnSemiAutoRecvScreenVideo(const std::vector<std::string>&) override {}
  void OnSemiAutoRecvMediaVideo(const std::vector<std::string>&) override {}
  void OnCameraSettingNotify(std::int32_t, std::int32_t, std::int32_t) override {}
  void OnRoomEvent(std::int32_t t, std::int32_t s, const SorelRoomEventData* d) override {
    if (d != nullptr) wrapper->OnRoomEvent(t, s, d);
  }
  void OnHwStateChangeNotify(std::int32_t e, std::int32_t m, std::int32_t s,
                             const std::string& id) override {
    wrapper->OnHwStateChangeNotify(e, m, s, id);
  }
  void OnRecvCustomData(const morvane::av::SorelCustomData& d) override {
    wrapper->OnRecvCustomData(d);
  }
};

struct RoomDelegateChain {
  std::shared_ptr<RoomDelegateRecorder> app = std::make_shared<RoomDelegateRecorder>();
  RoomDelegatePassOn context;
  AVBasicRoomDeletateImp* adapter = new AVBasicRoomDeletateImp;
  RoomDelegateChain() {
    context.wrapper = SorelRoomDelegateOnMainThread::initWithDelegate(app);
    adapter->SetOwner(&context);
  }
  ~RoomDelegateChain() {
    adapter->SetOwner(nullptr);
    adapter->Release();
  }
};

TEST(RoomDelegate, APostedEnterCompletionRunsAfterTheCallEvenAfterTheWrapperWent) {
  auto& main = avbase_test::TestMainThread::get();
  RoomDelegateChain chain;
  chain.adapter->OnEnterRoomComplete(1003, "just in the state");
  EXPECT_TRUE(chain.app->calls.empty());
  chain.context.wrapper.reset();  // the wrapper's last reference goes before the loop turns
  main.drain();
  EXPECT_EQ(chain.app->calls, (std::vector<std::string>{"enter 1003 just in the state"}));

  // With the flag clear the completion is delivered in place.
  chain.context.wrapper = SorelRoomDelegateOnMainThread::initWithDelegate(chain.app);
  chain.context.wrapper->setAlwaysPostToMainThread(false);
  chain.adapter->OnSwitchRoomComplete(0, "");
  EXPECT_EQ(chain.app->calls.back(), "switch 0");
}

TEST(RoomDelegate, EventsConvertToTheirRecords) {
  RoomDelegateChain chain;
  morvane::av::AVRoomEventNetworkInfo net{1, 80};
  chain.adapter->OnRoomEvent(1, 5, &net);
  chain.adapter->OnRoomEvent(2, 0, &net);     // other types reach nobody
  chain.adapter->OnRoomEvent(1, 0, nullptr);  // no record, no event
  morvane::av::AVRoomEventTimeConsume stamps;
  for (int i = 0; i < 28; ++i) stamps.stamps[i] = 1000 + i;
  chain.adapter->OnRoomEvent(100, 0, &stamps);
  ASSERT_EQ(chain.app->events.size(), 2u);
  const auto& info = std::get<morvane::av::SorelNetworkInfo>(chain.app->events[0]);
  EXPECT_EQ(info.ip, 1u);
  EXPECT_EQ(info.port, 80u);
  const auto& tc = std::get<morvane::av::SorelTimeConsumeInfo>(chain.app->events[1]);
  auto got = tc.Stamps();
  for (int i = 0; i < 28; ++i) EXPECT_EQ(got[i], 1000u + i) << "stamp " << i;
  EXPECT_EQ(tc.enterroom_start, 1000u);
  EXPECT_EQ(tc.requestview_start, 1018u);
  EXPECT_EQ(tc.recvdata_end, 1027u);

  chain.adapter->OnHwStateChangeNotify(2, 0, -1, "teacher");
  EXPECT_EQ(chain.app->calls.back(), "hw 100 teacher");
  chain.adapter->OnRecvCustomData({42});
  EXPECT_EQ(chain.app->calls.back(), "custom 42");
  chain.adapter->OnEndpointsUpdateInfo(3, {});
  ASSERT_EQ(chain.context.endpointLists.size(), 1u);
  EXPECT_TRUE(chain.context.endpointLists[0].empty());
}

TEST(RoomDelegate, NothingReachesADelegateThatAnswersNothingOrAnAdapterWithoutOwner) {
  auto& main = avbase_test::TestMainThread::get();
  RoomDelegateChain chain;
  chain.app->answersNothing = true;
  chain.context.wrapper->setAlwaysPostToMainThread(false);
  chain.adapter->OnEnterRoomComplete(0, "");
  chain.adapter->OnExitRoomComplete();
  morvane::av::AVRoomEventNetworkInfo net{1, 80};
  chain.adapter->OnRoomEvent(1, 0, &net);
  main.drain();
  EXPECT_TRUE(chain.app->calls.empty());

  chain.app->answersNothing = false;
  chain.adapter->SetOwner(nullptr);
  chain.adapter->OnExitRoomComplete();
  chain.adapter->OnRecvCustomData({1});
  EXPECT_TRUE(chain.app->calls.empty());
}

}  // namespace
