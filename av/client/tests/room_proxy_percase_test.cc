// The room proxy of the context proxy: fixed answers without a room, completions on the main
// loop after the call and exactly once per call, none after the proxy is gone; over the started
// context with the room doubles, the relay double and the application peer.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "av/client/Proxy/AVContextProxyImpl.h"
#include "av/client/room_multi/AVRoomMultiImpl.h"
#include "av/client/tests/support/RoomFixture.h"

namespace {

using avclient_test::RoomFixture;
using morvane::av::AVRoomProxy;

// Checks when and how often the room proxy completes its operations. Completions reach `RpLines`
// either through a function from `Make` or through an `RpCallback` object, and both write a line
// plus a flag telling whether a call was still running. A test sets `inCall` around its calls and
// then lets the main loop run, so a completion delivered too early shows up as a true flag. The
// fixture owns the proxy, and the room proxy taken from it is used only while that proxy lives.
struct RpLines {
  std::vector<std::string> lines;
  bool inCall = false;
  std::vector<bool> insideCall;
  // The function holds a plain pointer to this object and its own copy of the tag, so the
  // `RpLines` has to outlive every completion that may still arrive. As a fixture member, `out_`
  // does.
  morvane::av::AVRoomCompletion Make(const std::string& tag) {
    return [this, tag](std::int32_t code, const std::string& message) {
      lines.push_back(tag + " " + std::to_string(code) + (message.empty() ? "" : " " + message));
      insideCall.push_back(inCall);
    };
  }
};

// The reference-counted form of the same recorder, for operations that take an `AVCallback`. It
// borrows the `RpLines` and does not own it.
class RpCallback : public morvane::av::AVCallback {
 public:
  RpCallback(RpLines* out, std::string tag) : out_(out), tag_(std::move(tag)) {}
  void OnComplete(std::int32_t code, const std::string& message) override {
    out_->lines.push_back(tag_ + " " + std::to_string(code) + (message.empty() ? "" : " " + message));
    out_->insideCall.push_back(out_->inCall);
  }

