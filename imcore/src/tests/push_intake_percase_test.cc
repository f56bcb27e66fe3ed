// Pushed messages through the user object's dispatcher into the message manager: resolution,
// conversion, duplicate check, storage and the listener, against the scripted service and a
// real store. One process per case.
#include <gtest/gtest.h>

#include "imcore/src/messages/msg.h"
#include "imcore/src/messages/msg_caches.h"
#include "imcore/src/messages/session.h"
#include "imcore/src/store/msg_store.h"
#include "imcore/src/tests/support/msg_manager_fixture.h"
#include "proto/imcore/msg_push.pb.h"
#include "tests/peer/group/GroupPeer.h"
#include "tests/peer/im/MessagingPeer.h"
#include "tests/peer/sso/SsoCommandRouter.h"

namespace imcore {
namespace {

namespace push_pb = morvane::im::im_service::msg_push;

// Fixture in which alice is logged in and the scripted service knows three names: alice 1001,
// teacher 2002 and bob 3003. A number outside this table, such as 9999 in the edge cases, is how a
// test gets a sender with no identifier.
class PushIntakeTest : public testing::MsgManagerFixture {
 protected:
  // The conversion answers are installed before the login, so they are in place for the first
  // sender that has to be looked up.
  void SetUp() override {
    MsgManagerFixture::SetUp();
    peer_.ServeIdConversion({{"alice", 1001}, {"teacher", 2002}, {"bob", 3003}});
    ASSERT_TRUE(Login("alice", "1001"));
    mm_ = Manager("alice");
    user_ = IMCoreCtx::GetInstance().GetUserImp("alice");
  }
  // The test's own references to the manager and the user go first, so the base class does not
  // tear down while this fixture still holds them.
  void TearDown() override {
    mm_.reset();
    user_.reset();
    MsgManagerFixture::TearDown();
  }

  // The defaults make a complete group push from the teacher. Type and sub come first so that
  // PushSpec{561, 0x5c} can override just those two, and two default specs share seq and rand,
  // which makes the second one a duplicate.
  struct PushSpec {
    uint32_t type = 564;
    uint32_t sub = 6;
    uint64_t from = 2002;
    uint64_t to = 1001;
    uint32_t seq = 1;
    uint32_t rand = 77;
    std::optional<uint32_t> lifetime;
    std::string text = "LiveCommand_CloseCamera";
    std::string group = "class1";
  };
  std::string Push(const PushSpec& s) {
    push_pb::ReqBody req;
    WireMsg* msg = req.mutable_msg();
    auto* head = msg->mutable_msg_head();
    auto* content = head->mutable_content_head();
    content->set_uint32_msg_type(s.type);
    content->set_uint32_sub_type(s.sub);
    content->set_uint32_seq(s.seq);
    // The number goes into both sequence fields, so one builder serves group and one-to-one
    // pushes.
    content->set_uint32_group_seq(s.seq);
    content->set_uint32_random(s.rand);
    content->set_uint32_server_time(static_cast<uint32_t>(Now()));
    content->set_uint32_time(static_cast<uint32_t>(Now()));
    // Only type 564 gets the group head. Other types, 565 included, carry the sender's and
    // receiver's numbers instead, so the to field has no effect on a group push.
    if (s.type == 564) {
      head->mutable_routine_head()->mutable_group_info()->set_uint64_from_tinyid(s.from);
      head->mutable_routine_head()->mutable_group_info()->set_bytes_group_id(s.group);
    } else {
      head->mutable_routine_head()->mutable_c2c_info()->set_uint64_from_tinyid(s.from);
      head->mutable_routine_head()->mutable_c2c_info()->set_uint64_to_tinyid(s.to);
    }
    // Left absent unless given, because absent and 0 differ: a C2C push without the field is
    // stored, while one with 0 is only announced.
    if (s.lifetime) head->mutable_extra_info()->set_uint32_lifetime(*s.lifetime);
    msg->mutable_msg_body()->mutable_rich_text()->add_rpt_elems()->mutable_text()->set_bytes_str(
        s.text);
    req.set_bytes_push_token("tok");
    return req.SerializeAsString();
  }
  // Pushes on the Task queue, as the SDK does, then lets answers and the listener run.
  void Deliver(const std::string& payload) {
    // Shared with the task, so the flag still exists if an early return leaves this function
    // before the task has run.
    auto done = std::make_shared<std::atomic<bool>>(false);
    ASSERT_TRUE(user_->PostTask(UserJob::Detached([this, payload, done] {
      user_->ManualPush(payload);
      *done = true;
    })));
    // Waiting runs the main loop instead of blocking it, so work posted there in the meantime is
    // not held up by this thread.
    ASSERT_TRUE(platform::MainLoop::instance().runUntil([&] { return done->load(); }));
    // One stage can queue work for the next, so a single pass could stop halfway; the rounds go
    // through Task, IO and main loop in turn. A failed ASSERT here leaves Deliver only, and the
    // calling test goes on.
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(DrainTask(*mm_));
      ASSERT_TRUE(DrainIO(*mm_));
      platform::MainLoop::instance().runPending();
    }
  }
  // A conversation that does not exist also counts as 0, so a caller expecting 0 has to check
  // separately that the conversation is there.
  size_t StoredCount(int32_t type, const std::string& sid) {
    SessionPtr s = mm_->GetSessionCache().GetSession(type, sid);
    if (!s) return 0;
    std::vector<MsgPtr> msgs;
    mm_->GetMsgStore()->ReadMsgs(s, 100, msgs, nullptr, true);
    return msgs.size();
  }
  // Flattens the announced batches in their order of arrival and empties the list, so each call
  // returns just what came since the previous one.
  std::vector<MsgPtr> TakeNew() {
    std::lock_guard<std::mutex> lock(notify_->mu);
    std::vector<MsgPtr> out;
    for (const auto& batch : notify_->fresh) out.insert(out.end(), batch.begin(), batch.end());
    notify_->fresh.clear();
    return out;
  }

