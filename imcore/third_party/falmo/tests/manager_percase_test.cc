// The transfer manager's checks, thread start, cancellation and destruction. No server is
// reached: transfers that must stay in flight wait on a port nobody listens on. The
// configuration is process-wide: one process per case.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "imcore/third_party/falmo/falmoMgr/FalmoMgr.h"
#include "imcore/third_party/falmo/layerConnection/ConnMgr.h"
#include "imcore/third_party/falmo/layerFileTransaction/TransactionWorker.h"
#include "imcore/third_party/falmo/layerRequest/RequestWorker.h"
#include "imcore/third_party/falmo/tests/support/FalmoFakes.h"
#include "platform/Clock.h"
#include "tests/peer/falmo/FalmoServer.h"

namespace openfalmo {
namespace {

using testing::RecordingCallback;

// Drives a FalmoMgr through its public calls and compares return codes and callback events. The
// fixture supplies a manual clock, a connection manager that sends nothing, and a thread starter
// that counts attempts and can be made to fail. Transfers are answered on the engine thread, so a
// case either polls for the effect with a real-time deadline or first makes a call that waits,
// such as cancel-all, stop or destruction. As no transfer can complete here, the final events come
// from refusal, cancellation, stop or teardown.
bool soon(const std::function<bool()>& pred, int ms = 10000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // One more look after the deadline, so that a condition met during the last sleep still counts.
  return pred();
}

class FalmoManagerTest : public ::testing::Test {
 protected:
  FalmoManagerTest() {
    platform::Clock::setProcessClockForTesting(&clock_);
    char tmpl[] = "/tmp/falmo_mgr_XXXXXX";
    // mkdtemp fills in the X characters in place, so the template has to be a writable array.
    dir_ = mkdtemp(tmpl);
    mgr_ = std::make_unique<FalmoMgr>(&clock_, &conns_);
    mgr_->setThreadStarterForTesting([this](uv_thread_t* t, void (*body)(void*), void* arg) {
      // Failed attempts count too: one UV_EAGAIN followed by one real start gives 2.
      ++starts_;
      return failStart_ ? UV_EAGAIN : uv_thread_create(t, body, arg);
    });
  }
  ~FalmoManagerTest() override {
    // The manager holds pointers to the clock and the connections and may have a running thread,
    // so it goes before the directory and the process clock.
    mgr_.reset();
    std::filesystem::remove_all(dir_);
    platform::Clock::setProcessClockForTesting(nullptr);
  }
  void session() { mgr_->setFalmoSessionInfo("ticket", "key-of-16-bytes!"); }
  std::string file(const std::string& name, const std::string& content) {
    // The temporary stream closes at the end of the statement, so the content is on file before
    // the path is handed out.
    std::ofstream(dir_ + "/" + name, std::ios::binary) << content;
    return dir_ + "/" + name;
  }

