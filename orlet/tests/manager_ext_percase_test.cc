// The manager's conversation, batch-send, invitation and user-defined status methods over the
// core user of the current identifier. One process per case (shared manager state, the core).
#include <gtest/gtest.h>

#include "imcore/src/ctx.h"
#include "imcore/src/messages/session.h"
#include "imcore/src/tests/support/core_login.h"
#include "imcore/src/tests/support/fake_parts.h"
#include "orlet/CallbackAdapters.h"
#include "orlet/OrletNeighbours.h"
#include "orlet/VixAVInvite.h"
#include "orlet/VixConversation.h"
#include "orlet/VixGlobalConfig.h"
#include "orlet/VixManager.h"
#include "orlet/VixMessage.h"
#include "orlet/tests/support/OrletFakes.h"
#include "platform/Clock.h"
#include "platform/MainLoop.h"

namespace orlet {
namespace {

std::vector<std::string>& extDeletes() {
  static std::vector<std::string> d;
  return d;
}

// Two cached conversations; deletions recorded.
class ExtMsgManager final : public imcore::testing::QueuedMsgManager {
 public:
  ~ExtMsgManager() override { StopQueues(); }
  bool Init(bool, std::function<void()> on_ready, Fail) override {
    StartQueues();
    PostReady(std::move(on_ready));
    return true;
  }
  std::vector<std::pair<std::string, int32_t>> GetSessions() override {
    return {{"peer", 1}, {"group1", 2}};
  }
  uint32_t GetSessionCount() override { return 2; }
  imcore::SessionPtr GetSessionByIndex(uint32_t i) override {
    if (i >= 2) return nullptr;
    imcore::pb::Session s;
    s.set_type(i == 0 ? 1 : 2);
    s.set_sid(i == 0 ? "peer" : "group1");
    return std::make_shared<imcore::SessionNode>("alice", s);
  }
  bool DeleteSession(int32_t type, const std::string& sid, bool withMsgs) override {
    extDeletes().push_back(std::to_string(type) + ":" + sid + (withMsgs ? ":msgs" : ""));
    return true;
  }
};

class ManagerExtTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::MainLoop::instance().setMainThread();
    ombra_ = std::make_shared<testing::FakeOmbra>();
    gant_ = std::make_shared<testing::FakeGant>();
    setOrletOmbra(ombra_);
    setOrletGant(gant_);
    testing::installFakeCore();
    VixGlobalConfig::sharedInstance().setEnableIM(true);
    m_ = VixManager::newManager();
    m_->setClockForTesting(&clock_);
    world_ = &imcore::testing::InstallFakeParts();
    imcore::UserParts::Update([](imcore::UserParts& p) {
      p.msg_manager = [](const std::string&) { return std::make_shared<ExtMsgManager>(); };
    });
    imcore::testing::StartCore();
    live_ = AdapterLife::liveForTesting();
  }
  void TearDown() override {
    platform::MainLoop::instance().runPending();
    testing::fakeCoreWorker().postAndWait([] {});
    platform::MainLoop::instance().runPending();
    EXPECT_EQ(AdapterLife::liveForTesting(), live_);
    VixManager::deleteManager(m_);
    imcore::IMCoreCtx::GetInstance().Shutdown();
    setOrletOmbra(nullptr);
    setOrletGant(nullptr);
  }
  void loginAlice() {
    testing::acceptLogins(*gant_, *ombra_);
    ASSERT_TRUE(testing::loginAs(*m_, *gant_, "alice"));
    ASSERT_TRUE(imcore::testing::LoginReady("alice", "1001"));
  }
  platform::ManualClock clock_;
  std::shared_ptr<testing::FakeOmbra> ombra_;
  std::shared_ptr<testing::FakeGant> gant_;
  std::shared_ptr<VixManager> m_;
  imcore::testing::FakeWorld* world_ = nullptr;
  int live_ = 0;
};

TEST_F(ManagerExtTest, BeforeLogin) {
  int blocks = 0;
  auto succ = [&] { ++blocks; };
  auto fail = [&](int32_t, const std::string&) { ++blocks; };
  EXPECT_EQ(m_->ConversationCount(), 0);
  EXPECT_TRUE(m_->getConversationList().empty());
  EXPECT_EQ(m_->sendMessage(std::make_shared<VixMessage>(), {"bob"}, succ,
                            [&](int32_t, const std::string&, const auto&) { ++blocks; }),
            -1);
  EXPECT_EQ(m_->getUserDefinedStatus(std::vector<std::string>{"bob"}, nullptr, fail), -1);
  EXPECT_EQ(m_->setUserDefinedStatus(std::string("busy"), succ, fail), -1);
  EXPECT_FALSE(m_->deleteConversation(1, std::string("peer")));
  EXPECT_FALSE(m_->deleteConversationAndMessages(1, std::string("peer")));
  EXPECT_EQ(m_->getConversation(1, std::nullopt), nullptr);
  EXPECT_EQ(m_->getConversation(1, std::string("peer"))->identifierField(), "");
  std::shared_ptr<VixConversation> c = m_->getConversationByIndex(0);
  EXPECT_EQ(c->sidField(), "");
  EXPECT_EQ(c->typeField(), 0u);
  EXPECT_EQ(blocks, 0);
}

