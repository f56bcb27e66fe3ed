/*
 * Follows a user from InitUser to UnInitUser: how logins are answered, how requests are carried or
 * refused, the repeating picture address update, and what a logout finishes, refuses or leaves
 * running. Logins go through the core singleton against fake parts and one scripted environment
 * shared by the whole process, so each case has its own identifier. Init answers of Done are
 * collected by running the main loop on the test thread, and work on other threads is awaited by
 * polling atomics. The last two cases restart the core on a manual clock and use hooks to force
 * the order of events instead of relying on timing.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <optional>
#include <thread>

#include "imcore/src/ctx.h"
#include "imcore/src/env.h"
#include "imcore/src/errors.h"
#include "imcore/src/imcore_user_impl.h"
#include "imcore/src/link/idcvt.h"
#include "imcore/src/tasks/task_queue.h"
#include "imcore/src/tasks/timer_queue.h"
#include "imcore/src/tasks/user_job.h"
#include "imcore/src/tests/support/fake_parts.h"
#include "imcore/src/tests/support/log_capture.h"
#include "imcore/src/tests/support/scripted_env.h"
#include "imcore/src/tests/support/test_util.h"
#include "platform/Clock.h"
#include "platform/MainLoop.h"

namespace imcore {
namespace {

using testing::CountingClosure;
using testing::FakeWorld;
using testing::WaitFor;

// Allocated once and not deleted, so the core can use it up to the process's exit. Scripted
// replies and request counts are shared between cases, which is why each case has its own command
// names.
testing::ScriptedEnv* Env() {
  static testing::ScriptedEnv* env = new testing::ScriptedEnv;
  return env;
}

// Kept by the case, not by the handler, because the handler is gone once it has answered. Atomics
// let a case poll whichever thread answers.
struct InitCounts {
  std::atomic<int> done{0}, fail{0};
  std::atomic<int32_t> code{0};
  std::atomic<bool> on_main{false};
};

// The SDK's init handler: answered once, deletes itself.
class CountingInit final : public IInit {
 public:
  explicit CountingInit(InitCounts* c) : c_(c) {}
  void Done() override {
    // Stored before the count goes up, so a case that sees done reach 1 reads a settled on_main.
    c_->on_main = platform::MainLoop::instance().isMainThread();
    ++c_->done;
    delete this;
  }
  void Fail(int32_t code, const std::string&) override {
    // The code is stored before the count, so whoever sees fail reach 1 reads the right code.
    c_->code = code;
    ++c_->fail;
    delete this;
  }

 private:
  InitCounts* c_;
};

// There is no tear-down: the core and users still logged in carry over into the next case, and so
// does a clock that a case installed.
class UserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Makes the test thread the main thread, so on_main is true only for answers that run on it.
    platform::MainLoop::instance().setMainThread();
    IMCoreCtx::GetInstance().InitTarsk("", "", Env(), "2.5.4", "10421.10420");
  }
  // Returns InitUser's own result. With counts null no init handler is passed, for cases that
  // watch the user's state instead.
  bool Login(const std::string& id, const std::string& tinyid, InitCounts* counts,
             bool storage = true) {
    UserConfig config;
    config.storage = storage;
    return IMCoreCtx::GetInstance().InitUser(1400000001, "36862", "1400000001", id, tinyid, "a2",
                                             "10.0.0.1", "", config,
                                             counts ? new CountingInit(counts) : nullptr);
  }
  // For answers delivered on the main loop, such as an init's Done: they run inside this call, on
  // the calling thread.
  bool RunMainUntil(const std::function<bool()>& pred) {
    return platform::MainLoop::instance().runUntil(pred);
  }
  // The core restarted on a manual clock (kept to the process's exit): a logout's bound then
  // passes only when a case says so.
  static platform::ManualClock& UseManualClock() {
    static platform::ManualClock& clock = *new platform::ManualClock;
    IMCoreCtx& ctx = IMCoreCtx::GetInstance();
    // Shut down first, so that InitTarsk builds the core again with the manual clock already in
    // place.
    ctx.Shutdown();
    ctx.SetClockForTesting(&clock);
    ctx.InitTarsk("", "", Env(), "2.5.4", "10421.10420");
    return clock;
  }
  // A logged-in user whose message manager is ready.
  std::shared_ptr<UserImp> ReadyUser(const std::string& id, const std::string& tinyid) {
    // The parts must be installed before the login, since InitUser fails when there is no factory
    // for the message manager.
    testing::InstallFakeParts();
    // Null means that the login was refused or the storage was not ready in time, so callers
    // assert the result before using it.
    if (!Login(id, tinyid, nullptr)) return nullptr;
    std::shared_ptr<UserImp> user = IMCoreCtx::GetInstance().GetUserImp(id);
    if (!WaitFor([&] { return user->GetMsgManager()->IsStorageEnabled(); })) return nullptr;
    return user;
  }
};

TEST_F(UserTest, RequestsBeforeInitUserFail6014) {
  auto log = testing::CaptureLog();
  // Built directly and never given to InitUser, so it has no login to send requests under.
  UserImp user("ann");
  CountingClosure::Counts sso, http;
  EXPECT_FALSE(user.SSORequest("cmd", "body", new CountingClosure(&sso), 5));
  EXPECT_FALSE(user.HttpRequest(1, "http://x", "", new CountingClosure(&http)));
  // Both kinds of request keep one contract: the call returns false, and its closure gets one
  // failure and one release.
  for (auto* c : {&sso, &http}) {
    EXPECT_EQ(c->failure.load(), 1);
    EXPECT_EQ(c->code.load(), err::kNotLogin);
    EXPECT_EQ(c->text, "current user not login");
    EXPECT_EQ(c->release.load(), 1);
  }
  // A refusal with no closure has nobody to tell and must still just return false.
  EXPECT_FALSE(user.SSORequest("cmd", "body", nullptr, 5));
  EXPECT_EQ(Env()->requests("cmd"), 0);
  EXPECT_TRUE(log->WaitContains("[SSORequest][IMCore]identifier empty"));
  EXPECT_TRUE(log->WaitContains("[HttpRequest][IMCore]identifier empty"));
}

TEST_F(UserTest, LoggedInRequestsCarryTheIdentifier) {
  testing::InstallFakeParts();
  ASSERT_TRUE(Login("bea", "77", nullptr));
  auto user = IMCoreCtx::GetInstance().GetUserImp("bea");
  Env()->SetReply("ping", {testing::ScriptedReply::Kind::kSuccess, "pong"});
  CountingClosure::Counts c;
  EXPECT_TRUE(user->SSORequest("ping", "", new CountingClosure(&c), 5));
  // Waits for the release, not the success, so that both counts are settled when they are read.
  ASSERT_TRUE(RunMainUntil([&] { return c.release.load() == 1; }));
  EXPECT_EQ(c.success.load(), 1);
  EXPECT_EQ(Env()->last_identifier(), "bea");
  VixUser record = user->GetLoginUser();
  EXPECT_EQ(record.tinyid, 77u);
  EXPECT_EQ(record.tinyid_text, "77");
  uint64_t tiny = 0;
  // The login itself entered the user's own pair in the converter; nothing else here added it.
  EXPECT_TRUE(user->GetIdCvt()->GetTinyId("bea", &tiny));
  EXPECT_EQ(tiny, 77u);
}

TEST_F(UserTest, InitUserTwiceWithOneTinyIdAnswersDoneWithoutRestartingTheManager) {
  FakeWorld& world = testing::InstallFakeParts();
  InitCounts first, second;
  ASSERT_TRUE(Login("cid", "1001", &first));
  ASSERT_TRUE(RunMainUntil([&] { return first.done.load() == 1; }));
  EXPECT_TRUE(first.on_main.load());
  auto mm = world.Manager("cid");
  ASSERT_TRUE(mm);
  EXPECT_EQ(mm->init_calls.load(), 1);

  // Same identifier and tinyid as the first login, but a new a2 and address: the user must take
  // these over while its manager stays as it is.
  UserConfig again;
  ASSERT_TRUE(IMCoreCtx::GetInstance().InitUser(1400000001, "36862", "1400000001", "cid", "1001",
                                                "a2-new", "10.0.0.2", "", again,
                                                new CountingInit(&second)));
  ASSERT_TRUE(RunMainUntil([&] { return second.done.load() == 1; }));
  EXPECT_TRUE(second.on_main.load());
  // Still 1 on all three counters: the manager was neither built nor initialised a second time,
  // and the login work was not started again.
  EXPECT_EQ(mm->init_calls.load(), 1);
  EXPECT_EQ(world.managers_built.load(), 1);
  EXPECT_EQ(world.login_init_started.load(), 1);
  auto user = IMCoreCtx::GetInstance().GetUserImp("cid");
  EXPECT_EQ(user->a2(), "a2-new");
  EXPECT_EQ(user->ip(), "10.0.0.2");
}

TEST_F(UserTest, StorageOffReachesTheManager) {
  FakeWorld& world = testing::InstallFakeParts();
  ASSERT_TRUE(Login("dan", "2002", nullptr, /*storage=*/false));
  auto mm = world.Manager("dan");
  ASSERT_TRUE(mm);
  EXPECT_TRUE(mm->no_storage.load());
  // login_identifier is read under the manager's own mutex, while no_storage above is an atomic.
  std::lock_guard<std::mutex> lock(mm->mu_);
  EXPECT_EQ(mm->login_identifier, "dan");
}

