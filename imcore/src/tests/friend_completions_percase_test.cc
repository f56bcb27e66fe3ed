// The black-list tasks against a scripted service: users without a tiny id, refusals, and the
// paged read. One process per case.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>

#include "imcore/src/callbacks.h"
#include "imcore/src/friendship/friendship_blacklist_task.h"
#include "imcore/src/friendship/friendship_manager.h"
#include "imcore/src/friendship/friendship_relation_task.h"
#include "imcore/src/tests/support/core_login.h"
#include "imcore/src/tests/support/friend_answer.h"
#include "imcore/src/tests/support/im_service_peer.h"
#include "imcore/src/tests/support/sns_mount.h"
#include "platform/MainLoop.h"
#include "proto/imcore/profile_search_by_user_id.pb.h"
#include "proto/imcore/sns_black_list_add.pb.h"
#include "proto/imcore/sns_black_list_get.pb.h"
#include "proto/imcore/sns_friend_add.pb.h"
#include "proto/imcore/sns_friend_check.pb.h"
#include "proto/imcore/sns_friend_delete.pb.h"
#include "proto/imcore/sns_friend_response.pb.h"

namespace imcore {
namespace {

using testing::ImServicePeer;
using testing::SharedEnv;
namespace fco_add_pb = Morvane::Cirrel::Sns::BlackListAdd;
namespace fco_get_pb = Morvane::Cirrel::Sns::BlackListGet;

using FcoOutcome = testing::FriendAnswer;
using FcoCb = testing::FriendActionRecorder;

std::map<std::string, uint64_t> FcoTable() {
  std::map<std::string, uint64_t> t = {{"alice", 1000}, {"bob", 2002}, {"carol", 3003}};
  for (uint64_t i = 0; i < 2500; ++i) t["u" + std::to_string(i)] = 100000 + i;
  return t;
}

// A parent that steps one embedded task to its end and reads it.
template <class Child>
class FcoParent final : public IMCoreTask {
 public:
  FcoParent(std::atomic<bool>* finished, std::function<void(Child&)> fill,
            std::function<void(Child&)> read)
      : IMCoreTask("alice"), child_("alice"), finished_(finished), read_(std::move(read)) {
    fill(child_);
  }
  int run() override {
    child_.set_parent(this);
    if (!child_.step()) return kRunSuspended;
    read_(child_);
    finished_->store(true);
    return Finish();
  }

 private:
  Child child_;
  std::atomic<bool>* finished_;
  std::function<void(Child&)> read_;
};

class FriendCompletionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::MainLoop::instance().setMainThread();
    testing::InstallFakeParts();
    UserParts::Update([](UserParts& p) {
      p.friendship_manager = [](const std::string& id) {
        return std::make_unique<FriendshipManager>(id);
      };
    });
    peer_.Serve(*SharedEnv());
    peer_.ServeIdConversion(FcoTable());
    testing::StartCore();
    ASSERT_TRUE(testing::LoginReady("alice", "1000"));
  }
  void TearDown() override { IMCoreCtx::GetInstance().Shutdown(); }
  void Answer(const char* cmd, const std::string& body) {
    peer_.Register(cmd, [body](const std::string&) { return ImServicePeer::Reply(body); });
  }
  void Wait(FcoOutcome* out, std::atomic<bool>* flag = nullptr) {
    ASSERT_TRUE(platform::MainLoop::instance().runUntil(
        [&] { return flag ? flag->load() : out->called.load(); }));
  }
  std::vector<std::string> Ids(const FcoOutcome& out) {
    std::vector<std::string> ids;
    for (const auto& p : out.results) ids.push_back(p.identifier);
    return ids;
  }
  FriendshipManager mgr_{"alice"};
  ImServicePeer peer_;
  peer::sns::SnsPeer sns_;
};

