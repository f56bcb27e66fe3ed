#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "imcore/src/link/status_manager.h"
#include "imcore/src/tasks/task.h"
#include "imcore/src/tasks/task_queue.h"
#include "imcore/src/tasks/timer_queue.h"
#include "imcore/src/tests/support/core_login.h"
#include "platform/Clock.h"
#include "platform/MainLoop.h"

namespace imcore {
namespace {

using testing::LoginReady;
using testing::WaitFor;

// What the bodies did, in order, as "name@resume point"; kept outside the tasks, which delete
// themselves.
struct Trace {
  std::mutex mu;
  std::vector<std::string> entries;
  std::atomic<int> deleted{0};
  void Add(const std::string& e) {
    std::lock_guard<std::mutex> lock(mu);
    entries.push_back(e);
  }
  bool Has(const std::string& e) {
    std::lock_guard<std::mutex> lock(mu);
    return std::find(entries.begin(), entries.end(), e) != entries.end();
  }
  std::vector<std::string> All() {
    std::lock_guard<std::mutex> lock(mu);
    return entries;
  }
};
Trace g_trace;

// The answer of a status set; written on the main loop or the refusing thread.
struct StatusAnswer : IStatusSetUserDefCallback {
  void OnSuccess() override { code = 0; }
  void OnError(int32_t c, const std::string& t) override {
    text = t;
    code = c;
  }
  std::atomic<int32_t> code{-1};
  std::string text;
};

// A leaf that waits for an outside event, as the SSO and sleep tasks do.
class WaitingLeaf : public IMCoreTask {
 public:
  using IMCoreTask::IMCoreTask;
  int run() override {
    g_trace.Add("leaf@" + std::to_string(resume_point_));
    switch (resume_point_) {
      case 0:
        resume_point_ = 7;
        [[fallthrough]];
      case 7:
        if (!done_) return kRunSuspended;
        return Finish();
    }
    return kRunSuspended;
  }
};

template <typename Child, int kPoint>
class Awaiting : public IMCoreTask {
 public:
  Awaiting(const std::string& id, std::string name) : IMCoreTask(id), child(id), name_(name) {}
  int run() override {
    g_trace.Add(name_ + "@" + std::to_string(resume_point_));
    switch (resume_point_) {
      case 0:
        child.set_parent(this);
        resume_point_ = kPoint;
        [[fallthrough]];
      case kPoint: {
        int r = AwaitChild(child);
        if (r == 0) return kRunSuspended;
        if (r < 0) return FinishWithError(error_code_, error_message_);
        return Finish();
      }
    }
    return kRunSuspended;
  }
  Child child;

 private:
  std::string name_;
};

class Middle : public Awaiting<WaitingLeaf, 20> {
 public:
  explicit Middle(const std::string& id) : Awaiting(id, "middle") {}
};
class Root : public Awaiting<Middle, 50> {
 public:
  explicit Root(const std::string& id) : Awaiting(id, "root") {}
  ~Root() override { ++g_trace.deleted; }
};

TEST(Task, ResumedLeafReentersRootAndMiddleAtTheirPointsNeverTheLeafBody) {
  testing::InstallFakeParts();
  testing::StartCore();
  ASSERT_TRUE(LoginReady("alice", "1001"));
  Root* root = new Root("alice");
  Task* leaf = &root->child.child;
  EXPECT_TRUE(root->work());
  ASSERT_TRUE(WaitFor([] { return g_trace.Has("leaf@0"); }));
  Task::Resume(leaf);
  ASSERT_TRUE(WaitFor([] { return g_trace.deleted.load() == 1; }));
  EXPECT_EQ(g_trace.All(),
            (std::vector<std::string>{"root@0", "middle@0", "leaf@0", "root@50", "middle@20"}));
  IMCoreCtx::GetInstance().Shutdown();
}

// Finishes at once, with or without an error, and counts its body runs.
class InstantChild : public IMCoreTask {
 public:
  using IMCoreTask::IMCoreTask;
  int run() override {
    ++runs;
    output = 7;
    if (fail_code) return FinishWithError(fail_code, "boom");
    return Finish();
  }
  int runs = 0;
  int output = 0;
  int32_t fail_code = 0;
};

class Parent : public IMCoreTask {
 public:
  explicit Parent(int* deleted) : IMCoreTask("alice"), child("alice"), deleted_(deleted) {}
  ~Parent() override { ++*deleted_; }
  int run() override {
    switch (resume_point_) {
      case 0:
        child.set_parent(this);
        resume_point_ = 10;
        [[fallthrough]];
      case 10: {
        int r = AwaitChild(child);
        if (r == 0) return kRunSuspended;
        if (r < 0) return FinishWithError(error_code_, error_message_);
        seen_output = child.output;
        return Finish();
      }
    }
    return kRunSuspended;
  }
  InstantChild child;
  int seen_output = 0;

