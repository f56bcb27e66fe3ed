// Long polling of a large group against the scripted service: the loop, its pacing on the
// manual clock, failures and the group-gone answer. One process per case.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>

#include "imcore/src/link/long_polling_mgr.h"
#include "imcore/src/link/long_polling_task.h"
#include "imcore/src/messages/msg.h"
#include "imcore/src/messages/msg_settings.h"
#include "imcore/src/messages/msg_stat.h"
#include "imcore/src/messages/session.h"
#include "imcore/src/tests/support/msg_manager_fixture.h"
#include "imcore/src/tests/support/poll_mount.h"
#include "imcore/src/user_parts.h"
#include "proto/imcore/long_polling_get_group_msg.pb.h"
#include "tests/peer/group/GroupPeer.h"
#include "tests/peer/im/MessagingPeer.h"
#include "tests/peer/sso/SsoCommandRouter.h"

namespace imcore {
namespace {

namespace lp_pb = morvane::im::im_service::long_polling_get_group_msg;
constexpr const char* kLpCmd = SSOTask::kLongPollingCmd;

class LongPollingTest : public testing::MsgManagerFixture {
 protected:
  void SetUp() override {
    MsgManagerFixture::SetUp();
    InstallLongPollingStarters();
    peer_.ServeIdConversion({{"stu_a", 1001}, {"tch_b", 2002}});
    peer_.Register(kLpCmd, [this](const std::string& body) {
      std::function<testing::ScriptedReply()> next;
      {
        std::lock_guard<std::mutex> lock(lp_mu_);
        lp_pb::ReqBody req;
        req.ParseFromString(body);
        last_cursor_ = req.cursor();
        if (!lp_script_.empty()) {
          next = lp_script_.front();
          lp_script_.pop_front();
        }
      }
      if (next) return next();
      return testing::ImServicePeer::Reply(Answer({}, "K", last_cursor_, 30));
    });
    ASSERT_TRUE(Login("stu_a", "1001"));
    mm_ = Manager("stu_a");
  }
  void TearDown() override {
    mm_.reset();
    MsgManagerFixture::TearDown();
  }

  WireMsg GroupMsg(uint32_t seq, const std::string& text, uint32_t sub = 6) {
    WireMsg msg;
    auto* head = msg.mutable_msg_head();
    auto* content = head->mutable_content_head();
    content->set_uint32_msg_type(0x234);
    content->set_uint32_sub_type(sub);
    content->set_uint32_seq(seq);
    content->set_uint32_group_seq(seq);
    content->set_uint32_random(500 + seq);
    content->set_uint32_server_time(static_cast<uint32_t>(Now()));
    content->set_uint32_time(static_cast<uint32_t>(Now()));
    head->mutable_routine_head()->mutable_group_info()->set_uint64_from_tinyid(2002);
    head->mutable_routine_head()->mutable_group_info()->set_bytes_group_id("class1");
    msg.mutable_msg_body()->mutable_rich_text()->add_rpt_elems()->mutable_text()->set_bytes_str(
        text);
    return msg;
  }
  static std::string Answer(const std::vector<WireMsg>& msgs, const std::string& key,
                            uint32_t cursor, uint32_t timeout, uint32_t code = 0) {
    lp_pb::RspBody rsp;
    if (code != 0) {
      rsp.mutable_error()->set_uint32_err_code(code);
      rsp.mutable_error()->set_bytes_err_msg("server says no");
      return rsp.SerializeAsString();
    }
    for (const WireMsg& m : msgs) *rsp.add_msgs() = m;
    rsp.set_key(key);
    rsp.set_cursor(cursor);
    rsp.set_timeout(timeout);
    return rsp.SerializeAsString();
  }
  void Script(std::function<testing::ScriptedReply()> reply) {
    std::lock_guard<std::mutex> lock(lp_mu_);
    lp_script_.push_back(std::move(reply));
  }
  void ScriptBody(const std::string& body) {
    Script([body] { return testing::ImServicePeer::Reply(body); });
  }
  std::vector<lp_pb::ReqBody> Polls() {
    std::vector<lp_pb::ReqBody> out;
    for (const std::string& b : peer_.Bodies(kLpCmd)) {
      out.emplace_back();
      out.back().ParseFromString(b);
    }
    return out;
  }
  // Waits for `polls` polls in all, then lets every answer, store job and listener call run.
  void SettlePolls(size_t polls) {
    ASSERT_TRUE(platform::MainLoop::instance().runUntil(
        [&] { return peer_.Bodies(kLpCmd).size() >= polls; }));
    for (int i = 0; i < 4; ++i) {
      ASSERT_TRUE(DrainTask(*mm_));
      ASSERT_TRUE(DrainIO(*mm_));
      platform::MainLoop::instance().runPending();
    }
  }
  // The texts of the new messages the listener got, each with its join-history mark.
  std::vector<std::pair<std::string, bool>> TakeMarked() {
    std::lock_guard<std::mutex> lock(notify_->mu);
    std::vector<std::pair<std::string, bool>> out;
    for (const auto& batch : notify_->fresh) {
      for (const MsgPtr& m : batch) {
        out.emplace_back(m->record().elems(0).text_elem().text(), Msg(m).IsJoinHistory());
      }
    }
    notify_->fresh.clear();
    return out;
  }
  std::vector<std::string> TakeTexts() {
    std::lock_guard<std::mutex> lock(notify_->mu);
    std::vector<std::string> out;
    for (const auto& batch : notify_->fresh) {
      for (const MsgPtr& m : batch) out.push_back(m->record().elems(0).text_elem().text());
    }
    notify_->fresh.clear();
    return out;
  }

