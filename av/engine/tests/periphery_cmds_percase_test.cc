// The room's periphery commands through a real room logic against a loopback interface server:
// the ban with its reply checks, the option and administrator changes, the OC report, the
// microphone-data get and set with their reply bodies, and the 0x79 push's acknowledgement.
// Second calls while a command is out are held by late replies, released by the test.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "av/engine/Include/AVGEnvParam.h"
#include "av/engine/RoomLogic/AVGRoomLogic.h"
#include "av/engine/tests/support/InRoomTest.h"
#include "av/engine/tests/support/LogCapture.h"
#include "av/engine/tests/support/RoomLogicTestSupport.h"
#include "avbase/tests/support/TestMainThread.h"
#include "tests/peer/room/RoomBodies.h"
#include "tests/peer/room/RoomServer.h"

namespace {

using namespace morvane::av;
using avbase_test::TestMainThread;
using peer::room::MicItem;
using peer::room::RoomServer;

constexpr std::uint64_t kPeriUin = 0x0000000800000041ull;
constexpr std::uint32_t kPeriRoom = 81;

std::string PeriBe(std::uint64_t v, int width) {
  std::string out;
  for (int i = width - 1; i >= 0; --i) out.push_back(static_cast<char>(v >> (8 * i)));
  return out;
}

// Every report of every family as one text row, in arrival order.
class PeriReports {
 public:
  void Add(std::string row) {
    std::lock_guard<std::mutex> lock(mu);
    rows.push_back(std::move(row));
  }
  std::vector<std::string> Rows() {
    std::lock_guard<std::mutex> lock(mu);
    return rows;
  }

 private:
  std::mutex mu;
  std::vector<std::string> rows;
};

class PeriBan final : public IAVGBanCallback {
 public:
  PeriBan(PeriReports* r, std::string tag) : m_r(r), m_tag(std::move(tag)) {}
  void OnBan(std::int32_t eResult, Cs0x27_0x28::tagDataReply*, std::uint64_t uin, std::uint8_t type,
             std::uint32_t result, std::uint32_t seconds) override {
    m_r->Add(m_tag + " " + std::to_string(eResult) + " " + std::to_string(uin) + " " +
             std::to_string(type) + " " + std::to_string(result) + " " + std::to_string(seconds));
  }

 private:
  PeriReports* m_r;
  std::string m_tag;
};

class PeriOption final : public IAVGModifyOptionCallback {
 public:
  explicit PeriOption(PeriReports* r) : m_r(r) {}
  void OnModifyOption(std::int32_t eResult, Cs0x2B_0x2C::tagDataReply* reply, std::uint8_t s,
                      std::uint8_t v, std::uint8_t a) override {
    m_r->Add("option " + std::to_string(eResult) + " " + std::to_string(s) + std::to_string(v) +
             std::to_string(a) + " " + std::to_string(reply ? reply->dwAnswer : 0));
  }

 private:
  PeriReports* m_r;
};

class PeriAdmin final : public IAVGModifyGAdminCallback {
 public:
  explicit PeriAdmin(PeriReports* r) : m_r(r) {}
  void OnModifyGAdmin(std::int32_t eResult, Cs0x71_0x72::tagDataReply* reply,
                      std::uint8_t type) override {
    m_r->Add("admin " + std::to_string(eResult) + " " + std::to_string(type) + " " +
             std::to_string(reply ? reply->dwAnswer : 0));
  }

 private:
  PeriReports* m_r;
};

class PeriMicGet final : public IAVMicGetDataCallback {
 public:
  PeriMicGet(PeriReports* r, std::string tag) : m_r(r), m_tag(std::move(tag)) {}
  void OnMicGetData(std::int32_t eResult, Cs0x75_0x76::tagDataReply* reply,
                    const tagMicGetData* data, std::uint32_t) override {
    m_r->Add(m_tag + " " + std::to_string(eResult) + " " +
             std::to_string(reply ? reply->wValue : 0) + " " +
             std::to_string(data ? data->dwValue2 : 0));
  }

 private:
  PeriReports* m_r;
  std::string m_tag;
};

class PeriMicSet final : public IAVMicChangeDataCallback {
 public:
  explicit PeriMicSet(PeriReports* r) : m_r(r) {}
  void OnMicChangeData(std::int32_t eResult, Cs0x77_0x78::tagDataReply*,
                       const tagMicSetEntry* first, std::uint32_t mask) override {
    std::string row = "micset " + std::to_string(eResult) + " " + std::to_string(mask);
    if (first != nullptr) {
      for (int k = 0; k < 5; ++k) {
        const tag_bi_str text(first[k].strText);
        row += " " + std::to_string(first[k].dwValue) + ":" + text.GetData();
      }
    }
    m_r->Add(row);
  }

