// Requests still queued on a user's "Task" and "IO" queues when the user logs out: the queues
// drop them unrun, and each caller still hears once, with the core's "logged out" answer, and
// nothing leaks. One process per case.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "imcore/src/callbacks.h"
#include "imcore/src/friendship/friendship_manager_task.h"
#include "imcore/src/friendship/friendship_proxy.h"
#include "imcore/src/friendship/friendship_proxy_callback.h"
#include "imcore/src/groups/group_assistant.h"
#include "imcore/src/groups/group_manager_task.h"
#include "imcore/src/groups/group_pendency_task.h"
#include "imcore/src/messages/msg_caches.h"
#include "imcore/src/messages/msg_get_task.h"
#include "imcore/src/messages/msg_send_task.h"
#include "imcore/src/messages/session.h"
#include "imcore/src/tasks/task_queue.h"
#include "imcore/src/tasks/user_job.h"
#include "imcore/src/tests/support/msg_manager_fixture.h"

namespace imcore {
namespace {

// One caller's answers.
struct LdHeard {
  std::atomic<int> calls{0};
  std::atomic<int32_t> code{-1};
  std::thread::id thread;
  void Answer(int32_t c) {
    code = c;
    thread = std::this_thread::get_id();
    ++calls;
  }
};

class LdDeleteCb final : public IDeleteLocalMsg {
 public:
  explicit LdDeleteCb(LdHeard* h) : h_(h) {}
  void Done() override { h_->Answer(0); }
  void Fail(int32_t code, const std::string&) override { h_->Answer(code); }

 private:
  LdHeard* h_;
};

class LdFriendCb final : public IFriendshipCallback {
 public:
  explicit LdFriendCb(LdHeard* h) : h_(h) {}
  void Done() override { h_->Answer(0); }
  void Fail(int32_t code, const std::string&) override { h_->Answer(code); }

 private:
  LdHeard* h_;
};

class LdActionCb final : public IFriendshipActionCallback {
 public:
  explicit LdActionCb(LdHeard* h) : h_(h) {}
  void Done(const std::vector<FriendProfile>&) override { h_->Answer(0); }
  void Fail(int32_t code, const std::string&) override { h_->Answer(code); }

 private:
  LdHeard* h_;
};

// A job that holds its queue until that queue is asked to stop: everything queued behind it is
// then still queued when the stop comes, and is dropped.
struct LdGates {
  std::promise<void> task, io;
  std::atomic<bool> task_opened{false}, io_opened{false};
  std::shared_future<void> task_open = task.get_future().share();
  std::shared_future<void> io_open = io.get_future().share();
};
LdGates* g_ld_gates = nullptr;

void LdOpenOnStop(const std::string& name) {
  if (name == "Task" && !g_ld_gates->task_opened.exchange(true)) g_ld_gates->task.set_value();
  if (name == "IO" && !g_ld_gates->io_opened.exchange(true)) g_ld_gates->io.set_value();
}

class LogoutDropsTest : public testing::MsgManagerFixture {
 protected:
  void SetUp() override {
    MsgManagerFixture::SetUp();
    UserParts::Update([](UserParts& p) {
      p.friendship_proxy = [] { return std::make_unique<FriendshipProxy>(); };
    });
    ASSERT_TRUE(Login("alice", "1001"));
    g_ld_gates = &gates_;
  }
  void TearDown() override {
    TaskQueue::SetStopHookForTesting(nullptr);
    MsgManagerFixture::TearDown();
    g_ld_gates = nullptr;
  }
  // Holds the queue (`io` or "Task") until it is asked to stop; returns once the hold runs.
  void Hold(bool io) {
    auto entered = std::make_shared<std::atomic<bool>>(false);
    std::shared_future<void> open = io ? gates_.io_open : gates_.task_open;
    auto job = UserJob::Detached([entered, open] {
      *entered = true;
      open.wait();
    });
    auto user = IMCoreCtx::GetInstance().GetUserImp("alice");
    ASSERT_TRUE(io ? user->PostIOTask(job) : user->PostTask(job));
    ASSERT_TRUE(testing::WaitFor([&] { return entered->load(); }));
  }
  FriendshipProxy& Proxy() {
    return *static_cast<FriendshipProxy*>(
        IMCoreCtx::GetInstance().GetUserImp("alice")->GetFriendShipPrxy());
  }