TEST_F(UserTest, AFailingManagerMakesInitUserFalse) {
  FakeWorld& world = testing::InstallFakeParts();
  world.fail_init = true;
  InitCounts counts;
  // Kept in a local because a refused InitUser leaves the handler with its caller. It has not
  // answered, so it has not deleted itself and is deleted below.
  CountingInit* init = new CountingInit(&counts);
  UserConfig config;
  EXPECT_FALSE(
      IMCoreCtx::GetInstance().InitUser(1, "t", "a", "eve", "3003", "", "", "", config, init));
  EXPECT_EQ(counts.done.load() + counts.fail.load(), 0) << "a refusal answers through the result";
  delete init;
}

TEST_F(UserTest, ALaterManagerFailureReachesTheInitCallback) {
  FakeWorld& world = testing::InstallFakeParts();
  // The fake accepts the init and fails afterwards. InitUser has then returned true, so the
  // handler is the only way to report it: Fail once with 7001, and no Done.
  world.fail_later = true;
  InitCounts counts;
  ASSERT_TRUE(Login("fay", "4004", &counts));
  ASSERT_TRUE(WaitFor([&] { return counts.fail.load() == 1; }));
  EXPECT_EQ(counts.code.load(), 7001);
  EXPECT_EQ(counts.done.load(), 0);
}