  std::shared_ptr<MsgManager> mm_;
  std::mutex lp_mu_;
  std::deque<std::function<testing::ScriptedReply()>> lp_script_;
  uint32_t last_cursor_ = 0;
};

TEST_F(LongPollingTest, PolledMessagesReachTheListenerInOrderAndEmptyAnswersArePaced) {
  ScriptBody(Answer({GroupMsg(1, "one"), GroupMsg(2, "two"), GroupMsg(3, "three")}, "K2", 3, 30));
  mm_->JoinLongPollingGroup("class1", "K1");
  SettlePolls(2);
  EXPECT_EQ(TakeTexts(), (std::vector<std::string>{"one", "two", "three"}));

  std::vector<lp_pb::ReqBody> polls = Polls();
  ASSERT_EQ(polls.size(), 2u) << "an empty answer at once waits before the next poll";
  EXPECT_EQ(polls[0].key(), "K1");
  EXPECT_EQ(polls[0].cursor(), 0u);
  EXPECT_EQ(polls[0].timeout(), 5u);
  EXPECT_EQ(polls[1].key(), "K2") << "answer fields cross: timeout 4 -> 3, cursor 5 -> 2";
  EXPECT_EQ(polls[1].cursor(), 3u);
  EXPECT_EQ(polls[1].timeout(), 30u);

  clock_.advanceMs(999);
  SettlePolls(2);
  EXPECT_EQ(Polls().size(), 2u);
  clock_.advanceMs(1);
  SettlePolls(3);
  EXPECT_EQ(Polls().size(), 3u);
  EXPECT_TRUE(TakeTexts().empty());
}

TEST_F(LongPollingTest, FailuresBackOffAndGroupGoneEndsTheLoop) {
  struct Row {
    const char* what;
    std::function<testing::ScriptedReply()> reply;
    bool backs_off;  // else the loop ends
  };
  std::vector<Row> rows = {
      {"SSO failure", [] { return testing::ImServicePeer::Failure(-1, "net down"); }, true},
      {"unparsable answer", [] { return testing::ImServicePeer::Reply("\xff\xff\xff"); }, true},
      {"server code", [] { return testing::ImServicePeer::Reply(Answer({}, "", 0, 0, 1001)); },
       true},
      {"group gone", [] { return testing::ImServicePeer::Reply(Answer({}, "", 0, 0, 10010)); },
       false},
  };
  size_t polls = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string group = std::string("g-") + row.what;
    Script(row.reply);
    mm_->JoinLongPollingGroup(group, "KEY");
    SettlePolls(++polls);
    EXPECT_EQ(Polls().size(), polls);
    if (row.backs_off) {
      clock_.advanceMs(4999);
      SettlePolls(polls);
      EXPECT_EQ(Polls().size(), polls) << "no poll before the 5 s back-off";
      clock_.advanceMs(1);
      SettlePolls(++polls);
      EXPECT_EQ(Polls().back().key(), "KEY") << "the failed poll's key again";
      EXPECT_EQ(Polls().back().timeout(), 5u);
      EXPECT_TRUE(mm_->IsLongPollingGroup(group));
      mm_->QuitLongPollingGroup(group);
      clock_.advanceMs(1000);  // the paced wait after the empty answer ends; the loop leaves
      SettlePolls(polls);
      EXPECT_EQ(Polls().size(), polls) << "a quit group is polled no more";
    } else {
      EXPECT_FALSE(mm_->IsLongPollingGroup(group));
      clock_.advanceMs(6000);
      SettlePolls(polls);
      EXPECT_EQ(Polls().size(), polls);
    }
  }
}

TEST_F(LongPollingTest, ZeroTimeoutAndQuitDuringAPoll) {
  // Timeout 0 from the service goes out as 5; an answer with messages polls again at once.
  ScriptBody(Answer({GroupMsg(1, "one")}, "K2", 1, 0));
  // The group is quit while the next poll is in flight: its messages are dropped.
  Script([this] {
    mm_->QuitLongPollingGroup("class1");
    return testing::ImServicePeer::Reply(Answer({GroupMsg(2, "late")}, "K3", 2, 30));
  });
  mm_->JoinLongPollingGroup("class1", "K1");
  SettlePolls(2);
  EXPECT_EQ(Polls()[1].timeout(), 5u);
  EXPECT_EQ(TakeTexts(), std::vector<std::string>{"one"});
  clock_.advanceMs(10000);
  SettlePolls(2);
  EXPECT_EQ(Polls().size(), 2u) << "the loop left after the in-flight answer";
  EXPECT_FALSE(mm_->IsLongPollingGroup("class1"));
}

TEST_F(LongPollingTest, AnswersAreRoutedByTypeAndSubType) {
  auto online = std::make_shared<std::vector<uint32_t>>();
  auto online_mu = std::make_shared<std::mutex>();
  UserParts::Update([online, online_mu](UserParts& p) {
    p.start_online_msg = [online, online_mu](const std::string&, const WireMsg& msg) {
      std::lock_guard<std::mutex> lock(*online_mu);
      online->push_back(msg.msg_head().content_head().uint32_sub_type());
    };
  });
  WireMsg tips = GroupMsg(2, "tips", 0x14);
  WireMsg c2c = GroupMsg(3, "c2c", 0x17);
  c2c.mutable_msg_head()->mutable_routine_head()->mutable_group_info()->set_uint64_to_tinyid(1001);
  WireMsg status = GroupMsg(4, "status", 0x38);
  WireMsg unknown_sub = GroupMsg(5, "unknown sub", 0x99);
  WireMsg self_sync = GroupMsg(6, "self sync");
  self_sync.mutable_msg_head()->mutable_content_head()->set_uint32_msg_type(0x235);
  auto* c2c_info = self_sync.mutable_msg_head()->mutable_routine_head()->mutable_c2c_info();
  c2c_info->set_uint64_from_tinyid(2002);
  c2c_info->set_uint64_to_tinyid(1001);
  WireMsg unknown_type = GroupMsg(7, "unknown type");
  unknown_type.mutable_msg_head()->mutable_content_head()->set_uint32_msg_type(0x999);
  ASSERT_FALSE(mm_->GetSession(3, ""));
  ScriptBody(Answer({GroupMsg(1, "group"), tips, c2c, status, unknown_sub, self_sync, unknown_type,
                     GroupMsg(8, "group two")},
                    "K2", 8, 30));
  mm_->JoinLongPollingGroup("class1", "K1");
  SettlePolls(2);

  struct Row {
    const char* text;
    bool reaches_listener;
  };
  const std::vector<Row> rows = {
      {"group", true},         // 0x234/0x6: the group push entry, counted as kind 3
      {"tips", false},         // 0x234/0x14: group push entry (no text message) and online task
      {"c2c", false},          // 0x234/0x17: the one-to-one push entry, a system message
      {"status", false},       // 0x234/0x38: the online task only
      {"unknown sub", false},  // dropped
      {"self sync", true},     // 0x235: the other device's own message
      {"unknown type", false}, {"group two", true},
  };
  const std::vector<std::string> texts = TakeTexts();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(std::count(texts.begin(), texts.end(), row.text), row.reaches_listener ? 1 : 0);
  }
  ASSERT_TRUE(DrainIO(*mm_));
  SessionPtr system = mm_->GetSession(3, "");
  ASSERT_TRUE(system) << "0x17 went through the one-to-one entry into the system conversation";
  {
    std::lock_guard<std::mutex> lock(*online_mu);
    EXPECT_EQ(*online, (std::vector<uint32_t>{0x14, 0x38}));
  }
  MsgStatBuckets stat = mm_->StatManagerForTesting().BucketsForTesting();
  uint32_t polled = 0;
  for (const auto& [delay, count] : stat.items[kMsgStatLongPolling]) polled += count;
  EXPECT_EQ(polled, 2u) << "only group messages (sub type 6) count as long-polled";
  EXPECT_EQ(stat.items.count(kMsgStatGroup), 0u);
}