  platform::ManualClock clock_;
  testing::RecordingConnMgr conns_;  // nothing is ever sent
  std::string dir_;
  std::atomic<int> starts_{0};
  bool failStart_ = false;
  std::unique_ptr<FalmoMgr> mgr_;
};

TEST_F(FalmoManagerTest, ChecksSessionFirstThenArguments) {
  const std::string path = file("f.bin", "x");
  RecordingCallback early;
  // The path, busiId, type and level are bad as well; getting -988 and not -989 shows that the
  // session is checked before them.
  EXPECT_EQ(mgr_->submitFalmoUpTask("", 0, &early, 4, 3, 0, nullptr), -988);
  EXPECT_EQ(early.events(), std::vector<std::string>{"error:-988:sdk not initialed"});
  // Still no session, yet a null callback gives -989: that check comes even before the session's.
  EXPECT_EQ(mgr_->submitFalmoUpTask(path, 1, nullptr, 1, 0, 0, nullptr), -989);
  session();
  struct Row {
    std::string path;
    uint32_t busiId, type, level;
  };
  // The rows bring in turn type 4, level 3, busiId 0 and an empty path; one bad value is enough.
  const Row rows[] = {{path, 1, 4, 0}, {path, 1, 0, 3}, {path, 0, 1, 0}, {"", 1, 1, 0}};
  for (const Row& r : rows) {
    RecordingCallback cb;
    EXPECT_EQ(mgr_->submitFalmoUpTask(r.path, r.busiId, &cb, r.type, r.level, 0, nullptr), -989);
    EXPECT_EQ(cb.events(), std::vector<std::string>{"error:-989:submit falmoup parameter error"});
  }
  RecordingCallback cb;
  EXPECT_EQ(mgr_->pullBigData("", "x", &cb), -989);
  EXPECT_EQ(mgr_->submitFalmoDownTask("u", dir_ + "/d", 1, &cb, 3), -989);
  EXPECT_EQ(mgr_->applyDownload(nullptr, &cb), -989);
  EXPECT_EQ(mgr_->uploadVideo(nullptr, &cb), -989);
  EXPECT_EQ(cb.finals(), 2u);  // the last two have no record to report on
  EXPECT_EQ(starts_.load(), 0);
}

TEST_F(FalmoManagerTest, OneThreadProgressCancelAndCompress) {
  session();
  RecordingCallback a, b;
  const int id = mgr_->submitFileUpTask(file("a.bin", std::string(9000, 'a')), 1, &a);
  ASSERT_GT(id, 0);
  ASSERT_GT(mgr_->submitFileUpTask(file("b.bin", std::string(9000, 'b')), 1, &b), 0);
  EXPECT_EQ(starts_.load(), 1);
  // An unknown id reads as 100, and cancelling it returns 0, so neither result proves that a task
  // existed.
  EXPECT_EQ(mgr_->getTransProgress(123456), 100);
  EXPECT_EQ(mgr_->cancelFalmoTask(123456), 0);
  EXPECT_EQ(mgr_->cancelFalmoTask(id), 0);
  // The cancel returns before the callback has necessarily run, hence the polling.
  ASSERT_TRUE(soon([&] { return a.finals() == 1; }));
  EXPECT_EQ(a.events().back(), "error:-997:task is canceled");
  ASSERT_TRUE(soon([&] { return mgr_->getTransProgress(id) == 100; }));

  const std::string src = file("s.jpg", "not a jpeg"), dst = dir_ + "/d.jpg";
  EXPECT_EQ(mgr_->compressPic(src.c_str(), dst.c_str(), 0), -989);
  // All three compressions share `dst`, so a file left by a refused call would make the last
  // existence check meaningless.
  EXPECT_FALSE(std::filesystem::exists(dst));
  const auto small = testing::makeJpeg(200, 100, 40);
  const std::string smallPath = file("small.jpg", std::string(small.begin(), small.end()));
  EXPECT_EQ(mgr_->compressPic(smallPath.c_str(), dst.c_str(), 1), -994);  // -101 refusal
  EXPECT_FALSE(std::filesystem::exists(dst));
  const auto big = testing::makeJpeg(2000, 1500, 95);
  const std::string bigPath = file("big.jpg", std::string(big.begin(), big.end()));
  EXPECT_EQ(mgr_->compressPic(bigPath.c_str(), dst.c_str(), 1), 0);
  EXPECT_TRUE(std::filesystem::exists(dst));
  EXPECT_EQ(starts_.load(), 1);
  mgr_.reset();  // answers `b` while it still exists
  EXPECT_EQ(b.events(), std::vector<std::string>{"error:-997:task is canceled"});
}

TEST_F(FalmoManagerTest, FailedThreadStartAnswersOnceAndTheTransferStaysSilent) {
  session();
  failStart_ = true;
  RecordingCallback lost;
  EXPECT_EQ(mgr_->submitFileUpTask(file("l.bin", "lost"), 1, &lost), -5);
  EXPECT_EQ(lost.events(), std::vector<std::string>{"error:-5:create worker thread error"});
  failStart_ = false;
  RecordingCallback next;
  ASSERT_GT(mgr_->submitFileUpTask(file("n.bin", "next"), 1, &next), 0);
  // The failed attempt and the successful one: a failure does not keep the next transfer from
  // trying again.
  EXPECT_EQ(starts_.load(), 2);
  mgr_.reset();  // destruction answers what is still queued
  EXPECT_EQ(next.events(), std::vector<std::string>{"error:-997:task is canceled"});
  EXPECT_EQ(lost.events().size(), 1u);
}

TEST_F(FalmoManagerTest, CancelAllFromAnotherThreadAnswersEveryoneFirst) {
  session();
  // The manager keeps raw callback pointers; separate allocations stay put while the vector grows.
  std::vector<std::unique_ptr<RecordingCallback>> cbs;
  for (int i = 0; i < 5; ++i) {
    cbs.push_back(std::make_unique<RecordingCallback>());
    ASSERT_GT(mgr_->submitFileUpTask(file("c" + std::to_string(i), "zz"), 1, cbs.back().get()), 0);
  }
  int result = -1;
  std::thread other([&] { result = mgr_->cancelAllFalmoTask(); });
  other.join();
  EXPECT_EQ(result, 0);
  // No polling here: once cancel-all has returned, the callbacks must already have been answered.
  for (const auto& cb : cbs) {
    EXPECT_EQ(cb->events(), std::vector<std::string>{"error:-997:task is canceled"});
  }
  EXPECT_EQ(mgr_->worker()->transactionCount(), 0u);
}

// The user logged out (or the process shuts down): `stop` joins the engine thread and answers
// each unfinished transfer once; the stopped engine refuses later work the same way, without a
// thread, and destruction has nothing left to answer.
TEST_F(FalmoManagerTest, StopJoinsTheThreadAnswersWhatIsLeftAndRefusesLater) {
  session();
  RecordingCallback a, b, c;
  const int id = mgr_->submitFileUpTask(file("a.bin", std::string(9000, 'a')), 1, &a);
  ASSERT_GT(id, 0);
  ASSERT_GT(mgr_->pullBigData("IMFALMO.Echo", "body", &b), 0);
  ASSERT_EQ(starts_.load(), 1);
  // Seeing the thread alive first gives the zero count after `stop` its meaning.
  ASSERT_TRUE(soon([] { return testing::engineThreadCount() == 1; }));

  mgr_->stop();
  EXPECT_EQ(testing::engineThreadCount(), 0) << "the engine thread outlived stop";
  EXPECT_FALSE(mgr_->started());
  EXPECT_EQ(a.events(), std::vector<std::string>{"stopped"});
  EXPECT_EQ(b.events(), std::vector<std::string>{"stopped"});
  EXPECT_EQ(mgr_->worker()->transactionCount(), 0u);

  // A stopped engine returns -6, apart from the -5 of a failed thread start, and answers the
  // callback before returning.
  EXPECT_EQ(mgr_->submitFileUpTask(file("c.bin", "c"), 1, &c), -6);
  EXPECT_EQ(c.events(), std::vector<std::string>{"stopped"});
  EXPECT_EQ(mgr_->cancelFalmoTask(id), 0);
  EXPECT_EQ(mgr_->cancelAllFalmoTask(), 0);
  // With no engine thread left, this call and a second `stop` must still return and must not start
  // one.
  mgr_->setNetType(9);
  mgr_->stop();
  EXPECT_EQ(starts_.load(), 1);
  EXPECT_EQ(testing::engineThreadCount(), 0);
  mgr_.reset();
  EXPECT_EQ(a.finals() + b.finals() + c.finals(), 3u);
}

// A cancel-all waiting for the engine thread while `stop` takes that thread away still returns:
// the stop answers the transfers, and the cancel's job, dropped unrun, ends the wait.
TEST_F(FalmoManagerTest, CancelAllRacingStopReturnsAndEveryTransferHearsOnce) {
  session();
  // Which of the two calls wins is up to the scheduler, so the race is repeated.
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    // The session set above still holds for each new manager, but the fixture's counting thread
    // starter does not carry over.
    mgr_ = std::make_unique<FalmoMgr>(&clock_, &conns_);
    RecordingCallback cb;
    ASSERT_GT(mgr_->submitFileUpTask(file("r.bin", "r"), 1, &cb), 0);
    std::atomic<bool> returned{false};
    std::thread cancel([&] {
      mgr_->cancelAllFalmoTask();
      returned = true;
    });
    mgr_->stop();
    // If the cancel's wait never ended, the case would hang here and not reach the checks.
    cancel.join();
    EXPECT_TRUE(returned.load());
    // Only the number of finals is fixed; the text depends on whether the cancel or the stop
    // answered first.
    EXPECT_EQ(cb.finals(), 1u) << ::testing::PrintToString(cb.events());
    mgr_.reset();
  }
}

// The access layer reports the network before any transfer started the engine thread: the type
// is kept and reaches the connections once the first transfer starts it.
TEST_F(FalmoManagerTest, NetworkTypeBeforeTheEngineThreadWaitsForIt) {
  ASSERT_FALSE(mgr_->started());
  mgr_->setNetType(9);
  mgr_->setNetSegConf({{9, 4096, 2, 1}}, -1);
  // The type and the segment size for it can be read at once, without the engine thread; only the
  // connections have to wait.
  EXPECT_EQ(NetSegConf::instance().getNetType(), 9u);
  EXPECT_EQ(NetSegConf::instance().getSegSize(), 4096u);
  session();
  RecordingCallback cb;
  ASSERT_GT(mgr_->submitFileUpTask(file("n.bin", "n"), 1, &cb), 0);
  ASSERT_TRUE(soon([&] { return conns_.netTypes().size() == 1; }));
  EXPECT_EQ(conns_.netTypes(), (std::vector<uint32_t>{9}));
  // `cb` dies with the test body, before the fixture's destructor runs, so the manager has to
  // answer it now.
  mgr_.reset();
}

TEST_F(FalmoManagerTest, NetworkTypeNinePausesAndAnotherResumes) {
  session();
  RecordingCallback cb;
  ASSERT_GT(mgr_->submitFileUpTask(file("t.bin", "t"), 1, &cb), 0);
  mgr_->setNetType(9);
  // Waiting for the first change before making the second shows that each one is delivered, in
  // order.
  ASSERT_TRUE(soon([&] { return conns_.netTypes().size() == 1; }));
  mgr_->setNetType(1);
  ASSERT_TRUE(soon([&] { return conns_.netTypes().size() == 2; }));
  EXPECT_EQ(conns_.netTypes(), (std::vector<uint32_t>{9, 1}));
  EXPECT_EQ(NetSegConf::instance().getNetType(), 1u);
  mgr_.reset();
}

}  // namespace
}  // namespace openfalmo