TEST_F(UserTest, WithoutAMessageManagerFactoryInitUserIsFalse) {
  testing::InstallFakeParts(/*with_msg_manager=*/false);
  EXPECT_FALSE(Login("gus", "5005", nullptr));
  // The refused user can still be looked up, so its calls must cope with having no manager:
  // PostTask turns the job down and CompressPic returns 1.
  auto user = IMCoreCtx::GetInstance().GetUserImp("gus");
  EXPECT_FALSE(user->PostTask(UserJob::Detached([] {})));
  EXPECT_EQ(user->CompressPic("a", "b", 1), 1);
}

TEST_F(UserTest, UpdatePicAddrTimerEvery30MinutesUntilUnInitUser) {
  static platform::ManualClock& clock = *new platform::ManualClock;  // used up to exit
  IMCoreCtx& ctx = IMCoreCtx::GetInstance();
  ctx.Shutdown();  // rebuild the timer queue on the manual clock
  ctx.SetClockForTesting(&clock);
  ctx.InitTarsk("", "", Env(), "2.5.4", "10421.10420");
  // Taken after the restart, because the queue from before Shutdown is not the one that runs on
  // this clock.
  auto timers = ctx.TimerQueueForTesting();
  FakeWorld& world = testing::InstallFakeParts();
  ASSERT_TRUE(Login("hal", "6006", nullptr));
  // The first update comes with readiness, before the clock has moved; the timer only adds the
  // later ones.
  ASSERT_TRUE(WaitFor([&] { return world.update_pic_started.load() == 1; }));  // once ready
  EXPECT_TRUE(ctx.HasTimer("hal_UpdatePicAddrAndKey"));
  // The loop must have taken in the new timer before time moves, or the checks around the
  // interval's edge would not be exact.
  ASSERT_TRUE(timers->WaitIdleForTesting());
  // One millisecond short of the interval leaves the count at 1; the next millisecond makes it 2,
  // and a further full interval makes it 3.
  clock.advanceMs(UserImp::kUpdatePicAddrIntervalMs - 1);
  ASSERT_TRUE(timers->WaitIdleForTesting());
  EXPECT_EQ(world.update_pic_started.load(), 1);
  clock.advanceMs(1);
  ASSERT_TRUE(timers->WaitIdleForTesting());
  EXPECT_EQ(world.update_pic_started.load(), 2);
  clock.advanceMs(UserImp::kUpdatePicAddrIntervalMs);
  ASSERT_TRUE(timers->WaitIdleForTesting());
  EXPECT_EQ(world.update_pic_started.load(), 3);

  EXPECT_FALSE(ctx.UnInitUser("hal"));
  ASSERT_TRUE(WaitFor([&] { return !ctx.HasTimer("hal_UpdatePicAddrAndKey"); }));
  // A full interval after the logout: a timer that survived it would raise the count to 4.
  clock.advanceMs(UserImp::kUpdatePicAddrIntervalMs);
  ASSERT_TRUE(timers->WaitIdleForTesting());
  EXPECT_EQ(world.update_pic_started.load(), 3);
}