// The loop against the messaging peer: parked polls, its queue and keys, its switches.
class LongPollingPeerTest : public LongPollingTest {
 protected:
  void SetUp() override {
    LongPollingTest::SetUp();
    groups_.AddUser("stu_a", 1001);
    groups_.AddUser("tch_b", 2002);
    peer::group::GroupPeer::Group cls;
    cls.type = "AVChatRoom";
    cls.latestMsgSeq = 1;
    cls.longPollingKey = "LPK";
    cls.members[1001] = {};
    cls.members[2002] = {};
    groups_.PutGroup("class1", cls);
    messaging_.SetTime(static_cast<uint32_t>(Now()));
    testing::MountMessagingSendAndPoll(peer_, messaging_);
  }
  void TearDown() override {
    // Parked polls are answered at once; their answers and the closures run before the core
    // goes.
    messaging_.StopPolling();
    for (int i = 0; i < 3 && mm_; ++i) {
      platform::MainLoop::instance().runPending();
      DrainTask(*mm_);
    }
    platform::MainLoop::instance().runPending();
    LongPollingTest::TearDown();
  }
  bool WaitParked(size_t n) {
    return platform::MainLoop::instance().runUntil([&] { return messaging_.parkedPolls() == n; });
  }
  // A member's first poll is answered at once (the group's history, here empty); once `joins`
  // first polls were answered and the paced wait after an empty answer is over, `parked` polls
  // wait at the peer.
  bool WaitParkedAfterJoin(size_t joins, size_t parked) {
    if (!platform::MainLoop::instance().runUntil(
            [&] { return messaging_.polls().size() >= joins; })) {
      return false;
    }
    SettlePolls(joins);
    clock_.advanceMs(MsgSettings::Get().min_empty_poll_ms);
    return WaitParked(parked);
  }
  using Marked = std::vector<std::pair<std::string, bool>>;
  // At least `n` new messages (the wait bounded), each with its join-history mark.
  Marked WaitMarked(size_t n) {
    Marked out;
    platform::MainLoop::instance().runUntil([&] {
      for (auto& m : TakeMarked()) out.push_back(m);
      return out.size() >= n;
    });
    return out;
  }
  std::vector<std::string> WaitTexts(size_t n) {
    std::vector<std::string> out;
    platform::MainLoop::instance().runUntil([&] {
      for (const std::string& t : TakeTexts()) out.push_back(t);
      return out.size() >= n;
    });
    return out;
  }