TEST_F(FriendCompletionsTest, BlacklistChangeResults) {
  fco_add_pb::RspBody rsp;
  rsp.set_status("OK");
  auto* a = rsp.add_results();
  a->set_tiny_id(3003);
  a->set_result_code(0);
  auto* b = rsp.add_results();
  b->set_tiny_id(2002);
  b->set_result_code(31704);
  Answer(AddBlacklistTask::kCmd, rsp.SerializeAsString());
  FcoOutcome out;
  mgr_.AddBlackList({"bob", "stranger", "carol"}, new FcoCb(&out));
  Wait(&out);
  ASSERT_TRUE(out.ok);
  ASSERT_EQ(out.results.size(), 3u);
  EXPECT_EQ(out.results[0].identifier, "stranger");
  EXPECT_EQ(out.results[0].result_code, 10000u);
  EXPECT_EQ(out.results[0].tinyid, 0u);
  EXPECT_EQ(out.results[1].identifier, "carol");
  EXPECT_EQ(out.results[1].tinyid, 3003u);
  EXPECT_EQ(out.results[2].identifier, "bob");
  EXPECT_EQ(out.results[2].result_code, 31704u);
  fco_add_pb::ReqBody req;
  ASSERT_TRUE(req.ParseFromString(peer_.Bodies(AddBlacklistTask::kCmd).at(0)));
  EXPECT_EQ(req.from_tiny_id(), 1000u);
  EXPECT_EQ(std::vector<uint64_t>(req.tiny_ids().begin(), req.tiny_ids().end()),
            (std::vector<uint64_t>{2002, 3003}));  // the caller's order

  // "OK" without items: only the users that were not sent.
  fco_add_pb::RspBody empty;
  empty.set_status("OK");
  Answer(DelBlacklistTask::kCmd, empty.SerializeAsString());
  FcoOutcome del;
  mgr_.DelBlackList({"bob", "nobody"}, new FcoCb(&del));
  Wait(&del);
  ASSERT_EQ(del.results.size(), 1u);
  EXPECT_EQ(del.results[0].identifier, "nobody");
  EXPECT_EQ(del.results[0].result_code, 10000u);
}

TEST_F(FriendCompletionsTest, BlacklistChangeRefusals) {
  FcoOutcome none;
  mgr_.AddBlackList({"x1", "x2"}, new FcoCb(&none));
  Wait(&none);
  EXPECT_EQ(none.code, 6011);
  EXPECT_EQ(none.text, "user does not exit");
  EXPECT_TRUE(peer_.Bodies(AddBlacklistTask::kCmd).empty());

  fco_add_pb::RspBody refused;
  refused.set_status("FAIL");
  refused.set_error_code(0x1'0000'0001ull);
  refused.set_error_message("field 1002");
  refused.set_error_info("field 1003");
  Answer(DelBlacklistTask::kCmd, refused.SerializeAsString());
  FcoOutcome out;
  mgr_.DelBlackList({"bob"}, new FcoCb(&out));
  Wait(&out);
  EXPECT_EQ(out.code, 1);
  EXPECT_EQ(out.text, "field 1003");
}

TEST_F(FriendCompletionsTest, BlacklistReadPagesUntilIndexZero) {
  peer_.Register(GetBlacklistReqTask::kCmd, [](const std::string& body) {
    fco_get_pb::ReqBody req;
    if (!req.ParseFromString(body)) return ImServicePeer::Failure(-1, "bad");
    fco_get_pb::RspBody rsp;
    rsp.set_status("OK");
    const uint64_t start = req.start_index();
    // Each page in descending order, to show the read sorts it.
    for (uint64_t i = std::min<uint64_t>(start + 1000, 2500); i > start; --i)
      rsp.add_items()->set_tiny_id(100000 + i - 1);
    rsp.set_next_start_index(start + 1000 >= 2500 ? 0 : start + 1000);
    return ImServicePeer::Reply(rsp.SerializeAsString());
  });
  FcoOutcome out;
  mgr_.GetBlackList(new FcoCb(&out));
  Wait(&out);
  ASSERT_TRUE(out.ok);
  std::vector<std::string> bodies = peer_.Bodies(GetBlacklistReqTask::kCmd);
  ASSERT_EQ(bodies.size(), 3u);
  const uint64_t starts[] = {0, 1000, 2000};
  for (size_t i = 0; i < 3; ++i) {
    fco_get_pb::ReqBody req;
    ASSERT_TRUE(req.ParseFromString(bodies[i]));
    EXPECT_EQ(req.start_index(), starts[i]);
    EXPECT_EQ(req.page_size(), 1000u);
  }
  ASSERT_EQ(out.results.size(), 2500u);
  // Ascending tiny ids within a page ("u1000" < "u999" would break an identifier sort).
  EXPECT_EQ(out.results[0].identifier, "u0");
  EXPECT_EQ(out.results[999].identifier, "u999");
  EXPECT_EQ(out.results[1000].identifier, "u1000");
  EXPECT_EQ(out.results[2499].identifier, "u2499");
}

