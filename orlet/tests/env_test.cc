// The core's platform environment: HTTP, SSO framing and pending closures, worker threads,
// log upload hand-over, and the user-start callback.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <regex>

#include "imcore/src/ctx.h"
#include "imcore/src/imcore_user.h"
#include "imcore/src/imcore_user_impl.h"
#include "imcore/src/tasks/task_queue.h"
#include "imcore/src/tests/support/fake_parts.h"
#include "orlet/IOSEnv.h"
#include "orlet/InitHandler.h"
#include "orlet/OrletSettings.h"
#include "orlet/VixInnerPush.h"
#include "orlet/VixManager.h"
#include "orlet/tests/support/FakeVixServices.h"
#include "orlet/tests/support/RemoveTree.h"
#include "platform/MainLoop.h"
#include "platform/ProcessEnd.h"
#include "platform/SerialQueue.h"
#include "platform/Settings.h"
#include "platform/tests/support/ThreadNames.h"
#include "tests/peer/HttpServer.h"

namespace orlet {
namespace {

namespace fs = std::filesystem;
using testing::ClosureRecord;
using testing::FakeAccessLayer;
using testing::FakeVixServices;
using testing::RecordingClosure;

constexpr const char* kUser = "alice";

class EnvTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    home_ = fs::temp_directory_path() / ("orlet_env_" + std::to_string(::getpid()));
    fs::create_directories(home_);
    setenv("LANTREL_HOME", home_.c_str(), 1);
    platform::MainLoop::instance().setMainThread();
    imcore::testing::InstallFakeParts();
    services_ = std::make_shared<FakeVixServices>();
    access_ = std::make_shared<FakeAccessLayer>();
    setVixSdkServices(services_);
    setOrletAccessLayer(access_);
    imcore::IMCoreCtx& ctx = imcore::IMCoreCtx::GetInstance();
    ctx.InitTarsk("", home_.string(), &IOSEnv::instance(), "2.5.4", "10421.10420");
    imcore::UserConfig config;
    ASSERT_TRUE(ctx.InitUser(1400000001, "36862", "1400000001", kUser, "144115", "a2", "",
                             home_.string(), config, nullptr));
  }
  static void TearDownTestSuite() {
    imcore::IMCoreCtx::GetInstance().UnInitUser(kUser);
    imcore::IMCoreCtx::GetInstance().Shutdown();
    setVixSdkServices(nullptr);
    setOrletAccessLayer(nullptr);
    orlet::test::removeTree(home_);
  }
  void SetUp() override {
    std::lock_guard<std::mutex> lock(services_->mu);
    services_->requests.clear();
    services_->lines.clear();
    services_->uploads.clear();
    access_->connected = true;
    std::lock_guard<std::mutex> lock2(access_->mu);
    access_->sent.clear();
  }

  static bool runUntil(const std::function<bool()>& pred) {
    return platform::MainLoop::instance().runUntil(pred, std::chrono::seconds(20));
  }

  static inline fs::path home_;
  static inline std::shared_ptr<FakeVixServices> services_;
  static inline std::shared_ptr<FakeAccessLayer> access_;
};

