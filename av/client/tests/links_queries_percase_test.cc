// Linking the room to another room and undoing it over the room-engine double, with the target
// identifier converted through the relay double first when needed; the audio list.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "av/client/AVUtil.h"
#include "av/client/OpenLogic/OpenIdManager.h"
#include "av/client/room_multi/AVRoomMultiImpl.h"
#include "av/client/tests/support/RoomFixture.h"
#include "tests/peer/avapp/AvIdTable.h"

namespace {

using avclient_test::FakeRoomLogic;
using avclient_test::RoomFixture;
using morvane::av::AVGReplyRecord;
using morvane::av::AVGUserInfo;
using morvane::av::IAVGSessionSink;

class LqDone : public morvane::av::AVCallback {
 public:
  void OnComplete(std::int32_t code, const std::string& message) override {
    lines.push_back(std::to_string(code) + (message.empty() ? "" : " " + message));
  }
  std::vector<std::string> lines;
};

class LinksQueries : public RoomFixture {
 protected:
  void SetUp() override {
    RoomFixture::SetUp();
    relay_->users = {{"far", 7007}};
    morvane::av::OpenIdManager* ids = nullptr;
    ASSERT_TRUE(morvane::av::OpenIdManager::GetInstance(&ids));
    ids->AddIdList({{11, "A"}, {12, "B"}, {6006, "known"}});
    ids->Release();
    ASSERT_EQ(Enter(Param()), "enter 0");
    room_ = ctx_->GetRoomMultiForTesting();
    logic_ = engine_.sessions->last->room;
    done_ = new LqDone;
  }
  void TearDown() override {
    done_->Release();
    RoomFixture::TearDown();
  }
  morvane::av::AVRoomMultiImpl* room_ = nullptr;
  FakeRoomLogic* logic_ = nullptr;
  LqDone* done_ = nullptr;
};

TEST_F(LinksQueries, AnUnknownTargetIsConvertedBeforeTheLinkIsSent) {
  auto table = std::make_shared<peer::avapp::AvIdTable>();
  table->Add("far", 7007);
  table->SetSwitches(peer::avapp::AvIdTable::Direction::kToTinyId, {.delayMs = 1});
  relay_->ids = table;
  room_->LinkRoom(88, "far", "auth", done_);
  relay_->Flush();
  Settle();
  EXPECT_TRUE(logic_->cmds.empty()) << "the conversion is still out";
  auto* second = new LqDone;
  room_->LinkRoom(89, "known", "auth", second);  // one link at a time
  EXPECT_EQ(second->lines, std::vector<std::string>{"1001 repetitive operation"});
  second->Release();
  EXPECT_EQ(relay_->ReleaseHeld(), 1u);
  relay_->Flush();
  Settle();
  ASSERT_EQ(logic_->cmds, std::vector<std::string>{"conn 88 7007 auth"});
  logic_->AnswerCmd(0, AVGReplyRecord{0, ""});
  Settle();
  EXPECT_EQ(done_->lines, std::vector<std::string>{"0"});
}

TEST_F(LinksQueries, LinkAndUnlinkRepliesAndRefusals) {
  struct Row {
    const char* name;
    bool link;
    std::int32_t result;
    std::optional<AVGReplyRecord> record;
    const char* line;
  };
  const Row rows[] = {
      {"link ok", true, 0, AVGReplyRecord{0, ""}, "0"},
      {"link, no record", true, 0, std::nullopt, "10001 server response error"},
      {"link, return code", true, 0, AVGReplyRecord{7, "room closed"}, "10001 room closed"},
      {"link, failed exchange", true, -1, std::nullopt, "10001 server response error"},
      {"link, time-out", true, -2, std::nullopt,
       "1005 waiting timeout, please check your network"},
      {"unlink, return code", false, 0, AVGReplyRecord{7, "room closed"},
       "10001 server response error"},
      {"unlink ok", false, 0, AVGReplyRecord{0, ""}, "0"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto* done = new LqDone;
    if (row.link) {
      room_->LinkRoom(88, "known", "auth", done);
    } else {
      room_->UnlinkRoom(done);
    }
    logic_->AnswerCmd(row.result, row.record);
    Settle();
    EXPECT_EQ(done->lines, std::vector<std::string>{row.line});
    done->Release();
  }
  // Refusals answer at once.
  room_->LinkRoom(88, "", "auth", done_);
  room_->LinkRoom(88, "known", "", done_);
  logic_->sendCmd = false;
  room_->LinkRoom(88, "known", "auth", done_);
  EXPECT_EQ(done_->lines, (std::vector<std::string>{"1004 invalid argument",
                                                    "1004 invalid argument", "1 unknown error"}));
  // The target cannot be converted.
  logic_->sendCmd = true;
  relay_->errorCode = 9;
  auto* failed = new LqDone;
  room_->LinkRoom(88, "unknown", "auth", failed);
  Settle();
  EXPECT_EQ(failed->lines, std::vector<std::string>{"1 identifier to tinyid error"});
  failed->Release();
}

// A target the relay does not name (left out, or answered without its identifier) cannot be
// linked; a failed conversion says so.
TEST_F(LinksQueries, ATargetTheRelayDoesNotNameIsNotLinked) {
  using peer::avapp::AvIdTable;
  auto table = std::make_shared<AvIdTable>();
  relay_->ids = table;
  struct Row {
    const char* target;
    AvIdTable::Switches switches;
    const char* line;
  };
  const Row rows[] = {
      {"left", {.leftOut = {"left"}}, "1004 invalid argument"},
      {"nameless", {.omitUserId = true}, "1004 invalid argument"},
      {"failing", {.errorCode = 9}, "1 identifier to tinyid error"},
  };
  std::uint64_t tiny = 8000;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.target);
    table->Add(row.target, ++tiny);
    table->SetSwitches(AvIdTable::Direction::kToTinyId, row.switches);
    auto* done = new LqDone;
    room_->LinkRoom(88, row.target, "auth", done);
    relay_->Flush();
    Settle();
    EXPECT_EQ(done->lines, std::vector<std::string>{row.line});
    done->Release();
  }
  EXPECT_TRUE(logic_->cmds.empty());
}

TEST_F(LinksQueries, AudioListAsksForTheMembersThatHaveEndpoints) {
  engine_.sessions->last->sink()->RoomLogic_OnUserJoin({[] {
    AVGUserInfo u;
    u.tinyId = 11;
    u.cFlag = 1;
    return u;
  }()});
  engine_.log->Clear();
  EXPECT_EQ(room_->RequestAudioList({"A", "B"}), morvane::av::AV_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(room_->CancelAudioList(), 0);
  EXPECT_EQ(engine_.log->Starting("audio list"),
            (std::vector<std::string>{"audio list 11", "audio list mode 1", "audio list mode 0"}));
}

TEST_F(LinksQueries, AReplyAfterTheRoomWentIsDropped) {
  room_->LinkRoom(88, "known", "auth", done_);
  logic_->AddRef();
  ASSERT_EQ(ctx_->ExitRoom(), 0);
  Settle();
  EXPECT_EQ(ctx_->GetRoomMultiForTesting(), nullptr);
  // The pending link was answered when the room went; its late reply reaches nobody.
  EXPECT_EQ(done_->lines, std::vector<std::string>{"1201 room not exist"});
  logic_->AnswerCmd(0, AVGReplyRecord{0, ""});
  Settle();
  EXPECT_EQ(done_->lines.size(), 1u);
  logic_->Release();
}

}  // namespace
