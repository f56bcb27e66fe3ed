// The friend cache's completion objects: continuation on the "Task" queue strictly before the
// application's callback on the main loop, copies of the outcome, one deletion per object, and
// the answer of a user who is gone. One process per case.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "imcore/src/friendship/friendship_proxy_callback.h"
#include "imcore/src/tests/support/core_login.h"
#include "platform/MainLoop.h"

namespace imcore {
namespace {

// Everything in the order it happened, with the thread that saw it.
struct FcbJournal {
  std::mutex mu;
  std::vector<std::string> events;
  std::vector<std::thread::id> threads;
  void Add(const std::string& e) {
    std::lock_guard<std::mutex> lock(mu);
    events.push_back(e);
    threads.push_back(std::this_thread::get_id());
  }
  size_t Size() {
    std::lock_guard<std::mutex> lock(mu);
    return events.size();
  }
};

class FcbActionApp final : public IFriendshipActionCallback {
 public:
  explicit FcbActionApp(FcbJournal* j) : j_(j) {}
  void Done(const std::vector<FriendProfile>& p) override {
    j_->Add("app-done:" + std::to_string(p.size()) + ":" + (p.empty() ? "" : p[1].identifier));
  }
  void Fail(int32_t code, const std::string& text) override {
    j_->Add("app-fail:" + std::to_string(code) + ":" + text);
  }

 private:
  FcbJournal* j_;
};

class FcbPlainApp final : public IFriendshipCallback {
 public:
  explicit FcbPlainApp(FcbJournal* j) : j_(j) {}
  void Done() override { j_->Add("app-done"); }
  void Fail(int32_t code, const std::string& text) override {
    j_->Add("app-fail:" + std::to_string(code) + ":" + text);
  }

 private:
  FcbJournal* j_;
};

class FriendCallbacksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::MainLoop::instance().setMainThread();
    testing::InstallFakeParts();
    testing::StartCore();
    ASSERT_TRUE(testing::LoginReady("alice", "1001"));
    ASSERT_TRUE(
        testing::OnTaskQueue("alice", [this] { task_thread_ = std::this_thread::get_id(); }));
    base_alive_ = FriendshipProxyCallback::LiveCountForTesting();
  }
  void TearDown() override { IMCoreCtx::GetInstance().Shutdown(); }
  bool RunUntilEvents(size_t n) {
    return platform::MainLoop::instance().runUntil([&] { return journal_.Size() >= n; });
  }
  bool RunUntilFreed() {
    return platform::MainLoop::instance().runUntil(
        [&] { return FriendshipProxyCallback::LiveCountForTesting() == base_alive_; });
  }
  FcbJournal journal_;
  std::thread::id task_thread_;
  int base_alive_ = 0;
};

TEST_F(FriendCallbacksTest, ProfilesReachContinuationOnTaskThenApplicationOnMain) {
  FcbActionApp app(&journal_);
  auto* cb = new FriendshipProxyActionCallback(
      "alice",
      [this](const std::vector<FriendProfile>& p) {
        journal_.Add("on-done:" + std::to_string(p.size()) + ":" + p[0].identifier);
      },
      nullptr, &app);
  EXPECT_EQ(FriendshipProxyCallback::LiveCountForTesting(), base_alive_ + 1);
  std::vector<FriendProfile> two(2);
  two[0].identifier = "bob";
  two[1].identifier = "carol";
  IFriendshipActionCallback* as_interface = cb;
  std::thread([&] { as_interface->Done(two); }).join();
  ASSERT_TRUE(RunUntilEvents(2));
  EXPECT_EQ(journal_.events, (std::vector<std::string>{"on-done:2:bob", "app-done:2:carol"}));
  EXPECT_EQ(journal_.threads[0], task_thread_);
  EXPECT_EQ(journal_.threads[1], std::this_thread::get_id());
  EXPECT_TRUE(RunUntilFreed());
}

TEST_F(FriendCallbacksTest, EmptyOnFailPassesTheFailureToTheApplicationAlone) {
  FcbPlainApp app(&journal_);
  auto* cb = new FriendshipProxyCallback(
      "alice", [this] { journal_.Add("on-done"); }, nullptr, &app);
  cb->Fail(6015, "other friendproxy sync operation is in progressing...");
  ASSERT_TRUE(RunUntilEvents(1));
  EXPECT_EQ(journal_.events,
            (std::vector<std::string>{"app-fail:6015:other friendproxy sync operation is in "
                                      "progressing..."}));
  EXPECT_EQ(journal_.threads[0], std::this_thread::get_id());
  EXPECT_TRUE(RunUntilFreed());
}

TEST_F(FriendCallbacksTest, WithoutClosuresOrApplicationTheObjectIsStillFreedOnTask) {
  (new FriendshipProxyCallback("alice", nullptr, nullptr, nullptr))->Done();
  (new FriendshipProxyActionCallback("alice", nullptr, nullptr, nullptr))->Fail(1, "x");
  EXPECT_TRUE(RunUntilFreed());
  // The main-loop steps were queued and do nothing.
  platform::MainLoop::instance().runPending();
  EXPECT_EQ(journal_.Size(), 0u);
}

TEST_F(FriendCallbacksTest, ContinuationSeesTheFailureBeforeTheApplication) {
  FcbActionApp app(&journal_);
  (new FriendshipProxyActionCallback(
       "alice", nullptr,
       [this](int32_t code, const std::string& text) {
         journal_.Add("on-fail:" + std::to_string(code) + ":" + text);
       },
       &app))
      ->Fail(6001, "parse rsp failed");
  ASSERT_TRUE(RunUntilEvents(2));
  EXPECT_EQ(journal_.events, (std::vector<std::string>{"on-fail:6001:parse rsp failed",
                                                       "app-fail:6001:parse rsp failed"}));
  EXPECT_EQ(journal_.threads[0], task_thread_);
}

TEST_F(FriendCallbacksTest, UserGoneAnswersTheApplicationNotLoggedIn) {
  FcbPlainApp plain(&journal_);
  FcbActionApp action(&journal_);
  (new FriendshipProxyCallback(
       "nobody", [this] { journal_.Add("on-done"); }, nullptr, &plain))
      ->Done();
  (new FriendshipProxyActionCallback(
       "nobody", [this](const std::vector<FriendProfile>&) { journal_.Add("on-done"); }, nullptr,
       &action))
      ->Done({FriendProfile()});
  EXPECT_EQ(FriendshipProxyCallback::LiveCountForTesting(), base_alive_);
  ASSERT_TRUE(RunUntilEvents(2));
  EXPECT_EQ(journal_.events, (std::vector<std::string>{"app-fail:6014:current user not login",
                                                       "app-fail:6014:current user not login"}));
}

}  // namespace
}  // namespace imcore