TEST_F(EnvTest, HttpOutcomes) {
  peer::HttpServer plain;
  peer::HttpServer tls(peer::HttpServer::Transport::kTls);
  plain.route("GET", "/ok", [](const peer::HttpRequestRecord&) {
    return peer::HttpReply::text("fine", "text/plain");
  });
  plain.route("POST", "/ok", [](const peer::HttpRequestRecord& r) {
    return peer::HttpReply::text("posted:" + r.body, "text/plain");
  });
  tls.route("GET", "/ok", [](const peer::HttpRequestRecord&) {
    return peer::HttpReply::text("secret", "text/plain");
  });
  // A quarter of a 1 MiB body, then a stall: only a request that stops at the body bound
  // ("orlet.http_max_body_bytes", 64 KiB here) is answered before the server stops.
  plain.route("GET", "/endless", [](const peer::HttpRequestRecord&) {
    return peer::HttpReply::stalling("text/plain", 1024 * 1024, 256 * 1024);
  });
  platform::Settings::set(kHttpMaxBodyBytesSetting, "65536");
  uint16_t closedPort;
  {
    peer::HttpServer gone;
    closedPort = gone.port();
  }
  struct Case {
    int32_t method;
    std::string url;
    int successes;
    std::string bodyOrText;  // success body, or the failure text (prefix)
  } cases[] = {
      {0, plain.baseUrl() + "/ok", 1, "fine"},
      {1, plain.baseUrl() + "/ok", 1, "posted:payload"},
      {0, plain.baseUrl() + "/missing", 0, "HTTP FAIL 404"},
      {0, "http://127.0.0.1:" + std::to_string(closedPort) + "/ok", 0, ""},
      {0, tls.baseUrl() + "/ok", 0, ""},  // the test CA is not trusted here
      {0, plain.baseUrl() + "/endless", 0, "body too large"},
  };
  for (const Case& c : cases) {
    ClosureRecord rec;
    IOSEnv::instance().HttpRequest(kUser, c.method, c.url, "payload", new RecordingClosure(&rec));
    ASSERT_TRUE(runUntil([&] { return rec.releases.load() == 1; })) << c.url;
    EXPECT_EQ(rec.successes.load(), c.successes) << c.url;
    if (c.successes) {
      EXPECT_EQ(rec.body, c.bodyOrText);
    } else {
      EXPECT_EQ(rec.code, 6010) << c.url;
      EXPECT_EQ(rec.text.rfind(c.bodyOrText, 0), 0u) << rec.text;
      EXPECT_FALSE(rec.text.empty());
    }
  }
  platform::Settings::set(kHttpMaxBodyBytesSetting, "8388608");
  // The GET carried no body although one was given.
  auto reqs = plain.requests();
  ASSERT_GE(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "GET");
  EXPECT_EQ(reqs[0].body, "");
  EXPECT_EQ(tls.requestCount(), 0u);

  // Requests go through the SDK's HTTPS trust policy: once it trusts the test CA, the same
  // request succeeds.
  VixInnerHttpsDelegate::sharedInstance().setExtraCaFile(peer::testCaFile());
  ClosureRecord trusted;
  IOSEnv::instance().HttpRequest(kUser, 0, tls.baseUrl() + "/ok", "",
                                 new RecordingClosure(&trusted));
  ASSERT_TRUE(runUntil([&] { return trusted.releases.load() == 1; }));
  EXPECT_EQ(trusted.successes.load(), 1) << trusted.text;
  EXPECT_EQ(trusted.body, "secret");
  VixInnerHttpsDelegate::sharedInstance().setExtraCaFile("");
}

// At the process's end (in a child, which ends there): a request the access layer holds is
// answered once with 6014 and released, its late answer does nothing, a request made afterwards
// is answered so at once, and the bridge's and the core's threads are joined.
TEST_F(EnvTest, TheProcessEndAnswersEveryPendingRequestOnceAndJoinsTheBridge) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto child = [] {
    ClosureRecord held, later;
    IOSEnv::instance().SSORequest(kUser, "cmd.held", "x", new RecordingClosure(&held), 15);
    IOSEnv::instance().flushForTesting();
    platform::ProcessEnd::process().finish(0);
    services_->answer(0, std::string("\0\0\0\x06ok", 6));
    IOSEnv::instance().SSORequest(kUser, "cmd.later", "x", new RecordingClosure(&later), 15);
    const std::vector<std::string> left =
        platform::testing::threadsLeft({"IMCoreImpl", IOSEnv::kThreadLabelPrefix});
    std::fprintf(stderr, "held %d/%d/%d code %d; later %d/%d; threads left %zu\n",
                 held.successes.load(), held.failures.load(), held.releases.load(), held.code,
                 later.failures.load(), later.releases.load(), left.size());
    std::fflush(stderr);
    std::_Exit(0);
  };
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(0),
              "held 0/1/1 code 6014; later 1/1; threads left 0");
}

