// A room engine session end to end against the loopback interface server's room model: the
// session made with its sink, InitAV, a protobuf room request through the session's proxy into
// the engine's own room logic (made by the registered maker), the room entered with its sinks
// raised on the main loop, a member joining, and Close answering its quit callback once. The
// media engine is a recording fake.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "av/engine/Common/AVGEnvParam.h"
#include "av/engine/RoomLogic/AVGRoomLogic.h"
#include "av/engine/Session/AVGSession.h"
#include "av/engine/tests/support/RoomLogicTestSupport.h"
#include "av/engine/tests/support/SessionFixture.h"
#include "platform/ComponentRegistry.h"
#include "tests/peer/room/RoomServer.h"

namespace {

using namespace morvane::av;
using avengine_test::RecordingQuitCallback;
using avengine_test::RecordingRequestCallback;
using ::testing::ElementsAre;

constexpr std::uint64_t kE2eUin = 0x0000000500000041ull;
constexpr std::uint64_t kE2eOther = 0x0000000500000042ull;
constexpr std::uint32_t kE2eRoom = 86;

class SessionE2eTest : public avengine_test::VideoFakesFixture {
 protected:
  void SetUp() override {
    VideoFakesFixture::SetUp();
    AVGAPI_SetSDKEnv(kE2eUin, 7, 0x01020304, xp::strutf16(), 1);
    // The engine's own room logic, as start-up registers it.
    platform::ComponentRegistry::instance().put<IAVGRoomLogicFactory>(kAVGRoomLogicFactoryName,
                                                                      nullptr);
    RegisterAVGRoomLogicFactory();
    server_.setTarget(kE2eUin, kE2eRoom);
    server_.setRoomModel(true);
    server_.setHelloReplies(0, 5);
    log_ = std::make_shared<avengine_test::SessionSinkLog>();
    sink_ = avengine_test::MakeRecordingSessionSink(log_);
    session_ = new CAVGSession();
    ASSERT_TRUE(session_->CreateSession(sink_));
  }
  void TearDown() override {
    Settle();
    if (session_ != nullptr) session_->Release();
    Settle();
    avengine_test::ReleaseSessionSink(sink_);
    platform::ComponentRegistry::instance().put<IAVGRoomLogicFactory>(kAVGRoomLogicFactoryName,
                                                                      nullptr);
    VideoFakesFixture::TearDown();
  }
  void Settle() {
    for (int i = 0; i < 3; ++i) {
      avengine_test::SyncTaskThread();
      main_->drain();
    }
  }
  size_t Logged(const std::string& text) {
    const auto texts = log_->Texts();
    return static_cast<size_t>(std::count(texts.begin(), texts.end(), text));
  }

  peer::room::RoomServer server_;
  std::shared_ptr<avengine_test::SessionSinkLog> log_;
  IAVGSessionSink* sink_ = nullptr;
  CAVGSession* session_ = nullptr;
};

TEST_F(SessionE2eTest, ProtobufRequestEntersTheRoomAndCloseAnswersOnce) {
  session_->InitAV();
  session_->SetProtobufMode(true);
  const tagCsServerEntry entry = avengine_test::LocalTcpEntry(server_.tcpPort());
  const std::uint8_t auth[3] = {1, 2, 3};
  TagObjPtr<tagAVGAbilityOption> option;
  option.Adopt(new tagAVGAbilityOption());
  auto* request = new RecordingRequestCallback;
  ASSERT_TRUE(session_->Request(kE2eRoom, &entry, 1, option.Get(), auth, 3, request, 1, 0, 99));
  ASSERT_TRUE(main_->runUntil([&] { return !request->answers.empty(); }));
  EXPECT_THAT(request->answers, ElementsAre(ElementsAre(0, 0, static_cast<int>(kE2eRoom))));
  ASSERT_FALSE(server_.requests().empty());
  EXPECT_TRUE(server_.requests().front().protobuf);
  EXPECT_EQ(server_.requests().front().sub, 0x109);
  ICoreRoomLogic* logic = nullptr;
  ASSERT_TRUE(session_->QueryCoreRoomLogic(&logic));
  EXPECT_NE(dynamic_cast<CAVGRoomLogic*>(logic), nullptr);  // the engine's own room logic
  EXPECT_EQ(logic->GetRoomState(), 3u);
  logic->Release();
  ASSERT_TRUE(main_->runUntil([&] { return Logged("StateChanged 1 3") == 1; }));

  // The member list's first fetch, then another member's join, reach the session's sink on the
  // main loop.
  session_->SetUserListParam(20000, 3);
  ASSERT_TRUE(main_->runUntil([&] { return Logged("UserJoin " + std::to_string(kE2eUin)) == 1; }))
      << ::testing::PrintToString(log_->Texts());
  server_.addMember(kE2eRoom, kE2eOther);
  ASSERT_TRUE(main_->runUntil([&] { return Logged("UserJoin " + std::to_string(kE2eOther)) == 1; }))
      << ::testing::PrintToString(log_->Texts());
  for (const auto& e : log_->Entries()) EXPECT_TRUE(e.onMain) << e.text;

  auto* quit = new RecordingQuitCallback;
  EXPECT_TRUE(session_->Close(0, quit));
  ASSERT_TRUE(main_->runUntil([&] { return !quit->answers.empty(); }));
  Settle();
  EXPECT_EQ(quit->answers.size(), 1u);
  EXPECT_THAT(quit->onMain, ElementsAre(true));
  EXPECT_EQ(server_.roomMembers(kE2eRoom), (std::vector<std::uint64_t>{kE2eOther}));  // left
  quit->Release();
  request->Release();
}

}  // namespace
