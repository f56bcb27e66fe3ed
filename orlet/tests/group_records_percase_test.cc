// The client group records: fills from the core's records, the group description, archive
// round trips, and a pending request's accept and refuse against the scripted service. One
// process per case.
#include <gtest/gtest.h>

#include "imcore/src/ctx.h"
#include "imcore/src/groups/group_info.h"
#include "imcore/src/groups/group_manager.h"
#include "imcore/src/tests/support/core_login.h"
#include "imcore/src/tests/support/fake_parts.h"
#include "imcore/src/tests/support/im_service_peer.h"
#include "orlet/CallbackAdapters.h"
#include "orlet/VixGroupRecords.h"
#include "orlet/VixMessage.h"
#include "orlet/tests/support/GroupWireDump.h"
#include "platform/MainLoop.h"

namespace orlet {
namespace {

imcore::GroupDetailInfo grDetail() {
  imcore::GroupDetailInfo d;
  d.group_id = "g1";
  d.group_name = std::string("ab\0cd", 5);
  d.owner = "bob";
  d.group_type = "Public";
  d.notification = "note";
  d.introduction = "intro";
  d.face_url = "http://f";
  d.create_time = 10;
  d.last_info_time = 11;
  d.last_msg_time = 12;
  d.max_member_num = 200;
  d.member_num = 3;
  d.add_option = 2;
  d.online_member_num = 1;
  d.member_visible = 2;
  d.searchable = 1;
  d.owner_tiny_id = 99;
  d.info_seq = 5;
  d.custom_info = {{"k", std::string("x\0y", 3)}, {std::string("c\0ut", 4), "v"}};
  return d;
}

TEST(GroupRecordsTest, GroupFromCacheEntryAndDetail) {
  imcore::GroupCacheInfo entry;
  entry.detail = grDetail();
  entry.self_info.join_time = 7;
  entry.self_info.role = 300;
  entry.self_info.unread_msg_num = 4;
  entry.self_info.recv_opt = 1;
  VixGroupInfo g;
  EXPECT_EQ(g.initWithIMCoreGroupCacheInfo(entry), 0);
  EXPECT_EQ(g.group, "g1");
  EXPECT_EQ(g.groupName, "ab");  // a text ends at its zero byte
  EXPECT_EQ(g.owner, "bob");
  EXPECT_EQ(g.groupType, "Public");
  EXPECT_EQ(g.createTime + g.lastInfoTime + g.lastMsgTime, 33u);
  EXPECT_EQ(g.maxMemberNum, 200u);
  EXPECT_EQ(g.memberNum, 3u);
  EXPECT_EQ(g.addOpt, 2);
  EXPECT_EQ(g.onlineMemberNum, 1u);
  EXPECT_EQ(g.isMemberVisible, 2);
  EXPECT_EQ(g.isSearchable, 1);
  ASSERT_EQ(g.customInfo.size(), 2u);
  EXPECT_EQ(g.customInfo.at("k"), std::string("x\0y", 3));  // a value keeps every byte
  EXPECT_EQ(g.customInfo.at("c"), "v");                     // a key is a text
  ASSERT_NE(g.lastMsg, nullptr);                            // also without a last message
  EXPECT_EQ(g.lastMsg->getMessage(), nullptr);
  ASSERT_TRUE(g.selfInfo);
  EXPECT_EQ(g.selfInfo->joinTime, 7u);
  EXPECT_EQ(g.selfInfo->role, 300);
  EXPECT_EQ(g.selfInfo->unReadMessageNum, 4u);
  EXPECT_EQ(g.selfInfo->recvOpt, 1);

  VixGroupInfo d;
  EXPECT_EQ(d.initWithIMCoreGroupDetailInfo(grDetail()), 0);
  EXPECT_FALSE(d.selfInfo);  // only a cache entry brings the own membership
  EXPECT_NE(d.lastMsg, nullptr);
  EXPECT_EQ(d.groupName, "ab");
}

TEST(GroupRecordsTest, Description) {
  VixGroupInfo g;
  g.initWithIMCoreGroupDetailInfo(grDetail());
  EXPECT_EQ(g.description(),
            "[g1](ab):owner=bob createTime=10 lastInfoTime=11 lastMsgTime=12 maxMemberNum=200 "
            "memberNum=3 notification=note introduction=intro faceURL=http://f");
  VixGroupInfo empty;
  empty.createTime = 4294967295u;
  EXPECT_EQ(empty.description(),
            "[(null)]((null)):owner=(null) createTime=4294967295 lastInfoTime=0 lastMsgTime=0 "
            "maxMemberNum=0 memberNum=0 notification=(null) introduction=(null) faceURL=(null)");
}

TEST(GroupRecordsTest, MemberFromNewMemberRecord) {
  imcore::NewGroupMemberInfo n;
  n.member = std::string("m1\0x", 4);
  n.name_card = "card";
  n.role = -1;
  n.custom_info = {{"c", std::string("\0\0", 2)}};
  VixGroupMemberInfo m;
  m.joinTime = 5;
  m.silentUntil = 6;
  EXPECT_EQ(m.initWithIMCore(n), 0);
  EXPECT_EQ(m.member, "m1");
  EXPECT_EQ(m.nameCard, "card");
  EXPECT_EQ(m.role, -1);
  EXPECT_EQ(m.customInfo.at("c").size(), 2u);
  EXPECT_EQ(m.joinTime, 5);  // left as they were
  EXPECT_EQ(m.silentUntil, 6u);
}

TEST(GroupRecordsTest, ArchiveRoundTrips) {
  VixGroupMemberInfo m;
  m.member = "m1";
  m.role = 300;
  m.joinTime = -3;
  m.customInfo = {{"c", std::string("a\0b", 3)}};
  const std::string archive = m.encodeWithCoder();
  EXPECT_NE(archive.find("\"_customInfo\""), std::string::npos);
  EXPECT_EQ(archive.find("\"customInfo\""), std::string::npos);
  VixGroupMemberInfo back;
  ASSERT_TRUE(back.initWithCoder(archive));
  EXPECT_EQ(back.member, "m1");
  EXPECT_EQ(back.role, 300);
  EXPECT_EQ(back.joinTime, -3);
  EXPECT_EQ(back.customInfo, m.customInfo);
  // Restored from an archive that carries "_customInfo" written by hand.
  VixGroupMemberInfo fromText;
  ASSERT_TRUE(fromText.initWithCoder(R"({"_customInfo":{"k":{"$bytes":"AGI="}}})"));
  EXPECT_EQ(fromText.customInfo.at("k"), std::string("\0b", 2));

  VixGroupInfo g;
  g.initWithIMCoreGroupDetailInfo(grDetail());
  VixGroupInfo gb;
  ASSERT_TRUE(gb.initWithCoder(g.encodeWithCoder()));
  EXPECT_EQ(gb.description(), g.description());
  EXPECT_EQ(gb.customInfo, g.customInfo);
  EXPECT_EQ(gb.addOpt, 2);
  EXPECT_EQ(gb.isSearchable, 1);

  VixCreateGroupInfo c;
  c.groupName = "n";
  c.groupType = "Private";
  c.setSetAddOpt(true);
  c.setAddOpt(int64_t{2});
  c.maxMemberNum = 9;
  c.customInfo = {{"k", "v"}};
  auto firstMember = std::make_shared<VixCreateGroupMemberInfo>();
  firstMember->member = "bob";
  firstMember->role = 300;
  firstMember->customInfo = {{"mk", std::string("\0", 1)}};
  c.membersInfo = {firstMember, std::make_shared<VixCreateGroupMemberInfo>()};
  const std::string createArchive = c.encodeWithCoder();
  EXPECT_EQ(c.membersInfo[0], firstMember);  // writing leaves the record as it was
  VixCreateGroupInfo cb;
  ASSERT_TRUE(cb.initWithCoder(createArchive));
  ASSERT_EQ(cb.membersInfo.size(), 2u);
  EXPECT_EQ(cb.membersInfo[0]->member, "bob");
  EXPECT_EQ(cb.membersInfo[0]->role, 300);
  EXPECT_EQ(cb.membersInfo[0]->customInfo, firstMember->customInfo);
  EXPECT_FALSE(cb.membersInfo[1]->member);
  EXPECT_TRUE(cb.setAddOpt());
  EXPECT_EQ(cb.addOpt, 2);
  EXPECT_EQ(cb.groupName, "n");
  EXPECT_EQ(cb.groupType, "Private");
  EXPECT_FALSE(cb.group);  // absent stays absent
  EXPECT_EQ(cb.maxMemberNum, 9u);
  EXPECT_EQ(cb.customInfo, c.customInfo);

  VixCreateGroupMemberInfo cm;
  cm.member = "u";
  cm.role = 300;
  VixCreateGroupMemberInfo cmb;
  ASSERT_TRUE(cmb.initWithCoder(cm.encodeWithCoder()));
  EXPECT_EQ(cmb.member, "u");
  EXPECT_EQ(cmb.role, 300);

  VixGroupPendencyItem item;
  item.groupId = "g1";
  item.fromUser = "bob";
  item.getType = 1;
  item.addTime = 1ull << 40;
  item.auth = std::string("\x01\0\x02", 3);
  item.selfIdentifier = "alice";
  VixGroupPendencyItem ib;
  ASSERT_TRUE(ib.initWithCoder(item.encodeWithCoder()));
  EXPECT_EQ(ib.auth, item.auth);
  EXPECT_EQ(ib.getType, 1);
  EXPECT_EQ(ib.addTime, item.addTime);
  EXPECT_EQ(ib.selfIdentifier, "alice");

  VixGroupPendencyOption o;
  o.timestamp = ~0ull;
  o.numPerPage = 20;
  VixGroupPendencyOption ob;
  ASSERT_TRUE(ob.initWithCoder(o.encodeWithCoder()));
  EXPECT_EQ(ob.timestamp, ~0ull);
  EXPECT_EQ(ob.numPerPage, 20u);

  VixGroupPendencyMeta meta;
  meta.nextStartTime = 3;
  meta.readTimeSeq = 4;
  meta.unReadCnt = 5;
  VixGroupPendencyMeta mb;
  ASSERT_TRUE(mb.initWithCoder(meta.encodeWithCoder()));
  EXPECT_EQ(mb.nextStartTime + mb.readTimeSeq + mb.unReadCnt, 12u);
}

TEST(GroupRecordsTest, AddOptionSwitchAndValueAreApart) {
  VixCreateGroupInfo c;
  EXPECT_FALSE(c.setAddOpt());
  c.setAddOpt(int64_t{2});
  EXPECT_FALSE(c.setAddOpt());
  EXPECT_EQ(c.addOpt, 2);
  c.setSetAddOpt(true);
  EXPECT_TRUE(c.setAddOpt());
  EXPECT_EQ(c.addOpt, 2);
}

// ---- answering a pending request ----

class GroupPendencyAnswerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::MainLoop::instance().setMainThread();
    imcore::testing::InstallFakeParts();
    peer_.Serve(*imcore::testing::SharedEnv());
    peer_.ServeIdConversion({{"alice", 1001}, {"bob", 2002}});
    for (const char* cmd :
         {imcore::GroupManager::kHandleJoinCmd, imcore::GroupManager::kHandleInviteCmd}) {
      peer_.Register(cmd,
                     [](const std::string&) { return imcore::testing::ImServicePeer::Reply(""); });
    }
    imcore::testing::StartCore();
    ASSERT_TRUE(imcore::testing::LoginReady("alice", "1001"));
    item_.groupId = "g1";
    item_.fromUser = "bob";
    item_.toUser = "alice";
    item_.selfIdentifier = "alice";
    live_ = AdapterLife::liveForTesting();
  }
  void TearDown() override {
    EXPECT_EQ(AdapterLife::liveForTesting(), live_);
    imcore::IMCoreCtx::GetInstance().Shutdown();
  }
  // The failure text the call reported before returning ("" for none).
  std::string failNow(bool accept) {
    std::string got;
    auto fail = [&](int32_t c, const std::string& t) { got = std::to_string(c) + ":" + t; };
    if (accept) {
      item_.accept(
          std::string("hi"), [&] { got = "succ"; }, fail);
    } else {
      item_.refuse(
          std::nullopt, [&] { got = "succ"; }, fail);
    }
    return got;
  }
  // Answers and waits for the outcome; the request sent is the last of `cmd`.
  std::string answered(bool accept, const std::optional<std::string>& msg) {
    std::string got;
    auto succ = [&] { got = "succ"; };
    auto fail = [&](int32_t c, const std::string& t) { got = std::to_string(c) + ":" + t; };
    if (accept) {
      item_.accept(msg, succ, fail);
    } else {
      item_.refuse(msg, succ, fail);
    }
    EXPECT_TRUE(platform::MainLoop::instance().runUntil([&] { return !got.empty(); }));
    return got;
  }
  size_t sent() {
    return peer_.Bodies(imcore::GroupManager::kHandleJoinCmd).size() +
           peer_.Bodies(imcore::GroupManager::kHandleInviteCmd).size();
  }

