// Linking the room to another room and undoing it over the room-engine double, with the target
// identifier converted through the relay double first when needed; the audio list.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "MediaEngine/MediaEngine/MediaEngineModule.h"
#include "MediaEngine/include/IMultiMediaEngine.h"
#include "av/client/AVUtil.h"
#include "av/client/OpenLogic/OpenIdManager.h"
#include "av/client/room_multi/AVRoomMultiImpl.h"
#include "av/client/tests/support/RoomFixture.h"
#include "av/engine/Include/AVGSessionBridge.h"
#include "platform/ComponentRegistry.h"
#include "tests/peer/avapp/AvIdTable.h"
#include "tests/peer/room/RoomServer.h"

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

// Links through the room engine's own session against the loopback room server: the link
// (0x209) carries the relation, the converted tiny id and the authorisation; the server's
// answers to it and to the unlink (0x20B) reach the callers. Reply records the engine cannot
// make (a missing record beside a result of 0) and time-outs stay on the double.
class LinksOnTheWire : public avclient_test::RoomFixture {};

TEST_F(LinksOnTheWire, TheServerSeesTheLinkAndAnswersBothCommands) {
  peer::room::RoomServer server;
  ASSERT_TRUE(server.ok());
  UseRealSessionAt(server);
  relay_->users = {{"far", 6006}};  // converted on the way
  ASSERT_EQ(Enter(Param()), "enter 0");
  auto* room = ctx_->GetRoomMultiForTesting();
  auto linkBodies = [&](std::uint16_t sub) {
    std::vector<std::string> bodies;
    for (const auto& r : server.requests())
      if (r.sub == sub) bodies.push_back(r.body);
    return bodies;
  };

  // The server's own answers first (its room model grants both), then scripted ones.
  struct Step {
    const char* name;
    bool link;
    std::optional<peer::room::RoomServer::Script> reply;
    const char* line;
  };
  peer::room::RoomServer::Script refused, unlinkWithLinkReply;
  refused.body = std::string("\xB2\x01\x00", 3);
  refused.result = 7;
  refused.message = "room closed";
  unlinkWithLinkReply.body = refused.body;  // field 22 where the unlink's reply needs 23
  const Step steps[] = {
      {"link", true, std::nullopt, "0"},
      {"unlink", false, std::nullopt, "0"},
      {"link refused", true, refused, "10001 room closed"},
      {"unlink with the link's reply", false, unlinkWithLinkReply, "10001 server response error"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    if (step.reply) server.setScript(step.link ? 0x209 : 0x20B, *step.reply);
    auto* done = new LqDone;
    if (step.link) {
      room->LinkRoom(88, "far", "auth", done);
    } else {
      room->UnlinkRoom(done);
    }
    ASSERT_TRUE(main_->runUntil([&] {
      relay_->Flush();
      return !done->lines.empty();
    }));
    EXPECT_EQ(done->lines, std::vector<std::string>{step.line});
    done->Release();
  }
  // Field 22 {1 relation 88, 2 tiny id 6006, 3 "auth"}; the unlink's field 23 is empty.
  const std::string link = std::string("\xB2\x01\x0B\x08\x58\x10\xF6\x2E\x1A\x04", 10) + "auth";
  EXPECT_EQ(linkBodies(0x209), (std::vector<std::string>{link, link}));
  EXPECT_EQ(linkBodies(0x20B), (std::vector<std::string>(2, std::string("\xBA\x01\x00", 3))));

  ctx_->ExitRoom();
  ASSERT_TRUE(main_->runUntil([&] { return delegate_->calls.back() == "exit"; }));
  EXPECT_TRUE(main_->runUntil([&] { return server.roomMembers(5678).empty(); }));
  Settle();
  platform::ComponentRegistry::instance().put<morvane::av::IMultiMediaEngineFactory>(
      morvane::av::kMultiMediaEngineFactoryName, nullptr);
}

}  // namespace