TEST_F(EnvTest, SsoBodyIsFramedAndReplyPrefixDropped) {
  ClosureRecord rec;
  IOSEnv::instance().SSORequest(kUser, "tarsk.pbuseridtotinyid", "0123456789",
                                new RecordingClosure(&rec), 15);
  IOSEnv::instance().flushForTesting();
  ASSERT_EQ(services_->requestCount(), 1u);
  const auto& r = services_->requests[0];
  EXPECT_EQ(r.body, std::string("\0\0\0\x0e", 4) + "0123456789");
  EXPECT_EQ(r.cmd, "tarsk.pbuseridtotinyid");
  EXPECT_EQ(r.identifier, kUser);
  EXPECT_EQ(r.timeout, 15);
  EXPECT_EQ(IOSEnv::instance().pendingCountForTesting(), 1u);

  services_->answer(0, std::string("\0\0\0\x07", 4) + "abc");
  services_->answer(0, std::string("\0\0\0\x07", 4) + "xyz");  // a second answer is ignored
  ASSERT_TRUE(runUntil([&] { return rec.releases.load() == 1; }));
  platform::MainLoop::instance().runPending();
  EXPECT_EQ(rec.successes.load(), 1);
  EXPECT_EQ(rec.body, "abc");
  EXPECT_EQ(IOSEnv::instance().pendingCountForTesting(), 0u);
}

// An answer that sends the next request, and waits for it to leave, as the core's chained
// commands do: the first closure is answered outside every lock of the environment.
class ChainingClosure final : public imcore::EnvRequestClosure {
 public:
  ChainingClosure(ClosureRecord* first, ClosureRecord* next) : first_(first), next_(next) {}
  void OnSuccess(const std::string& body) override {
    {
      std::lock_guard<std::mutex> lock(first_->mu);
      first_->body = body;
    }
    IOSEnv::instance().SSORequest(kUser, "cmd.next", "2", new RecordingClosure(next_), 5);
    IOSEnv::instance().flushForTesting();
    ++first_->successes;
  }
  void OnFailure(int32_t code, const std::string&) override { ++first_->failures; }
  void Release() override {
    ++first_->releases;
    delete this;
  }

 private:
  ClosureRecord* first_;
  ClosureRecord* next_;
};

TEST_F(EnvTest, AnswerThatSendsTheNextRequestCompletesBoth) {
  ClosureRecord first, next;
  IOSEnv::instance().SSORequest(kUser, "cmd.first", "1", new ChainingClosure(&first, &next), 5);
  IOSEnv::instance().flushForTesting();
  ASSERT_EQ(services_->requestCount(), 1u);
  services_->answer(0, std::string("\0\0\0\x06ok", 6));
  ASSERT_TRUE(runUntil([&] { return first.releases.load() == 1; }));
  EXPECT_EQ(first.successes.load(), 1);
  EXPECT_EQ(first.body, "ok");
  ASSERT_EQ(services_->requestCount(), 2u);
  EXPECT_EQ(services_->requests[1].cmd, "cmd.next");
  services_->answer(1, std::string("\0\0\0\x07two", 7));
  ASSERT_TRUE(runUntil([&] { return next.releases.load() == 1; }));
  EXPECT_EQ(next.successes.load(), 1);
  EXPECT_EQ(next.body, "two");
  EXPECT_EQ(IOSEnv::instance().pendingCountForTesting(), 0u);
}

TEST_F(EnvTest, SsoWithoutClosureGoesStraightToTheAccessLayer) {
  IOSEnv::instance().SSORequest(kUser, "im_open_msg.msg_read", "xy", nullptr, 5);
  IOSEnv::instance().flushForTesting();
  EXPECT_EQ(services_->requestCount(), 0u);
  ASSERT_EQ(access_->sent.size(), 1u);
  EXPECT_EQ(access_->sent[0].body, std::string("\0\0\0\x06xy", 6));
}