TEST_F(FriendCompletionsTest, BlacklistReadFailures) {
  // A next index that never reaches 0 (or goes back) ends the read instead of looping.
  fco_get_pb::RspBody stuck;
  stuck.set_status("OK");
  stuck.add_items()->set_tiny_id(3003);  // not converted (and cached) before
  stuck.set_next_start_index(0);
  peer_.Register(GetBlacklistReqTask::kCmd, [](const std::string& body) {
    fco_get_pb::ReqBody req;
    req.ParseFromString(body);
    fco_get_pb::RspBody rsp;
    rsp.set_status("OK");
    rsp.add_items()->set_tiny_id(2002);
    rsp.set_next_start_index(5);
    return ImServicePeer::Reply(rsp.SerializeAsString());
  });
  FcoOutcome out;
  mgr_.GetBlackList(new FcoCb(&out));
  Wait(&out);
  EXPECT_EQ(out.code, 6001);
  EXPECT_EQ(peer_.Bodies(GetBlacklistReqTask::kCmd).size(), 2u);

  // A failed page conversion fails the read.
  Answer(GetBlacklistReqTask::kCmd, stuck.SerializeAsString());
  peer_.Register("tarsk.pbtinyidtouserid",
                 [](const std::string&) { return ImServicePeer::Failure(6006, "net down"); });
  FcoOutcome failed;
  mgr_.GetBlackList(new FcoCb(&failed));
  Wait(&failed);
  EXPECT_EQ(failed.code, 6006);
  EXPECT_EQ(failed.text, "net down");
}

namespace fco_check_pb = Morvane::Cirrel::Sns::FriendCheck;
namespace fco_del_pb = Morvane::Cirrel::Sns::FriendDelete;

TEST_F(FriendCompletionsTest, CheckAnswersUnsentFirstThenReplyOrderWithRelations) {
  fco_check_pb::RspBody rsp;
  rsp.set_status("OK");
  auto* c = rsp.add_items();
  c->set_tiny_id(3003);
  c->set_relation("CheckResult_Type_BothWay");
  auto* b = rsp.add_items();
  b->set_tiny_id(2002);
  b->set_relation("CheckResult_Type_AWithB");
  b->set_result_code(7);
  Answer(CheckFriendTask::kCmd, rsp.SerializeAsString());
  FcoOutcome out;
  mgr_.CheckFriends({"bob", "stranger", "carol"}, "CheckResult_Type_Both", new FcoCb(&out));
  Wait(&out);
  ASSERT_EQ(out.results.size(), 3u);
  EXPECT_EQ(out.results[0].identifier, "stranger");
  EXPECT_EQ(out.results[0].result_code, 10000u);
  EXPECT_EQ(out.results[1].identifier, "carol");
  EXPECT_EQ(out.results[1].result_text, "CheckResult_Type_BothWay");
  EXPECT_EQ(out.results[2].identifier, "bob");
  EXPECT_EQ(out.results[2].result_code, 7u);
  EXPECT_EQ(out.results[2].result_text, "CheckResult_Type_AWithB");
  fco_check_pb::ReqBody req;
  ASSERT_TRUE(req.ParseFromString(peer_.Bodies(CheckFriendTask::kCmd).at(0)));
  EXPECT_EQ(req.check_type(), "CheckResult_Type_Both");
}