 private:
  PeriReports* m_r;
};

RoomServer::Script PeriReply(const std::string& body, std::uint32_t result = 0, bool late = false) {
  RoomServer::Script s;
  s.body = body;
  s.result = result;
  s.late = late;
  return s;
}

class PeripheryTest : public avengine_test::InRoomTest {
 protected:
  PeripheryTest() : InRoomTest(kPeriUin, kPeriRoom) {}
  bool Reports(size_t n) {
    return tmt_->runUntil([&] { return reports_.Rows().size() >= n; });
  }
  // Waits until `sub` has reached the server `n` times.
  bool Arrived(std::uint16_t sub, size_t n) {
    return tmt_->runUntil([&] { return BodiesOf(sub).size() >= n; });
  }

  PeriReports reports_;
};

TEST_F(PeripheryTest, BanChecksTheMemberInItsReply) {
  struct Row {
    const char* name;
    std::string reply;
    std::string report;
  };
  const Row rows[] = {
      {"accepted", peer::room::BanReplyBody(5, 2, 60), "ban 0 5 1 2 60"},
      {"another member", peer::room::BanReplyBody(6, 2, 60), "ban -1 6 1 2 60"},
      {"19 bytes", peer::room::BanReplyBody(5, 3, 70).substr(0, 19), "ban -1 5 1 3 70"},
  };
  auto* ban = new PeriBan(&reports_, "ban");
  size_t n = 0;
  for (const Row& row : rows) {
    server_.setScript(0x27, PeriReply(row.reply));
    ASSERT_TRUE(logic_->Ban(5, 1, ban)) << row.name;
    ASSERT_TRUE(Reports(++n)) << row.name;
    EXPECT_EQ(reports_.Rows().back(), row.report) << row.name;
  }
  EXPECT_EQ(BodiesOf(0x27).at(0), PeriBe(5, 8) + PeriBe(1, 1) + PeriBe(0, 4));

  // A second ban while the first is out: refused, nothing sent, the first caller answered.
  auto* other = new PeriBan(&reports_, "other");
  server_.setScript(0x27, PeriReply(peer::room::BanReplyBody(9, 0, 0), 0, /*late=*/true));
  ASSERT_TRUE(logic_->Ban(9, 2, ban));
  ASSERT_TRUE(Arrived(0x27, 4));
  EXPECT_FALSE(logic_->Ban(10, 2, other));
  EXPECT_EQ(server_.releaseLate(), 1u);
  ASSERT_TRUE(Reports(++n));
  tmt_->drain();
  EXPECT_EQ(BodiesOf(0x27).size(), 4u);
  EXPECT_EQ(reports_.Rows().back(), "ban 0 9 2 0 0");
  EXPECT_EQ(reports_.Rows().size(), n);
  other->Release();
  ban->Release();
}

TEST_F(PeripheryTest, OptionAndAdministratorChanges) {
  auto* option = new PeriOption(&reports_);
  auto* admin = new PeriAdmin(&reports_);
  server_.setScript(0x2B, PeriReply(peer::room::BigEndianWords({11})));
  server_.setScript(0x71, PeriReply(peer::room::BigEndianWords({12}), 4));
  ASSERT_TRUE(logic_->ModifyOption(1, 0, 2, option));
  ASSERT_TRUE(Reports(1));
  ASSERT_TRUE(logic_->ModifyGAdmin(7, 1, admin));
  ASSERT_TRUE(Reports(2));
  EXPECT_EQ(BodiesOf(0x2B).at(0), std::string("\x01\x00\x02\x00\x00\x00\x00", 7));
  EXPECT_EQ(BodiesOf(0x71).at(0), PeriBe(7, 8) + PeriBe(1, 1) + PeriBe(0, 4));
  EXPECT_EQ(reports_.Rows(), (std::vector<std::string>{"option 0 101 11", "admin -1 1 12"}));

  // A caller that went away hears nothing; its command still ran.
  server_.setScript(0x2B, PeriReply(peer::room::BigEndianWords({13}), 0, /*late=*/true));
  ASSERT_TRUE(logic_->ModifyOption(0, 3, 0, option));
  EXPECT_FALSE(logic_->ModifyOption(0, 3, 0, option));
  EXPECT_TRUE(logic_->ModifyOption_RemoveCallback(option));
  ASSERT_TRUE(Arrived(0x2B, 2));
  EXPECT_EQ(server_.releaseLate(), 1u);
  ASSERT_TRUE(tmt_->runUntil([&] { return logic_->ModifyOption(0, 0, 0, nullptr); }));
  EXPECT_EQ(reports_.Rows().size(), 2u);
  option->Release();
  admin->Release();
}

TEST_F(PeripheryTest, OCReportIsSentOnceAtATimeAndItsReplyOnlyLogged) {
  avengine_test::LogCapture log;
  server_.setScript(0x51, PeriReply(peer::room::OCReplyBody(3, 6, 7), 5, /*late=*/true));
  logic_->CsSink_OnOCEvent(3, 10, 20, 30, 40);
  ASSERT_TRUE(Arrived(0x51, 1));
  logic_->CsSink_OnOCEvent(4, 1, 1, 1, 1);  // the first is unanswered: nothing sent
  EXPECT_EQ(server_.releaseLate(), 1u);
  ASSERT_TRUE(tmt_->runUntil(
      [&] { return log.Count("HandleOC 0x51 ReplyData cOper[3] dwResult[6] dwReserve[7]") == 1; }));
  tmt_->drain();
  EXPECT_EQ(log.Count("SubCmdSend=0x51) Fail"), 0);
  const std::vector<std::string> bodies = BodiesOf(0x51);
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_EQ(bodies[0],
            std::string("\x03\x00\x00\x00\x0A\x00\x14\x00\x00\x00\x1E\x00\x28\x00\x00", 15));

  // Answered: the next event goes out.
  server_.setScript(0x51, PeriReply(peer::room::OCReplyBody(4, 0, 0)));
  logic_->CsSink_OnOCEvent(4, 1, 1, 1, 1);
  ASSERT_TRUE(Arrived(0x51, 2));
  ASSERT_TRUE(tmt_->runUntil(
      [&] { return log.Count("HandleOC 0x51 ReplyData cOper[4] dwResult[0] dwReserve[0]") == 1; }));
}

TEST_F(PeripheryTest, MicGetRepliesAndASecondCallWhilePending) {
  struct Row {
    const char* name;
    std::string reply;
    std::string report;
  };
  const std::string kind2of42 = PeriBe(42, 4);
  const Row rows[] = {
      {"example", peer::room::MicGetReplyBody(7, {{2, kind2of42}}), "get 0 7 42"},
      {"one byte", std::string(1, '\x07'), "get -1 0 0"},
      {"two bytes", PeriBe(7, 2), "get 0 7 0"},
      {"kind 2 of two bytes", peer::room::MicGetReplyBody(7, {{2, PeriBe(9, 2)}}), "get -1 7 0"},
  };
  auto* get = new PeriMicGet(&reports_, "get");
  size_t n = 0;
  for (const Row& row : rows) {
    server_.setScript(0x75, PeriReply(row.reply));
    ASSERT_TRUE(logic_->MicGetData(true, true, false, false, true, get)) << row.name;
    ASSERT_TRUE(Reports(++n)) << row.name;
    EXPECT_EQ(reports_.Rows().back(), row.report) << row.name;
  }
  EXPECT_EQ(BodiesOf(0x75).at(0), PeriBe(3, 2));

  // Refused while pending; the first caller hears its own outcome, the second nothing.
  auto* second = new PeriMicGet(&reports_, "second");
  server_.setScript(0x75, PeriReply(peer::room::MicGetReplyBody(8, {{2, kind2of42}}), 0, true));
  ASSERT_TRUE(logic_->MicGetData(false, false, false, true, true, get));
  ASSERT_TRUE(Arrived(0x75, 5));
  EXPECT_FALSE(logic_->MicGetData(true, false, false, false, false, second));
  EXPECT_EQ(server_.releaseLate(), 1u);
  ASSERT_TRUE(Reports(++n));
  tmt_->drain();
  EXPECT_EQ(reports_.Rows().back(), "get 0 8 42");
  EXPECT_EQ(reports_.Rows().size(), n);
  EXPECT_EQ(BodiesOf(0x75).back(), PeriBe(1, 2));
  second->Release();
  get->Release();
}

TEST_F(PeripheryTest, MicSetTravelsAs0x77AndItsRepliedKindsSetTheirBits) {
  auto* set = new PeriMicSet(&reports_);
  server_.setScript(0x77, PeriReply(peer::room::MicSetReplyBody(
                              {{3, 9, "\xE4\xB8\xAD"}, {1, 4, "ab"}, {7, 1, "skip"}})));
  tagMicSetRecord record;
  record.ddwValue1 = 0x0102030405060708ull;
  record.wValue2 = 0x0A0B;
  record.cValue3 = 0x0C;
  record.ddwValue4 = 0x11;
  ASSERT_TRUE(logic_->MicSetData(0x15, set, record));
  ASSERT_TRUE(Reports(1));
  tmt_->drain();
  EXPECT_EQ(BodiesOf(0x77).at(0), PeriBe(0x15, 4) + PeriBe(0x0102030405060708ull, 8) +
                                      PeriBe(0x0A0B, 2) + PeriBe(0x0C, 1) + PeriBe(0x11, 8));
  EXPECT_EQ(reports_.Rows(), std::vector<std::string>{"micset 0 5 4:ab 0: 9:\xE4\xB8\xAD 0: 0:"});
  set->Release();
}

class PeriEmbed final : public IAVEmbedCmdCallback {
 public:
  explicit PeriEmbed(PeriReports* r) : m_r(r) {}
  void OnCallback(std::int32_t result, std::uint16_t type, const std::uint8_t*,
                  std::uint32_t length, const AVEmbedCmdReply* reply) override {
    m_r->Add("embed " + std::to_string(result) + " " + std::to_string(type) + " " +
             std::to_string(length) + (reply != nullptr ? " reply" : ""));
  }

