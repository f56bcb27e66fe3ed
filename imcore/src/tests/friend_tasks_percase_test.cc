// The friend list V2 task against a scripted service: the tags it asks for, the meta it keeps,
// the friends it reads and its refusals. One process per case.
#include <gtest/gtest.h>

#include <atomic>

#include "imcore/src/callbacks.h"
#include "imcore/src/friendship/friendship_delete_task.h"
#include "imcore/src/friendship/friendship_manager.h"
#include "imcore/src/friendship/friendship_manager_task.h"
#include "imcore/src/friendship/friendship_pendency_task.h"
#include "imcore/src/friendship/friendship_proxy.h"
#include "imcore/src/tests/support/core_login.h"
#include "imcore/src/tests/support/friend_answer.h"
#include "imcore/src/tests/support/im_service_peer.h"
#include "imcore/src/utils.h"
#include "platform/MainLoop.h"
#include "proto/imcore/sns_friend_get_all.pb.h"
#include "proto/imcore/sns_future_friend_get.pb.h"
#include "proto/imcore/sns_pendency_delete.pb.h"
#include "proto/imcore/sns_pendency_get.pb.h"
#include "proto/imcore/sns_pendency_report.pb.h"
#include "proto/imcore/sns_recommend_delete.pb.h"

namespace imcore {
namespace {

using testing::ImServicePeer;
using testing::SharedEnv;
namespace ftk_pb = Morvane::Cirrel::Sns::FriendGetAll;

// The callback writes the plain fields first and sets the atomic flag last, so they may be read
// once called is true.
struct FtkOutcome {
  std::atomic<bool> called{false};
  bool ok = false;
  FriendMetaInfo meta;
  std::vector<FriendProfile> friends;
  int32_t code = 0;
  std::string text;
  std::thread::id thread;
};

// A one-shot callback that deletes itself after the first answer, so it must be created with new
// and not touched again by the test. The outcome is only borrowed and has to outlive the answer.
class FtkV2Cb final : public IFriendshipGetFriendV2Callback {
 public:
  explicit FtkV2Cb(FtkOutcome* out) : out_(out) {}
  void Done(const FriendMetaInfo& meta, const std::vector<FriendProfile>& f) override {
    out_->ok = true;
    out_->meta = meta;
    out_->friends = f;
    Finish();
  }
  void Fail(int32_t code, const std::string& text) override {
    out_->code = code;
    out_->text = text;
    Finish();
  }

 private:
  // The order matters: a waiter may go on as soon as called is set, so the thread id is stored
  // before it. Deleting comes last because nothing may use the object afterwards.
  void Finish() {
    out_->thread = std::this_thread::get_id();
    out_->called = true;
    delete this;
  }
  FtkOutcome* out_;
};

// The tests drive their own manager for "alice" rather than the one held by the logged-in user.
// Its requests still go through the core's login and reach the scripted peer.
class FriendTasksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test thread becomes the main loop's thread, so answers are delivered while a test pumps
    // the loop. ListV2 compares thread ids to prove it.
    platform::MainLoop::instance().setMainThread();
    testing::InstallFakeParts();
    peer_.Serve(*SharedEnv());
    // Only these three names resolve. Tests use 9999, 4444 and "stranger" when they need somebody
    // the conversion cannot match.
    peer_.ServeIdConversion({{"alice", 1000}, {"bob", 2002}, {"carol", 3003}});
    testing::StartCore();
    ASSERT_TRUE(testing::LoginReady("alice", "1000"));
  }
  void TearDown() override { IMCoreCtx::GetInstance().Shutdown(); }
  // The body is copied into the handler, so changing a response message later has no effect until
  // Answer is called again.
  void Answer(const std::string& body) {
    peer_.Register(GetFriendlistV2Task::kCmd,
                   [body](const std::string&) { return ImServicePeer::Reply(body); });
  }
  // This is for calls that are accepted: the start must return true and the answer must come
  // through the main loop. A start refused at once would fail the first assertion, so such cases
  // call the manager directly.
  void ListV2(uint64_t flags, std::vector<std::string> keys, FriendMetaInfo meta, FtkOutcome* out) {
    ASSERT_TRUE(mgr_.GetFriendListV2(flags, keys, meta, new FtkV2Cb(out)));
    ASSERT_TRUE(platform::MainLoop::instance().runUntil([&] { return out->called.load(); }));
    EXPECT_EQ(out->thread, std::this_thread::get_id());
  }
  // At least one request must have been sent, since back() needs an element. EXPECT is used
  // because gtest's ASSERT macros cannot stand in a function that returns a value.
  ftk_pb::ReqBody LastRequest() {
    ftk_pb::ReqBody req;
    EXPECT_TRUE(req.ParseFromString(peer_.Bodies(GetFriendlistV2Task::kCmd).back()));
    return req;
  }
  FriendshipManager mgr_{"alice"};
  ImServicePeer peer_;
};