TEST_F(EnvTest, HistoryCommandFailsAtOnceWhileDisconnected) {
  access_->connected = false;
  ClosureRecord history, other;
  IOSEnv::instance().SSORequest(kUser, "im_open_msg.c2cramble", "b", new RecordingClosure(&history),
                                5);
  IOSEnv::instance().SSORequest(kUser, "im_open_msg.msg_send", "b", new RecordingClosure(&other),
                                5);
  ASSERT_TRUE(runUntil([&] { return history.releases.load() == 1; }));
  IOSEnv::instance().flushForTesting();
  EXPECT_EQ(history.code, 6012);
  EXPECT_EQ(history.text, "no network when send pkg");
  ASSERT_EQ(services_->requestCount(), 1u);
  EXPECT_EQ(services_->requests[0].cmd, "im_open_msg.msg_send");
  EXPECT_TRUE(services_->sawLine("SSORequest but no network: im_open_msg.c2cramble"));
  services_->fail(0, 6126, "operation timeout");
  ASSERT_TRUE(runUntil([&] { return other.releases.load() == 1; }));
  EXPECT_EQ(other.code, 6126);
}

TEST_F(EnvTest, ClosureHandedTwiceIsSentOnce) {
  ClosureRecord rec;
  auto* closure = new RecordingClosure(&rec);
  IOSEnv::instance().SSORequest(kUser, "cmd.a", "1", closure, 5);
  IOSEnv::instance().SSORequest(kUser, "cmd.a", "1", closure, 5);
  IOSEnv::instance().flushForTesting();
  EXPECT_EQ(services_->requestCount(), 1u);
  services_->fail(0, 6121, "no net");
  ASSERT_TRUE(runUntil([&] { return rec.releases.load() == 1; }));
  EXPECT_EQ(rec.failures.load(), 1);
}

TEST_F(EnvTest, ShortAnswerFailsWithParseError) {
  ClosureRecord rec;
  IOSEnv::instance().SSORequest(kUser, "cmd.short", "1", new RecordingClosure(&rec), 5);
  IOSEnv::instance().flushForTesting();
  services_->answer(0, std::string("\0\0", 2));
  ASSERT_TRUE(runUntil([&] { return rec.releases.load() == 1; }));
  EXPECT_EQ(rec.successes.load(), 0);
  EXPECT_EQ(rec.code, 6001);
  EXPECT_EQ(rec.text, "parse rsp failed");
}

// A logout on the main loop answers, before it returns, each request of its user by what came:
// an answer still waiting for its hop to the main loop (which the logout itself holds) by that
// answer, a request with none with 6014; an answer that comes later is dropped. An answer for an
// identifier the core has no user for is answered 6014 as a request without a user.
TEST_F(EnvTest, ALogoutAnswersEachRequestOnceByWhatCame) {
  const std::string bob = "bob";
  imcore::UserConfig config;
  ASSERT_TRUE(imcore::IMCoreCtx::GetInstance().InitUser(1, "1", "1", bob, "77", "", "",
                                                        home_.string(), config, nullptr));
  ClosureRecord answered, failed, unanswered, stranger;
  IOSEnv::instance().SSORequest(bob, "cmd.x", "1", new RecordingClosure(&answered), 5);
  IOSEnv::instance().SSORequest(bob, "cmd.y", "1", new RecordingClosure(&failed), 5);
  IOSEnv::instance().SSORequest(bob, "cmd.z", "1", new RecordingClosure(&unanswered), 5);
  IOSEnv::instance().SSORequest("ghost", "cmd.g", "1", new RecordingClosure(&stranger), 5);
  IOSEnv::instance().flushForTesting();
  ASSERT_EQ(services_->requestCount(), 4u);
  services_->answer(0, std::string("\0\0\0\x05z", 5));  // their hops wait on the main loop
  services_->fail(1, 6122, "gone");

  imcore::IMCoreCtx::GetInstance().UnInitUser(bob);
  EXPECT_EQ(answered.successes.load(), 1);
  EXPECT_EQ(answered.body, "z");
  EXPECT_EQ(failed.failures.load(), 1);
  EXPECT_EQ(failed.code, 6122);
  EXPECT_EQ(unanswered.failures.load(), 1);
  EXPECT_EQ(unanswered.code, 6014);
  EXPECT_EQ(unanswered.text, "current user not login");
  for (const ClosureRecord* r : {&answered, &failed, &unanswered}) EXPECT_EQ(r->releases.load(), 1);

  services_->answer(2, std::string("\0\0\0\x05w", 5));  // too late
  services_->answer(3, std::string("\0\0\0\x05g", 5));
  ASSERT_TRUE(runUntil([&] { return stranger.releases.load() == 1; }));
  platform::MainLoop::instance().runPending();
  EXPECT_EQ(stranger.successes.load(), 0);
  EXPECT_EQ(stranger.failures.load(), 1);
  EXPECT_EQ(stranger.code, 6014);
  for (const ClosureRecord* r : {&answered, &failed, &unanswered}) {
    EXPECT_EQ(r->successes.load() + r->failures.load(), 1);
    EXPECT_EQ(r->releases.load(), 1);
  }
  EXPECT_EQ(IOSEnv::instance().pendingCountForTesting(), 0u);
}

