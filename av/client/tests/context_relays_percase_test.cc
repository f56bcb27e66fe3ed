// What the context does with the room's and the engine's events before its delegate hears them:
// the node report's user states, the remote render devices, the camera after a QoS push, the
// request-view logic's semi-automatic lists, device operations, and the events that must reach
// the delegate on the main loop.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "av/client/OpenLogic/OpenIdManager.h"
#include "av/client/Proxy/AVServices.h"
#include "av/client/room_multi/AVRoomMultiImpl.h"
#include "av/client/tests/support/RoomFixture.h"
#include "platform/ComponentRegistry.h"

namespace {

using avclient_test::RoomFixture;
using morvane::av::AVGUserInfo;
using morvane::av::IAVGSessionSink;

class CrReport : public morvane::av::AVNodeReport {
 public:
  void SetAppVersion(const std::string&) override {}
  void SetUserState(std::int32_t type, bool on) override {
    lines.push_back(std::to_string(type) + (on ? " on" : " off"));
  }
  std::vector<std::string> lines;
};

class ContextRelays : public RoomFixture {
 protected:
  void SetUp() override {
    RoomFixture::SetUp();
    report_ = std::make_shared<CrReport>();
    platform::ComponentRegistry::instance().put<morvane::av::AVNodeReport>(
        morvane::av::kAVNodeReportName, report_);
    morvane::av::OpenIdManager* ids = nullptr;
    ASSERT_TRUE(morvane::av::OpenIdManager::GetInstance(&ids));
    ids->AddIdList({{11, "A"}, {12, "B"}});
    ids->Release();
    ASSERT_EQ(Enter(Param()), "enter 0");
    engine_.log->Clear();
  }
  void TearDown() override {
    platform::ComponentRegistry::instance().remove(morvane::av::kAVNodeReportName);
    RoomFixture::TearDown();
  }
  std::shared_ptr<CrReport> report_;
};

TEST_F(ContextRelays, EndpointEventsKeepTheUserStatesAndTheRenderDevices) {
  const std::size_t from = delegate_->calls.size();
  ctx_->OnEndpointsUpdateInfo(3, {"A", "B"});
  EXPECT_EQ(report_->lines, (std::vector<std::string>{"3 on", "2 off"}));
  ctx_->OnEndpointsUpdateInfo(4, {"A"});
  EXPECT_EQ(report_->lines.back(), "2 off");
  EXPECT_EQ(report_->lines[report_->lines.size() - 2], "3 on");
  ctx_->OnEndpointsUpdateInfo(4, {"B"});
  EXPECT_EQ(report_->lines[report_->lines.size() - 2], "3 off");
  report_->lines.clear();
  ctx_->OnEndpointsUpdateInfo(5, {"student"});  // the user's own identifier
  EXPECT_EQ(report_->lines, (std::vector<std::string>{"0 on", "3 off", "2 off"}));
  // Camera render follows the endpoints the room knows; a media event for a member without
  // media-file video changes no device and still reaches the delegate.
  engine_.sessions->last->sink()->RoomLogic_OnUserJoin([] {
    AVGUserInfo u;
    u.tinyId = 11;
    u.cFlag = 0x01;
    return morvane::av::AVGUserInfoList{u};
  }());
  engine_.log->Clear();
  ctx_->OnEndpointsUpdateInfo(9, {"A"});
  EXPECT_TRUE(engine_.log->Starting("render").empty());
  EXPECT_EQ(delegate_->calls.back(), "endpoints 9 A");
  ctx_->OnEndpointsUpdateInfo(4, {"A"});
  EXPECT_EQ(engine_.log->Starting("render"),
            std::vector<std::string>{"render remote_video remove 11"});
  EXPECT_GT(delegate_->calls.size(), from);
}

TEST_F(ContextRelays, WhileEnteringAnEndpointEventOnlyLogs) {
  ctx_->ExitRoom();
  Settle();
  engine_.sessions->script = [](avclient_test::FakeCoreSession& s) { s.reply.hold = true; };
  ctx_->EnterRoom(delegate_, Param());
  ASSERT_TRUE(main_->runUntil([&] {
    relay_->Flush();
    return engine_.log->Starting("Request").size() == 1;
  }));
  const std::size_t calls = delegate_->calls.size();
  ctx_->OnEndpointsUpdateInfo(3, {"A"});
  EXPECT_EQ(delegate_->calls.size(), calls);
  EXPECT_TRUE(report_->lines.empty());
}

TEST_F(ContextRelays, QosPushesSetTheCameraAndNotifyOnlyAKnownFormatWithAFrameRate) {
  struct Row {
    std::uint32_t width, height, fps;
    std::vector<std::string> camera;
    std::string notified;
  };
  const Row rows[] = {
      {500, 300, 12, {"camera fps 12"}, ""},
      {640, 480, 15, {"camera fps 15", "camera preset 3"}, "camera 640x480@15"},
      {320, 240, 0, {"camera preset 1"}, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.width);
    engine_.log->Clear();
    const std::size_t calls = delegate_->calls.size();
    morvane::av::AVGQosStreamEntry main{0, 2, row.width, row.height, row.fps, 0};
    morvane::av::AVGVideoQosPush params;
    params.entries[1] = &main;
    engine_.sessions->last->RaiseOnThread(
        [&](IAVGSessionSink* s) { s->RoomLogic_OnRecvQosPush(nullptr, nullptr, &params); });
    Settle();
    EXPECT_EQ(engine_.log->Starting("camera"), row.camera);
    if (row.notified.empty()) {
      EXPECT_EQ(delegate_->calls.size(), calls);
    } else {
      EXPECT_EQ(delegate_->calls.back(), row.notified);
    }
  }
}

TEST_F(ContextRelays, SemiAutomaticScreenKeepsTheFirstForTheViewLogicAndRendersTheLast) {
  ctx_->OnSemiAutoRecvScreenVideo({"A", "B"});
  std::string id;
  morvane::av::AVViewInfo view;
  ctx_->GetRoomMultiForTesting()->GetRequestViewLogic()->GetRequestScreenView(&id, &view);
  EXPECT_EQ(id, "A");
  EXPECT_EQ(view.video_src_type, 2);
  EXPECT_EQ(engine_.log->Starting("render"),
            (std::vector<std::string>{"render remote_screen_video set 11",
                                      "render remote_screen_video set 12"}));
  EXPECT_EQ(delegate_->calls.back(), "semi screen A,B");
}

TEST_F(ContextRelays, DeviceOperationsCustomDataAndHardwareStateReachTheirTargetsOnTheMainLoop) {
  auto* session = engine_.sessions->last;
  session->RaiseOnThread([](IAVGSessionSink* s) {
    s->AudioLogic_OnDeviceStart("mic", 0);
    s->AudioLogic_OnDeviceStop("mic", 3);
  });
  const std::size_t from = delegate_->calls.size();
  session->RaiseOnThread([](IAVGSessionSink* s) { s->RoomLogic_OnRecvCustomData({42}); });
  auto* video = session->video;
  morvane::av::AVGHwStateResult hw{1, 1, 0, 11};
  ASSERT_NE(video->hwCallback, nullptr);
  video->hwCallback(&hw, video->hwUser);  // on the main thread: still a later turn
  EXPECT_EQ(delegate_->calls.size(), from);
  Settle();
  EXPECT_EQ(engine_.log->Starting("audio operation"),
            (std::vector<std::string>{"audio operation 1 mic 0", "audio operation 2 mic 3"}));
  EXPECT_EQ(delegate_->From(from), (std::vector<std::string>{"custom 42", "hw 110 A"}));
  EXPECT_TRUE(delegate_->onMainThread.back());
  EXPECT_TRUE(delegate_->onMainThread[delegate_->onMainThread.size() - 2]);
}

}  // namespace