TEST_F(FriendTasksTest, V2AsksStandardTagsThenCustomOnceInByteOrder) {
  ftk_pb::RspBody rsp;
  rsp.set_status("OK");
  Answer(rsp.SerializeAsString());
  FtkOutcome out;
  const std::string R = "Tag_SNS_Custom_r", P = "Tag_Profile_Custom_p";
  // R is passed twice and before P, yet the request must carry P and then R once: "Tag_P" sorts
  // before "Tag_S". The two flag bits account for the Group and Nick tags in front of them.
  ListV2(0x1 | 0x10, {R, P, R}, FriendMetaInfo(), &out);
  ftk_pb::ReqBody req = LastRequest();
  EXPECT_EQ(std::vector<std::string>(req.tags().begin(), req.tags().end()),
            (std::vector<std::string>{"Tag_SNS_IM_Group", "Tag_Profile_IM_Nick", P, R}));
  EXPECT_EQ(req.from_tiny_id(), 1000u);
  // Zero meta values are still on the wire.
  EXPECT_TRUE(req.has_timestamp());
  EXPECT_TRUE(req.has_next_seq());
  EXPECT_TRUE(req.has_info_seq());
  EXPECT_TRUE(out.ok);
}

TEST_F(FriendTasksTest, V2RefusesANonCustomKeyOnTheCallersThread) {
  FtkOutcome out;
  // One bad key refuses the whole call, even next to a good one. Tag_Profile_IM_Nick is a standard
  // tag and has neither custom prefix. The false return comes with a callback that has already run
  // and deleted itself, so a caller must not use it again.
  EXPECT_FALSE(mgr_.GetFriendListV2(0, {"Tag_SNS_Custom_ok", "Tag_Profile_IM_Nick"},
                                    FriendMetaInfo(), new FtkV2Cb(&out)));
  EXPECT_TRUE(out.called);  // at once, no main-loop turn
  EXPECT_EQ(out.code, 6017);
  EXPECT_EQ(out.text, "custom key must start with Tag_Profile_Custom_ or Tag_SNS_Custom_");
  EXPECT_TRUE(peer_.Bodies(GetFriendlistV2Task::kCmd).empty());
}