  peer::sso::SsoPeerAccounts accounts_;
  peer::sso::SsoCommandRouter router_{accounts_, [] { return int64_t{1700000000000}; }};
  peer::group::GroupPeer groups_{router_};
  peer::im::MessagingPeer messaging_{groups_, [](const std::string&, const std::string&) {
                                       ADD_FAILURE() << "a polled group is not pushed";
                                     }};
};

// A re-login's manager starts polling a group while the previous login's manager still exists;
// tearing the old one down afterwards must not stop the new login's loop.
TEST_F(LongPollingPeerTest, AManagerTornDownLateLeavesTheNewerLoopPolling) {
  auto stale = std::make_unique<LongPollingMgr>("stu_a");
  stale->JoinGroup("class1", "LPK");
  ASSERT_TRUE(
      platform::MainLoop::instance().runUntil([&] { return messaging_.polls().size() == 1; }));
  mm_->JoinLongPollingGroup("class1", "LPK");
  // The newer loop's start ended the stale one's at its next decision point.
  ASSERT_TRUE(WaitParkedAfterJoin(2, 1));
  stale.reset();
  ASSERT_TRUE(messaging_.SendGroupText("class1", "tch_b", "after"));
  EXPECT_EQ(WaitTexts(1), (std::vector<std::string>{"after"}));
  ASSERT_TRUE(platform::MainLoop::instance().runUntil([&] {
    return messaging_.parkedPolls() == 1 && messaging_.polls().back().cursor == 1;
  })) << "the newer loop polls on";
}