 private:
  PeriReports* m_r;
};

class PeriLink final : public IAVGCsCmdCallback {
 public:
  PeriLink(PeriReports* r, std::string tag) : m_r(r), m_tag(std::move(tag)) {}
  void OnCallback(std::int32_t eResult, tagCsCmdDataSend* send, tagCsCmdDataReply*) override {
    m_r->Add(m_tag + " " + std::to_string(eResult) + (send != nullptr ? " send" : ""));
  }

 private:
  PeriReports* m_r;
  std::string m_tag;
};

// Commands still out when the room logic goes: each requester hears one failure, and nothing
// more once the replies' time-outs have passed.
TEST_F(PeripheryTest, CommandsStillOutAreAnsweredOnceWhenTheRoomLogicGoes) {
  RoomServer::Script silent;
  silent.neverAnswer = true;
  for (std::uint16_t sub : {0x27, 0x2B, 0x71, 0x75, 0x77, 0x73, 0x209, 0x20B}) {
    server_.setScript(sub, silent);
  }
  auto* ban = new PeriBan(&reports_, "ban");
  auto* option = new PeriOption(&reports_);
  auto* admin = new PeriAdmin(&reports_);
  auto* get = new PeriMicGet(&reports_, "micget");
  auto* set = new PeriMicSet(&reports_);
  auto* embed = new PeriEmbed(&reports_);
  ASSERT_TRUE(logic_->Ban(5, 1, ban));
  ASSERT_TRUE(logic_->ModifyOption(1, 0, 1, option));
  ASSERT_TRUE(logic_->ModifyGAdmin(7, 1, admin));
  ASSERT_TRUE(logic_->MicGetData(true, false, false, false, false, get));
  ASSERT_TRUE(logic_->MicSetData(0x15, set, tagMicSetRecord{}));
  const std::uint8_t body[3] = {1, 2, 3};
  logic_->SendEmbedCmd(6, body, sizeof body, embed);
  logic_->SendEmbedCmd(8, nullptr, 0, embed);
  auto* link = new PeriLink(&reports_, "link");
  auto* unlink = new PeriLink(&reports_, "unlink");
  tag_bi_buf auth;
  auth.SetData(reinterpret_cast<const std::uint8_t*>("auth"), 4);
  ASSERT_TRUE(logic_->ConnRoom(3, 4, auth, link));
  ASSERT_TRUE(logic_->CancelConnRoom(unlink));
  for (std::uint16_t sub : {0x27, 0x2B, 0x71, 0x75, 0x77, 0x209, 0x20B}) {
    ASSERT_TRUE(Arrived(sub, 1)) << sub;
  }
  ASSERT_TRUE(Arrived(0x73, 2));
  tmt_->drain();
  EXPECT_TRUE(reports_.Rows().empty());

  avengine_test::DestroyRoomLogic(logic_);
  ASSERT_TRUE(Reports(9));
  // Well past every command's time-out: no second answer.
  for (int i = 0; i < 10; ++i) tmt_->advanceMs(5000);
  tmt_->drain();
  std::vector<std::string> rows = reports_.Rows();
  std::sort(rows.begin(), rows.end());
  EXPECT_EQ(rows, (std::vector<std::string>{"admin -1 0 0", "ban -1 0 0 0 0", "embed -1 6 3",
                                            "embed -1 8 0", "link -1", "micget -1 0 0",
                                            "micset -1 0", "option -1 000 0", "unlink -1"}));
  for (AVObject* o :
       std::initializer_list<AVObject*>{ban, option, admin, get, set, embed, link, unlink}) {
    o->Release();
  }
}

TEST_F(PeripheryTest, MicDataPushIsAcknowledgedWithAnEmpty0x80) {
  const std::uint32_t seq =
      server_.sendPush(0x79, peer::room::MicDataPushBody({{2, PeriBe(5, 4)}, {4, PeriBe(1, 1)}}));
  ASSERT_TRUE(server_.waitForAcks(1));
  const RoomServer::Ack ack = server_.acks().at(0);
  EXPECT_EQ(ack.sub, 0x80);
  EXPECT_EQ(ack.seq, seq);
  EXPECT_EQ(ack.body, *peer::room::PeripheryAckBody(0x79));
}

}  // namespace