 private:
  int* deleted_;
};

TEST(Task, DoneChildRunsNothingAndKeepsOldOutputsUntilReset) {
  InstantChild child("alice");
  int unused = 0;
  Parent holder(&unused);  // a parent pointer keeps the child from deleting itself
  child.set_parent(&holder);
  child.fail_code = 123;
  EXPECT_TRUE(child.step());
  EXPECT_EQ(child.runs, 1);
  child.fail_code = 0;
  child.output = 0;
  // Reused without Reset: done at once, body not run, old error and outputs still there.
  EXPECT_TRUE(child.step());
  EXPECT_EQ(child.runs, 1);
  EXPECT_EQ(child.error_code(), 123);
  EXPECT_EQ(child.error_message(), "boom");
  child.Reset();
  EXPECT_FALSE(child.done());
  EXPECT_EQ(child.error_code(), 0);
  EXPECT_EQ(child.error_message(), "");
  EXPECT_TRUE(child.step());
  EXPECT_EQ(child.runs, 2);
  EXPECT_EQ(child.output, 7);
}

TEST(Task, ChildErrorBecomesParentsAndTopLevelTaskIsDeletedOnceInsideRun) {
  struct Case {
    int32_t child_code;
    int32_t want_code;
    const char* want_text;
  } cases[] = {{0, 0, ""}, {6001, 6001, "boom"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.child_code);
    int deleted = 0;
    int32_t code = -1;
    std::string text;
    struct Spy : Parent {
      Spy(int* d, int32_t* code, std::string* text) : Parent(d), code_(code), text_(text) {}
      ~Spy() override {
        EXPECT_TRUE(done());
        *code_ = error_code();
        *text_ = error_message();
      }
      int32_t* code_;
      std::string* text_;
    };
    Spy* p = new Spy(&deleted, &code, &text);
    p->child.fail_code = c.child_code;
    p->run();  // finishes and frees itself: `p` is not touched again
    EXPECT_EQ(deleted, 1);
    EXPECT_EQ(code, c.want_code);
    EXPECT_EQ(text, c.want_text);
  }
}

class CountedSleep : public SleepTask {
 public:
  CountedSleep(const std::string& id, uint32_t ms, std::atomic<int>* deleted)
      : SleepTask(id, ms), deleted_(deleted) {}
  ~CountedSleep() override { ++*deleted_; }