TEST_F(FriendTasksTest, V2MetaRecoverAndFriends) {
  ftk_pb::RspBody rsp;
  rsp.set_status("OK");
  // With this type the reply tells the caller to start over: recover is set and the friend in the
  // page is not handed out, while the three marks are still taken from the reply.
  rsp.set_get_all_type("GetAll_Type_YES");
  rsp.set_timestamp(11);
  rsp.set_next_seq(12);
  rsp.set_info_seq(13);
  rsp.add_friends()->set_tiny_id(2002);
  Answer(rsp.SerializeAsString());
  FtkOutcome full;
  FriendMetaInfo meta;
  // The request must carry the caller's 1, and the returned meta the service's 11, which keeps the
  // two directions apart.
  meta.timestamp = 1;
  ListV2(0, {}, meta, &full);
  EXPECT_EQ(LastRequest().timestamp(), 1u);
  EXPECT_TRUE(full.meta.recover);
  EXPECT_TRUE(full.friends.empty());
  EXPECT_EQ(full.meta.timestamp, 11u);
  EXPECT_EQ(full.meta.next_seq, 12u);
  EXPECT_EQ(full.meta.info_seq, 13u);

  // The response is reused, so friend 2002 from the first half is still entry 0. Only the type
  // changes the outcome: the same entry is now delivered.
  rsp.set_get_all_type("GetAll_Type_NO");
  auto* item = rsp.mutable_friends(0);
  auto* nick = item->add_profile_items();
  nick->set_tag("Tag_Profile_IM_Nick");
  nick->set_value_bytes("Bob");
  rsp.add_friends()->set_tiny_id(9999);  // nobody the service can name
  Answer(rsp.SerializeAsString());
  FtkOutcome page;
  // The caller's recover flag is set on purpose. It must come back false, which shows that it is
  // derived from the reply and not carried over.
  meta.recover = true;
  ListV2(0x1, {}, meta, &page);
  EXPECT_FALSE(page.meta.recover);
  ASSERT_EQ(page.friends.size(), 2u);
  EXPECT_EQ(page.friends[0].identifier, "bob");
  EXPECT_EQ(page.friends[0].nickname, "Bob");
  EXPECT_EQ(page.friends[0].tinyid, 2002u);
  // A friend without a known identifier is kept with an empty one, and the tiny id is then the
  // only way to tell who it is.
  EXPECT_EQ(page.friends[1].identifier, "");
  EXPECT_EQ(page.friends[1].tinyid, 9999u);
}

TEST_F(FriendTasksTest, V2Refusals) {
  struct Row {
    const char* what;
    std::function<std::string()> body;
    int32_t code;
    std::string text;
  };
  const Row rows[] = {
      {"missing status",
       [] {
         // No status is set here. That counts as a refusal just like a status other than OK, and
         // the service's own code and message are passed on.
         ftk_pb::RspBody r;
         r.set_error_code(7);
         r.set_error_message("seven");
         return r.SerializeAsString();
       },
       7, "seven"},
      {"status not OK, 64-bit code",
       [] {
         ftk_pb::RspBody r;
         r.set_status("FAIL");
         // The callback takes a 32-bit code, so only the low half survives: 4294967297 minus
         // 4294967296 leaves 1.
         r.set_error_code(0x1'0000'0001ull);
         r.set_error_message("field 1002");
         // Both texts are filled in to show which one is reported: the error message wins over the
         // error info.
         r.set_error_info("field 1003");
         return r.SerializeAsString();
       },
       1, "field 1002"},
      {"empty body", [] { return std::string(); }, 6001, "parse rsp failed"},
      {"garbage", [] { return std::string("\x0a\xff", 2); }, 6001, "parse rsp failed"},
  };
  // An empty body holds neither a status nor a code, and garbage cannot be parsed at all. Both end
  // in the same local error 6001 instead of a code from the service.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Answer(row.body());
    // A fresh outcome per row is needed because called is never reset. A shared one would end the
    // wait before the answer came.
    FtkOutcome out;
    ListV2(0, {}, FriendMetaInfo(), &out);
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.code, row.code);
    EXPECT_EQ(out.text, row.text);
  }
}

TEST_F(FriendTasksTest, V2RefusedStartAnswersNotLoggedIn) {
  // Nobody is logged in under this name. Unlike a bad custom key, this is not refused at the call:
  // the start returns true and the error 6014 arrives later through the main loop.
  FriendshipManager gone("nobody");
  FtkOutcome out;
  ASSERT_TRUE(gone.GetFriendListV2(0, {}, FriendMetaInfo(), new FtkV2Cb(&out)));
  ASSERT_TRUE(platform::MainLoop::instance().runUntil([&] { return out.called.load(); }));
  EXPECT_EQ(out.code, 6014);
}

namespace ftk_pend_pb = Morvane::Cirrel::Sns::PendencyGet;
namespace ftk_report_pb = Morvane::Cirrel::Sns::PendencyReport;

using FtkPlainOutcome = testing::FriendAnswer;
using FtkPlainCb = testing::FriendPlainRecorder;

using FtkPendOutcome = testing::MetaListAnswer<FriendPendencyMeta, FriendPendencyItem>;
using FtkPendCb =
    testing::MetaListRecorder<IFriendshipPendencyCallback, FriendPendencyMeta, FriendPendencyItem>;

