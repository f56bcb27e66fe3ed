#pragma once
// A fixture with a real room logic in the room (state 3) of a loopback interface server: the
// SDK's uin and the room are the test's, the protobuf room request is answered with the room,
// and the room logic is torn down the way its owner does it.
//
// Thread: the test's main thread (`TestMainThread`).

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "av/engine/Include/AVGEnvParam.h"
#include "av/engine/RoomLogic/AVGRoomLogic.h"
#include "av/engine/tests/support/RoomLogicTestSupport.h"
#include "avbase/tests/support/TestMainThread.h"
#include "tests/peer/room/RoomBodies.h"
#include "tests/peer/room/RoomServer.h"

namespace avengine_test {

class InRoomTest : public ::testing::Test {
 protected:
  InRoomTest(std::uint64_t uin, std::uint32_t room) : uin_(uin), room_(room) {}

  void SetUp() override {
    using namespace morvane::av;
    tmt_ = &avbase_test::TestMainThread::get();
    AVGAPI_SetSDKEnv(uin_, 7, 0x01020304, xp::strutf16(), 1);
    server_.setTarget(uin_, room_);
    peer::room::RoomServer::Script s;
    peer::room::RoomReply r;
    r.roomId = room_;
    s.body = peer::room::RoomReplyBody(r);
    server_.setScript(0x109, s);
    sink_ = new RecordingRoomSink;
    request_ = new RecordingRequest;
    option_ = new tagAVGAbilityOption;
    logic_ = new CAVGRoomLogic;
    const tagCsServerEntry entry = LocalTcpEntry(server_.tcpPort());
    ASSERT_TRUE(logic_->Create(room_, &entry, 1, reinterpret_cast<const std::uint8_t*>("k"), 1,
                               nullptr, sink_));
    logic_->SetRoomState(1);
    ASSERT_TRUE(logic_->Request(true, option_, request_, 0, 0, 0xFFFFFFFF));
    ASSERT_TRUE(tmt_->runUntil([&] { return !request_->Calls().empty(); }));
    ASSERT_EQ(logic_->GetRoomState(), 3u);
  }
  void TearDown() override {
    DestroyRoomLogic(logic_);
    option_->Release();
    request_->Release();
    sink_->Release();
  }
  // The bodies of the requests of sub-command `sub` the server received, in order.
  std::vector<std::string> BodiesOf(std::uint16_t sub) {
    std::vector<std::string> out;
    for (const auto& r : server_.requests())
      if (r.sub == sub) out.push_back(r.body);
    return out;
  }

  const std::uint64_t uin_;
  const std::uint32_t room_;
  avbase_test::TestMainThread* tmt_ = nullptr;
  peer::room::RoomServer server_;
  RecordingRoomSink* sink_ = nullptr;
  RecordingRequest* request_ = nullptr;
  morvane::av::tagAVGAbilityOption* option_ = nullptr;
  morvane::av::CAVGRoomLogic* logic_ = nullptr;
};

}  // namespace avengine_test
