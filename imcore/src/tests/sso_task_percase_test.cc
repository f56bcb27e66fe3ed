#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "imcore/src/link/sso_task.h"
#include "imcore/src/tests/support/capture_env.h"
#include "imcore/src/tests/support/core_login.h"
#include "imcore/src/tests/support/log_capture.h"

namespace imcore {
namespace {

using testing::CaptureEnv;
using testing::WaitFor;

// What a parent saw of each of its sends: (error code, error text, response).
struct Seen {
  std::mutex mu;
  std::vector<std::tuple<int32_t, std::string, std::string>> answers;
  std::vector<uint16_t> child_points_after_send;
  std::thread::id resumed_on;
  std::atomic<bool> finished{false};
  std::function<void()> after_send;  // runs in the body right after a send, before it suspends
  size_t count() {
    std::lock_guard<std::mutex> lock(mu);
    return answers.size();
  }
};

// Sends its commands one after another with one reused SSO task.
class Sender : public IMCoreTask {
 public:
  Sender(const std::string& id, std::vector<std::string> cmds, Seen* seen)
      : IMCoreTask(id), sso_(id), cmds_(std::move(cmds)), seen_(seen) {}
  ~Sender() override { seen_->finished = true; }
  int run() override {
    switch (resume_point_) {
      case 0:
        for (next_ = 0; next_ < cmds_.size(); ++next_) {
          sso_.Reset();
          sso_.set_parent(this);
          sso_.set_command(cmds_[next_]);
          sso_.set_request(std::string("\xab\xcd", 2));
          resume_point_ = 11;
          if (!sso_.step()) {
            std::lock_guard<std::mutex> lock(seen_->mu);
            seen_->child_points_after_send.push_back(sso_.resume_point());
            if (seen_->after_send) seen_->after_send();
            return kRunSuspended;
          }
          [[fallthrough]];
          case 11:
            if (!sso_.step()) return kRunSuspended;
            {
              std::lock_guard<std::mutex> lock(seen_->mu);
              seen_->answers.emplace_back(sso_.error_code(), sso_.error_message(), sso_.response());
              seen_->resumed_on = std::this_thread::get_id();
            }
        }
        return Finish();
    }
    return kRunSuspended;
  }

