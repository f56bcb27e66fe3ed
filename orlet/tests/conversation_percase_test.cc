// Conversations over a recording session node: what reaches the core, the results without a
// session, the owner binding, and answers on the main loop. One process per case.
#include <gtest/gtest.h>

#include "imcore/src/callbacks.h"
#include "imcore/src/ctx.h"
#include "imcore/src/messages/msg.h"
#include "imcore/src/tests/support/core_login.h"
#include "imcore/src/tests/support/fake_parts.h"
#include "orlet/CallbackAdapters.h"
#include "orlet/VixConversation.h"
#include "orlet/VixMessage.h"
#include "orlet/tests/support/FakeVixServices.h"
#include "platform/MainLoop.h"

namespace orlet {
namespace {

// Records every operation; answers callbacks on the main loop, as queued work is answered.
class ConvNode final : public imcore::SessionNode {
 public:
  ConvNode(const std::string& owner, int32_t type, const std::string& sid)
      : SessionNode(owner, record(type, sid)) {}
  // Static because the constructor calls it to build the base class argument, before the node
  // itself exists.
  static imcore::pb::Session record(int32_t type, const std::string& sid) {
    imcore::pb::Session s;
    s.set_type(type);
    s.set_sid(sid);
    return s;
  }
  // Logs the priority the message arrived with, then queues the answer. The callback must not run
  // inside the call, since the tests check that nothing is answered before the loop runs.
  void SendMsg(const imcore::MsgPtr& m, imcore::ISendMsg* cb) override {
    calls.push_back("send:p" + std::to_string(m->record().priority()));
    platform::MainLoop::postToMain([cb] { cb->Done(); });
  }
  void SendOnlineMsg(const imcore::MsgPtr&, imcore::ISendMsg* cb, int32_t v) override {
    calls.push_back("online:" + std::to_string(v));
    platform::MainLoop::postToMain([cb] { cb->Done(); });
  }
  void GetMsgs(int32_t count, const imcore::MsgPtr& last, imcore::IGetMsgs* cb) override {
    calls.push_back("get:" + std::to_string(count) + (last ? ":last" : ":none"));
    // Answers with the first two cached messages whatever the count, so a request for 5 gets 2.
    // The cache needs at least two entries, and it is copied at the call, so later changes to it
    // do not alter the answer.
    platform::MainLoop::postToMain([cb, c = cache] { cb->Done({c.begin(), c.begin() + 2}); });
  }
  // The newest 20 of the cache, none removed, cut to the count.
  std::vector<imcore::MsgPtr> GetLastMsgs(uint32_t count) override {
    calls.push_back("last:" + std::to_string(count));
    std::vector<imcore::MsgPtr> out;
    const size_t from = cache.size() > 20 ? cache.size() - 20 : 0;
    // Walks from newest to oldest, and the decrement inside the test keeps the unsigned index from
    // wrapping when from is 0. With 50 messages it visits 49 down to 30 and skips 30, 35, 40 and
    // 45, so at most 16 come back.
    for (size_t i = cache.size(); i-- > from;) {
      if (cache[i]->record().status() != 4 && out.size() < count) out.push_back(cache[i]);
    }
    return out;
  }
  void SetDraft(const imcore::Draft& d) override {
    calls.push_back(std::string("draft:") + (d.HasContent() ? "content" : "clear"));
  }
  std::vector<std::string> calls;
  std::vector<imcore::MsgPtr> cache;
};

// Keeps the nodes in creation order so that tests can read what each recorded after the
// conversation has let go of it.
std::vector<std::shared_ptr<ConvNode>>& convNodes() {
  static std::vector<std::shared_ptr<ConvNode>> nodes;
  return nodes;
}

// Hands out a fresh recording node for every look-up; caches nothing.
class ConvMsgManager final : public imcore::testing::QueuedMsgManager {
 public:
  // The queues stop here, while id_ and the rest of the derived object still exist for any work in
  // progress.
  ~ConvMsgManager() override { StopQueues(); }
  bool Init(bool, std::function<void()> on_ready, Fail) override {
    StartQueues();
    // Readiness is posted once the queues run, not called from inside Init.
    PostReady(std::move(on_ready));
    return true;
  }
  // The id becomes the owner of the nodes made afterwards, so it has to be set before NewSession.
  void SetIdentifier(const std::string& id) override { id_ = id; }
  imcore::SessionPtr NewSession(int32_t type, const std::string& sid) override {
    auto n = std::make_shared<ConvNode>(id_, type, sid);
    for (int i = 0; i < 50; ++i) {
      imcore::pb::Msg r;
      r.set_rand(i);
      // Every fifth message gets status 4, the one GetLastMsgs leaves out, so 10 of the 50 are
      // filtered.
      r.set_status(i % 5 == 0 ? 4 : 2);
      // The message holds the node and the node's cache holds the message. This cycle keeps both
      // alive until the cache is cleared.
      n->cache.push_back(std::make_shared<imcore::MsgNode>(r, n));
    }
    convNodes().push_back(n);
    return n;
  }