// A request its user asks just as the logout begins, whose hop to the bridge queue has not run
// yet: the logout's refusal answers it, once, with 6014, and the bridge then sends nothing of it.
TEST_F(EnvTest, ARequestRefusedBeforeItsHopToTheBridgeIsAnsweredOnceAndNeverSent) {
  const std::string cara = "cara";
  imcore::IMCoreCtx& ctx = imcore::IMCoreCtx::GetInstance();
  imcore::UserConfig config;
  ASSERT_TRUE(ctx.InitUser(1, "1", "1", cara, "78", "", "", home_.string(), config, nullptr));
  std::promise<void> open;
  std::shared_future<void> opened = open.get_future().share();
  std::atomic<bool> holding{false};
  IOSEnv::bridgeQueue().post([&holding, opened] {
    holding = true;
    opened.wait();
  });
  ASSERT_TRUE(runUntil([&] { return holding.load(); }));

  ClosureRecord asked;
  ctx.GetUserImp(cara)->SSORequest("cmd.asked", "1", new RecordingClosure(&asked), 5);
  ctx.UnInitUser(cara);
  EXPECT_EQ(asked.failures.load(), 1) << "the logout's refusal missed the request";
  EXPECT_EQ(asked.code, 6014);
  EXPECT_EQ(asked.text, "current user not login");

  open.set_value();
  IOSEnv::instance().flushForTesting();
  platform::MainLoop::instance().runPending();
  EXPECT_EQ(services_->requestCount(), 0u) << "a refused request was sent";
  EXPECT_EQ(asked.successes.load() + asked.failures.load(), 1);
  EXPECT_EQ(asked.releases.load(), 1);
  EXPECT_EQ(IOSEnv::instance().pendingCountForTesting(), 0u);
}