TEST_F(LongPollingPeerTest, ParkedPollsDeliverInOrderAndAReloginRestartsAtCursorZero) {
  mm_->JoinLongPollingGroup("class1", "LPK");
  ASSERT_TRUE(WaitParkedAfterJoin(1, 1)) << "nothing queued: the poll after the first waits";
  for (const char* text : {"one", "two", "three"}) {
    ASSERT_TRUE(messaging_.SendGroupText("class1", "tch_b", text));
  }
  EXPECT_EQ(WaitTexts(3), (std::vector<std::string>{"one", "two", "three"}));
  ASSERT_TRUE(platform::MainLoop::instance().runUntil([&] {
    auto polls = messaging_.polls();
    return messaging_.parkedPolls() == 1 && polls.back().cursor == 3;
  }));
  std::vector<peer::im::MessagingPeer::PollRecord> polls = messaging_.polls();
  EXPECT_EQ(polls.front().key, "LPK");
  EXPECT_EQ(polls.front().cursor, 0u);
  EXPECT_EQ(polls.back().key, "LPK#3") << "the answer's key goes into the next poll";
  EXPECT_EQ(polls.back().timeout, 30u);
  MsgStatBuckets stat = mm_->StatManagerForTesting().BucketsForTesting();
  uint32_t polled = 0;
  for (const auto& [delay, count] : stat.items[kMsgStatLongPolling]) polled += count;
  EXPECT_EQ(polled, 3u);
  ASSERT_TRUE(DrainIO(*mm_));

  // A new login polls from cursor 0 with the join key: the three stored messages come again
  // and reach no listener.
  const size_t before = messaging_.polls().size();
  IMCoreCtx::GetInstance().UnInitUser("stu_a");
  ASSERT_TRUE(testing::WaitFor([&] { return !Manager("stu_a"); }));
  mm_.reset();
  ASSERT_TRUE(Login("stu_a", "1001"));
  mm_ = Manager("stu_a");
  mm_->JoinLongPollingGroup("class1", "LPK");
  ASSERT_TRUE(platform::MainLoop::instance().runUntil([&] {
    auto all = messaging_.polls();
    return all.size() >= before + 2 && all.back().cursor == 3;
  }));
  polls = messaging_.polls();
  EXPECT_EQ(polls[before].cursor, 0u);
  EXPECT_EQ(polls[before].key, "LPK");
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(DrainTask(*mm_));
    ASSERT_TRUE(DrainIO(*mm_));
    platform::MainLoop::instance().runPending();
  }
  EXPECT_TRUE(TakeTexts().empty()) << "re-delivered stored messages are not new";

  // A stopping peer answers what it holds at once.
  messaging_.StopPolling();
  EXPECT_EQ(messaging_.parkedPolls(), 0u);
}