  std::shared_ptr<MsgManager> mm_;
  std::shared_ptr<UserImp> user_;
};

TEST_F(PushIntakeTest, TeacherCommandReachesTheListenerOnce) {
  Deliver(Push(PushSpec()));
  std::vector<MsgPtr> got = TakeNew();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(Msg(got[0]).GetSender(), "teacher");
  ASSERT_EQ(got[0]->record().elems_size(), 1);
  EXPECT_EQ(got[0]->record().elems(0).text_elem().text(), "LiveCommand_CloseCamera");
  {
    std::lock_guard<std::mutex> lock(notify_->mu);
    EXPECT_TRUE(notify_->on_main);
  }
  EXPECT_EQ(StoredCount(2, "class1"), 1u);
  EXPECT_EQ(peer_.Bodies("tarsk.pbtinyidtouserid").size(), 1u)
      << "the uncached sender is asked for once";

  // Same sender, seq 1 and rand 77 as the first push. The recorded requests are not cleared in
  // between, so a count still at 1 means no second lookup was made.
  Deliver(Push(PushSpec()));
  EXPECT_TRUE(TakeNew().empty()) << "pushed twice, announced once";
  EXPECT_EQ(StoredCount(2, "class1"), 1u);
  EXPECT_EQ(peer_.Bodies("tarsk.pbtinyidtouserid").size(), 1u) << "now cached";
}

TEST_F(PushIntakeTest, EdgeCases) {
  // The rows share one store and their order matters: announced counts a single row, but stored is
  // the running total of its conversation. For bob it goes 1, 1, 2, as seq 1 is stored, seq 2 is
  // not and seq 3 is.
  struct Row {
    const char* what;
    PushSpec spec;
    int32_t type;  // conversation expected
    std::string sid;
    size_t announced;
    size_t stored;
  };
  // Deriving rand from seq, for example 1003 for seq 3, keeps each row distinct, so none is taken
  // for a duplicate of an earlier one.
  auto spec = [](uint32_t type, uint32_t sub, uint32_t seq, std::optional<uint32_t> lifetime,
                 uint64_t from = 3003) {
    PushSpec s;
    s.type = type;
    s.sub = sub;
    s.seq = seq;
    s.rand = 1000 + seq;
    s.lifetime = lifetime;
    s.from = from;
    return s;
  };
  // A non-zero lifetime does not decide storage alone: 30 is stored for C2C 0x6 but not for group
  // 0x5e.
  const Row rows[] = {
      {"C2C 0x6: the peer's conversation", spec(561, 0x6, 1, std::nullopt), 1, "bob", 1, 1},
      {"C2C lifetime 0: announced only", spec(561, 0x6, 2, 0u), 1, "bob", 1, 1},
      {"C2C lifetime 30: stored", spec(561, 0x6, 3, 30u), 1, "bob", 1, 2},
      {"C2C 0x20: the system conversation", spec(561, 0x20, 4, std::nullopt), 3, "", 1, 1},
      {"group lifetime 0: announced only", spec(564, 0x6, 5, 0u, 2002), 2, "class1", 1, 0},
      {"group 0x5e with lifetime: announced only", spec(564, 0x5e, 6, 30u, 2002), 2, "class1", 1,
       0},
      {"group without lifetime: stored", spec(564, 0x6, 7, std::nullopt, 2002), 2, "class1", 1, 1},
      {"self push without a resolvable peer: dropped", spec(565, 0x6, 8, std::nullopt, 9999), 0, "",
       0, 0},
      {"C2C push whose peer has no identifier: refused", spec(561, 0x6, 9, std::nullopt, 9999), 0,
       "", 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Deliver(Push(row.spec));
    EXPECT_EQ(TakeNew().size(), row.announced);
    // Type 0 marks a row that should leave no conversation behind, so there is nothing to look up.
    if (row.type != 0) {
      EXPECT_TRUE(mm_->GetSessionCache().GetSession(row.type, row.sid));
      EXPECT_EQ(StoredCount(row.type, row.sid), row.stored);
    }
  }
  // Guards against the refused 9999 row creating a conversation under an empty name. The type 3
  // conversation, whose id really is empty, is not affected.
  EXPECT_FALSE(mm_->GetSessionCache().GetSession(1, "")) << "an empty C2C id is never a session";

  // Polled groups: routed only while polled.
  mm_->JoinLongPollingGroup("big", "key1");
  // Joining again with another key adds no second membership: one quit below ends the polling
  // after two joins.
  mm_->JoinLongPollingGroup("big", "key2");
  EXPECT_TRUE(mm_->IsLongPollingGroup("big"));
  mm_->QuitLongPollingGroup("big");
  EXPECT_FALSE(mm_->IsLongPollingGroup("big"));
}

TEST_F(PushIntakeTest, TaskStartersAndMissingOnes) {
  std::vector<std::string> started;
  UserParts::Update([&](UserParts& p) {
    p.start_online_msg = [&](const std::string& id, const WireMsg&) {
      started.push_back("online:" + id);
    };
    p.start_msg_sync_do_result = [&](const std::string& id) { started.push_back("sync:" + id); };
  });
  // 0x5c goes to the online starter and 0x22 to the sync starter, each called with the id of the
  // logged-in user.
  Deliver(Push(PushSpec{561, 0x5c}));
  Deliver(Push(PushSpec{561, 0x22}));
  EXPECT_EQ(started, (std::vector<std::string>{"online:alice", "sync:alice"}));
  UserParts::Update([](UserParts& p) { p.start_online_msg = nullptr; });
  // Type 564 with 0x38 would go to the online starter, which is now null, so the count has to stay
  // at 2 without a crash.
  Deliver(Push(PushSpec{564, 0x38}));  // logged and dropped
  EXPECT_EQ(started.size(), 2u);
}

// The messaging peer relays a teacher's classroom command to every member of the class's group;
// its switches duplicate and hold pushes, and the acknowledgements come back to it.
TEST_F(PushIntakeTest, RelayedClassroomCommand) {
  peer::sso::SsoPeerAccounts accounts;
  peer::sso::SsoCommandRouter router(accounts, [] { return int64_t{1700000000000}; });
  peer::group::GroupPeer groups(router);
  groups.AddUser("alice", 1001);
  groups.AddUser("teacher", 2002);
  peer::group::GroupPeer::Group cls;
  cls.type = "AVChatRoom";
  // The first message sent gets this number itself, not the one after it: the sends below are
  // numbered 40, 41, 42 and 43.
  cls.latestMsgSeq = 40;
  cls.members[1001] = {};
  cls.members[2002] = {};
  groups.PutGroup("class1", cls);
  std::vector<std::string> to_others;
  peer::im::MessagingPeer messaging(groups,
                                    [&](const std::string& account, const std::string& body) {
                                      // Only alice has a real client here, so her pushes are run
                                      // through Deliver, which finishes before the callback
                                      // returns. Other members are just noted by name.
                                      if (account == "alice") {
                                        Deliver(body);
                                      } else {
                                        to_others.push_back(account);
                                      }
                                    });
  peer_.RegisterFrom("im_open_push.msg_push",
                     [&](const std::string& from, const std::string& body) {
                       messaging.OnAck(from, body);
                       return testing::ImServicePeer::Reply("");
                     });
  messaging.SetTime(static_cast<uint32_t>(Now()));

  ASSERT_EQ(messaging.SendGroupText("class1", "teacher", "LiveCommand_CloseCamera"), 40u);
  std::vector<MsgPtr> got = TakeNew();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(Msg(got[0]).GetSender(), "teacher");
  EXPECT_EQ(got[0]->record().seq(), 40u);
  EXPECT_EQ(to_others, (std::vector<std::string>{"teacher"}));

  // Duplicated by the service: announced once, both copies acknowledged.
  messaging.DuplicateNext();
  // The duplicate shows up only in the acknowledgements: one message is announced, yet the peer
  // receives two answers for it.
  ASSERT_EQ(messaging.SendGroupText("class1", "teacher", "LiveCommand_OpenMic"), 41u);
  EXPECT_EQ(TakeNew().size(), 1u);
  // A held push that arrives after the next one is still taken, once.
  messaging.HoldNext();
  messaging.SendGroupText("class1", "teacher", "LiveCommand_PenOn");
  messaging.SendGroupText("class1", "teacher", "LiveCommand_PenOff");
  messaging.ReleaseHeld();
  std::vector<MsgPtr> late = TakeNew();
  ASSERT_EQ(late.size(), 2u);
  // PenOn was sent first but held, so PenOff arrives before it and PenOn is second. A higher seq
  // already taken must not cause the late one to be dropped.
  EXPECT_EQ(late[1]->record().elems(0).text_elem().text(), "LiveCommand_PenOn");
  // Four different messages were sent, and the duplicated one is stored once.
  EXPECT_EQ(StoredCount(2, "class1"), 4u);
  std::vector<std::string> acks = messaging.acks();
  // Four messages plus the extra copy of the second one make five.
  ASSERT_EQ(acks.size(), 5u);
  EXPECT_EQ(acks[0], "alice:ack-1") << "the acknowledgement names its user and push";
}

}  // namespace
}  // namespace imcore