TEST_F(ManagerExtTest, ConversationsOfTheCurrentUser) {
  loginAlice();
  EXPECT_EQ(m_->ConversationCount(), 2);
  auto list = m_->getConversationList();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1]->sidField(), "group1");
  EXPECT_EQ(list[1]->typeField(), 2u);
  EXPECT_EQ(list[1]->identifierField(), "alice");
  EXPECT_EQ(m_->getConversationByIndex(1)->sidField(), "group1");
  for (int32_t index : {-1, 2}) {
    std::shared_ptr<VixConversation> c = m_->getConversationByIndex(index);
    EXPECT_EQ(c->typeField(), 0u) << index;
    EXPECT_EQ(c->sidField(), "(NULL_SID)") << index;
  }
  EXPECT_TRUE(m_->deleteConversation(7, std::string("x")));
  EXPECT_TRUE(m_->deleteConversationAndMessages(2, std::string("group1")));
  EXPECT_FALSE(m_->deleteConversation(1, std::nullopt));
  EXPECT_EQ(extDeletes(), (std::vector<std::string>{"0:x", "2:group1"}));
}

TEST_F(ManagerExtTest, BatchFailureCarriesTheDetail) {
  imcore::UserParts::Update([](imcore::UserParts& p) {
    p.start_send_batch_c2c = [](const std::string&, const std::vector<std::string>& users,
                                const imcore::MsgPtr&, imcore::IBatchOprCallback* cb) {
      imcore::BatchOprDetail d;
      d.succ_cnt = 1;
      d.fail_cnt = 1;
      d.errs.push_back({users.back(), 20003, "not found"});
      platform::MainLoop::postToMain([cb, d] { cb->Fail(80001, "partly failed", d); });
    };
  });
  loginAlice();
  std::optional<VixSendToUsersDetailInfo> detail;
  int32_t code = 0;
  EXPECT_EQ(m_->sendMessage(std::make_shared<VixMessage>(), {"bob", "carol"}, nullptr,
                            [&](int32_t c, const std::string&, const auto& d) {
                              code = c;
                              detail = d;
                            }),
            0);
  ASSERT_TRUE(platform::MainLoop::instance().runUntil([&] { return code != 0; }));
  EXPECT_EQ(code, 80001);
  ASSERT_TRUE(detail.has_value());
  EXPECT_EQ(detail->succCnt, 1u);
  EXPECT_EQ(detail->failCnt, 1u);
  ASSERT_EQ(detail->errInofs.size(), 1u);
  EXPECT_EQ(detail->errInofs[0].identifier, "carol");
  EXPECT_EQ(detail->errInofs[0].code, 20003);
  EXPECT_EQ(detail->errInofs[0].err, "not found");
}

TEST_F(ManagerExtTest, InviteListenerReplacesTheAdapter) {
  loginAlice();
  std::shared_ptr<imcore::IMCoreUser> user = imcore::IMCoreCtx::GetInstance().GetUser("alice");
  m_->setAVInviteListener(nullptr);
  EXPECT_EQ(user->GetAvInviteCallBack(), nullptr);
  m_->setAVInviteListener(std::make_shared<VixAVInviteListener>());
  std::shared_ptr<imcore::IAvInviteCallBack> first = user->GetAvInviteCallBack();
  EXPECT_NE(std::dynamic_pointer_cast<IMInnerAVInviteCallback>(first), nullptr);
  m_->setAVInviteListener(std::make_shared<VixAVInviteListener>());
  EXPECT_NE(user->GetAvInviteCallBack(), first);
}

TEST_F(ManagerExtTest, StatusUpdateReturnsZeroOnceStarted) {
  imcore::testing::SharedEnv()->SetReply(
      "im_open_status.stat_usrdefined",
      {imcore::testing::ScriptedReply::Kind::kFailure, "", 6012, "timeout"});
  loginAlice();
  int32_t code = 0;
  EXPECT_EQ(m_->setUserDefinedStatus(std::string("busy"), nullptr,
                                     [&](int32_t c, const std::string&) { code = c; }),
            0);
  ASSERT_TRUE(platform::MainLoop::instance().runUntil([&] { return code != 0; }));
  EXPECT_EQ(code, 6012);
  // A nil list queries nobody: the core answers that no user exists.
  int32_t queried = 0;
  EXPECT_EQ(m_->getUserDefinedStatus(std::nullopt, nullptr,
                                     [&](int32_t c, const std::string&) { queried = c; }),
            0);
  ASSERT_TRUE(platform::MainLoop::instance().runUntil([&] { return queried != 0; }));
  EXPECT_EQ(queried, 6011);
}

}  // namespace
}  // namespace orlet