// The link keeps a request's callbacks until its reply, also after a logout refused it. The user
// signs in again and asks anew, with a closure at the very address of the refused one; then the
// old reply comes: it answers nothing, and the new request hears its own reply, once.
TEST_F(EnvTest, ALateReplyAnswersNoLaterRequestWhoseClosureHasTheSameAddress) {
  const std::string dave = "dave";
  imcore::IMCoreCtx& ctx = imcore::IMCoreCtx::GetInstance();
  imcore::UserConfig config;
  ASSERT_TRUE(ctx.InitUser(1, "1", "1", dave, "79", "", "", home_.string(), config, nullptr));
  alignas(RecordingClosure) unsigned char storage[sizeof(RecordingClosure)];
  ClosureRecord refused, fresh;
  ctx.GetUserImp(dave)->SSORequest("cmd.poll", "1", RecordingClosure::placeAt(storage, &refused),
                                   35);
  IOSEnv::instance().flushForTesting();
  ASSERT_EQ(services_->requestCount(), 1u);
  ctx.UnInitUser(dave);
  ASSERT_EQ(refused.releases.load(), 1);
  EXPECT_EQ(refused.code, 6014);

  ASSERT_TRUE(ctx.InitUser(1, "1", "1", dave, "79", "", "", home_.string(), config, nullptr));
  RecordingClosure* again = RecordingClosure::placeAt(storage, &fresh);
  ASSERT_EQ(static_cast<void*>(again), static_cast<void*>(storage));
  ctx.GetUserImp(dave)->SSORequest("cmd.poll", "2", again, 35);
  IOSEnv::instance().flushForTesting();
  ASSERT_EQ(services_->requestCount(), 2u);
  services_->answer(0, std::string("\0\0\0\x07old", 7));  // the refused request's reply
  services_->answer(1, std::string("\0\0\0\x07new", 7));
  ASSERT_TRUE(runUntil([&] { return fresh.releases.load() == 1; }));
  platform::MainLoop::instance().runPending();
  EXPECT_EQ(fresh.successes.load(), 1);
  EXPECT_EQ(fresh.failures.load(), 0);
  EXPECT_EQ(fresh.body, "new");
  EXPECT_EQ(fresh.releases.load(), 1);
  EXPECT_EQ(refused.successes.load() + refused.failures.load(), 1);
  EXPECT_EQ(IOSEnv::instance().pendingCountForTesting(), 0u);
  ctx.UnInitUser(dave);
}

TEST_F(EnvTest, ThreadsGetConsecutiveLabels) {
  std::mutex mu;
  std::vector<std::string> labels;
  std::atomic<int> released{0};
  for (int i = 0; i < 3; ++i) {
    IOSEnv::instance().StartThread(new imcore::Closure<imcore::ThreadEntry>([&] {
      std::lock_guard<std::mutex> lock(mu);
      labels.push_back(IOSEnv::currentThreadLabel());
      ++released;
    }));
  }
  ASSERT_TRUE(runUntil([&] { return released.load() == 3; }));
  std::vector<int> numbers;
  for (const auto& l : labels) {
    ASSERT_EQ(l.rfind("com.morvane.orlet_", 0), 0u) << l;
    numbers.push_back(std::stoi(l.substr(18)));
  }
  // The environment owns its workers: each one is joined once its closure has returned (by
  // this call, or by a later start, which joins what has finished first).
  ASSERT_TRUE(runUntil([&] {
    IOSEnv::instance().joinReleasedThreads();
    for (int n : numbers) {
      if (IOSEnv::instance().holdsThreadForTesting(static_cast<uint32_t>(n))) return false;
    }
    return true;
  }));
  std::sort(numbers.begin(), numbers.end());
  EXPECT_EQ(numbers[1], numbers[0] + 1);
  EXPECT_EQ(numbers[2], numbers[0] + 2);
}

// A stopped core queue's worker has returned from its closure when the stop returns, so the
// join the core asks for at its shutdown leaves none of them joinable, however recently they
// ended; a worker still running goes on.
TEST_F(EnvTest, ShutdownJoinJoinsEveryStoppedWorkerAndLeavesTheRunningOnes) {
  // The worker's number, from its label, read on the worker.
  auto numberOf = [](imcore::TaskQueue& q) {
    auto label = std::make_shared<std::promise<uint32_t>>();
    std::future<uint32_t> number = label->get_future();
    q.Post([label] { label->set_value(std::stoul(IOSEnv::currentThreadLabel().substr(18))); });
    return number.get();
  };
  imcore::TaskQueue running("running", -1);
  const uint32_t runningNumber = numberOf(running);
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    std::vector<uint32_t> numbers;
    {
      std::vector<std::unique_ptr<imcore::TaskQueue>> queues;
      for (int i = 0; i < 4; ++i) {
        queues.push_back(std::make_unique<imcore::TaskQueue>("probe", -1));
        numbers.push_back(numberOf(*queues.back()));
      }
    }  // stopped and destroyed
    IOSEnv::instance().JoinFinishedThreads();
    for (uint32_t n : numbers) EXPECT_FALSE(IOSEnv::instance().holdsThreadForTesting(n)) << n;
    EXPECT_TRUE(IOSEnv::instance().holdsThreadForTesting(runningNumber));
  }
}

