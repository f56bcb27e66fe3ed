// Room entry with the server list over the real messaging relay: `OrletInt` through the real
// access layer on the in-process packet module, the relay peer handing "tarsk.pbvideoapp" to the
// application peer; the room engine and devices are the doubles. One process per case.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "av/client/AVContextImpl.h"
#include "av/client/SorelAppChannelMgr.h"
#include "av/client/tests/support/FakeContextParts.h"
#include "av/client/tests/support/FakeCoreSession.h"
#include "av/client/tests/support/RoomFixture.h"
#include "kivra/KivraAVPorts.h"
#include "orlet/tests/support/AvRelayRoad.h"
#include "tests/peer/avapp/AvAppPeer.h"

namespace {

using avclient_test::RecordingCoreDelegate;

class EntryOverRelay : public orlet::testing::AvRelayRoad {
 protected:
  void SetUp() override {
    AvRelayRoad::SetUp();
    login();
    parts_ = avclient_test::InstallContextPartsFakes();
    engine_ = avclient_test::RoomEngineFakes::Install();
    kivra::registerKivraAVPorts();
    morvane::av::SorelAppChannelMgr::setIMChannelType(0);
    morvane::av::SorelAppChannelMgr::ResetForTesting();
    peer::avapp::AvAppServerList::Script script;
    script.servers = {{9000, 1}, {9001, 0}};
    app_.serverList().SetScript(script);
    app_.AttachRelay(*relay_);
    delegate_ = new RecordingCoreDelegate(engine_.log);
    ctx_ = morvane::av::AVContextImpl::GetInstance();
    morvane::av::AVContext::StartParam p;
    p.sdk_app_id = kSdkAppId;
    p.account_type = "36862";
    p.app_id_at3rd = "1400000001";
    p.identifier = "alice";
    auto* done = new StartDone;
    ctx_->Start(p, done);
    ASSERT_TRUE(Until([&] { return done->code != -100; }));
    ASSERT_EQ(done->code, 0);
    done->Release();
  }
  void TearDown() override {
    if (ctx_->GetRoomState() != 0) {
      ctx_->ExitRoom();
      Until([&] { return ctx_->GetRoomState() == 0; });
    }
    ctx_->Stop();
    settle();
    relay_->SetBodyHandler(nullptr);
    delegate_->Release();
    AvRelayRoad::TearDown();
  }

  struct StartDone : morvane::av::AVCallback {
    void OnComplete(std::int32_t c, const std::string&) override { code = c; }
    std::int32_t code = -100;
  };

  // Pumps the access layer and the main loop until `pred` holds (10 s of real time at most).
  template <typename P>
  bool Until(P pred) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end) {
      settle();
      if (pred()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }

  static morvane::av::AVContext::EnterParam Param() {
    morvane::av::AVContext::EnterParam p;
    p.relation_id = 1234;
    p.buss_type = 7;
    p.relation_type = 6;
    return p;
  }

  avclient_test::ContextPartsFakes parts_;
  avclient_test::RoomEngineFakes engine_;
  peer::avapp::AvAppPeer app_;
  RecordingCoreDelegate* delegate_ = nullptr;
  morvane::av::AVContextImpl* ctx_ = nullptr;
};

TEST_F(EntryOverRelay, TheServerListCrossesTheRelayAndTheRoomIsEntered) {
  ctx_->EnterRoom(delegate_, Param());
  ASSERT_TRUE(Until([&] { return !delegate_->calls.empty(); }));
  EXPECT_EQ(delegate_->calls[0], "enter 0");
  auto sent = relay_->receivedOf(peer::sso::AvRelayPeer::kVideoAppCmd);
  ASSERT_EQ(sent.size(), 1u);
  peer::avapp::AppPacket packet;
  ASSERT_TRUE(peer::avapp::ParseAppPacket(sent[0].reqBody, &packet));
  EXPECT_EQ(packet.cmd, 1);
  EXPECT_EQ(packet.tinyId, 1001u);
  EXPECT_EQ(sent[0].sdkAppId, static_cast<std::uint32_t>(kSdkAppId));
  auto* session = engine_.sessions->last;
  ASSERT_NE(session, nullptr);
  ASSERT_EQ(session->servers.size(), 2u);
  EXPECT_EQ(session->servers[0].port, 9000);
  EXPECT_EQ(session->servers[1].isTcp, 0);

  EXPECT_EQ(ctx_->ExitRoom(), 0);
  ASSERT_TRUE(Until([&] { return delegate_->calls.size() >= 3; }));
  EXPECT_EQ(delegate_->calls[2], "exit");
}

TEST_F(EntryOverRelay, TheRelaysErrorEndsTheEntryWithItsText) {
  relay_->SetFault(peer::sso::AvRelayPeer::kVideoAppCmd, peer::sso::AvRelayPeer::Fault::kErrorCode,
                   1234, "room is full");
  ctx_->EnterRoom(delegate_, Param());
  ASSERT_TRUE(Until([&] { return !delegate_->calls.empty(); }));
  EXPECT_EQ(delegate_->calls[0], "enter 10004 room is full(im_code=1234)");
  EXPECT_EQ(ctx_->GetRoomState(), 0);
}

}  // namespace
