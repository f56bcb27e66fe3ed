// The core notification handler: each notification reaches the listeners of the shared user
// configuration as they are when it arrives, on the raising thread.
#include <gtest/gtest.h>

#include <thread>

#include "imcore/src/messages/msg.h"
#include "imcore/src/link/status_manager.h"
#include "orlet/NotifyHandler.h"
#include "orlet/VixConversation.h"
#include "orlet/VixMessage.h"
#include "orlet/VixRecords.h"
#include "orlet/tests/support/FakeVixServices.h"

namespace orlet {
namespace {

imcore::MsgPtr notifyMsg(int32_t type, const std::string& sid, uint64_t rand) {
  imcore::pb::Session s;
  s.set_type(type);
  s.set_sid(sid);
  auto session = std::make_shared<imcore::SessionNode>("me", s);
  imcore::pb::Msg r;
  r.set_rand(rand);
  r.set_seq(rand + 1);
  return std::make_shared<imcore::MsgNode>(r, session);
}

// Records every call with its thread.
struct NotifyAll final : VixMessageListener,
                         VixMessageUpdateListener,
                         VixUploadProgressListener,
                         VixRefreshListener,
                         VixMessageReceiptListener,
                         VixUserDefinedStatusListener {
  explicit NotifyAll(bool answers) : answers(answers) {}
  bool answers;
  std::vector<std::string> calls;
  std::vector<std::thread::id> threads;
  std::vector<VixMessagePtr> lastMsgs;
  std::vector<std::shared_ptr<VixConversation>> convs;
  std::vector<VixMessageReceipt> receipts;
  VixUserDefinedStatus status;
  void note(const std::string& c) {
    calls.push_back(c);
    threads.push_back(std::this_thread::get_id());
  }
  void onNewMessage(const std::vector<VixMessagePtr>& m) override {
    lastMsgs = m;
    note("new");
  }
  void onMessageUpdate(const std::vector<VixMessagePtr>& m) override {
    lastMsgs = m;
    note("update");
  }
  void onUploadProgressCallback(const VixMessagePtr&, uint32_t e, uint32_t t, int32_t p) override {
    note("progress:" + std::to_string(e) + "," + std::to_string(t) + "," + std::to_string(p));
  }
  bool answersRefresh() const override { return answers; }
  void onRefresh() override { note("refresh"); }
  bool answersRefreshConversations() const override { return answers; }
  void onRefreshConversations(const std::vector<std::shared_ptr<VixConversation>>& c) override {
    convs = c;
    note("conversations");
  }
  bool answersRecvMessageReceipts() const override { return answers; }
  void onRecvMessageReceipts(const std::vector<VixMessageReceipt>& r) override {
    receipts = r;
    note("receipts");
  }
  void onStatusChanged(const VixUserDefinedStatus& s) override {
    status = s;
    note("status");
  }
};

class NotifyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    services_ = std::make_shared<testing::FakeVixServices>();
    setVixSdkServices(services_);
  }
  void TearDown() override { setVixSdkServices(nullptr); }
  void setAll(const std::shared_ptr<NotifyAll>& l) {
    VixUserConfig c;
    c.msgListener = l;
    c.msgUpdateListener = l;
    c.uploadProgressListener = l;
    c.refreshListener = l;
    c.receiptListener = l;
    c.userDefinedStatusListener = l;
    config_->set(c);
  }
  // Raises the seven notifications in order.
  void raiseAll(NotifyHandler& h) {
    h.OnNewMessage({notifyMsg(1, "peer", 7)});
    h.OnMsgUpdate({notifyMsg(2, "group", 8)});
    h.OnUploadProgress(nullptr, 0, 42, 50);
    h.OnRefresh();
    h.OnRefreshConversations({{"peer", 1}, {"g", 2}});
    h.OnRecvReceipts({{"peer", 1, 100}, {"g2", 1, 200}});
    imcore::UserDefinedStatus s;
    s.identifier = "bob";
    s.instances.push_back({7, "busy"});
    h.OnUserDefinedStatus(s);
  }
  bool sawLine(int level, const std::string& text) {
    std::lock_guard<std::mutex> lock(services_->mu);
    for (const auto& l : services_->lines)
      if (l.level == level && l.text == text) return true;
    return false;
  }

  std::shared_ptr<testing::FakeVixServices> services_;
  std::shared_ptr<VixSharedUserConfig> config_ =
      std::make_shared<VixSharedUserConfig>(VixUserConfig());
};

