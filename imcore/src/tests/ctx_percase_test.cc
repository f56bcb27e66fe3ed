/*
 * Drives the core's single context object from before its start, through login, logout and
 * shutdown, to the end of the process. Start hands it the one environment from Env, whose thread,
 * upload and release counters the cases read back; Login adds users to it. The context keeps its
 * state between cases that share a process, and some cases cannot share one: the first needs a
 * context that was never started, and the process-end case leaves one that starts no more threads.
 * Work runs on other threads, so many checks wait for a condition first.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "imcore/src/ctx.h"
#include "imcore/src/errors.h"
#include "imcore/src/imcore_user_impl.h"
#include "imcore/src/tasks/task_queue.h"
#include "imcore/src/tasks/timer_queue.h"
#include "imcore/src/tests/support/fake_parts.h"
#include "imcore/src/tests/support/log_capture.h"
#include "imcore/src/tests/support/scripted_env.h"
#include "imcore/src/tests/support/test_util.h"
#include "platform/MainLoop.h"
#include "platform/ProcessEnd.h"

namespace imcore {
namespace {

using testing::CountingClosure;
using testing::ScriptedEnv;
using testing::WaitFor;

// Built on first use and never deleted, so no static destructor takes it away from a thread that
// still runs at exit.
ScriptedEnv* Env() {
  static ScriptedEnv* env = new ScriptedEnv;
  return env;
}

void Start() { IMCoreCtx::GetInstance().InitTarsk("", "", Env(), "2.5.4", "10421.10420"); }

bool Login(const std::string& id, const std::string& tinyid) {
  UserConfig config;
  return IMCoreCtx::GetInstance().InitUser(1400000001, "36862", "1400000001", id, tinyid, "a2",
                                           "10.0.0.1", "", config, nullptr);
}

TEST(IMCoreCtx, BeforeStartUpRequestsFail6013AndNothingRuns) {
  IMCoreCtx& ctx = IMCoreCtx::GetInstance();
  CountingClosure::Counts http, sso;
  EXPECT_FALSE(ctx.GetEnv()->HttpRequest("u", 1, "http://x", "b", new CountingClosure(&http)));
  // SSORequest answers 0 although the request fails, so its caller learns of the failure only
  // through the closure.
  EXPECT_EQ(ctx.GetEnv()->SSORequest("u", "cmd", "b", new CountingClosure(&sso), 5), 0);
  for (auto* c : {&http, &sso}) {
    EXPECT_EQ(c->failure.load(), 1);
    EXPECT_EQ(c->success.load(), 0);
    EXPECT_EQ(c->release.load(), 1);
    EXPECT_EQ(c->code.load(), err::kEnvNotInit);
    EXPECT_EQ(c->text, "IMCoreCtx not init or env set NULL");
  }
  EXPECT_EQ(ctx.GetEnv()->SSORequest("u", "cmd", "b", nullptr, 5), 0);  // no closure: fine
  bool ran = false;
  EXPECT_FALSE(ctx.StartThread([&] { ran = true; }));
  EXPECT_FALSE(ctx.RunOnMainThread([&] { ran = true; }));
  // Gives a closure queued by mistake its chance to run; without this the check on ran could pass
  // too early.
  platform::MainLoop::instance().runPending();
  EXPECT_FALSE(ran);
  EXPECT_FALSE(ctx.AddTimer(TimerItem("t", 10, false, nullptr)));
  EXPECT_FALSE(ctx.HasTimer("t"));
  EXPECT_FALSE(ctx.UploadLogFile("u", UploadLogFileOpts()));
}

// The process's end stops the core: its queues' workers and its users' are joined, a job queued
// behind a running one is dropped whole (never run), and no thread starts afterwards.
TEST(IMCoreCtx, TheProcessEndJoinsEveryCoreThreadAndStartsNoneAfter) {
  Start();  // the log and timer queues' workers
  // Both workers must count as running first, or the zero checked after the end could mean that
  // they had not started yet.
  ASSERT_TRUE(WaitFor([] { return Env()->threads_running() == 2; }));
  auto queue = std::make_shared<TaskQueue>("Task", -1);
  std::atomic<bool> queued_ran{false};
  std::promise<void> entered, release;
  queue->Post([&] {
    entered.set_value();
    release.get_future().wait();
  });
  queue->Post([&] { queued_ran = true; });
  // Makes sure the first job occupies the worker before the end begins; otherwise the stop could
  // find both jobs still queued.
  entered.get_future().wait();
  // The test's own queue stands for a user's: the core stops it with its owner. The running job
  // ends only once the core's stop has reached the queue, so the job behind it is still queued
  // then, however late the end comes to the messaging stage.
  std::thread owner([&] {
    WaitFor([&] { return queue->StopRequestedForTesting(); });
    release.set_value();
    queue.reset();
  });
  // The stop request that owner polls for comes from inside this call, so the release has to
  // happen on a second thread.
  EXPECT_EQ(platform::ProcessEnd::process().finish(0), 0);
  owner.join();
  EXPECT_EQ(Env()->threads_running(), 0);
  EXPECT_FALSE(queued_ran.load());
  bool core_joined = false;
  // With no entry of this name core_joined stays false, so a core that never took part in the end
  // fails the case too.
  for (const auto& ran : platform::ProcessEnd::process().ranForTesting()) {
    if (ran.name == "messaging core") core_joined = ran.joined;
  }
  EXPECT_TRUE(core_joined);
  bool ran_after = false;
  EXPECT_FALSE(IMCoreCtx::GetInstance().StartThread([&] { ran_after = true; }));
  EXPECT_FALSE(ran_after);
  EXPECT_EQ(Env()->threads_running(), 0);
}

// No Start here: the version is known without it. The argument becomes the last part, even when it
// is 0.
TEST(IMCoreCtx, VersionText) {
  EXPECT_EQ(IMCoreCtx::GetInstance().GetVersion(10421), "v2.5.4.10421");
  EXPECT_EQ(IMCoreCtx::GetInstance().GetVersion(0), "v2.5.4.0");
}

TEST(IMCoreCtx, SecondInitTarskReplacesLogButKeepsTimerQueueAndReportStore) {
  testing::FakeWorld& world = testing::InstallFakeParts();
  IMCoreCtx& ctx = IMCoreCtx::GetInstance();
  Start();
  auto log1 = ctx.LogQueueForTesting();
  auto timer1 = ctx.TimerQueueForTesting();
  IReportStore* store1 = ctx.ReportStoreForTesting();
  ASSERT_TRUE(log1 && timer1 && store1);
  Start();
  EXPECT_NE(ctx.LogQueueForTesting(), log1);
  EXPECT_EQ(ctx.TimerQueueForTesting(), timer1);
  EXPECT_EQ(ctx.ReportStoreForTesting(), store1);
  // Two starts have run by now, so a store rebuilt by the second would make this 2.
  EXPECT_EQ(world.report_stores_built.load(), 1);
  SdkReportItem item;
  ctx.AddEvent(item);
  EXPECT_EQ(world.report_events.load(), 1);
  UploadLogFileOpts opts;
  opts.file_path = "/tmp/orlet_20170516.log";
  EXPECT_TRUE(ctx.UploadLogFile("u", opts));
  EXPECT_EQ(Env()->uploads(), 1);
  EXPECT_EQ(opts.ToString(),
            "filePath: /tmp/orlet_20170516.log|tag: |logId: |logSize: 0|relativePath: ");
  EXPECT_TRUE(ctx.AddTimer(TimerItem("t", 1000, false, nullptr)));
  EXPECT_TRUE(ctx.HasTimer("t"));
  ctx.RemoveTimer("t");
  EXPECT_FALSE(ctx.HasTimer("t"));
}

// Bob logs in first, yet alice is the default, because 'a' sorts before 'b'. Before any login the
// default is a guard object, not null.
TEST(IMCoreCtx, DefaultUserIsTheFirstInByteOrder) {
  testing::InstallFakeParts();
  Start();
  IMCoreCtx& ctx = IMCoreCtx::GetInstance();
  EXPECT_TRUE(ctx.DefaultUser()->IsGuard());
  ASSERT_TRUE(Login("bob", "2002"));
  ASSERT_TRUE(Login("alice", "1001"));
  EXPECT_EQ(ctx.DefaultUser()->identifier(), "alice");
  EXPECT_EQ(ctx.GetUserImp("alice"), ctx.DefaultUser());
  EXPECT_EQ(ctx.GetUser("bob"), ctx.GetUserImp("bob"));
}

TEST(IMCoreCtx, UnInitUserOfUnknownAndKnownIdentifiers) {
  testing::InstallFakeParts();
  Start();
  auto log = testing::CaptureLog();
  IMCoreCtx& ctx = IMCoreCtx::GetInstance();
  int threads = Env()->threads_started();
  EXPECT_TRUE(ctx.UnInitUser("nobody"));
  EXPECT_EQ(Env()->threads_started(), threads) << "no tear-down thread for an unknown user";

  ASSERT_TRUE(Login("carol", "3003"));
  // A weak reference, so that watching the user does not keep it alive and expired() can become
  // true.
  std::weak_ptr<UserImp> carol = ctx.GetUserImp("carol");
  threads = Env()->threads_started();
  // False is the normal answer for a known user, whose tear-down goes on in a thread of its own;
  // an unknown user gives true.
  EXPECT_FALSE(ctx.UnInitUser("carol"));
  EXPECT_EQ(Env()->threads_started(), threads + 1);
  EXPECT_TRUE(ctx.GetUserImp("carol")->IsGuard());
  EXPECT_TRUE(log->WaitContains("[EVENT][ctx:"));  // core ERROR lines carry the EVENT name
  EXPECT_TRUE(log->WaitContains("GetUserImpl error: id=carol\n"));
  EXPECT_TRUE(WaitFor([&] { return carol.expired(); })) << "the tear-down thread keeps the user";
}

TEST(IMCoreCtx, SecondInitUserReusesTheUserObject) {
  testing::InstallFakeParts();
  Start();
  IMCoreCtx& ctx = IMCoreCtx::GetInstance();
  ASSERT_TRUE(Login("dave", "4004"));
  // Holding the first object keeps its address taken, so equal pointers below really mean the same
  // object.
  auto first = ctx.GetUserImp("dave");
  ASSERT_TRUE(Login("dave", "4004"));
  EXPECT_EQ(ctx.GetUserImp("dave"), first);
}

// Type 2 has a set of its own: "p1" stored under type 1 is found under type 3 but not under type
// 2.
TEST(IMCoreCtx, IgnoreStoreSessionMatchesTypeAndId) {
  IMCoreCtx& ctx = IMCoreCtx::GetInstance();
  ctx.IgnoreStoreSession(2, "g1");
  EXPECT_TRUE(ctx.CheckIngoreStoreSession(2, "g1"));
  EXPECT_FALSE(ctx.CheckIngoreStoreSession(1, "g1"));
  EXPECT_FALSE(ctx.CheckIngoreStoreSession(2, "g2"));
  ctx.IgnoreStoreSession(1, "p1");
  EXPECT_TRUE(ctx.CheckIngoreStoreSession(3, "p1")) << "every type but 2 shares one set";
  EXPECT_FALSE(ctx.CheckIngoreStoreSession(2, "p1"));
}

TEST(IMCoreCtx, ShutdownWhileAUsersJobLooksUsersUpDoesNotDeadlock) {
  testing::FakeWorld& world = testing::InstallFakeParts();
  Start();
  IMCoreCtx& ctx = IMCoreCtx::GetInstance();
  ASSERT_TRUE(Login("erin", "5005"));
  auto user = ctx.GetUserImp("erin");
  ASSERT_TRUE(WaitFor([&] { return user->GetMsgManager()->IsStorageEnabled(); }));

  std::atomic<bool> tearing_down{false}, looked_up{false}, running{false};
  {
    std::lock_guard<std::mutex> lock(world.mu);
    world.on_manager_destroy = [&] { tearing_down = true; };
  }
  // The job waits until the manager is being destroyed by Shutdown, which then waits for the
  // job; the job's lookup needs the users lock.
  ASSERT_TRUE(user->PostTask(UserJob::Detached([&] {
    running = true;
    // The job holds its worker here until the manager's destruction has begun, which puts the
    // lookup in the middle of Shutdown.
    WaitFor([&] { return tearing_down.load(); });
    looked_up = !IMCoreCtx::GetInstance().GetUserImp("erin")->IsGuard();
  })));
  ASSERT_TRUE(WaitFor([&] { return running.load(); }));  // a queued job would be dropped unrun
  // The test's own reference would keep the user alive past Shutdown.
  user.reset();
  EXPECT_TRUE(ctx.Shutdown());
  EXPECT_TRUE(tearing_down.load());
  EXPECT_TRUE(looked_up.load()) << "Shutdown leaves the entries in the map";
  EXPECT_FALSE(ctx.HasTimer("erin_UpdatePicAddrAndKey"));
  {
    std::lock_guard<std::mutex> lock(world.mu);
    // The hook refers to a local of this case, while the fake world outlives it.
    world.on_manager_destroy = nullptr;
  }
}

TEST(IMCoreCtx, EveryEnvironmentClosureIsReleasedOnce) {
  Start();
  IMCoreCtx& ctx = IMCoreCtx::GetInstance();
  // Earlier work may have released closures already, so the count is compared with this starting
  // value.
  int releases = Env()->releases();
  std::atomic<int> runs{0};
  ASSERT_TRUE(ctx.StartThread([&] { ++runs; }));
  ASSERT_TRUE(ctx.RunOnMainThread([&] { ++runs; }));
  // The main-thread closure runs only while this thread pumps the loop.
  ASSERT_TRUE(platform::MainLoop::instance().runUntil([&] { return runs.load() == 2; }));
  ASSERT_TRUE(WaitFor([&] { return Env()->releases() == releases + 2; }));

  testing::ScriptedReply ok{testing::ScriptedReply::Kind::kSuccess, "pong"};
  Env()->SetReply("ping", ok);
  Env()->SetReply("twice", {testing::ScriptedReply::Kind::kTwoAnswers, "x"});
  Env()->SetReply("inside", {testing::ScriptedReply::Kind::kInsideCall, "y"});
  CountingClosure::Counts a, b, c;
  ctx.GetEnv()->SSORequest("u", "ping", "", new CountingClosure(&a), 5);
  ctx.GetEnv()->SSORequest("u", "twice", "", new CountingClosure(&b), 5);
  ctx.GetEnv()->SSORequest("u", "inside", "", new CountingClosure(&c), 5);
  // Checked before the loop is pumped: this answer arrived during the call itself.
  EXPECT_EQ(c.release.load(), 1);
  ASSERT_TRUE(platform::MainLoop::instance().runUntil(
      [&] { return a.release.load() == 1 && b.release.load() == 1; }));
  // Closure b was sent two answers, and still sees one success and one release.
  for (auto* k : {&a, &b, &c}) {
    EXPECT_EQ(k->success.load(), 1);
    EXPECT_EQ(k->release.load(), 1);
  }
}

}  // namespace
}  // namespace imcore