TEST_F(EnvTest, MainThreadClosureRunsOnTheMainLoop) {
  std::atomic<bool> onMain{false};
  IOSEnv::instance().RunOnMainThread(new imcore::Closure<imcore::RunClosure>(
      [&] { onMain = platform::MainLoop::instance().isMainThread(); }));
  ASSERT_TRUE(runUntil([&] { return onMain.load(); }));
}

TEST_F(EnvTest, UploadLogFileHandsThePathToTheManager) {
  // Only files inside the log folder leave, whether named by path or by a relative path.
  const std::string folder = VixManager::sharedInstance().getLogPath();
  std::filesystem::create_directories(folder);
  const std::string built = folder + "/orlet_20231114.log";
  const std::string inside = folder + "/orlet_20231115.log";
  { std::ofstream(built) << "log"; }
  { std::ofstream(inside) << "log"; }
  imcore::UploadLogFileOpts opts;
  opts.file_path = built;
  opts.tag = "tag";
  opts.log_id = "id-1";
  opts.log_size = 0;
  EXPECT_EQ(IOSEnv::instance().UploadLogFile(kUser, opts), 0);
  const std::string home = getenv("HOME");
  opts.relative_path = std::filesystem::relative(inside, home).string();
  opts.log_size = 3;
  IOSEnv::instance().UploadLogFile(kUser, opts);
  for (const char* outside : {"logs/x.log", "../../etc/passwd"}) {
    opts.relative_path = outside;
    IOSEnv::instance().UploadLogFile(kUser, opts);
  }
  opts.relative_path.clear();
  for (const std::string& outside :
       {std::string("/var/tmp/orlet_20231114.log"), folder + "/../../../etc/passwd"}) {
    opts.file_path = outside;
    IOSEnv::instance().UploadLogFile(kUser, opts);
  }
  IOSEnv::instance().flushForTesting();
  std::filesystem::remove(built);
  std::filesystem::remove(inside);
  ASSERT_EQ(services_->uploads.size(), 2u);
  EXPECT_EQ(std::filesystem::weakly_canonical(services_->uploads[0].path),
            std::filesystem::weakly_canonical(built));
  EXPECT_EQ(services_->uploads[0].sizeM, 10u);
  EXPECT_EQ(services_->uploads[0].logId, "id-1");
  EXPECT_EQ(std::filesystem::weakly_canonical(services_->uploads[1].path),
            std::filesystem::weakly_canonical(inside));
  EXPECT_EQ(services_->uploads[1].sizeM, 3u);
}

TEST_F(EnvTest, InitHandlerCallsOneBlockAndDeletesItself) {
  int done = 0, failed = 0;
  (new InitHandler([&] { ++done; }, [&](int32_t, const std::string&) { ++failed; }))->Done();
  (new InitHandler([&] { ++done; },
                   [&](int32_t c, const std::string& t) {
                     EXPECT_EQ(c, 7);
                     EXPECT_EQ(t, "broken");
                     ++failed;
                   }))
      ->Fail(7, "broken");
  (new InitHandler(nullptr, nullptr))->Fail(8, "nobody listens");  // LeakSanitizer checks it
  EXPECT_EQ(done, 1);
  EXPECT_EQ(failed, 1);
  EXPECT_TRUE(services_->sawLine("Init done!"));
  EXPECT_TRUE(services_->sawLine("Init failed: nobody listens"));
}

}  // namespace
}  // namespace orlet