// The first answer of a loop (its poll carried cursor 0) hands over the group's history as the
// join found it: its messages are marked so, also when that answer comes late (after a failed
// first poll, answered again with cursor 0); later answers' messages are not.
TEST_F(LongPollingPeerTest, TheFirstAnswersMessagesAreMarkedAsTheJoinsHistory) {
  for (const char* text : {"before one", "before two"}) {
    ASSERT_TRUE(messaging_.SendGroupText("class1", "tch_b", text));
  }
  messaging_.FailNextPoll(1001, "busy");
  mm_->JoinLongPollingGroup("class1", "LPK");
  ASSERT_TRUE(
      platform::MainLoop::instance().runUntil([&] { return messaging_.polls().size() == 1; }));
  SettlePolls(0);
  clock_.advanceMs(LongPollingRunLoop::kBackOffMs);
  EXPECT_EQ(WaitMarked(2), (Marked{{"before one", true}, {"before two", true}}));
  std::vector<peer::im::MessagingPeer::PollRecord> polls = messaging_.polls();
  ASSERT_GE(polls.size(), 2u);
  EXPECT_EQ(polls[1].cursor, 0u) << "the failed first poll is asked again";

  ASSERT_TRUE(messaging_.SendGroupText("class1", "tch_b", "now"));
  EXPECT_EQ(WaitMarked(1), (Marked{{"now", false}}));
}

// A first answer held back by the peer is the history as it stood at the poll: what is said
// meanwhile comes in the next answer, unmarked.
TEST_F(LongPollingPeerTest, ALateFirstAnswerIsTheHistoryOfThePoll) {
  messaging_.SetFirstPollDelay(std::chrono::milliseconds(200));
  ASSERT_TRUE(messaging_.SendGroupText("class1", "tch_b", "before"));
  mm_->JoinLongPollingGroup("class1", "LPK");
  ASSERT_TRUE(WaitParked(1)) << "the first answer waits";
  ASSERT_TRUE(messaging_.SendGroupText("class1", "tch_b", "meanwhile"));
  EXPECT_EQ(WaitMarked(2), (Marked{{"before", true}, {"meanwhile", false}}));
}

// The group joined again in the same login (a room entered again after it was lost, the group
// quit and its caches forgotten meanwhile): the new loop's first answer is not the history
// again. What was said since the first join is unmarked, news, also when the first join's answer
// was empty (nothing to show the first answer came); the history handed over again is marked.
TEST_F(LongPollingPeerTest, AJoinAgainInTheSameLoginMarksOnlyTheHistoryAgain) {
  const struct {
    const char* group;
    const char* key;
    std::vector<std::string> before;  // said before the first join
  } rows[] = {{"class1", "LPK", {}}, {"class2", "LPK2", {"before one", "before two"}}};
  size_t polling = 0;  // loops of earlier rows, still polling
  for (const auto& row : rows) {
    SCOPED_TRACE(row.group);
    peer::group::GroupPeer::Group cls = *groups_.group("class1");
    cls.longPollingKey = row.key;
    groups_.PutGroup(row.group, cls);
    Marked history;
    for (const std::string& text : row.before) {
      ASSERT_TRUE(messaging_.SendGroupText(row.group, "tch_b", text));
      history.emplace_back(text, true);
    }
    // Counted before the join: its first poll may reach the peer before the join returns.
    const size_t pollsBefore = messaging_.polls().size();
    mm_->JoinLongPollingGroup(row.group, row.key);
    ASSERT_TRUE(WaitParkedAfterJoin(pollsBefore + 1, polling + 1))
        << "the first answer was handed on";
    EXPECT_EQ(TakeMarked(), history);

    // Quit as the group's quit does; the parked poll's answer reaches no one.
    mm_->QuitLongPollingGroup(row.group);
    mm_->RemoveGrpCache(row.group);
    ASSERT_TRUE(messaging_.SendGroupText(row.group, "tch_b", "while out"));
    ASSERT_TRUE(WaitParked(polling));
    SettlePolls(0);
    EXPECT_TRUE(TakeMarked().empty());

    mm_->JoinLongPollingGroup(row.group, row.key);
    Marked again = history;
    again.emplace_back("while out", false);
    EXPECT_EQ(WaitMarked(again.size()), again);
    ASSERT_TRUE(messaging_.SendGroupText(row.group, "tch_b", "now"));
    EXPECT_EQ(WaitMarked(1), (Marked{{"now", false}}));
    ++polling;
  }
}