TEST_F(UserTest, TearDownWhileAQueuedJobUsesTheManager) {
  FakeWorld& world = testing::InstallFakeParts();
  ASSERT_TRUE(Login("ivy", "7007", nullptr));
  auto user = IMCoreCtx::GetInstance().GetUserImp("ivy");
  ASSERT_TRUE(WaitFor([&] { return user->GetMsgManager()->IsStorageEnabled(); }));
  std::promise<void> torn_down;
  std::shared_future<void> torn = torn_down.get_future().share();
  std::atomic<bool> job_done{false}, holding{false};
  ASSERT_TRUE(user->PostTask(UserJob::Detached([torn, &job_done, &holding] {
    // The user is only a temporary in this line. The job keeps the manager alive but not the user,
    // which is why the user can expire below while the job still runs.
    auto mm = IMCoreCtx::GetInstance().GetUserImp("ivy")->GetMsgManager();  // own reference
    holding = true;
    torn.wait();
    mm->PostIOTask(UserJob::Detached([] {}));
    mm->AddMsgStatItem(1, 2);
    job_done = true;
  })));
  ASSERT_TRUE(WaitFor([&] { return holding.load(); }));
  std::weak_ptr<UserImp> weak = user;
  // Drops the case's own reference; with it held, the weak pointer could not expire.
  user.reset();
  // A baseline, since only the change from here on matters: none while the job runs, then exactly
  // one.
  int destroyed = world.managers_destroyed.load();
  EXPECT_FALSE(IMCoreCtx::GetInstance().UnInitUser("ivy"));
  ASSERT_TRUE(WaitFor([&] { return weak.expired(); })) << "the user outlived its tear-down";
  EXPECT_EQ(world.managers_destroyed.load(), destroyed) << "the running job holds the manager";
  // The job is let go only after UnInitUser has returned, so the logout cannot have waited for it
  // to end. Its calls on the manager then come after the user is gone.
  torn_down.set_value();
  ASSERT_TRUE(WaitFor([&] { return job_done.load(); }));
  // Waited for separately: job_done is set while the job still holds its reference, which goes
  // only when the job's body returns.
  ASSERT_TRUE(WaitFor([&] { return world.managers_destroyed.load() == destroyed + 1; }));
}

// A global, because the hook is a plain function and cannot capture a case's locals.
std::atomic<int> g_ask_waits{0};
void CountAskWait(const std::string&) { ++g_ask_waits; }

// A request asked as its user's logout begins, past the check that refuses the requests of a user
// logging out but not yet in the environment's table: the logout's refusal waits for it to get
// there and refuses it with the rest, once, with 6014.
TEST_F(UserTest, ARequestAskedAsTheLogoutBeginsIsRefusedByIt) {
  UseManualClock();
  std::shared_ptr<UserImp> user = ReadyUser("kim", "9009");
  ASSERT_TRUE(user);
  UserImp::SetAskWaitHookForTesting(&CountAskWait);
  std::thread logout;
  std::atomic<bool> logged_out{false};
  // Runs inside the ask, on the asking thread, before the environment puts it in its table.
  Env()->SetLookup([&](const std::string& key, const std::string&,
                       const std::string&) -> std::optional<testing::ScriptedReply> {
    // Only the request under test may go on. A second pass would assign to a thread that is still
    // joinable, which ends the process.
    if (key != "asked") return std::nullopt;
    // Needs its own thread: the logout waits for the ask in progress, and this thread is inside
    // that ask, so a direct call would wait for itself.
    logout = std::thread([&] {
      IMCoreCtx::GetInstance().UnInitUser("kim");
      logged_out = true;
    });
    // Until the logout waits for this ask (or, did it not wait, has ended).
    EXPECT_TRUE(WaitFor([&] { return g_ask_waits.load() > 0 || logged_out.load(); }));
    // No reply will come, so only the logout can settle this closure.
    return testing::ScriptedReply{testing::ScriptedReply::Kind::kNoAnswer, "", 0, ""};
  });
  CountingClosure::Counts c;
  user->SSORequest("asked", "", new CountingClosure(&c), 5);
  // The ask has returned, so the logout can go on. Once it is joined, the refusal has been
  // delivered and the counts can be read without polling.
  logout.join();
  // The lookup captures this case's locals by reference, so it must be gone before they are.
  Env()->SetLookup(nullptr);
  UserImp::SetAskWaitHookForTesting(nullptr);
  EXPECT_EQ(Env()->requests("asked"), 1);
  EXPECT_EQ(c.failure.load(), 1) << "the logout's refusal missed the request";
  EXPECT_EQ(c.code.load(), err::kNotLogin);
  EXPECT_EQ(c.success.load(), 0);
  EXPECT_EQ(c.release.load(), 1);
}