TEST_F(FriendCompletionsTest, DeletedFriendLeavesTheManagersListBeforeDone) {
  // The task changes the list of the user's own manager.
  auto* user_mgr = dynamic_cast<FriendshipManager*>(
      IMCoreCtx::GetInstance().GetUserImp("alice")->GetFriendShipMgr());
  ASSERT_NE(user_mgr, nullptr);
  for (const char* id : {"bob", "carol"}) {
    FriendProfile f;
    f.identifier = id;
    user_mgr->UpdateCachedFriend(f);
  }
  fco_del_pb::RspBody rsp;
  rsp.set_status("OK");
  auto* b = rsp.add_results();
  b->set_tiny_id(2002);
  auto* c = rsp.add_results();
  c->set_tiny_id(3003);
  c->set_result_code(31704);
  Answer(DelFriendTask::kCmd, rsp.SerializeAsString());
  FcoOutcome out;
  std::vector<FriendProfile> who(2);
  who[0].identifier = "bob";
  who[1].identifier = "carol";
  user_mgr->DelFriend(2, who, new FcoCb(&out));
  Wait(&out);
  ASSERT_TRUE(out.ok);
  std::vector<FriendProfile> left = user_mgr->GetCachedFriendList();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].identifier, "carol");
  fco_del_pb::ReqBody req;
  ASSERT_TRUE(req.ParseFromString(peer_.Bodies(DelFriendTask::kCmd).at(0)));
  EXPECT_EQ(req.delete_type(), "Delete_Type_Both");
}

namespace fco_fadd_pb = Morvane::Cirrel::Sns::FriendAdd;
namespace fco_frsp_pb = Morvane::Cirrel::Sns::FriendResponse;

TEST_F(FriendCompletionsTest, AddAndResponseItems) {
  auto* user_mgr = dynamic_cast<FriendshipManager*>(
      IMCoreCtx::GetInstance().GetUserImp("alice")->GetFriendShipMgr());
  ASSERT_NE(user_mgr, nullptr);
  fco_fadd_pb::RspBody rsp;
  rsp.set_status("OK");
  auto* b = rsp.add_results();
  b->set_tiny_id(2002);
  auto* c = rsp.add_results();
  c->set_tiny_id(3003);
  c->set_result_code(30539);
  Answer(AddFriendTask::kCmd, rsp.SerializeAsString());
  Answer(DoResponseTask::kCmd, rsp.SerializeAsString());
  std::vector<FriendProfile> add(2);
  add[0].identifier = "bob";
  add[0].remark = "Bobby";
  add[0].friend_groups = {"class", "other"};
  add[0].add_wording = "hi";
  add[1].identifier = "carol";
  add[1].add_source = "AddSource_Type_Web";
  FcoOutcome out;
  user_mgr->AddFriend(add, new FcoCb(&out));
  Wait(&out);
  ASSERT_EQ(out.results.size(), 2u);
  EXPECT_EQ(out.results[0].identifier, "bob");
  // Only the friend added with result 0 joins the manager's list.
  std::vector<FriendProfile> cached = user_mgr->GetCachedFriendList();
  ASSERT_EQ(cached.size(), 1u);
  EXPECT_EQ(cached[0].identifier, "bob");
  EXPECT_EQ(cached[0].tinyid, 2002u);
  fco_fadd_pb::ReqBody req;
  ASSERT_TRUE(req.ParseFromString(peer_.Bodies(AddFriendTask::kCmd).at(0)));
  ASSERT_EQ(req.items_size(), 2);
  EXPECT_EQ(req.items(0).remark(), "Bobby");
  EXPECT_EQ(req.items(0).group_name(), "class");
  EXPECT_EQ(req.items(0).add_source(), "AddSource_Type_Unknow");
  EXPECT_EQ(req.items(0).add_wording(), "hi");
  EXPECT_FALSE(req.items(1).has_remark());
  EXPECT_FALSE(req.items(1).has_group_name());
  EXPECT_EQ(req.items(1).add_source(), "AddSource_Type_Web");
  EXPECT_FALSE(req.items(1).has_add_wording());

  std::vector<FriendProfile> answer(1);
  answer[0].identifier = "carol";
  answer[0].result_text = "Response_Action_AgreeAndAdd";
  FcoOutcome resp;
  user_mgr->DoResponse(answer, new FcoCb(&resp));
  Wait(&resp);
  ASSERT_TRUE(resp.ok);
  fco_frsp_pb::ReqBody rreq;
  ASSERT_TRUE(rreq.ParseFromString(peer_.Bodies(DoResponseTask::kCmd).at(0)));
  ASSERT_EQ(rreq.items_size(), 1);
  EXPECT_EQ(rreq.items(0).tiny_id(), 3003u);
  EXPECT_EQ(rreq.items(0).action(), "Response_Action_AgreeAndAdd");
  EXPECT_FALSE(rreq.items(0).has_remark());
}