// The history is the first answer handed on: one that comes after the group was quit (the room
// lost before the join's first answer came) reaches no one, and the next join's first answer is
// the history, with what was said meanwhile. A new login's join finds the history anew.
TEST_F(LongPollingPeerTest, TheHistoryIsTheFirstAnswerHandedOnInTheLogin) {
  ASSERT_TRUE(messaging_.SendGroupText("class1", "tch_b", "before"));
  messaging_.SetFirstPollDelay(std::chrono::milliseconds(200));
  mm_->JoinLongPollingGroup("class1", "LPK");
  ASSERT_TRUE(WaitParked(1)) << "the first answer waits";
  mm_->QuitLongPollingGroup("class1");
  mm_->RemoveGrpCache("class1");
  ASSERT_TRUE(WaitParked(0));
  SettlePolls(0);
  EXPECT_TRUE(TakeMarked().empty());
  messaging_.SetFirstPollDelay(std::chrono::milliseconds(0));
  ASSERT_TRUE(messaging_.SendGroupText("class1", "tch_b", "meanwhile"));
  mm_->JoinLongPollingGroup("class1", "LPK");
  EXPECT_EQ(WaitMarked(2), (Marked{{"before", true}, {"meanwhile", true}}));
  ASSERT_TRUE(WaitParked(1));
  ASSERT_TRUE(DrainIO(*mm_));  // stored: the next login's join does not hand them on again

  IMCoreCtx::GetInstance().UnInitUser("stu_a");
  ASSERT_TRUE(testing::WaitFor([&] { return !Manager("stu_a"); }));
  mm_.reset();
  ASSERT_TRUE(messaging_.SendGroupText("class1", "tch_b", "between logins"));
  ASSERT_TRUE(WaitParked(0)) << "the first login's parked poll answered";
  platform::MainLoop::instance().runPending();
  ASSERT_TRUE(Login("stu_a", "1001"));
  mm_ = Manager("stu_a");
  mm_->JoinLongPollingGroup("class1", "LPK");
  EXPECT_EQ(WaitMarked(1), (Marked{{"between logins", true}}))
      << "the messages stored in the first login are not new";
}

TEST_F(LongPollingPeerTest, ImmediateOrZeroTimeoutAnswersDoNotSpinAndUnknownKeysEndTheLoop) {
  struct Row {
    const char* what;
    bool at_once;
    uint32_t timeout;
  };
  const std::vector<Row> rows = {{"empty answers at once", true, 30}, {"timeout 0", true, 0}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    messaging_.SetPollAnswersAtOnce(row.at_once);
    messaging_.SetPollTimeout(row.timeout);
    const size_t before = messaging_.polls().size();
    mm_->JoinLongPollingGroup("class1", "LPK");
    ASSERT_TRUE(platform::MainLoop::instance().runUntil(
        [&] { return messaging_.polls().size() == before + 1; }));
    SettlePolls(0);
    clock_.advanceMs(999);
    SettlePolls(0);
    EXPECT_EQ(messaging_.polls().size(), before + 1) << "the rest of the second is waited out";
    clock_.advanceMs(1);
    ASSERT_TRUE(platform::MainLoop::instance().runUntil(
        [&] { return messaging_.polls().size() == before + 2; }));
    EXPECT_EQ(messaging_.polls().back().timeout, row.timeout == 0 ? 5u : row.timeout);
    mm_->QuitLongPollingGroup("class1");
    clock_.advanceMs(1000);
    SettlePolls(0);
  }

  const size_t before = messaging_.polls().size();
  mm_->JoinLongPollingGroup("class2", "NOKEY");
  ASSERT_TRUE(
      platform::MainLoop::instance().runUntil([&] { return !mm_->IsLongPollingGroup("class2"); }));
  clock_.advanceMs(6000);
  SettlePolls(0);
  ASSERT_EQ(messaging_.polls().size(), before + 1);
  EXPECT_EQ(messaging_.polls().back().key, "NOKEY");
}

}  // namespace
}  // namespace imcore