 private:
  std::atomic<int>* deleted_;
};

// The core with its timers on `clock`, alice logged in.
void StartAliceOn(platform::ManualClock& clock) {
  IMCoreCtx::GetInstance().SetClockForTesting(&clock);
  testing::InstallFakeParts();
  testing::StartCore();
  ASSERT_TRUE(LoginReady("alice", "1001"));
}

TEST(Task, SleepTasksArmTimersOfTheirOwnAndZeroMsResumesOnTheNextPass) {
  static platform::ManualClock clock;
  IMCoreCtx& ctx = IMCoreCtx::GetInstance();
  StartAliceOn(clock);
  std::atomic<int> deleted{0};
  auto* a = new CountedSleep("alice", 1000, &deleted);
  auto* b = new CountedSleep("alice", 1000, &deleted);
  const std::string name_a = a->timer_name(), name_b = b->timer_name();
  EXPECT_NE(name_a, name_b);
  a->work();
  b->work();
  ASSERT_TRUE(WaitFor([&] { return ctx.HasTimer(name_a) && ctx.HasTimer(name_b); }));
  ASSERT_TRUE(ctx.TimerQueueForTesting()->WaitIdleForTesting());
  EXPECT_EQ(deleted.load(), 0);
  clock.advanceMs(1000);
  ASSERT_TRUE(WaitFor([&] { return deleted.load() == 2; }));
  EXPECT_FALSE(ctx.HasTimer(name_a));

  (new CountedSleep("alice", 0, &deleted))->work();  // the clock does not move
  ASSERT_TRUE(WaitFor([&] { return deleted.load() == 3; }));
  ctx.Shutdown();
}

TEST(Task, SleepStillPendingAtShutdownRefusesItsChainWhichIsFreed) {
  static platform::ManualClock clock;
  IMCoreCtx& ctx = IMCoreCtx::GetInstance();
  StartAliceOn(clock);
  std::atomic<int> deleted{0};
  auto* sleep = new CountedSleep("alice", 1000, &deleted);
  const std::string name = sleep->timer_name();
  sleep->work();
  ASSERT_TRUE(WaitFor([&] { return ctx.HasTimer(name); }));
  ASSERT_TRUE(ctx.TimerQueueForTesting()->WaitIdleForTesting());
  EXPECT_EQ(deleted.load(), 0);
  ctx.Shutdown();  // the timer never fired
  EXPECT_EQ(deleted.load(), 1);
}

// A sleep under a parent, freed by the frame with its parent.
class SleepParent : public IMCoreTask {
 public:
  SleepParent(std::atomic<int>* deleted, int32_t* code, std::string* text)
      : IMCoreTask("alice"), sleep_("alice", 10), deleted_(deleted), code_(code), text_(text) {}
  ~SleepParent() override {
    *code_ = error_code();
    *text_ = error_message();
    ++*deleted_;
  }
  int run() override {
    switch (resume_point_) {
      case 0:
        sleep_.set_parent(this);
        resume_point_ = 11;
        [[fallthrough]];
      case 11: {
        int r = AwaitChild(sleep_);
        if (r == 0) return kRunSuspended;
        if (r < 0) return FinishWithError(error_code_, error_message_);
        return Finish();
      }
    }
    return kRunSuspended;
  }

 private:
  SleepTask sleep_;
  std::atomic<int>* deleted_;
  int32_t* code_;
  std::string* text_;
};

TEST(Task, SleepWhoseTimerIsRefusedFailsItsChainWhichIsFreed) {
  // The core never started: there is no timer queue to arm the sleep on.
  ASSERT_FALSE(IMCoreCtx::GetInstance().TimerQueueForTesting());
  std::atomic<int> deleted{0};
  auto* alone = new CountedSleep("alice", 10, &deleted);
  alone->run();  // fails and frees itself: not touched again
  EXPECT_EQ(deleted.load(), 1);

  int32_t code = -1;
  std::string text;
  (new SleepParent(&deleted, &code, &text))->run();
  EXPECT_EQ(deleted.load(), 2);
  EXPECT_EQ(code, 6013);
  EXPECT_EQ(text, "IMCoreCtx not init or env set NULL");
}

class CountedRoot : public Root {
 public:
  CountedRoot(const std::string& id, std::atomic<int>* runs) : Root(id), runs_(runs) {}
  int run() override {
    ++*runs_;
    return Root::run();
  }