namespace fco_search_pb = Morvane::Cirrel::Profile::SearchByUserId;

TEST_F(FriendCompletionsTest, SearchKeepsTheLaterNickname) {
  fco_search_pb::RspBody rsp;
  rsp.set_status("OK");
  auto* u = rsp.add_user_profiles();
  u->set_tiny_id(2002);
  for (const char* nick : {"Bob", "Robert"}) {
    auto* i = u->add_profile_items();
    i->set_tag("Tag_Profile_IM_Nick");
    i->set_value_bytes(nick);
  }
  auto* allow = u->add_profile_items();
  allow->set_tag("Tag_Profile_IM_AllowType");
  allow->set_value_bytes("AllowType_Type_NeedConfirm");
  Answer(SearchUserByIdentifierTask::kCmd, rsp.SerializeAsString());
  FcoOutcome out;
  mgr_.SearchUserByIdentifier("bob", new FcoCb(&out));
  Wait(&out);
  ASSERT_EQ(out.results.size(), 1u);
  EXPECT_EQ(out.results[0].identifier, "bob");
  EXPECT_EQ(out.results[0].nickname, "Robert");
  EXPECT_EQ(out.results[0].allow_type, "AllowType_Type_NeedConfirm");

  FcoOutcome none;
  mgr_.SearchUserByIdentifier("stranger", new FcoCb(&none));
  Wait(&none);
  EXPECT_EQ(none.code, 6011);
}

TEST_F(FriendCompletionsTest, NullCallbackPostsNothingAndLeavesTheErrorInTheTask) {
  fco_add_pb::RspBody refused;
  refused.set_status("FAIL");
  refused.set_error_code(0x1'0000'0005ull);
  refused.set_error_info("display");
  Answer(DelBlacklistTask::kCmd, refused.SerializeAsString());
  struct Row {
    std::vector<std::string> users;
    int32_t code;
    std::string text;
  } rows[] = {{{"x1"}, 6011, "user does not exit"}, {{"bob"}, 5, "display"}};
  for (const Row& row : rows) {
    std::atomic<bool> finished{false};
    int32_t code = 0;
    std::string text;
    (new FcoParent<DelBlacklistTask>(
         &finished, [&](DelBlacklistTask& t) { t.identifiers = row.users; },
         [&](DelBlacklistTask& t) {
           code = t.error_code();
           text = t.error_message();
         }))
        ->work();
    Wait(nullptr, &finished);
    EXPECT_EQ(code, row.code);
    EXPECT_EQ(text, row.text);
  }
}

