#pragma once
// One room engine session over the engine's own room logic (registered as start-up registers
// it) against a loopback room server that answers in room-model mode with hellos, on the test
// main thread with the recording doubles of `VideoFakesFixture` and a recording session sink.

#include <cstdint>
#include <memory>

#include "av/engine/Include/AVGEnvParam.h"
#include "av/engine/Include/AVGSessionBridge.h"
#include "av/engine/Session/AVGSession.h"
#include "av/engine/Session/AVGTeardown.h"
#include "av/engine/tests/support/AvLogicFakes.h"
#include "av/engine/tests/support/AvLogicFixtures.h"
#include "av/engine/tests/support/RecordingSessionSink.h"
#include "platform/ComponentRegistry.h"
#include "tests/peer/room/RoomServer.h"

namespace avengine_test {

class RealRoomSessionFixture : public VideoFakesFixture {
 protected:
  RealRoomSessionFixture(std::uint64_t uin, std::uint32_t room) : uin_(uin), room_(room) {}

  void SetUp() override {
    VideoFakesFixture::SetUp();
    morvane::av::AVGAPI_SetSDKEnv(uin_, 7, 0x01020304, xp::strutf16(), 1);
    auto& registry = platform::ComponentRegistry::instance();
    registry.put<morvane::av::IAVGRoomLogicFactory>(morvane::av::kAVGRoomLogicFactoryName,
                                                    nullptr);
    morvane::av::RegisterAVGRoomLogicFactory();
    server_.setTarget(uin_, room_);
    server_.setRoomModel(true);
    server_.setHelloReplies(0, 5);
    log_ = std::make_shared<SessionSinkLog>();
    sink_ = MakeRecordingSessionSink(log_);
    session_ = new morvane::av::CAVGSession();
    ASSERT_TRUE(session_->CreateSession(sink_));
  }
  void TearDown() override {
    Settle();
    if (session_ != nullptr) session_->Release();
    Settle();
    ReleaseSessionSink(sink_);
    platform::ComponentRegistry::instance().put<morvane::av::IAVGRoomLogicFactory>(
        morvane::av::kAVGRoomLogicFactoryName, nullptr);
    VideoFakesFixture::TearDown();
  }
  // Lets the teardown thread, the task thread and the main loop run out what they hold: what a
  // close handed to the teardown thread has ended, and the sessions it held go back to the main
  // loop below.
  void Settle() {
    morvane::av::CAVGTeardown::Instance().Join();
    for (int i = 0; i < 3; ++i) {
      SyncTaskThread();
      main_->drain();
    }
  }

  const std::uint64_t uin_;
  const std::uint32_t room_;
  peer::room::RoomServer server_;
  std::shared_ptr<SessionSinkLog> log_;
  morvane::av::IAVGSessionSink* sink_ = nullptr;
  morvane::av::CAVGSession* session_ = nullptr;
};

}  // namespace avengine_test