 private:
  std::string id_;
};

class ConversationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::MainLoop::instance().setMainThread();
    imcore::testing::InstallFakeParts();
    // Swapped in after the fakes are installed and before the core starts, so that users logged in
    // by the tests get this manager.
    imcore::UserParts::Update([](imcore::UserParts& p) {
      p.msg_manager = [](const std::string&) { return std::make_shared<ConvMsgManager>(); };
    });
    imcore::testing::StartCore();
    services_ = std::make_shared<testing::FakeVixServices>();
    setVixSdkServices(services_);
    live_ = AdapterLife::liveForTesting();
  }
  void TearDown() override {
    EXPECT_EQ(AdapterLife::liveForTesting(), live_);
    // The caches go first: dropping the list alone would leave each node alive through its own
    // messages. Both go before Shutdown.
    for (const auto& n : convNodes()) n->cache.clear();  // messages hold their node
    convNodes().clear();
    imcore::IMCoreCtx::GetInstance().Shutdown();
    setVixSdkServices(nullptr);
  }
  void current(const std::optional<std::string>& id) {
    std::lock_guard<std::mutex> lock(services_->mu);
    services_->currentIdentifier = id;
  }
  std::shared_ptr<testing::FakeVixServices> services_;
  int live_ = 0;
};

TEST_F(ConversationTest, WithoutASession) {
  current("ghost");  // no core user
  // With an empty owner the conversation takes the current identifier from the services, here one
  // with no user in the core, so no session can be found.
  auto c = VixConversation::make(1, "peer", "");
  std::vector<std::string> got;
  auto fail = [&](int32_t code, const std::string& t) {
    got.push_back(std::to_string(code) + ":" + t);
  };
  auto msg = std::make_shared<VixMessage>();
  // The return value is 0 even though the send fails. The failure shows only in the fail block and
  // in the message's status 3.
  EXPECT_EQ(c->sendMessage(msg, nullptr, fail), 0);
  EXPECT_EQ(msg->status(), 3);
  c->sendOnlineMessage(std::make_shared<VixMessage>(), nullptr, fail);
  c->sendRedPacketMessage(std::make_shared<VixMessage>(), nullptr, fail);
  c->getMessage(10, nullptr, nullptr, fail);
  c->getMessageForward(10, nullptr, nullptr, fail);
  c->getLocalMessage(10, nullptr, nullptr, fail);
  c->findMessages({VixMessageLocator()}, nullptr, fail);
  // Unlike the sends, this one reports the failure twice, as its return value and through the
  // block.
  EXPECT_EQ(c->deleteLocalMessage(nullptr, fail), 6004);
  c->setReadMessage(msg, nullptr, fail);
  // An empty locator list and a null message give 6017 although the session is missing too, so
  // arguments are checked first. The single default locator passed earlier got past that check and
  // failed with 6004.
  c->findMessages({}, nullptr, fail);
  c->sendMessage(nullptr, nullptr, fail);
  const std::vector<std::string> expected = {"6004:invalid conversation",
                                             "6004:invalid conversation",
                                             "6004:invalid conversation",
                                             "6004:invalid conversation",
                                             "6004:invalid conversation",
                                             "6004:invalid conversation",
                                             "6004:invalid conversation",
                                             "6004:invalid conversation",
                                             "6004:session not exist",
                                             "6017:invalid locators",
                                             "6017:msg is nil"};
  EXPECT_EQ(got, expected);  // all before the calls returned
  // With a sender given, the missing session yields 6004. The last check of this test omits the
  // sender and gets 1 instead, so the sender is settled before the session is looked up.
  EXPECT_EQ(c->saveMessage(msg, std::string("me"), false), 6004);
  EXPECT_EQ(c->importMessages({msg}), 6004);
  // Marking as read and setting a draft without a block return 0 and do nothing visible, and the
  // getters fall back to empty values. Only the type given to make survives.
  EXPECT_EQ(c->setReadMessage(msg), 0);
  EXPECT_EQ(c->setReadMessage(), 0);
  EXPECT_EQ(c->setDraft(nullptr), 0);
  EXPECT_EQ(c->getUnReadMessageNum(), 0);
  EXPECT_TRUE(c->getLastMsgs(5).empty());
  EXPECT_EQ(c->getDraft(), nullptr);
  EXPECT_EQ(c->getReceiver(), "(NULL_SID)");
  EXPECT_EQ(c->getSelfIdentifier(), "");
  EXPECT_EQ(c->getType(), 1);
  EXPECT_EQ(c->description(), "(NULL_SID)");
  // No sender and no login user: nothing stored.
  EXPECT_EQ(c->saveMessage(msg, std::nullopt, false), 1);
}