 private:
  SSOTask sso_;
  std::vector<std::string> cmds_;
  size_t next_ = 0;
  Seen* seen_;
};

CaptureEnv* SsoTaskEnv() {
  static CaptureEnv* env = new CaptureEnv;
  return env;
}

std::shared_ptr<testing::LogLines> StartSsoTaskCore() {
  testing::InstallFakeParts();
  auto lines = testing::CaptureLog();
  IMCoreCtx::GetInstance().InitTarsk("", "", SsoTaskEnv(), "2.5.4", "10421.10420");
  EXPECT_TRUE(testing::LoginReady("alice", "1001"));
  return lines;
}

int Count(testing::LogLines& lines, const std::string& part) {
  std::lock_guard<std::mutex> lock(lines.mu);
  int n = 0;
  for (const auto& l : lines.lines) n += l.find(part) != std::string::npos;
  return n;
}

std::thread::id TaskThread() {
  std::thread::id id;
  EXPECT_TRUE(testing::OnTaskQueue("alice", [&] { id = std::this_thread::get_id(); }));
  return id;
}

TEST(SSOTask, SuccessStoresTheAnswerAndResumesOnTheTaskThreadDuplicatesChangeNothing) {
  auto lines = StartSsoTaskCore();
  Seen seen;
  (new Sender("alice", {"x.y"}, &seen))->work();
  ASSERT_TRUE(WaitFor([] { return SsoTaskEnv()->count() == 1; }));
  CaptureEnv::Sent sent = SsoTaskEnv()->at(0);
  EXPECT_EQ(sent.cmd, "x.y");
  EXPECT_EQ(sent.identifier, "alice");
  EXPECT_EQ(sent.timeout, 0);
  sent.closure->OnSuccess(std::string("\xef\x01", 2));
  sent.closure->OnFailure(6012, "late failure");  // a bad peer answers twice
  sent.closure->OnSuccess("again");
  sent.closure->Release();
  ASSERT_TRUE(WaitFor([&] { return seen.finished.load(); }));
  ASSERT_EQ(seen.count(), 1u);
  EXPECT_EQ(seen.answers[0], std::make_tuple(0, std::string(), std::string("\xef\x01", 2)));
  EXPECT_EQ(seen.resumed_on, TaskThread());
  ASSERT_TRUE(lines->WaitContains("sso recv cmd:x.y|rsp:ef01"));
  EXPECT_TRUE(lines->WaitContains("sso send cmd:x.y|req:abcd"));
  ASSERT_TRUE(WaitFor([&] { return Count(*lines, "callback more than once!! bad guy!!") == 2; }));
  EXPECT_EQ(Count(*lines, "sso recv error"), 0);
  EXPECT_EQ(SSOTask::PendingForTesting(), 0u);
  IMCoreCtx::GetInstance().Shutdown();
}

TEST(SSOTask, FailureInsideTheSendCallStillSuspendsAt69AndSurfacesAtTheNextStep) {
  auto lines = StartSsoTaskCore();
  SsoTaskEnv()->FailInsideCall(6014, "current user not login");
  Seen seen;
  (new Sender("alice", {"x.y"}, &seen))->work();
  ASSERT_TRUE(WaitFor([&] { return seen.finished.load(); }));
  EXPECT_EQ(seen.child_points_after_send, std::vector<uint16_t>{SSOTask::kWaitPoint});
  ASSERT_EQ(seen.count(), 1u);
  EXPECT_EQ(std::get<0>(seen.answers[0]), 6014);
  EXPECT_EQ(std::get<1>(seen.answers[0]), "current user not login");
  EXPECT_TRUE(lines->WaitContains("sso recv error: code:6014 err:current user not login"));
  IMCoreCtx::GetInstance().Shutdown();
}

TEST(SSOTask, LateAnswerToAnEarlierSendIsDroppedAfterResetAndResend) {
  auto lines = StartSsoTaskCore();
  Seen seen;
  (new Sender("alice", {"first.cmd", "second.cmd"}, &seen))->work();
  ASSERT_TRUE(WaitFor([] { return SsoTaskEnv()->count() == 1; }));
  CaptureEnv::Sent first = SsoTaskEnv()->at(0);
  first.closure->OnSuccess("one");
  ASSERT_TRUE(WaitFor([] { return SsoTaskEnv()->count() == 2; }));  // reset and sent again
  first.closure->OnFailure(6012, "late");                           // belongs to the first send
  first.closure->Release();
  EXPECT_FALSE(seen.finished.load());
  CaptureEnv::Sent second = SsoTaskEnv()->at(1);
  second.closure->OnSuccess("two");
  second.closure->Release();
  ASSERT_TRUE(WaitFor([&] { return seen.finished.load(); }));
  ASSERT_EQ(seen.count(), 2u);
  EXPECT_EQ(seen.answers[0], std::make_tuple(0, std::string(), std::string("one")));
  EXPECT_EQ(seen.answers[1], std::make_tuple(0, std::string(), std::string("two")));
  EXPECT_TRUE(lines->WaitContains("callback more than once!! bad guy!!"));
  IMCoreCtx::GetInstance().Shutdown();
}

TEST(SSOTask, SendReleasedUnansweredFailsWith6014OrRefusesTheChainOfAUserGone) {
  auto lines = StartSsoTaskCore();
  Seen seen;
  (new Sender("alice", {"x.y"}, &seen))->work();
  ASSERT_TRUE(WaitFor([] { return SsoTaskEnv()->count() == 1; }));
  SsoTaskEnv()->at(0).closure->Release();  // as the environment does with an answer after logout
  ASSERT_TRUE(WaitFor([&] { return seen.finished.load(); }));
  ASSERT_EQ(seen.count(), 1u);
  EXPECT_EQ(seen.answers[0],
            std::make_tuple(6014, std::string("current user not login"), std::string()));
  EXPECT_EQ(SSOTask::PendingForTesting(), 0u);

  // The user is gone by the time the send is dropped: the chain is refused and freed.
  Seen gone;
  (new Sender("alice", {"x.y"}, &gone))->work();
  ASSERT_TRUE(WaitFor([] { return SsoTaskEnv()->count() == 2; }));
  IMCoreCtx::GetInstance().UnInitUser("alice");
  SsoTaskEnv()->at(1).closure->Release();
  ASSERT_TRUE(WaitFor([&] { return gone.finished.load(); }));
  EXPECT_EQ(gone.count(), 0u);
  EXPECT_EQ(SSOTask::PendingForTesting(), 0u);
  IMCoreCtx::GetInstance().Shutdown();
}

TEST(SSOTask, ChainRefusedFromAnotherThreadWhileItsBodyRunsIsFreedOnlyAfterTheBody) {
  auto lines = StartSsoTaskCore();
  Seen seen;
  std::promise<void> in_body;
  std::promise<void> go;
  std::shared_future<void> go_f = go.get_future().share();
  seen.after_send = [&in_body, go_f] {
    in_body.set_value();
    go_f.wait();
  };
  (new Sender("alice", {"x.y"}, &seen))->work();
  in_body.get_future().wait();
  ASSERT_EQ(SsoTaskEnv()->count(), 1u);
  // The user logs out and the send is dropped while the body is still past its send: the
  // refusal waits for the body instead of freeing the chain under it.
  IMCoreCtx::GetInstance().UnInitUser("alice");
  SsoTaskEnv()->at(0).closure->Release();
  EXPECT_FALSE(seen.finished.load());
  go.set_value();
  ASSERT_TRUE(WaitFor([&] { return seen.finished.load(); }));
  EXPECT_EQ(seen.count(), 0u);
  EXPECT_EQ(SSOTask::PendingForTesting(), 0u);
  IMCoreCtx::GetInstance().Shutdown();
}

TEST(SSOTask, LongPollingAnswersAreLoggedWithoutTheirBody) {
  auto lines = StartSsoTaskCore();
  Seen seen;
  (new Sender("alice", {SSOTask::kLongPollingCmd}, &seen))->work();
  ASSERT_TRUE(WaitFor([] { return SsoTaskEnv()->count() == 1; }));
  CaptureEnv::Sent sent = SsoTaskEnv()->at(0);
  sent.closure->OnSuccess("\x12\x34");
  sent.closure->Release();
  ASSERT_TRUE(WaitFor([&] { return seen.finished.load(); }));
  ASSERT_TRUE(lines->WaitContains("sso recv cmd:group_open_long_polling_svc.get_msg|rsp"));
  EXPECT_FALSE(lines->Contains("get_msg|rsp:"));
  IMCoreCtx::GetInstance().Shutdown();
}

TEST(SSOTask, DestroyedTaskWithdrawsItsSendAndItsAnswerIsDropped) {
  auto lines = StartSsoTaskCore();
  EnvRequestClosure* closure = nullptr;
  {
    Seen seen;
    auto* s = new Sender("alice", {"x.y"}, &seen);
    s->work();
    ASSERT_TRUE(WaitFor([] { return SsoTaskEnv()->count() == 1; }));
    closure = SsoTaskEnv()->at(0).closure;
    ASSERT_TRUE(testing::OnTaskQueue("alice", [s] { delete s; }));
  }
  EXPECT_EQ(SSOTask::PendingForTesting(), 0u);
  closure->OnSuccess("orphan");
  closure->Release();
  EXPECT_TRUE(lines->WaitContains("callback more than once!! bad guy!!"));
  IMCoreCtx::GetInstance().Shutdown();
}

}  // namespace
}  // namespace imcore
