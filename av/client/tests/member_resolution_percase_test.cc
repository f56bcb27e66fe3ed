// Members the room cannot name yet: parked by kind, converted through the signalling channel and
// the relay double (own thread), announced once their identifiers are known; the semi-automatic
// receive lists of the enter reply with their authority gates.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "av/client/OpenLogic/OpenIdManager.h"
#include "av/client/room_multi/AVRoomMultiImpl.h"
#include "av/client/tests/support/RoomFixture.h"
#include "tests/peer/avapp/AvIdTable.h"

namespace {

using avclient_test::FakeCoreSession;
using avclient_test::RoomFixture;
using morvane::av::AVGUserInfo;
using morvane::av::AVGUserInfoList;
using morvane::av::IAVGSessionSink;

AVGUserInfo MrUser(std::uint64_t tinyId, std::uint8_t cFlag, std::uint32_t link = 0) {
  AVGUserInfo u;
  u.tinyId = tinyId;
  u.cFlag = cFlag;
  u.link = link;
  return u;
}

void MrKnow(std::uint64_t tinyId, const std::string& id) {
  morvane::av::OpenIdManager* ids = nullptr;
  ASSERT_TRUE(morvane::av::OpenIdManager::GetInstance(&ids));
  ids->AddIdList({{tinyId, id}});
  ids->Release();
}

class MemberResolution : public RoomFixture {
 protected:
  void SetUp() override {
    RoomFixture::SetUp();
    relay_->users = {{"B", 1002}, {"C", 1003}, {"L", 1009}, {"S", 1004}};
  }
  // Enters, then answers the room's member events from `from` on.
  void EnterRoom(const morvane::av::AVContext::EnterParam& p = Param()) {
    ASSERT_EQ(Enter(p), "enter 0");
    room_ = ctx_->GetRoomMultiForTesting();
    ASSERT_NE(room_, nullptr);
    session_ = engine_.sessions->last;
  }
  std::vector<std::string> Relayed(const std::string& prefix) {
    std::vector<std::string> out;
    std::lock_guard<std::mutex> g(relay_->mu);
    for (const std::string& l : relay_->sent)
      if (l.rfind(prefix, 0) == 0) out.push_back(l);
    return out;
  }