std::atomic<int> g_task_rounds{0};
// The hook is given a queue's name. Only rounds on "Task" count, because the chain's steps run
// there.
void CountTaskRound(const std::string& name) {
  if (name == "Task") ++g_task_rounds;
}

// A logout finishes what a reply that came carries, however many rounds that takes: the reply's
// resumption is a chain of steps on the user's "Task" queue, each let go only by the next round
// of the finish, far more than a few. It is answered by the reply, not refused 6014. The
// logout's line counts each step once as an answer, and a request with no reply once as refused,
// its failure path (a job of its own on "Task") not as an answer.
TEST_F(UserTest, ALogoutFinishesAReplysChainHoweverManyRoundsItTakes) {
  UseManualClock();
  auto log = testing::CaptureLog();
  std::shared_ptr<UserImp> user = ReadyUser("jo", "8008");
  ASSERT_TRUE(user);
  constexpr int kSteps = 12;
  std::atomic<int> steps{0};
  std::atomic<int32_t> heard{-1};  // 0: the chain ended; else the code its caller heard
  // A std::function, so that a step can post the next one. Each job refers to it and to the
  // counters by reference, so the chain must be over before the case returns.
  std::function<void(int)> post_step = [&](int k) {
    // The first function runs as an answer on the queue; the second is the path for a job that is
    // dropped, and records 6014 so that a cut chain shows in heard.
    user->PostTask(UserJob::Answer(
        [&, k] {
          // Step k holds until k rounds have been counted and only then posts step k + 1, so step
          // 12 cannot end before the twelfth round.
          WaitFor([&] { return g_task_rounds.load() >= k; });
          ++steps;
          if (k < kSteps) {
            post_step(k + 1);
          } else {
            // Reached by step 12 alone, so 0 means that the whole chain ran.
            heard = 0;
          }
        },
        [&] { heard = err::kNotLogin; }));
  };
  Env()->SetReply("chain", {testing::ScriptedReply::Kind::kSuccess, "r"});
  ASSERT_TRUE(user->SSORequest(
      "chain", "",
      new Closure<EnvRequestClosure>([&](const std::string&) { post_step(1); },
                                     [&](int32_t code, const std::string&) { heard = code; }),
      5));
  Env()->SetReply("unanswered", {testing::ScriptedReply::Kind::kNoAnswer});
  // -1: nothing heard yet; 0: an unexpected reply; -2: the failure job was dropped; otherwise the
  // code that the failure job carried.
  std::atomic<int32_t> refused{-1};
  ASSERT_TRUE(user->SSORequest(
      "unanswered", "",
      new Closure<EnvRequestClosure>([&](const std::string&) { refused = 0; },
                                     [&](int32_t code, const std::string&) {
                                       // The code is stored by a job on "Task", not by the failure
                                       // call itself, so 6014 shows up only if the logout also
                                       // runs what its own refusals post.
                                       user->PostTask(UserJob::Answer([&, code] { refused = code; },
                                                                      [&] { refused = -2; }));
                                     }),
      5));
  // The reply came and waits for its hop to the main loop: the logout hands it over.
  TaskQueue::SetStopHookForTesting(&CountTaskRound);
  // The main loop is not run between the requests and this call, so the chain starts inside the
  // logout.
  IMCoreCtx::GetInstance().UnInitUser("jo");
  TaskQueue::SetStopHookForTesting(nullptr);
  // Read without waiting: the chain must be over by the time UnInitUser returns.
  EXPECT_EQ(steps.load(), kSteps);
  EXPECT_EQ(heard.load(), 0) << "the reply's chain was cut short";
  EXPECT_EQ(refused.load(), err::kNotLogin);
  // 12 is kSteps, and the one reply is that of "chain". The one refused request is "unanswered";
  // counting its failure job as an answer would make the first number 13.
  EXPECT_TRUE(
      log->WaitContains("logout of jo: 12 answers finished first (1 replies came during the "
                        "logout), 1 requests with no answer refused"));
}

}  // namespace
}  // namespace imcore