TEST_F(FriendTasksTest, ReportsSendOwnTinyIdAndTime) {
  ftk_report_pb::RspBody ok;
  ok.set_status("OK");
  ok.set_error_code(5);  // ignored next to "OK"
  // Both reports are expected to send identical bodies, so one loop covers them and the command
  // name picks the manager call.
  for (const char* cmd : {FriendPendencyReportTask::kCmd, FriendRecommendReport::kCmd}) {
    SCOPED_TRACE(cmd);
    peer_.Register(cmd, [body = ok.SerializeAsString()](const std::string&) {
      return ImServicePeer::Reply(body);
    });
    FtkPlainOutcome out;
    if (std::string(cmd) == FriendPendencyReportTask::kCmd) {
      mgr_.PendencyReport(0, new FtkPlainCb(&out));
    } else {
      mgr_.RecommendReport(0, new FtkPlainCb(&out));
    }
    ASSERT_TRUE(platform::MainLoop::instance().runUntil([&] { return out.called.load(); }));
    EXPECT_TRUE(out.ok);
    // Comparing the whole body in hex also pins the time of 0, which a check of the parsed value
    // could not tell from a field that was never sent.
    EXPECT_EQ(ToHexString(peer_.Bodies(cmd).at(0)), "08e8071000");
  }
  // An empty body is a refusal without a code: reported as a parse failure.
  peer_.Register(FriendPendencyReportTask::kCmd,
                 [](const std::string&) { return ImServicePeer::Reply(""); });
  FtkPlainOutcome empty;
  mgr_.PendencyReport(7, new FtkPlainCb(&empty));
  ASSERT_TRUE(platform::MainLoop::instance().runUntil([&] { return empty.called.load(); }));
  EXPECT_EQ(empty.code, 6001);
  EXPECT_EQ(empty.text, "parse rsp failed");
}

TEST_F(FriendTasksTest, PendencyTypesMetaAndItems) {
  // These values lie just outside the accepted range of 1 to 3. The refusal comes through the
  // callback in a main-loop turn, and the check after the loop shows that no request went out.
  for (int32_t bad : {0, 4}) {
    FtkPendOutcome out;
    mgr_.GetPendencyFromServer(FriendPendencyMeta(), bad, new FtkPendCb(&out));
    ASSERT_TRUE(platform::MainLoop::instance().runUntil([&] { return out.called.load(); }));
    EXPECT_EQ(out.code, 6017);
    EXPECT_EQ(out.text, "invalid pendency type");
  }
  EXPECT_TRUE(peer_.Bodies(FriendGetPendencyFromServerTask::kCmd).empty());

  ftk_pend_pb::RspBody rsp;
  rsp.set_status("OK");
  rsp.set_timestamp(21);
  rsp.set_unread_count(22);
  rsp.set_seq(23);
  peer_.Register(
      FriendGetPendencyFromServerTask::kCmd,
      [body = rsp.SerializeAsString()](const std::string&) { return ImServicePeer::Reply(body); });
  FriendPendencyMeta meta;
  // The page size is only an input: the reply does not set one, so the 30 must come back
  // unchanged, while seq changes from the caller's 4 to the service's 23.
  meta.num_per_page = 30;
  meta.seq = 4;
  FtkPendOutcome none;
  // Type 3 asks for both directions at once and is sent as a string. DeletePendency refuses the
  // same number.
  mgr_.GetPendencyFromServer(meta, 3, new FtkPendCb(&none));
  ASSERT_TRUE(platform::MainLoop::instance().runUntil([&] { return none.called.load(); }));
  ASSERT_TRUE(none.ok);
  // A reply without pendencies is a success with an empty list, and its meta is still delivered.
  EXPECT_TRUE(none.items.empty());
  EXPECT_EQ(none.meta.timestamp, 21u);
  EXPECT_EQ(none.meta.unread_cnt, 22u);
  EXPECT_EQ(none.meta.seq, 23u);
  EXPECT_EQ(none.meta.num_per_page, 30u);
  ftk_pend_pb::ReqBody req;
  ASSERT_TRUE(req.ParseFromString(peer_.Bodies(FriendGetPendencyFromServerTask::kCmd).back()));
  EXPECT_EQ(req.pendency_type(), "Pendency_Type_Both");
  EXPECT_EQ(req.num_per_page(), 30u);
  EXPECT_EQ(req.seq(), 4u);
  // The test leaves the timestamp at its default, and the field must be sent all the same.
  EXPECT_TRUE(req.has_timestamp());

  auto* a = rsp.add_pendencies();
  a->set_tiny_id(2002);
  a->set_add_time(99);
  a->set_add_source("AddSource_Type_Web");
  a->set_add_wording("hi");
  a->set_nickname("Bob");
  a->set_pendency_type("Pendency_Type_SendOut");
  auto* b = rsp.add_pendencies();
  b->set_tiny_id(9999);
  // An unknown type string does not fail the reply: the item is kept and its type becomes 0.
  b->set_pendency_type("Pendency_Type_Sideways");
  peer_.Register(
      FriendGetPendencyFromServerTask::kCmd,
      [body = rsp.SerializeAsString()](const std::string&) { return ImServicePeer::Reply(body); });
  FtkPendOutcome two;
  // The request asks for type 1 although the first item is marked as sent out. That item must
  // report 2, so the type comes from the item's own string and not from the request.
  mgr_.GetPendencyFromServer(meta, 1, new FtkPendCb(&two));
  ASSERT_TRUE(platform::MainLoop::instance().runUntil([&] { return two.called.load(); }));
  ASSERT_EQ(two.items.size(), 2u);
  EXPECT_EQ(two.items[0].identifier, "bob");
  EXPECT_EQ(two.items[0].add_time, 99u);
  EXPECT_EQ(two.items[0].add_source, "AddSource_Type_Web");
  EXPECT_EQ(two.items[0].add_wording, "hi");
  EXPECT_EQ(two.items[0].nickname, "Bob");
  EXPECT_EQ(two.items[0].type, 2);
  EXPECT_EQ(two.items[1].identifier, "");
  EXPECT_EQ(two.items[1].type, 0);
}