TEST_F(ConversationTest, OwnerBindsAtFirstUseAndStays) {
  ASSERT_TRUE(imcore::testing::LoginReady("alice", "1001"));
  current("alice");
  auto c = VixConversation::make(2, "group1", "");
  // This first use binds the owner. Switching the current identifier to bob afterwards must not
  // move the conversation to another user.
  EXPECT_EQ(c->getSelfIdentifier(), "alice");
  current("bob");
  EXPECT_EQ(c->identifierField(), "alice");
  EXPECT_EQ(c->getReceiver(), "group1");
  EXPECT_EQ(c->getType(), 2);
  EXPECT_EQ(c->getSelfIdentifier(), "alice");
}

TEST_F(ConversationTest, WhatReachesTheSession) {
  ASSERT_TRUE(imcore::testing::LoginReady("alice", "1001"));
  // The owner is named here, so the services' current identifier is not needed.
  auto c = VixConversation::make(1, "peer", "alice");
  int answered = 0;
  bool onMain = true;
  auto succ = [&] {
    // Accumulated with and, so one answer off the main thread keeps the flag false whatever
    // follows.
    onMain = onMain && platform::MainLoop::instance().isMainThread();
    ++answered;
  };
  c->sendRedPacketMessage(std::make_shared<VixMessage>(), succ, nullptr);
  c->sendLikeMessage(std::make_shared<VixMessage>(), succ, nullptr);
  c->sendOnlineMessage(std::make_shared<VixMessage>(), succ, nullptr);
  std::vector<VixMessagePtr> history;
  c->getMessage(
      5, nullptr, [&](const std::vector<VixMessagePtr>& m) { history = m; }, nullptr);
  EXPECT_EQ(answered, 0);  // queued work answers later, on the main loop
  // Running the loop delivers the queued answers: three sends, plus the two messages the node
  // gives for the request of 5.
  ASSERT_TRUE(platform::MainLoop::instance().runUntil(
      [&] { return answered == 3 && history.size() == 2; }));
  EXPECT_TRUE(onMain);

  const std::vector<VixMessagePtr> last = c->getLastMsgs(100);
  // Asking for 100 does not lift the limit of 20, and the removed messages within those 20 are not
  // made up for by older ones.
  EXPECT_LE(last.size(), 20u);
  EXPECT_FALSE(last.empty());
  for (const auto& m : last) EXPECT_NE(m->status(), 4);

  c->setDraft(nullptr);
  auto draft = std::make_shared<VixMessageDraft>();
  // User data alone is enough for the draft to count as content, while the null draft above
  // reaches the node as a clear.
  draft->setUserData("typed");
  c->setDraft(draft);

  // Look-ups may each have produced their own node, so the records are joined in creation order,
  // which gives the order of the calls above.
  std::vector<std::string> calls;
  for (const auto& n : convNodes())
    for (const auto& s : n->calls) calls.push_back(s);
  EXPECT_EQ(calls, (std::vector<std::string>{"send:p1", "send:p3", "online:0", "get:5:none",
                                             "last:100", "draft:clear", "draft:content"}));

  // Checked in the core, not on the node: the pair of type 1 and "peer" must now be among the
  // sessions it does not store.
  c->disableStorage();
  EXPECT_TRUE(imcore::IMCoreCtx::GetInstance().CheckIngoreStoreSession(1, "peer"));
}

}  // namespace
}  // namespace orlet