 private:
  std::atomic<int>* runs_;
};

TEST(Task, TaskOfAnIdentifierNotLoggedInNeverRunsAndIsFreed) {
  testing::InstallFakeParts();
  testing::StartCore();
  std::atomic<int> runs{0};
  const int before = g_trace.deleted.load();
  EXPECT_TRUE((new CountedRoot("nobody", &runs))->work());
  EXPECT_EQ(g_trace.deleted.load(), before + 1);  // refused and freed inside work()
  EXPECT_EQ(runs.load(), 0);

  // A refused status task answers its caller instead of leaving it waiting.
  StatusAnswer answer;
  StatusManager("nobody").SetUserDefinedStatus("away", &answer);
  ASSERT_TRUE(platform::MainLoop::instance().runUntil([&] { return answer.code != -1; }));
  EXPECT_EQ(answer.code.load(), 6014);
  EXPECT_EQ(answer.text, "current user not login");
  IMCoreCtx::GetInstance().Shutdown();
}

TEST(Task, ChainWhoseResumptionIsRefusedAnswersItsCallerAndIsFreed) {
  testing::InstallFakeParts();
  testing::StartCore();
  ASSERT_TRUE(LoginReady("alice", "1001"));
  testing::SharedEnv()->SetReply(StatusManager::kSetCmd,
                                 {testing::ScriptedReply::Kind::kNoAnswer, "", 0, ""});
  StatusAnswer answer;
  IMCoreCtx::GetInstance().GetUserImp("alice")->GetStatusMgr()->SetUserDefinedStatus("away",
                                                                                     &answer);
  ASSERT_TRUE(WaitFor([] { return testing::SharedEnv()->requests(StatusManager::kSetCmd) == 1; }));
  IMCoreCtx::GetInstance().UnInitUser("alice");                      // its "Task" queue goes
  testing::SharedEnv()->FailHeld(6012, "no network when send pkg");  // the late answer
  ASSERT_TRUE(platform::MainLoop::instance().runUntil([&] { return answer.code != -1; }));
  EXPECT_EQ(answer.code.load(), 6014);
  EXPECT_EQ(answer.text, "current user not login");
  IMCoreCtx::GetInstance().Shutdown();
}

// Taken once, by the first hook call on whichever thread asks the queue to stop or finish.
std::atomic<std::promise<void>*> g_logout_gate{nullptr};
void OpenLogoutGate(const std::string& name) {
  if (name != "Task") return;
  if (std::promise<void>* gate = g_logout_gate.exchange(nullptr)) gate->set_value();
}

// Jobs still queued when the user logs out: a chain's resumption carries its answer and runs
// before the queue goes; a chain's start and a request that has asked nothing yet are destroyed
// unrun, and each chain still answers its caller and is freed, once.
TEST(Task, ChainsQueuedAtLogoutAreAnsweredAndFreed) {
  testing::InstallFakeParts();
  testing::StartCore();
  ASSERT_TRUE(LoginReady("alice", "1001"));
  IMCoreCtx& ctx = IMCoreCtx::GetInstance();

  // A chain that ran once and now waits for its leaf.
  std::atomic<int> resumed_runs{0};
  auto* waiting = new CountedRoot("alice", &resumed_runs);
  waiting->work();
  ASSERT_TRUE(WaitFor([&] { return resumed_runs.load() == 1; }));
  Task* leaf = &waiting->child.child;

  // Hold the "Task" queue so what follows stays queued until the logout begins.
  std::shared_ptr<UserImp> alice = ctx.GetUserImp("alice");
  std::promise<void> open;
  std::shared_future<void> gate = open.get_future().share();
  std::atomic<bool> held{false};
  ASSERT_TRUE(alice->PostTask(UserJob::Detached([gate, &held] {
    held = true;
    gate.wait();
  })));
  ASSERT_TRUE(WaitFor([&] { return held.load(); }));

  const int deleted_before = g_trace.deleted.load();
  std::atomic<int> started_runs{0};
  EXPECT_TRUE((new CountedRoot("alice", &started_runs))->work());  // start queued
  Task::Resume(leaf);                                              // resumption queued
  StatusAnswer answer;
  alice->GetStatusMgr()->SetUserDefinedStatus("away", &answer);
  EXPECT_EQ(g_trace.deleted.load(), deleted_before);

  g_logout_gate = &open;
  TaskQueue::SetStopHookForTesting(&OpenLogoutGate);
  ctx.UnInitUser("alice");
  ASSERT_TRUE(platform::MainLoop::instance().runUntil([&] { return answer.code != -1; }));
  EXPECT_EQ(answer.code.load(), 6014);
  EXPECT_EQ(answer.text, "current user not login");
  ASSERT_TRUE(WaitFor([&] { return g_trace.deleted.load() == deleted_before + 2; }))
      << g_trace.deleted.load() - deleted_before;
  TaskQueue::SetStopHookForTesting(nullptr);
  EXPECT_EQ(started_runs.load(), 0);
  EXPECT_EQ(resumed_runs.load(), 2) << "the resumption ran before the queue went";
  EXPECT_EQ(testing::SharedEnv()->requests(StatusManager::kSetCmd), 0);
  alice.reset();
  ctx.Shutdown();
}

}  // namespace
}  // namespace imcore