namespace ftk_rdel_pb = Morvane::Cirrel::Sns::RecommendDelete;
namespace ftk_pdel_pb = Morvane::Cirrel::Sns::PendencyDelete;

using FtkActOutcome = testing::FriendAnswer;
using FtkActCb = testing::FriendActionRecorder;

TEST_F(FriendTasksTest, DeletionsSendWhatResolvedAndReportInServiceOrder) {
  ftk_rdel_pb::RspBody rsp;
  rsp.set_status("OK");
  // The results come in neither the order nor the set that was asked for, which shows that the
  // task follows the reply and does not match it against its own list.
  auto* r1 = rsp.add_results();
  r1->set_tiny_id(3003);
  r1->set_result_code(0);
  auto* r2 = rsp.add_results();
  r2->set_tiny_id(4444);  // never sent
  r2->set_result_code(30001);
  auto* r3 = rsp.add_results();
  r3->set_tiny_id(2002);
  r3->set_result_code(5);
  // The same bytes serve the three commands. Only the recommend deletion has its results checked;
  // for the other two the test looks at the request.
  for (const char* cmd : {FriendDeleteRecommendTask::kCmd, FriendDeleteDecideTask::kCmd,
                          FriendDeletePendencyTask::kCmd}) {
    peer_.Register(cmd, [body = rsp.SerializeAsString()](const std::string&) {
      return ImServicePeer::Reply(body);
    });
  }
  // The outcome lives on this lambda's stack, so the wait has to finish before it returns. A
  // failed task gives an empty list, which the size check on the first run catches. The value
  // return is also why EXPECT is used here.
  auto run = [&](auto start) {
    FtkActOutcome out;
    start(new FtkActCb(&out));
    EXPECT_TRUE(platform::MainLoop::instance().runUntil([&] { return out.called.load(); }));
    return out.ok ? out.results : std::vector<FriendProfile>{};
  };
  std::vector<FriendProfile> res = run([&](FtkActCb* cb) {
    // Four names shrink to two ids: the second carol is merged, the stranger has no id, and bob's
    // 2002 goes before carol's 3003 because "bob" sorts first.
    mgr_.DeleteRecommend({"carol", "stranger", "bob", "carol"}, cb);
  });
  ASSERT_EQ(res.size(), 3u);
  EXPECT_EQ(res[0].identifier, "carol");
  EXPECT_EQ(res[0].result_code, 0u);
  EXPECT_EQ(res[1].identifier, "");
  // The result for 4444 cannot be named but is still reported with its code. Result codes other
  // than 0 belong to single entries and do not fail the call.
  EXPECT_EQ(res[1].result_code, 30001u);
  EXPECT_EQ(res[2].identifier, "bob");
  EXPECT_EQ(res[2].result_code, 5u);
  ftk_rdel_pb::ReqBody req;
  ASSERT_TRUE(req.ParseFromString(peer_.Bodies(FriendDeleteRecommendTask::kCmd).back()));
  EXPECT_EQ(req.from_tiny_id(), 1000u);
  EXPECT_EQ(std::vector<uint64_t>(req.tiny_ids().begin(), req.tiny_ids().end()),
            (std::vector<uint64_t>{2002, 3003}));  // by identifier, the stranger left out

  // Nobody resolved, or nobody given: the request still goes out.
  run([&](FtkActCb* cb) { mgr_.DeleteDecide({"stranger"}, cb); });
  run([&](FtkActCb* cb) { mgr_.DeleteDecide({}, cb); });
  std::vector<std::string> decide = peer_.Bodies(FriendDeleteDecideTask::kCmd);
  // Two bodies prove that neither call was skipped for lack of ids, and the equal bytes below show
  // that an unresolved name leaves no trace in the request.
  ASSERT_EQ(decide.size(), 2u);
  EXPECT_EQ(ToHexString(decide[0]), "08e807");
  EXPECT_EQ(ToHexString(decide[1]), "08e807");

  ftk_pdel_pb::ReqBody preq;
  // Type 2 becomes "Pendency_Type_SendOut" on the way out, the reverse of the mapping that turned
  // this string into 2 for a fetched item.
  run([&](FtkActCb* cb) { mgr_.DeletePendency(2, {"bob"}, cb); });
  ASSERT_TRUE(preq.ParseFromString(peer_.Bodies(FriendDeletePendencyTask::kCmd).back()));
  EXPECT_EQ(preq.pendency_type(), "Pendency_Type_SendOut");
  ASSERT_EQ(preq.tiny_ids_size(), 1);
  EXPECT_EQ(preq.tiny_ids(0), 2002u);
}