  LdGates gates_;
};

TEST_F(LogoutDropsTest, EveryRequestQueuedAtLogoutIsAnsweredOnceWithNotLoggedIn) {
  std::map<std::string, LdHeard> heard;
  LdDeleteCb delete_cb(&heard["delete local messages"]);
  LdFriendCb init_cb(&heard["friend cache load"]);
  LdFriendCb plain_app(&heard["friend completion"]);
  LdActionCb action_app(&heard["friend action completion"]);
  LdHeard& receipt = heard["c2c receipt"];
  const int alive = FriendshipProxyCallback::LiveCountForTesting();

  Hold(/*io=*/true);
  // The friend cache's Init runs where the login's init task runs it; its load waits on IO.
  ASSERT_TRUE(testing::OnTaskQueue("alice", [&] { Proxy().Init("alice", &init_cb); }));
  Hold(/*io=*/false);
  {
    std::shared_ptr<MsgManager> mm = Manager("alice");
    SessionPtr s = mm->NewSession(1, "bob");
    mm->GetSessionCache().AddSession(s);
    Session::DeleteLocalMsg(s, nullptr, &delete_cb);
    mm->ReportC2CReceipt(
        "bob", 100, [&] { receipt.Answer(0); },
        [&](int32_t code, const std::string&) { receipt.Answer(code); });
  }
  (new FriendshipProxyCallback("alice", nullptr, nullptr, &plain_app))->Done();
  (new FriendshipProxyActionCallback("alice", nullptr, nullptr, &action_app))->Done({});
  for (auto& [name, h] : heard) EXPECT_EQ(h.calls.load(), 0) << name << " answered before logout";

  TaskQueue::SetStopHookForTesting(&LdOpenOnStop);
  IMCoreCtx::GetInstance().UnInitUser("alice");  // tears down on a thread of its own
  ASSERT_TRUE(platform::MainLoop::instance().runUntil([&] {
    for (auto& [name, h] : heard) {
      if (h.calls.load() == 0) return false;
    }
    return FriendshipProxyCallback::LiveCountForTesting() == alive;
  }));
  platform::MainLoop::instance().runPending();
  for (auto& [name, h] : heard) {
    EXPECT_EQ(h.calls.load(), 1) << name;
    EXPECT_EQ(h.code.load(), err::kNotLogin) << name;
  }
}

// One caller for every task form (and the login) the core answers through: each interface's answer
// counts once in `h`.
class LdCaller final : public ISendMsg,
                       public IGetMsgs,
                       public IGroupNotifyCallback,
                       public ICreateGroupCallback,
                       public IGroupListCallback,
                       public IGroupMemberCallback,
                       public IGroupGetPendencyCallback,
                       public IFriendshipActionCallback,
                       public IInit {
 public:
  explicit LdCaller(LdHeard* h) : h_(h) {}
  void Done() override { h_->Answer(0); }
  void Done(const std::vector<MsgPtr>&) override { h_->Answer(0); }
  void Done(const std::string&) override { h_->Answer(0); }
  void Done(const std::vector<GroupBaseInfo>&) override { h_->Answer(0); }
  void Done(const std::vector<MemberInfo>&) override { h_->Answer(0); }
  void Done(const GroupPendencyMeta&, const std::vector<GroupPendencyItem>&) override {
    h_->Answer(0);
  }
  void Done(const std::vector<FriendProfile>&) override { h_->Answer(0); }
  void Fail(int32_t code, const std::string&) override { h_->Answer(code); }

 private:
  LdHeard* h_;
};

// Requests answered after their user has logged out (its queues are gone, its id now finds
// the null user, which refuses every post): each answer still reaches its caller once, on the
// main thread, and never inside the call that made the request.
TEST_F(LogoutDropsTest, AnswersGivenAfterLogoutStillReachTheMainThread) {
  std::shared_ptr<MsgManager> mm = Manager("alice");
  SessionPtr s = mm->NewSession(1, "bob");
  mm->GetSessionCache().AddSession(s);
  IMCoreCtx::GetInstance().UnInitUser("alice");
  ASSERT_EQ(IMCoreCtx::GetInstance().GetUserImp("alice"), IMCoreCtx::GetInstance().NullUser());

  struct Row {
    const char* name;
    int32_t code;
    std::function<void(LdHeard&)> request;
  };
  // Tasks started now are refused (no queue takes them); each answers from its refusal.
  std::vector<std::unique_ptr<LdCaller>> callers;
  auto caller = [&](LdHeard& h) { return callers.emplace_back(new LdCaller(&h)).get(); };
  const Row rows[] = {
      // An empty page is answered from the session's cache without a queue.
      {"message page from the cache", 0,
       [&](LdHeard& h) {
         mm->GetMsgsInternal(
             s, 0, nullptr, [&h](const std::vector<MsgPtr>&) { h.Answer(0); },
             [&h](int32_t code, const std::string&) { h.Answer(code); });
       }},
      {"message send", err::kNotLogin,
       [&](LdHeard& h) { (new MsgSendTask("alice", nullptr, s, caller(h)))->work(); }},
      {"message page", err::kNotLogin,
       [&](LdHeard& h) {
         (new MsgGetTask("alice", s, true, false, 10, nullptr, caller(h)))->work();
       }},
      {"group pendency", err::kNotLogin,
       [&](LdHeard& h) {
         (new GetGroupPendencyTask("alice", GroupPendencyOption{}, caller(h)))->work();
       }},
      {"group creation", err::kNotLogin,
       [&](LdHeard& h) { (new CreateGroupTask("alice", CreateGroupInfo{}, caller(h)))->work(); }},
      {"group list", err::kNotLogin,
       [&](LdHeard& h) { (new GetGroupListTask("alice", true, caller(h)))->work(); }},
      {"own group membership", err::kNotLogin,
       [&](LdHeard& h) { (new GroupGetSelfInfoTask("alice", "g1", caller(h)))->work(); }},
      {"group sync", err::kNotLogin,
       [&](LdHeard& h) { (new GroupSyncTask("alice", caller(h)))->work(); }},
      {"own friendship profile", err::kNotLogin,
       [&](LdHeard& h) { (new FriendshipGetSelfProfileTask("alice", caller(h)))->work(); }},
  };
  std::list<LdHeard> heards;  // outlive the loop: a second answer would be counted, not lost
  for (const Row& row : rows) {
    LdHeard& heard = heards.emplace_back();
    row.request(heard);
    EXPECT_EQ(heard.calls.load(), 0) << row.name << " answered inside the call";
    ASSERT_TRUE(platform::MainLoop::instance().runUntil([&] { return heard.calls.load() > 0; }))
        << row.name;
    platform::MainLoop::instance().runPending();
    EXPECT_EQ(heard.calls.load(), 1) << row.name;
    EXPECT_EQ(heard.thread, std::this_thread::get_id()) << row.name;
    EXPECT_EQ(heard.code.load(), row.code) << row.name;
  }
  platform::MainLoop::instance().runPending();
  for (const LdHeard& h : heards) EXPECT_EQ(h.calls.load(), 1);
}

// A login whose store load was answered, but whose answer is still queued for the main thread
// when the user logs out and its manager goes: the login hears "logged out" once.
TEST_F(LogoutDropsTest, LoginAnsweredAfterItsManagerWentHearsNotLoggedIn) {
  LdHeard heard;
  LdCaller init_cb(&heard);
  UserConfig config;
  config.storage = true;
  ASSERT_TRUE(IMCoreCtx::GetInstance().InitUser(testing::kSdkAppId, testing::kAccountType,
                                                testing::kAppIdAt3rd, "bob", "1002", "a2",
                                                "10.0.0.1", "", config, &init_cb));
  std::weak_ptr<MsgManager> manager = Manager("bob");
  ASSERT_FALSE(manager.expired());
  ASSERT_TRUE(DrainIO(*manager.lock()));  // the load ran; its answer waits on the main loop
  IMCoreCtx::GetInstance().UnInitUser("bob");
  ASSERT_TRUE(testing::WaitFor([&] { return manager.expired(); }));
  EXPECT_EQ(heard.calls.load(), 0);
  ASSERT_TRUE(platform::MainLoop::instance().runUntil([&] { return heard.calls.load() > 0; }));
  platform::MainLoop::instance().runPending();
  EXPECT_EQ(heard.calls.load(), 1);
  EXPECT_EQ(heard.code.load(), err::kNotLogin);
}

// The job itself: run once and never answered as dropped; dropped unrun (a refused post, a
// stopped queue) answered once; a detached job answers nobody.
TEST(UserJobTest, RunsOnceOrAnswersItsDropOnce) {
  struct Case {
    const char* what;
    bool run;
    int runs, drops;
  };
  for (const Case& c : {Case{"run", true, 1, 0}, Case{"dropped", false, 0, 1}}) {
    int runs = 0, drops = 0;
    {
      UserJob job([&] { ++runs; }, [&] { ++drops; });
      UserJob copy = job;
      if (c.run) {
        copy();
        job();  // a second run of a copy does nothing
      }
    }
    EXPECT_EQ(runs, c.runs) << c.what;
    EXPECT_EQ(drops, c.drops) << c.what;
  }
  int32_t code = 0;
  {
    UserJob::OrNotLogin([] {}, [&](int32_t c, const std::string&) { code = c; });
  }
  EXPECT_EQ(code, err::kNotLogin);
  {
    UserJob::Detached([] {});
  }  // nothing to answer, nothing called
}

}  // namespace
}  // namespace imcore
