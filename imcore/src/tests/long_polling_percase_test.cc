// Long polling of a large group against the scripted service: the loop, its pacing on the
// manual clock, failures and the group-gone answer. One process per case.
#include <gtest/gtest.h>

#include <deque>

#include "imcore/src/long_polling_task.h"
#include "imcore/src/msg.h"
#include "imcore/src/tests/support/msg_manager_fixture.h"
#include "proto/imcore/long_polling_get_group_msg.pb.h"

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

}  // namespace
}  // namespace imcore