TEST_F(FriendTasksTest, DeletionRefusals) {
  // Type 3 is refused once the identifiers are converted; nothing is sent.
  FtkActOutcome both;
  // Fetching accepts type 3, but a deletion does not. The check comes after the conversion, so the
  // conversion command must have been called and the delete command must not.
  mgr_.DeletePendency(3, {"bob"}, new FtkActCb(&both));
  ASSERT_TRUE(platform::MainLoop::instance().runUntil([&] { return both.called.load(); }));
  EXPECT_EQ(both.code, 6017);
  EXPECT_EQ(both.text, "invalid pendency type");
  EXPECT_FALSE(peer_.Bodies("tarsk.pbuseridtotinyid").empty());
  EXPECT_TRUE(peer_.Bodies(FriendDeletePendencyTask::kCmd).empty());

  // A failed conversion fails the task with its code and text ("carol" is not cached yet).
  peer_.Register("tarsk.pbuseridtotinyid",
                 [](const std::string&) { return ImServicePeer::Failure(6006, "net down"); });
  FtkActOutcome failed;
  // Bob was converted earlier in this test and would not need the service again. Carol forces a
  // new conversion request, which now fails.
  mgr_.DeleteRecommend({"carol"}, new FtkActCb(&failed));
  ASSERT_TRUE(platform::MainLoop::instance().runUntil([&] { return failed.called.load(); }));
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.code, 6006);
  EXPECT_EQ(failed.text, "net down");
  EXPECT_TRUE(peer_.Bodies(FriendDeleteRecommendTask::kCmd).empty());
}

namespace ftk_future_pb = Morvane::Cirrel::Sns::FutureFriendGet;