  morvane::av::AVRoomMultiImpl* room_ = nullptr;
  FakeCoreSession* session_ = nullptr;
};

TEST_F(MemberResolution, KnownMembersComeAtOnceUnknownOnesAfterTheirConversion) {
  MrKnow(1001, "A");
  EnterRoom();
  const std::size_t from = delegate_->calls.size();
  session_->RaiseOnThread([](IAVGSessionSink* sink) {
    sink->RoomLogic_OnUserJoin({MrUser(1001, 0x01), MrUser(1002, 0x01)});
  });
  // The known member is announced on the main loop before the conversion answers.
  ASSERT_TRUE(WaitCalls(from + 1));
  EXPECT_EQ(delegate_->calls[from], "endpoints 3 A");
  ASSERT_TRUE(WaitCalls(from + 2));
  EXPECT_EQ(delegate_->From(from), (std::vector<std::string>{"endpoints 3 A", "endpoints 3 B"}));
  EXPECT_EQ(Relayed("tiny2id"), std::vector<std::string>{"tiny2id 1002,"});
  EXPECT_EQ(room_->ParkedForTesting(1), 0u);
  EXPECT_EQ(room_->GetEndpointCount(), 2);
}

TEST_F(MemberResolution, JoinsParkedTogetherAreEnteredOnceAndUnknownRecordsStay) {
  EnterRoom();
  const std::size_t from = delegate_->calls.size();
  // Both joins are handled on the main thread before any answer is taken.
  IAVGSessionSink* sink = session_->sink();
  sink->RoomLogic_OnUserJoin({MrUser(1002, 0x01)});
  sink->RoomLogic_OnUserJoin({MrUser(1003, 0x01), MrUser(1077, 0x01)});
  EXPECT_EQ(room_->ParkedForTesting(1), 3u);
  MrKnow(1003, "C");  // known by the time the first conversion completes
  ASSERT_TRUE(WaitCalls(from + 1));
  Settle();
  EXPECT_EQ(delegate_->From(from), std::vector<std::string>{"endpoints 3 B,C"});
  EXPECT_EQ(room_->ParkedForTesting(1), 1u);  // 1077: nobody knows it
}

// The relay's partial answers: what it names is announced, what it leaves out or answers without
// an identifier stays parked for a later conversion; a failed conversion keeps everything; a
// held answer announces only when it comes.
TEST_F(MemberResolution, WhatTheRelayDoesNotNameStaysParked) {
  using peer::avapp::AvIdTable;
  auto table = std::make_shared<AvIdTable>();
  relay_->ids = table;
  EnterRoom();
  struct Row {
    const char* name;
    AvIdTable::Switches switches;
    std::vector<std::string> announced;  // before any held answer is released
    std::size_t parked;                  // of the row's two members
  };
  const Row rows[] = {
      {"all named", {}, {"endpoints 3 B0,C0"}, 0},
      {"a subset", {.leftOut = {"C1"}}, {"endpoints 3 B1"}, 1},
      {"no identifiers", {.omitUserId = true}, {}, 2},
      {"failed", {.errorCode = 9}, {}, 2},
      {"held", {.delayMs = 1}, {}, 2},
  };
  std::uint64_t tiny = 3000;
  for (std::size_t r = 0; r < std::size(rows); ++r) {
    const Row& row = rows[r];
    SCOPED_TRACE(row.name);
    const std::string n = std::to_string(r);
    table->Add("B" + n, tiny + 1);
    table->Add("C" + n, tiny + 2);
    // The identifier direction alone is switched.
    table->SetSwitches(AvIdTable::Direction::kToIdentifier, row.switches);
    const std::size_t parkedBefore = room_->ParkedForTesting(1);
    const std::size_t from = delegate_->calls.size();
    session_->sink()->RoomLogic_OnUserJoin({MrUser(tiny + 1, 0x01), MrUser(tiny + 2, 0x01)});
    relay_->Flush();
    Settle();
    EXPECT_EQ(delegate_->From(from), row.announced);
    EXPECT_EQ(room_->ParkedForTesting(1) - parkedBefore, row.parked);
    if (row.switches.errorCode != 0) EXPECT_EQ(partsFakes_.recorder->ResultOf(21000, 21999), 1);
    tiny += 10;
  }
  // The held answer, released: both members come.
  table->SetSwitches(AvIdTable::Switches{});
  const std::size_t from = delegate_->calls.size();
  EXPECT_EQ(relay_->ReleaseHeld(), 1u);
  relay_->Flush();
  Settle();
  EXPECT_EQ(delegate_->From(from), std::vector<std::string>{"endpoints 3 B4,C4"});
}

// A conversion answered after the room went reaches nothing (the sanitizer watches).
TEST_F(MemberResolution, AConversionAnsweredAfterTheRoomWentIsDropped) {
  auto table = std::make_shared<peer::avapp::AvIdTable>();
  table->Add("B", 1002);
  table->SetSwitches({.delayMs = 1});
  relay_->ids = table;
  EnterRoom();
  session_->sink()->RoomLogic_OnUserJoin({MrUser(1002, 0x01)});
  ASSERT_EQ(ctx_->ExitRoom(), 0);
  Settle();
  ASSERT_EQ(delegate_->calls.back(), "exit");
  EXPECT_EQ(ctx_->GetRoomMultiForTesting(), nullptr);
  EXPECT_EQ(relay_->ReleaseHeld(), 1u);
  relay_->Flush();
  Settle();
  EXPECT_EQ(delegate_->calls.back(), "exit");
}

TEST_F(MemberResolution, AConversionErrorClearsTheSemiAutomaticRequestAndKeepsTheRecords) {
  auto p = Param();
  p.video_recv_mode = 1;
  // The relay fails conversions from the engine's start on (the server list has come by then).
  engine_.sessions->script = [this](FakeCoreSession& s) {
    s.reply.members = {MrUser(1002, 0x01)};
    relay_->errorCode = 9;
  };
  ASSERT_EQ(Enter(p), "enter 0");
  room_ = ctx_->GetRoomMultiForTesting();
  EXPECT_NE(room_->GetSemiAutoRequestIdForTesting(), 0u);
  EXPECT_EQ(room_->ParkedForTesting(4), 1u);
  // The list's path begins before the conversion records its sending on it.
  const std::vector<std::uint32_t> nodes = NodesOf(21000);
  ASSERT_GE(nodes.size(), 2u);
  EXPECT_EQ(nodes[0], 21000u);
  EXPECT_EQ(nodes[1], 21100u);
  Settle();
  EXPECT_EQ(room_->GetSemiAutoRequestIdForTesting(), 0u);
  EXPECT_EQ(room_->ParkedForTesting(4), 1u);
  EXPECT_EQ(partsFakes_.recorder->ResultOf(21000, 21999), 1);
}

TEST_F(MemberResolution, SemiAutomaticListsPassTheirGatesAndSkipLinkedMembers) {
  auto p = Param();
  p.video_recv_mode = 1;
  p.screen_recv_mode = 1;
  p.auth_bits = 190;  // 0x20 and 0x80 set
  engine_.sessions->script = [](FakeCoreSession& s) {
    s.reply.members = {MrUser(1002, 0x31), MrUser(1009, 0x31, 7), MrUser(1004, 0x11)};
  };
  ASSERT_EQ(Enter(p), "enter 0");
  const std::size_t from = delegate_->calls.size();
  ASSERT_TRUE(WaitCalls(from + 1));
  Settle();
  std::vector<std::string> semi;
  for (const std::string& c : delegate_->From(from))
    if (c.rfind("semi", 0) == 0) semi.push_back(c);
  EXPECT_EQ(semi, (std::vector<std::string>{"semi camera B,S", "semi screen S", "semi media B"}));
  // Every member the reply named, in its order.
  EXPECT_EQ(ctx_->GetRoomMultiForTesting()->GetSemiAutoRecvTinyIdList(),
            (std::vector<std::uint64_t>{1002, 1009, 1004}));
  EXPECT_EQ(ctx_->GetRoomMultiForTesting()->ParkedForTesting(4), 0u);
}

}  // namespace
