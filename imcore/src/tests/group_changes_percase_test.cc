// Group information, owner and member changes against the group peer with the joined-group
// cache switched on: request bytes per type code and flag, what reaches the cache and when,
// refusals, identifiers with zero bytes, and a logout while a change is under way. One process
// per case.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "imcore/src/tests/support/group_change_fixture.h"
#include "imcore/src/tests/support/log_capture.h"
#include "proto/imcore/modify_group_base_info.pb.h"
#include "proto/imcore/modify_group_member_info.pb.h"

namespace imcore {
namespace {

using testing::ChangeHex;
using testing::ChangeNotifyRecorder;
using testing::ChangeOutcomePtr;
using GcFault = peer::group::GroupPeer::Fault;
namespace gc_base_pb = morvane::im::im_service::modify_group_base_info;
namespace gc_member_pb = morvane::im::im_service::modify_group_member_info;

size_t GcLogCount(testing::LogLines& log, const std::string& part) {
  std::lock_guard<std::mutex> lock(log.mu);
  size_t n = 0;
  for (const auto& l : log.lines) n += l.find(part) != std::string::npos;
  return n;
}

class GroupChangesTest : public testing::GroupChangeFixture {
 protected:
  // Runs `op` with a fresh recorder; waits for the answer when `op` returned true.
  ChangeOutcomePtr Run(const std::function<bool(IGroupNotifyCallback*)>& op, bool* started) {
    ChangeOutcomePtr out = Outcome();
    *started = op(new ChangeNotifyRecorder(out));
    if (*started) EXPECT_TRUE(Await(out));
    return out;
  }
  ChangeOutcomePtr Run(const std::function<bool(IGroupNotifyCallback*)>& op) {
    bool started = false;
    ChangeOutcomePtr out = Run(op, &started);
    EXPECT_TRUE(started);
    return out;
  }
  // A call that must return false, send nothing and never call back.
  void ExpectRefusedAtOnce(const std::function<bool(IGroupNotifyCallback*)>& op,
                           const std::string& cmd) {
    ChangeOutcomePtr out = Outcome();
    auto* cb = new ChangeNotifyRecorder(out);
    EXPECT_FALSE(op(cb));
    Settle();
    EXPECT_EQ(out->calls, 0);
    EXPECT_TRUE(Sent(cmd).empty());
    delete cb;
  }
  gc_base_pb::ReqBody LastBase() {
    gc_base_pb::ReqBody req;
    EXPECT_TRUE(req.ParseFromString(Sent(GroupManager::kModifyBaseInfoCmd).back()));
    return req;
  }
  ModifyGroupMemberInfoOption MemberOption(const std::string& member, uint64_t flags) {
    ModifyGroupMemberInfoOption o;
    o.group_id = "g1";
    o.member = member;
    o.flags = flags;
    o.msg_flag = 2;
    o.role = 300;
    o.silent_until = 60;
    o.name_card = "card";
    return o;
  }
};

// ---- group information ----

TEST_F(GroupChangesTest, SingleFieldTypes) {
  struct Row {
    uint32_t type;
    std::string body;
  };
  // Text "x" and number 2 go with every call; each type takes one of them.
  const std::vector<Row> rows = {
      {1, "0A 02 67 31 12 03 0A 01 78"}, {2, "0A 02 67 31 12 03 1A 01 78"},
      {3, "0A 02 67 31 12 02 40 02"},    {4, "0A 02 67 31 12 03 12 01 78"},
      {5, "0A 02 67 31 12 03 22 01 78"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.type);
    ChangeOutcomePtr out = Run([&](IGroupNotifyCallback* cb) {
      return mgr_.ModifyGroupBaseInfo("g1", row.type, "x", 2, cb);
    });
    EXPECT_EQ(out->code, 0) << out->text;
    EXPECT_TRUE(out->on_main);
    EXPECT_EQ(ToHexString(Sent(GroupManager::kModifyBaseInfoCmd).back()), ChangeHex(row.body));
  }
  auto g = groups_.group("g1");
  EXPECT_EQ(g->name, "x");
  EXPECT_EQ(g->introduction, "x");
  EXPECT_EQ(g->addOption, 2u);
  EXPECT_EQ(g->notification, "x");
  EXPECT_EQ(g->faceUrl, "x");
  EXPECT_EQ(g->infoSeq, 6u);
  EXPECT_EQ(Sent(GroupManager::kModifyBaseInfoCmd).size(), 5u);
  for (uint32_t type : {0u, 6u}) {
    SCOPED_TRACE(type);
    ChangeOutcomePtr out = Outcome();
    auto* cb = new ChangeNotifyRecorder(out);
    EXPECT_FALSE(mgr_.ModifyGroupBaseInfo("g1", type, "x", 2, cb));
    Settle();
    EXPECT_EQ(out->calls, 0);
    delete cb;
  }
  EXPECT_EQ(Sent(GroupManager::kModifyBaseInfoCmd).size(), 5u);
}

TEST_F(GroupChangesTest, OptionForm) {
  ModifyGroupBaseInfoOption empty;
  empty.group_id = "g1";
  Run([&](IGroupNotifyCallback* cb) { return mgr_.ModifyGroupBaseInfo(empty, cb); });
  EXPECT_EQ(ToHexString(Sent(GroupManager::kModifyBaseInfoCmd).back()),
            ChangeHex("0A 02 67 31 12 00"));

  // Custom pairs in byte order of their keys, whatever the flags; a value with zero bytes whole.
  ModifyGroupBaseInfoOption custom = empty;
  custom.custom_info = {{"b", std::string("2\0z", 3)}, {"a", "1"}, {"\xC3\xA9", "3"}};
  Run([&](IGroupNotifyCallback* cb) { return mgr_.ModifyGroupBaseInfo(custom, cb); });
  gc_base_pb::ReqBody req = LastBase();
  const auto& info = req.group_base_info();
  ASSERT_EQ(info.custom_data_size(), 3);
  EXPECT_EQ(info.custom_data(0).key(), "a");
  EXPECT_EQ(info.custom_data(1).key(), "b");
  EXPECT_EQ(info.custom_data(1).value(), std::string("2\0z", 3));
  EXPECT_EQ(info.custom_data(2).key(), "\xC3\xA9");
  EXPECT_FALSE(info.has_group_name() || info.has_add_option() || info.has_max_member_num());
  EXPECT_EQ(info.system_data_size(), 0);
  EXPECT_EQ(groups_.group("g1")->custom.at("b"), std::string("2\0z", 3));

  // Visibility and searchability: yes is 2; the service's attribute negates searchability.
  struct Row {
    uint64_t flags;
    uint32_t visible;
    uint32_t searchable;
    std::vector<std::pair<std::string, std::string>> system;
  };
  const std::vector<Row> rows = {
      {0xC0, 2, 1, {{"UnSearchability", "1"}, {"Visibility", "1"}}},
      {0x40, 1, 0, {{"Visibility", "0"}}},
      {0x40, 0, 0, {{"Visibility", "0"}}},
      {0x40, 3, 0, {{"Visibility", "0"}}},
      {0x80, 0, 2, {{"UnSearchability", "0"}}},
      {0x80, 0, 3, {{"UnSearchability", "1"}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.flags * 100 + row.visible * 10 + row.searchable);
    ModifyGroupBaseInfoOption o = empty;
    o.flags = row.flags;
    o.member_visible = row.visible;
    o.searchable = row.searchable;
    Run([&](IGroupNotifyCallback* cb) { return mgr_.ModifyGroupBaseInfo(o, cb); });
    gc_base_pb::ReqBody r = LastBase();
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& d : r.group_base_info().system_data()) got.emplace_back(d.key(), d.value());
    EXPECT_EQ(got, row.system);
  }
  EXPECT_EQ(groups_.group("g1")->system.at("Visibility"), "0");

  // Every value flag: the selected fields, field 10 never.
  ModifyGroupBaseInfoOption all = empty;
  all.flags = 0x3F;
  all.group_name = "n";
  all.notification = "t";
  all.introduction = "i";
  all.face_url = "f";
  all.add_option = 2;
  all.max_member_num = 50;
  Run([&](IGroupNotifyCallback* cb) { return mgr_.ModifyGroupBaseInfo(all, cb); });
  EXPECT_EQ(ToHexString(Sent(GroupManager::kModifyBaseInfoCmd).back()),
            ChangeHex("0A 02 67 31 12 10 0A 01 6E 12 01 74 1A 01 69 22 01 66 40 02 48 32"));
  EXPECT_EQ(groups_.group("g1")->maxMemberNum, 50u);
  // The cache is not told of information changes.
  EXPECT_EQ(Cached().detail.group_name, "");
}

TEST_F(GroupChangesTest, InformationReplyFaults) {
  groups_.SetFault(GroupManager::kModifyBaseInfoCmd, GcFault::kGarbage);
  ChangeOutcomePtr out =
      Run([&](IGroupNotifyCallback* cb) { return mgr_.ModifyGroupBaseInfo("g1", 1, "x", 0, cb); });
  EXPECT_EQ(out->code, 6001);
  EXPECT_EQ(out->text, "parse resp failed");
  groups_.SetFault(GroupManager::kModifyBaseInfoCmd, GcFault::kTransport, 6012, "timeout");
  ModifyGroupBaseInfoOption o;
  o.group_id = "g1";
  out = Run([&](IGroupNotifyCallback* cb) { return mgr_.ModifyGroupBaseInfo(o, cb); });
  EXPECT_EQ(out->code, 6012);
  EXPECT_EQ(out->text, "timeout");
}

// ---- owner ----

TEST_F(GroupChangesTest, OwnerChange) {
  // Unknown to the service, or cut at a zero byte to a known one: no command.
  for (const std::string& who : {std::string("ghost"), std::string("u1\0x", 4)}) {
    ChangeOutcomePtr out =
        Run([&](IGroupNotifyCallback* cb) { return mgr_.ModifyGroupOwner("g1", who, cb); });
    EXPECT_EQ(out->code, 6011);
    EXPECT_EQ(out->text, "invalid user");
  }
  EXPECT_TRUE(Sent(GroupManager::kChangeOwnerCmd).empty());

  // Success: the cache has the new owner by the time `Done` runs on the task queue after it.
  ChangeOutcomePtr out = Outcome();
  std::string ownerAtDone;
  std::atomic<bool> probed{false};
  out->at_done = [&] {
    IMCoreCtx::GetInstance().GetUserImp("owner")->PostTask(UserJob::Detached([&] {
      ownerAtDone = Cached().detail.owner;
      probed = true;
    }));
  };
  mgr_.ModifyGroupOwner("g1", "u1", new ChangeNotifyRecorder(out));
  ASSERT_TRUE(Await(out));
  EXPECT_EQ(out->code, 0) << out->text;
  ASSERT_TRUE(platform::MainLoop::instance().runUntil([&] { return probed.load(); }));
  EXPECT_EQ(ownerAtDone, "u1");
  ASSERT_EQ(Sent(GroupManager::kChangeOwnerCmd).size(), 1u);
  EXPECT_EQ(ToHexString(Sent(GroupManager::kChangeOwnerCmd)[0]), ChangeHex("0A 02 67 31 10 E9 07"));
  EXPECT_EQ(groups_.group("g1")->owner, 1001u);

  // The user is no owner any more: the refusal leaves the cache alone.
  ChangeOutcomePtr refused =
      Run([&](IGroupNotifyCallback* cb) { return mgr_.ModifyGroupOwner("g1", "u2", cb); });
  EXPECT_NE(refused->code, 0);
  Settle();
  EXPECT_EQ(Cached().detail.owner, "u1");
  EXPECT_EQ(Sent(GroupManager::kChangeOwnerCmd).size(), 2u);
}

// Without a callback nobody hears a failed conversion: a logged-out owner's changes end quietly.
TEST_F(GroupChangesTest, ChangesWithoutACallbackForALoggedOutOwnerEndQuietly) {
  GroupManager gone("nobody");
  const std::vector<std::function<bool()>> calls = {
      [&] { return gone.ModifyGroupOwner("g1", "u1", nullptr); },
      [&] { return gone.ModifyGroupMemberInfo("u2", "g1", 1, 1, nullptr); },
      [&] { return gone.ModifyGroupMemberInfo(MemberOption("u2", 0x01), nullptr); },
      [&] { return gone.HandleJoinRequest("g1", "u2", "", "", 1, 7, "auth", nullptr); },
  };
  for (size_t i = 0; i < calls.size(); ++i) {
    EXPECT_TRUE(calls[i]()) << "call " << i;
    Settle();
  }
  EXPECT_TRUE(Sent(GroupManager::kChangeOwnerCmd).empty());
  EXPECT_TRUE(Sent(GroupManager::kModifyMemberInfoCmd).empty());
}

// ---- member information ----

TEST_F(GroupChangesTest, OwnReceiveOptionNeedsNoConversionAndReachesTheCache) {
  std::shared_ptr<testing::LogLines> log = testing::CaptureLog();
  const size_t u2tBefore = Sent(kU2T).size();
  ChangeOutcomePtr out = Run([&](IGroupNotifyCallback* cb) {
    return mgr_.ModifyGroupMemberInfo("owner", "g1", 1, 2, cb);
  });
  EXPECT_EQ(out->code, 0) << out->text;
  EXPECT_EQ(Sent(kU2T).size(), u2tBefore);
  EXPECT_FALSE(log->Contains("ModifyGroupMemberInfo UserIdToTinyId done"));
  ASSERT_EQ(Sent(GroupManager::kModifyMemberInfoCmd).size(), 1u);
  EXPECT_EQ(ToHexString(Sent(GroupManager::kModifyMemberInfoCmd)[0]),
            ChangeHex("08 01 12 0B 0A 02 67 31 12 05 08 E8 07 10 02"));
  Settle();
  EXPECT_EQ(Cached().self_info.recv_opt, 2u);
  EXPECT_EQ(Cached().self_info.role, 400u);
  EXPECT_EQ(groups_.group("g1")->members.at(1000).msgFlag, 2u);
}

TEST_F(GroupChangesTest, OtherMembersAndOptionForms) {
  // Another member's role: converted, sent, the cache untouched.
  std::shared_ptr<testing::LogLines> log = testing::CaptureLog();
  const size_t u2tBefore = Sent(kU2T).size();
  ChangeOutcomePtr role = Run(
      [&](IGroupNotifyCallback* cb) { return mgr_.ModifyGroupMemberInfo("u1", "g1", 2, 300, cb); });
  EXPECT_EQ(role->code, 0) << role->text;
  EXPECT_EQ(Sent(kU2T).size(), u2tBefore + 1);
  EXPECT_EQ(ToHexString(Sent(GroupManager::kModifyMemberInfoCmd).back()),
            ChangeHex("08 01 12 0C 0A 02 67 31 12 06 08 E9 07 18 AC 02"));
  EXPECT_EQ(groups_.group("g1")->members.at(1001).role, 300u);
  Settle();
  EXPECT_EQ(Cached().self_info.role, 400u);

  // Own name card only: the conversion runs (answered by the converter's cache), nothing
  // reaches the cache.
  // Log lines arrive on the logger's own thread: wait for the role change's line first.
  const std::string converted = "ModifyGroupMemberInfo UserIdToTinyId done";
  ASSERT_TRUE(testing::WaitFor([&] { return GcLogCount(*log, converted) >= 1; }));
  const size_t convertedBefore = GcLogCount(*log, converted);
  ChangeOutcomePtr card = Run([&](IGroupNotifyCallback* cb) {
    return mgr_.ModifyGroupMemberInfo(MemberOption("owner", 0x08), cb);
  });
  EXPECT_EQ(card->code, 0) << card->text;
  gc_member_pb::ReqBody req;
  ASSERT_TRUE(req.ParseFromString(Sent(GroupManager::kModifyMemberInfoCmd).back()));
  EXPECT_EQ(req.subcmd_0x1().member_info().name_card(), "card");
  EXPECT_FALSE(req.subcmd_0x1().member_info().has_msg_flag());
  EXPECT_EQ(groups_.group("g1")->members.at(1000).nameCard, "card");
  Settle();
  EXPECT_EQ(Cached().self_info.recv_opt, 0u);
  EXPECT_TRUE(testing::WaitFor([&] { return GcLogCount(*log, converted) > convertedBefore; }));
  Settle();
  EXPECT_EQ(GcLogCount(*log, converted), convertedBefore + 1);

  // Own receive option and role: the whole option reaches the cache.
  ChangeOutcomePtr both = Run([&](IGroupNotifyCallback* cb) {
    return mgr_.ModifyGroupMemberInfo(MemberOption("owner", 0x03), cb);
  });
  EXPECT_EQ(both->code, 0) << both->text;
  Settle();
  EXPECT_EQ(Cached().self_info.recv_opt, 2u);
  EXPECT_EQ(Cached().self_info.role, 300u);

  // Flags 0 with one custom pair: only the tiny id and the pair.
  ModifyGroupMemberInfoOption kv = MemberOption("u2", 0);
  kv.custom_info = {{"k", "v"}};
  ChangeOutcomePtr custom =
      Run([&](IGroupNotifyCallback* cb) { return mgr_.ModifyGroupMemberInfo(kv, cb); });
  EXPECT_EQ(custom->code, 0) << custom->text;
  EXPECT_EQ(ToHexString(Sent(GroupManager::kModifyMemberInfoCmd).back()),
            ChangeHex("08 01 12 12 0A 02 67 31 12 0C 08 EA 07 C2 02 06 0A 01 6B 12 01 76"));
  EXPECT_EQ(groups_.group("g1")->members.at(1002).custom.at("k"), "v");
}

TEST_F(GroupChangesTest, UnknownTypesAndMembers) {
  const size_t u2tBefore = Sent(kU2T).size();
  // Unknown type codes: false, nothing sent, no callback — for the user and for anyone else.
  for (const char* who : {"owner", "u1"}) {
    SCOPED_TRACE(who);
    ExpectRefusedAtOnce(
        [&](IGroupNotifyCallback* cb) { return mgr_.ModifyGroupMemberInfo(who, "g1", 4, 1, cb); },
        GroupManager::kModifyMemberInfoCmd);
  }
  ExpectRefusedAtOnce(
      [&](IGroupNotifyCallback* cb) {
        return mgr_.ModifyGroupMemberInfoByTinyId(1001, "g1", 0, 1, cb);
      },
      GroupManager::kModifyMemberInfoCmd);
  EXPECT_EQ(Sent(kU2T).size(), u2tBefore);

  // Unknown members, and identifiers that only a cut at a zero byte would make known.
  for (const std::string& who : {std::string("ghost"), std::string("u1\0x", 4)}) {
    ChangeOutcomePtr a = Run([&](IGroupNotifyCallback* cb) {
      return mgr_.ModifyGroupMemberInfo(who, "g1", 2, 300, cb);
    });
    ChangeOutcomePtr b = Run([&](IGroupNotifyCallback* cb) {
      return mgr_.ModifyGroupMemberInfo(MemberOption(who, 0x08), cb);
    });
    for (const ChangeOutcomePtr& o : {a, b}) {
      EXPECT_EQ(o->code, 6011);
      EXPECT_EQ(o->text, "invalid user");
    }
  }
  EXPECT_TRUE(Sent(GroupManager::kModifyMemberInfoCmd).empty());

  // A refusal leaves the cache alone.
  groups_.SetFault(GroupManager::kModifyMemberInfoCmd, GcFault::kCode, 10007, "refused");
  ChangeOutcomePtr refused = Run([&](IGroupNotifyCallback* cb) {
    return mgr_.ModifyGroupMemberInfo("owner", "g1", 1, 2, cb);
  });
  EXPECT_NE(refused->code, 0);
  Settle();
  EXPECT_EQ(Cached().self_info.recv_opt, 0u);
}

TEST_F(GroupChangesTest, LogoutWhileChangesAreUnderWay) {
  // The owner's conversion is under way, the receive option's reply is queued; then the user
  // logs out. Each caller hears once; nothing reaches a cache that is gone.
  ChangeOutcomePtr owner = Outcome();
  ChangeOutcomePtr recv = Outcome();
  ChangeOutcomePtr opt = Outcome();
  mgr_.ModifyGroupOwner("g1", "u2", new ChangeNotifyRecorder(owner));
  mgr_.ModifyGroupMemberInfo("owner", "g1", 1, 2, new ChangeNotifyRecorder(recv));
  mgr_.ModifyGroupMemberInfo(MemberOption("owner", 0x01), new ChangeNotifyRecorder(opt));
  IMCoreCtx::GetInstance().UnInitUser("owner");
  ASSERT_TRUE(platform::MainLoop::instance().runUntil(
      [&] { return owner->calls > 0 && recv->calls > 0 && opt->calls > 0; }));
  platform::MainLoop::instance().runPending();
  EXPECT_EQ(owner->calls, 1);
  EXPECT_EQ(recv->calls, 1);
  EXPECT_EQ(opt->calls, 1);
  EXPECT_EQ(owner->code, 6014);
}

}  // namespace
}  // namespace imcore