using FtkFutureOutcome = testing::MetaListAnswer<FriendFutureMeta, FriendFutureItem>;
using FtkFutureCb =
    testing::MetaListRecorder<IFriendshipGetFutureCallback, FriendFutureMeta, FriendFutureItem>;

TEST_F(FriendTasksTest, FutureFriendsRequestAndReply) {
  // Both values are outside the accepted directions. The test further down uses 2, which is sent
  // as "Direction_Down".
  for (int32_t bad : {0, 3}) {
    FriendFutureMeta meta;
    meta.direction = bad;
    FtkFutureOutcome out;
    mgr_.GetFutureFriends(0, 0, {}, meta, new FtkFutureCb(&out));
    ASSERT_TRUE(platform::MainLoop::instance().runUntil([&] { return out.called.load(); }));
    EXPECT_EQ(out.code, 6017);
    EXPECT_EQ(out.text, "invalid direction");
  }
  EXPECT_TRUE(peer_.Bodies(GetFutureFriendsTask::kCmd).empty());

  ftk_future_pb::RspBody rsp;
  rsp.set_status("OK");
  for (int f = 2; f <= 11; ++f) {
    // Each meta field its own value: field number times ten.
    using R = ftk_future_pb::RspBody;
    // The setters are listed in field number order, so index f - 2 fits field f: f = 2 sets the
    // timestamp to 20 and f = 11 sets the decide unread count to 110. Since the values differ, a
    // mix-up of two fields would show in the checks on the returned meta.
    static void (R::*const kSet[])(uint64_t) = {&R::set_timestamp,
                                                &R::set_pendency_unread_count,
                                                &R::set_recommend_unread_count,
                                                &R::set_pendency_seq,
                                                &R::set_recommend_seq,
                                                &R::set_current_pendency_timestamp,
                                                &R::set_current_recommend_timestamp,
                                                &R::set_decide_seq,
                                                &R::set_current_decide_timestamp,
                                                &R::set_decide_unread_count};
    (rsp.*kSet[f - 2])(static_cast<uint64_t>(f) * 10);
  }
  // The add time is derived from the tiny id, so 2002 gives the 2003 expected below.
  auto add_item = [&](uint64_t tiny, const char* type) {
    auto* i = rsp.add_future_items();
    i->set_tiny_id(tiny);
    i->set_item_type(type);
    i->set_add_time(tiny + 1);
    return i;
  };
  auto add_tag = [](ftk_future_pb::FutureFriendItem* i, const char* tag, const char* v) {
    auto* p = i->add_profile_items();
    p->set_tag(tag);
    p->set_value_bytes(v);
  };
  auto* decided = add_item(2002, "Decide_Type");
  // Two tags are repeated to show that they are treated differently: for a recommend tag the last
  // value wins, for a custom profile tag the first one stays.
  add_tag(decided, "Recommend_Type_Second", "first");
  add_tag(decided, "Recommend_Type_Second", "later");
  add_tag(decided, "Tag_Profile_Custom_x", "early");
  add_tag(decided, "Tag_Profile_Custom_x", "late");
  add_tag(decided, "Tag_SNS_IM_AddSource", "src");
  add_tag(decided, "Tag_SNS_IM_AddWording", "hello");
  add_tag(decided, "Tag_Profile_IM_Nick", "Bob");
  add_item(3003, "Pendency_Type_SendOut");
  // Neither the id nor the type is known. The item is still delivered, with an empty identifier
  // and type 1, whereas an unknown pendency type gives 0.
  add_item(9999, "Something_Else");
  add_item(2002, "Recommend_Type_System");
  peer_.Register(GetFutureFriendsTask::kCmd, [body = rsp.SerializeAsString()](const std::string&) {
    return ImServicePeer::Reply(body);
  });
  FriendFutureMeta meta;
  meta.direction = 2;
  meta.req_num = 20;
  meta.timestamp = 5;
  meta.pendency_seq = 6;
  meta.recommend_seq = 7;
  meta.decide_seq = 8;
  FtkFutureOutcome out;
  // The second argument is a bit set: 0x5 is 0x1 plus 0x4, so the fields for 1 and 4 must be
  // present and those for 2 and 8 absent. The profile flags add no Group or Nick tag here, unlike
  // 0x1 | 0x10 in the friend list request.
  mgr_.GetFutureFriends(0x8 | 0x10, 0x5, {}, meta, new FtkFutureCb(&out));
  ASSERT_TRUE(platform::MainLoop::instance().runUntil([&] { return out.called.load(); }));
  ASSERT_TRUE(out.ok);

  ftk_future_pb::ReqBody req;
  ASSERT_TRUE(req.ParseFromString(peer_.Bodies(GetFutureFriendsTask::kCmd).back()));
  EXPECT_EQ(std::vector<std::string>(req.tags().begin(), req.tags().end()),
            (std::vector<std::string>{"Tag_SNS_IM_AddSource", "Tag_SNS_IM_AddWording",
                                      "Tag_Recommend_Custom_Tag1", "Tag_Recommend_Custom_Tag2",
                                      "Tag_Recommend_Custom_Tag3"}));
  EXPECT_EQ(req.direction(), "Direction_Down");
  EXPECT_TRUE(req.has_future_flag_1());
  EXPECT_FALSE(req.has_future_flag_2());
  EXPECT_TRUE(req.has_future_flag_4());
  EXPECT_FALSE(req.has_future_flag_8());
  EXPECT_EQ(req.future_flag_1(), 1u);
  EXPECT_EQ(req.future_flag_4(), 1u);
  // The sequences given were 6, 7 and 8. Those for pendency and decide are sent, while the
  // recommend sequence of 7 stays off the wire.
  EXPECT_EQ(req.pendency_seq(), 6u);
  EXPECT_EQ(req.decide_seq(), 8u);        // field 6
  EXPECT_FALSE(req.has_recommend_seq());  // field 7
  EXPECT_EQ(req.req_num(), 20u);

  // The direction and the requested count are the caller's own values handed back. The other meta
  // fields come from the reply, such as the timestamp, which goes from 5 to 20.
  EXPECT_EQ(out.meta.direction, 2);
  EXPECT_EQ(out.meta.req_num, 20u);
  EXPECT_EQ(out.meta.timestamp, 20u);
  EXPECT_EQ(out.meta.pendency_unread_cnt, 30u);
  EXPECT_EQ(out.meta.recommend_unread_cnt, 40u);
  EXPECT_EQ(out.meta.pendency_seq, 50u);
  EXPECT_EQ(out.meta.recommend_seq, 60u);
  EXPECT_EQ(out.meta.current_pendency_timestamp, 70u);
  EXPECT_EQ(out.meta.current_recommend_timestamp, 80u);
  EXPECT_EQ(out.meta.decide_seq, 90u);
  EXPECT_EQ(out.meta.current_decide_timestamp, 100u);
  EXPECT_EQ(out.meta.decide_unread_cnt, 110u);

  // Tiny id 2002 appears twice with different types, and both items must remain: the list follows
  // the reply and is not merged by person.
  ASSERT_EQ(out.items.size(), 4u);
  const FriendFutureItem& d = out.items[0];
  EXPECT_EQ(d.type, 8u);
  EXPECT_EQ(d.identifier, "bob");
  // The identifier is stored on the item and again in its profile, so both places are checked.
  EXPECT_EQ(d.profile.identifier, "bob");
  EXPECT_EQ(d.add_time, 2003u);
  EXPECT_EQ(d.recommend_tags.at("Recommend_Type_Second"), "later");
  EXPECT_EQ(d.profile.custom_info.at("Tag_Profile_Custom_x"), "early");
  EXPECT_EQ(d.add_source, "src");
  EXPECT_EQ(d.add_wording, "hello");
  EXPECT_EQ(d.profile.nickname, "Bob");
  // Type strings map to single bits: sent-out pendency gives 2, recommendation 4 and decided 8,
  // with 1 as the fallback for an unknown string.
  EXPECT_EQ(out.items[1].type, 2u);
  EXPECT_EQ(out.items[1].identifier, "carol");
  EXPECT_EQ(out.items[2].type, 1u);
  EXPECT_EQ(out.items[2].identifier, "");
  EXPECT_EQ(out.items[3].type, 4u);
}

}  // namespace
}  // namespace imcore