  imcore::testing::ImServicePeer peer_;
  VixGroupPendencyItem item_;
  int live_ = 0;
};

TEST_F(GroupPendencyAnswerTest, ArgumentFailuresSendNothing) {
  struct Row {
    std::function<void(VixGroupPendencyItem&)> change;
    const char* text;
  };
  const std::vector<Row> rows = {
      {[](VixGroupPendencyItem& i) { i.getType = 2; },
       "6017:illegal getType for VixGroupPendencyItem"},
      {[](VixGroupPendencyItem& i) { i.getType = -1; },
       "6017:illegal getType for VixGroupPendencyItem"},
      {[](VixGroupPendencyItem& i) { i.selfIdentifier.clear(); }, "6017:selfIdentifier nil"},
      // Without its own user the item reports that first, whatever else is missing.
      {[](VixGroupPendencyItem& i) {
         i.selfIdentifier.clear();
         i.getType = 2;
       },
       "6017:selfIdentifier nil"},
      {[](VixGroupPendencyItem& i) { i.groupId.clear(); }, "6017:groupId or fromUser nil"},
      {[](VixGroupPendencyItem& i) { i.fromUser.clear(); }, "6017:groupId or fromUser nil"},
  };
  const VixGroupPendencyItem base = item_;
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    item_ = base;
    rows[i].change(item_);
    EXPECT_EQ(failNow(true), rows[i].text);
    EXPECT_EQ(failNow(false), rows[i].text);
    item_.accept(std::nullopt, nullptr, nullptr);  // no blocks: nothing at all
  }
  platform::MainLoop::instance().runPending();
  EXPECT_EQ(sent(), 0u);
}