TEST_F(NotifyTest, SevenNotificationsByListenerState) {
  struct Row {
    const char* name;
    bool set;
    bool answers;
    std::vector<std::string> calls;
    std::vector<std::pair<int, std::string>> lines;
  };
  const std::vector<Row> rows = {
      {"set, answering",
       true,
       true,
       {"new", "update", "progress:0,42,50", "refresh", "conversations", "receipts", "status"},
       {{3, "call user onRefresh"},
        {4, "call user onRefresh:"},
        {4, "call user onRecvMsgReceipt"},
        {3, "call user defined status changed"}}},
      {"set, not answering",
       true,
       false,
       {"new", "update", "progress:0,42,50", "status"},
       {{3, "call user onRefresh"},
        {4, "call user onRefresh:"},
        {4, "call user onRecvMsgReceipt"}}},
      {"absent",
       false,
       false,
       {},
       {{1, "RecvMsg|4-Callback|Fail|user not set onNewMessage cb"},
        {3, "user not set onRefresh"},
        {4, "user not set onRefresh:"},
        {4, "user not set onRecvMsgReceipt"},
        {3, "user not set user defined status changed"}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    services_->lines.clear();
    config_->set(VixUserConfig());
    auto l = std::make_shared<NotifyAll>(row.answers);
    if (row.set) setAll(l);
    std::shared_ptr<NotifyHandler> h = NotifyHandler::make(config_, "me");
    raiseAll(*h);
    EXPECT_EQ(l->calls, row.calls);
    for (const auto& [level, text] : row.lines) EXPECT_TRUE(sawLine(level, text)) << text;
    for (std::thread::id t : l->threads) EXPECT_EQ(t, std::this_thread::get_id());
  }
}

TEST_F(NotifyTest, RecordsCarryTheCoreValues) {
  auto l = std::make_shared<NotifyAll>(true);
  setAll(l);
  std::shared_ptr<NotifyHandler> h = NotifyHandler::make(config_, "me");
  raiseAll(*h);
  ASSERT_EQ(l->convs.size(), 2u);
  EXPECT_EQ(l->convs[1]->sidField(), "g");
  EXPECT_EQ(l->convs[1]->typeField(), 2u);
  EXPECT_EQ(l->convs[1]->identifierField(), "me");
  // Two receipts keep their order and the held identifier.
  ASSERT_EQ(l->receipts.size(), 2u);
  EXPECT_EQ(l->receipts[0].conversation->sidField(), "peer");
  EXPECT_EQ(l->receipts[0].timestamp, 100);
  EXPECT_EQ(l->receipts[1].conversation->sidField(), "g2");
  EXPECT_EQ(l->receipts[1].timestamp, 200);
  EXPECT_EQ(l->receipts[1].conversation->identifierField(), "me");
  EXPECT_EQ(l->status.identifier, "bob");
  ASSERT_EQ(l->status.uints.size(), 1u);
  EXPECT_EQ(l->status.uints[0].clientType, 7);
  EXPECT_EQ(l->status.uints[0].status, "busy");
  EXPECT_TRUE(sawLine(4, "OnMsgUpdate: msgSize=1"));
}

TEST_F(NotifyTest, NewMessagesReachEveryMemberOfTheSet) {
  auto a = std::make_shared<NotifyAll>(true);
  auto b = std::make_shared<NotifyAll>(true);
  VixUserConfig c;
  EXPECT_TRUE(c.msgListeners.add(a));
  EXPECT_TRUE(c.msgListeners.add(b));
  EXPECT_FALSE(c.msgListeners.add(a));  // no duplicates
  config_->set(c);
  std::shared_ptr<NotifyHandler> h = NotifyHandler::make(config_, "me");
  h->OnNewMessage({notifyMsg(1, "peer", 7), notifyMsg(1, "peer", 9)});
  ASSERT_EQ(a->calls, std::vector<std::string>{"new"});
  ASSERT_EQ(b->calls, std::vector<std::string>{"new"});
  ASSERT_EQ(a->lastMsgs.size(), 2u);
  EXPECT_EQ(a->lastMsgs, b->lastMsgs);  // the same array
  EXPECT_EQ(a->lastMsgs[1]->msgId(), "9");
  EXPECT_TRUE(
      sawLine(3, "RecvMsg|4-Callback|Succ|type=1, sid=peer, msgid=7, seq=8, rand=7, time=0"));

  // An empty list still reaches a set listener.
  h->OnNewMessage({});
  EXPECT_EQ(a->calls.size(), 2u);
  EXPECT_TRUE(a->lastMsgs.empty());
}

TEST_F(NotifyTest, ListenerSetAfterTheHandlerIsHonoured) {
  std::shared_ptr<NotifyHandler> h = NotifyHandler::make(config_, "me");
  h->OnRefresh();
  auto l = std::make_shared<NotifyAll>(true);
  setAll(l);
  h->OnRefresh();
  EXPECT_EQ(l->calls, std::vector<std::string>{"refresh"});
}

TEST_F(NotifyTest, UploadProgressStaysOnTheRaisingThread) {
  auto l = std::make_shared<NotifyAll>(true);
  setAll(l);
  std::shared_ptr<NotifyHandler> h = NotifyHandler::make(config_, "me");
  std::thread::id worker;
  std::thread t([&] {
    worker = std::this_thread::get_id();
    h->OnUploadProgress(nullptr, 0, 3, 99);
  });
  t.join();
  ASSERT_EQ(l->threads.size(), 1u);
  EXPECT_EQ(l->threads[0], worker);
}

}  // namespace
}  // namespace orlet