 private:
  RpLines* out_;
  std::string tag_;
};

class RoomProxy : public RoomFixture {
 protected:
  void SetUp() override {
    RoomFixture::SetUp();
    // The fixture holds the reference from this `new`. It is given back either in `TearDown` or by
    // a test that wants the proxy gone earlier.
    proxy_ = new morvane::av::AVContextProxyImpl;
    room_ = proxy_->GetRoomProxy();
  }
  void TearDown() override {
    // The null check covers the test that releases the proxy itself and clears the pointer. The
    // proxy goes before the base fixture takes down what lies under it.
    if (proxy_ != nullptr) proxy_->Release();
    RoomFixture::TearDown();
  }
  morvane::av::AVContextProxyImpl* proxy_ = nullptr;
  AVRoomProxy* room_ = nullptr;
  RpLines out_;
};

TEST_F(RoomProxy, WithoutARoomEveryOperationAnswersItsFixedResult) {
  ASSERT_NE(room_, nullptr);
  // One callback object serves three operations, so its tag appears three times in the expected
  // lines. The test keeps its own reference until the drain has delivered them all.
  auto* cb = new RpCallback(&out_, "cb");
  out_.inCall = true;
  EXPECT_EQ(room_->GetRoomId(), 0u);
  EXPECT_EQ(room_->GetQualityTips(), "");
  morvane::av::AVRoomQualityParam q;
  EXPECT_FALSE(room_->GetQualityParam(&q));
  room_->SetNetType(2);
  morvane::av::AVRoomStatistics stats{};
  EXPECT_FALSE(room_->GetStatisticsParam(&stats));
  room_->RequestViewList({"a"}, {{1, 1}}, out_.Make("view"));
  room_->CancelAllView(out_.Make("cancel"));
  // The audio calls report the missing room by return value and add no line. Only the seven
  // operations given a completion appear in the list below.
  EXPECT_EQ(room_->RequestAudioList({"a"}), 1201);
  EXPECT_EQ(room_->CancelAudioList(), 1201);
  EXPECT_EQ(room_->GetEndpointCount(), 0);
  EXPECT_TRUE(room_->GetEndpointList().empty());
  EXPECT_EQ(room_->GetEndpointById("a"), nullptr);
  room_->ChangeAuthority(0xAB, "b", out_.Make("authority"));
  room_->ChangeAVControlRole("r", 0, "", cb);
  room_->ChangeAVControlRoleOnly("r", out_.Make("role"));
  room_->LinkRoom(9, "a", "b", cb);
  room_->UnlinkRoom(cb);
  EXPECT_FALSE(room_->FillCustomData(7));
  out_.inCall = false;
  EXPECT_TRUE(out_.lines.empty());  // nothing inside the calls
  main_->drain();
  // The lines follow the order of the calls: the first "cb" is the control role, the last two are
  // link and unlink.
  EXPECT_EQ(out_.lines, (std::vector<std::string>{
                            "view 1201 room not exist", "cancel 1201 room not exist",
                            "authority 1201 room not exist", "cb 1201 room not exist",
                            "role 1201 room not exist", "cb 1201 room not exist",
                            "cb 1201 room not exist"}));
  cb->Release();
}

TEST_F(RoomProxy, ACompletionGivenInsideCancelAllViewArrivesAfterIt) {
  ASSERT_EQ(Enter(Param()), "enter 0");
  // An immediate answer is the hard case: the room completes while `CancelAllView` is still on the
  // stack, and the proxy has to hold the result back until the call has returned.
  engine_.sessions->last->room->sendView = false;  // the room answers at once
  out_.inCall = true;
  room_->CancelAllView(out_.Make("cancel"));
  out_.inCall = false;
  main_->drain();
  ASSERT_EQ(out_.lines.size(), 1u);
  EXPECT_EQ(out_.insideCall, std::vector<bool>{false});
}

TEST_F(RoomProxy, OverlappingChangesEachReachTheirOwnCompletionOnce) {
  ASSERT_EQ(Enter(Param()), "enter 0");
  peer::avapp::AvAppAuthority::Script script;
  script.value = 0;
  app_->authority().SetScript(script);
  out_.inCall = true;
  room_->ChangeAuthority(0xAB, "b", out_.Make("first"));
  // This repeats the first change while that one is still waiting for the relay, so it is refused
  // with 1001. The refusal must go to the second completion and leave the first one pending.
  room_->ChangeAuthority(0xAB, "b", out_.Make("second"));
  out_.inCall = false;
  // The relay is flushed on every pass because the first answer travels through it, while the
  // refusal comes from the main loop alone.
  ASSERT_TRUE(main_->runUntil([&] {
    relay_->Flush();
    return out_.lines.size() >= 2;
  }));
  // Gives a surplus completion time to appear. Without it, stopping at two lines would not show
  // that each was called only once.
  Settle();
  // The relay's answer and the posted refusal may arrive in either order.
  std::sort(out_.lines.begin(), out_.lines.end());
  EXPECT_EQ(out_.lines, (std::vector<std::string>{"first 0", "second 1001 repetitive operation"}));
  EXPECT_EQ(out_.insideCall, (std::vector<bool>{false, false}));
}

TEST_F(RoomProxy, ACompletionAfterTheProxyIsGoneIsDropped) {
  ASSERT_EQ(Enter(Param()), "enter 0");
  room_->ChangeAuthority(0xAB, "b", out_.Make("late"));
  proxy_->Release();
  // Keeps `TearDown` from releasing the proxy a second time. `room_` came from that proxy and must
  // not be used from here on.
  proxy_ = nullptr;
  Settle();
  // The engine session is still there, so the missing line is due to the released proxy and not to
  // a closed room.
  EXPECT_EQ(engine_.sessions->last != nullptr, true);
  EXPECT_TRUE(out_.lines.empty());
}

TEST_F(RoomProxy, ForwardsToTheRoom) {
  ASSERT_EQ(Enter(Param()), "enter 0");
  // The number comes from the room entered with `Param()`. Without a room the same call gives 0.
  EXPECT_EQ(room_->GetRoomId(), 5678u);
  EXPECT_TRUE(room_->FillCustomData(7));
  room_->SetNetType(2);
  EXPECT_EQ(engine_.sessions->last->room->avCalls,
            (std::vector<std::string>{"custom 7", "nettype 2"}));
  room_->ChangeAVControlRoleOnly("r", out_.Make("role"));
  Settle();
  EXPECT_EQ(out_.lines, std::vector<std::string>{"role 0"});
}

}  // namespace