TEST_F(GroupPendencyAnswerTest, AcceptAnInvitation) {
  item_.getType = 1;
  item_.auth = std::string("\x01\0\x02", 3);
  EXPECT_EQ(answered(true, std::string("hi")), "succ");
  EXPECT_TRUE(peer_.Bodies(imcore::GroupManager::kHandleJoinCmd).empty());
  ASSERT_EQ(peer_.Bodies(imcore::GroupManager::kHandleInviteCmd).size(), 1u);
  EXPECT_EQ(testing::groupWireDump(peer_.Bodies(imcore::GroupManager::kHandleInviteCmd)[0]),
            "1:1 2:{1:'g1' 2:2002 3:1 4:x010002 5:0 6:'hi' 7:''}");
}

TEST_F(GroupPendencyAnswerTest, RefuseARequestWithoutMessageOrAuth) {
  item_.getType = 0;
  EXPECT_EQ(answered(false, std::nullopt), "succ");
  EXPECT_TRUE(peer_.Bodies(imcore::GroupManager::kHandleInviteCmd).empty());
  ASSERT_EQ(peer_.Bodies(imcore::GroupManager::kHandleJoinCmd).size(), 1u);
  EXPECT_EQ(testing::groupWireDump(peer_.Bodies(imcore::GroupManager::kHandleJoinCmd)[0]),
            "1:1 2:{1:'g1' 2:2002 3:0 4:'' 5:0 6:'' 7:''}");
}

TEST_F(GroupPendencyAnswerTest, TheServiceRefusalReachesFail) {
  peer_.Register(imcore::GroupManager::kHandleJoinCmd, [](const std::string&) {
    return imcore::testing::ImServicePeer::Failure(6012, "timeout");
  });
  EXPECT_EQ(answered(true, std::nullopt), "6012:timeout");
}

}  // namespace
}  // namespace orlet