TEST_F(FriendCompletionsTest, AgainstTheFriendshipService) {
  using Sns = peer::sns::SnsPeer;
  testing::MountSnsPeer(peer_, sns_);
  sns_.SetProfile(2002, "Tag_Profile_IM_Nick", "Bob");
  sns_.SetProfile(3003, "Tag_Profile_IM_AllowType", "AllowType_Type_NeedConfirm");
  FriendshipManager& mgr = *static_cast<FriendshipManager*>(
      IMCoreCtx::GetInstance().GetUserImp("alice")->GetFriendShipMgr());
  auto profile = [](const std::string& id, const std::string& text = std::string()) {
    FriendProfile p;
    p.identifier = id;
    p.result_text = text;
    return p;
  };
  {  // Adding: the unsent user first, then the service's results; the added one is listed.
    FcoOutcome out;
    mgr.AddFriend({profile("ghost"), profile("bob"), profile("carol")}, new FcoCb(&out));
    Wait(&out);
    ASSERT_TRUE(out.ok);
    EXPECT_EQ(Ids(out), (std::vector<std::string>{"ghost", "bob", "carol"}));
    EXPECT_EQ(out.results[0].result_code, 10000u);
    EXPECT_EQ(out.results[1].result_code, 0u);
    EXPECT_EQ(out.results[2].result_code, 30539u);  // a request instead
    ASSERT_EQ(mgr.GetCachedFriendList().size(), 1u);
    EXPECT_EQ(mgr.GetCachedFriendList()[0].identifier, "bob");
    EXPECT_EQ(sns_.Pendencies().size(), 1u);
  }
  {  // Checking; an answer for a user never sent keeps an empty identifier.
    sns_.SetFault("Sns.FriendCheck_PB", Sns::Fault::kUnsentResult);
    FcoOutcome out;
    mgr.CheckFriends({"bob", "carol"}, "CheckResult_Type_Both", new FcoCb(&out));
    Wait(&out);
    ASSERT_EQ(out.results.size(), 3u);
    EXPECT_EQ(out.results[0].result_text, "CheckResult_Type_BothWay");
    EXPECT_EQ(out.results[1].result_text, "CheckResult_Type_NoRelation");
    EXPECT_EQ(out.results[2].identifier, "");
    EXPECT_EQ(out.results[2].tinyid, Sns::kUnsentTinyId);
  }
  {  // Answering a request, then deleting a friend both ways.
    sns_.AddPendency({3003, 1000, 5, "src", "hi"});
    FcoOutcome answered;
    mgr.DoResponse({profile("carol", "Response_Action_AgreeAndAdd")}, new FcoCb(&answered));
    Wait(&answered);
    ASSERT_TRUE(answered.ok);
    EXPECT_TRUE(sns_.FriendOf(1000, 3003).has_value());
    EXPECT_TRUE(sns_.FriendOf(3003, 1000).has_value());
    FcoOutcome deleted;
    mgr.DelFriend(2, {profile("bob")}, new FcoCb(&deleted));
    Wait(&deleted);
    ASSERT_TRUE(deleted.ok);
    EXPECT_TRUE(mgr.GetCachedFriendList().empty());
    EXPECT_FALSE(sns_.FriendOf(1000, 2002).has_value());
    EXPECT_FALSE(sns_.FriendOf(2002, 1000).has_value());
  }
  {  // The black list: added, read in tiny-id order, one removed.
    FcoOutcome add;
    mgr.AddBlackList({"carol", "bob"}, new FcoCb(&add));
    Wait(&add);
    FcoOutcome read;
    mgr.GetBlackList(new FcoCb(&read));
    Wait(&read);
    EXPECT_EQ(Ids(read), (std::vector<std::string>{"bob", "carol"}));
    FcoOutcome del;
    mgr.DelBlackList({"bob"}, new FcoCb(&del));
    Wait(&del);
    EXPECT_EQ(sns_.BlackListOf(1000), (std::vector<uint64_t>{3003}));
  }
  {  // Searching by identifier.
    FcoOutcome out;
    mgr.SearchUserByIdentifier("bob", new FcoCb(&out));
    Wait(&out);
    ASSERT_EQ(out.results.size(), 1u);
    EXPECT_EQ(out.results[0].nickname, "Bob");
  }
  // Replies without a status block, empty, garbage, or a black list that never ends.
  struct Row {
    const char* cmd;
    Sns::Fault fault;
  } rows[] = {{"Sns.BlackListAdd_PB", Sns::Fault::kNoStatus},
              {"Sns.BlackListAdd_PB", Sns::Fault::kEmpty},
              {"Sns.BlackListAdd_PB", Sns::Fault::kGarbage},
              {"Sns.BlackListGet_PB", Sns::Fault::kEndlessBlackList}};
  for (const Row& row : rows) {
    sns_.SetFault(row.cmd, row.fault);
    FcoOutcome out;
    if (std::string(row.cmd) == "Sns.BlackListGet_PB") {
      mgr.GetBlackList(new FcoCb(&out));
    } else {
      mgr.AddBlackList({"bob"}, new FcoCb(&out));
    }
    Wait(&out);
    EXPECT_FALSE(out.ok) << row.cmd;
    EXPECT_EQ(out.code, 6001) << row.cmd;
    EXPECT_EQ(out.text, "parse rsp failed") << row.cmd;
    sns_.SetFault(row.cmd, Sns::Fault::kNone);
  }
}

}  // namespace
}  // namespace imcore
