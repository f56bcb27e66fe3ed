/*
 * Drives the framework's timers, sequence numbers and network block checker on a hand-moved clock,
 * so delays of many seconds are tested without waiting for them. Both fixtures share two loop
 * threads over one clock: a test posts its calls to a loop, moves the clock with Advance, and
 * reads the counters once the loops have drained. The block checker tests build on the timer
 * fixture and put fakes behind the checker's interfaces, which record its probes, verdicts and
 * timeouts. Objects bound to the framework thread are created and released there.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "harl/base/HarlTimer.h"
#include "harl/base/NetSeqIdMgr.h"
#include "harl/net/HarlParamMgr.h"
#include "harl/net/HarlTransportInterfaces.h"
#include "harl/net/NetworkBlockChecker.h"
#include "harl/net/NetworkRecords.h"
#include "harl/tests/TestSupport.h"
#include "platform/Clock.h"
#include "platform/RunLoopThread.h"

namespace harl {
namespace {

using platform::RunLoopThread;

class TimersTest : public ::testing::Test {
 protected:
  void SetUp() override { SetHarlThread(&harl_); }
  void TearDown() override {
    // The empty task waits behind work already queued on harl_, so that work still finds the
    // framework thread registered.
    harl_.postAndWait([] {});
    SetHarlThread(nullptr);
  }
  // Moves the clock and lets every loop run what fell due.
  void Advance(std::int64_t ms) {
    // harl_ is drained last, so a task that other_ hands over to it while being drained has run
    // too when Advance returns.
    clock_.advanceMs(ms);
    other_.postAndWait([] {});
    harl_.postAndWait([] {});
  }

  // The clock is declared before the loops that hold its address, so it is destroyed after them.
  platform::ManualClock clock_;
  RunLoopThread harl_{kHarlThreadName, &clock_};
  RunLoopThread other_{"otherthread", &clock_};
};

// The fields are atomic because the callback writes them on a loop thread while the test thread
// reads them.
struct Fired {
  std::atomic<int> count{0};
  std::atomic<RunLoopThread*> on{nullptr};
  static int Callback(void* self) {
    auto* f = static_cast<Fired*>(self);
    // The thread is stored before the count goes up, so whoever sees the new count also sees where
    // the call ran.
    f->on = RunLoopThread::current();
    ++f->count;
    return 0;
  }
};

TEST_F(TimersTest, OneShotOfZeroOrNegativeFiresAfterOneMsOnFrameworkThread) {
  for (double delay : {0.0, -5.0}) {
    for (RunLoopThread* starter : {&harl_, &other_}) {
      Fired fired;
      TTimerCallBack cb{&Fired::Callback, &fired};
      std::unique_ptr<OneShotTimer> timer;
      starter->postAndWait([&] { timer = std::make_unique<OneShotTimer>(&cb, delay); });
      // No time passes here, so a timer that treated a zero or negative delay as "call at once"
      // would be caught.
      Advance(0);
      EXPECT_EQ(fired.count, 0) << delay << " " << starter->name();
      Advance(1);
      EXPECT_EQ(fired.count, 1) << delay << " " << starter->name();
      EXPECT_EQ(fired.on.load(), &harl_) << starter->name();
      Advance(1000);
      EXPECT_EQ(fired.count, 1);
      // The timer was given the address of cb, so it is released before cb and fired go out of
      // scope.
      starter->postAndWait([&] { timer.reset(); });
    }
  }
}

TEST_F(TimersTest, StoppedOrDestroyedTimersNeverCall) {
  Fired fired;
  TTimerCallBack cb{&Fired::Callback, &fired};
  std::unique_ptr<TimerHolder> repeating;
  std::unique_ptr<OneShotTimer> oneShot;
  harl_.postAndWait([&] {
    repeating = std::make_unique<TimerHolder>();
    // Delays are in seconds while Advance takes milliseconds: 2.0 falls due at Advance(2000).
    repeating->Start(true, &cb, 2.0);
    oneShot = std::make_unique<OneShotTimer>(&cb, 3.0);
  });
  Advance(2000);
  EXPECT_EQ(fired.count, 1);
  Advance(2000);
  EXPECT_EQ(fired.count, 3);  // repeat at 4 s, one-shot at 3 s
  harl_.postAndWait([&] {
    // The holder stays alive through the next 10 s, so the count shows the effect of Stop alone; a
    // running timer would add calls at 6, 8, 10, 12 and 14 s.
    repeating->Stop();
    oneShot.reset();
  });
  Advance(10000);
  EXPECT_EQ(fired.count, 3);
  harl_.postAndWait([&] { repeating.reset(); });
}

// A zero passed to fixSeq is replaced by the next number of the same counter, while a non-zero one
// is returned as is and uses nothing up. So after 501 is handed out, the fix takes 502 and the
// next call gives 503, even though 2000000 went through in between.
TEST(NetSeqIdMgrTest, NumbersAndFixing) {
  testing::LogCapture log;
  NetSeqIdMgr mgr(500);
  EXPECT_EQ(mgr.GetFirstSeq(), 501);
  EXPECT_EQ(mgr.GetFirstAppSeq(), 10000501);
  EXPECT_EQ(mgr.getNextSeq(), 501);
  EXPECT_EQ(mgr.fixSeq(0), 502);
  EXPECT_TRUE(log.contains("Notice: fix a seqId:0"));
  EXPECT_EQ(mgr.fixSeq(501), 501);
  EXPECT_EQ(mgr.fixSeq(2000000), 2000000);
  EXPECT_EQ(mgr.getNextSeq(), 503);

  for (int i = 0; i < 20; ++i) {
    NetSeqIdMgr random;
    EXPECT_GE(random.GetFirstSeq(), 1);
    EXPECT_LE(random.GetFirstSeq(), 1000000);
    EXPECT_EQ(random.GetFirstAppSeq(), random.GetFirstSeq() + 10000000);
  }
}

class FakePacket : public IHarlPacketInterface, public IHarlNetworkBlockCheckResult {
 public:
  // The request is copied out because the fake owns it only until this call returns.
  void QueuePriorityRequest(std::unique_ptr<CNetworkRequestSO> r) override {
    priority.push_back(*r);
  }
  void QueueRequest(std::unique_ptr<CNetworkRequestSO> r) override { normal.push_back(*r); }
  void onHarlNetworkBlockCheckResult(bool blocked) override { results.push_back(blocked); }
  std::vector<CNetworkRequestSO> priority, normal;
  std::vector<bool> results;
};

class TimersNetworkMgr : public IHarlNetworkMgr {
 public:
  bool IsWifi() override { return false; }
  void onPacketTimeout() override { ++timeouts; }
  int timeouts = 0;
};

class BlockCheckTest : public TimersTest {
 protected:
  void SetUp() override {
    TimersTest::SetUp();
    harl_.postAndWait([&] {
      checker_ = std::make_unique<NetworkBlockChecker>(&packet_, &packet_, &net_, seq_, params_);
    });
  }
  void TearDown() override {
    // The checker goes first and on the framework thread, while that thread is still registered
    // and the fakes it points to are alive.
    harl_.postAndWait([&] { checker_.reset(); });
    TimersTest::TearDown();
  }
  void OnHarl(std::function<void()> f) { harl_.postAndWait(std::move(f)); }
  CNetworkResponseSO Answer(std::int32_t seq) {
    CNetworkResponseSO r;
    r.seq = seq;
    r.event.serviceCmd = "Heartbeat.Alive";
    return r;
  }

  FakePacket packet_;
  TimersNetworkMgr net_;
  // Starting at 41 makes the first probe number 42.
  NetSeqIdMgr seq_{41};
  HarlParamMgr params_;
  std::unique_ptr<NetworkBlockChecker> checker_;
};

TEST_F(BlockCheckTest, ProbeShapeAndSingleCheck) {
  OnHarl([&] { checker_->doCheck(); });
  ASSERT_EQ(packet_.priority.size(), 1u);
  const CNetworkRequestSO& probe = packet_.priority[0];
  EXPECT_EQ(probe.event.serviceCmd, "Heartbeat.Alive");
  EXPECT_EQ(probe.event.uin.uin, "0");
  // The explicit length is needed because the literal starts with a zero byte, which would
  // otherwise end the string at once.
  EXPECT_EQ(probe.event.data, std::string("\x00\x00\x00\x04", 4));
  EXPECT_EQ(probe.answerFlag, 1);
  EXPECT_EQ(probe.timeout, 30);
  EXPECT_EQ(probe.sendPriority, 110);
  EXPECT_EQ(probe.seq, 42);
  EXPECT_TRUE(packet_.normal.empty());

  OnHarl([&] {
    checker_->doCheck();
    checker_->onResponse(Answer(43));  // another number does not end the check
  });
  EXPECT_EQ(packet_.priority.size(), 1u);
  EXPECT_TRUE(packet_.results.empty());
  EXPECT_EQ(checker_->probeSeqForTesting(), 42);

  OnHarl([&] { checker_->onResponse(Answer(42)); });
  EXPECT_EQ(packet_.results, std::vector<bool>{false});
  // A minute passes both the 4 s and the 30 s mark.
  Advance(60000);  // both timers were stopped
  EXPECT_EQ(packet_.results, std::vector<bool>{false});
  EXPECT_EQ(net_.timeouts, 0);
}

TEST_F(BlockCheckTest, QuickHttpOffReportsBlockedAtThirtySeconds) {
  OnHarl([&] { checker_->doCheck(); });
  Advance(4000);
  EXPECT_TRUE(packet_.results.empty());
  EXPECT_EQ(net_.timeouts, 0);
  // 4000 + 25999 = 29999 ms, one short of the limit.
  Advance(25999);
  EXPECT_TRUE(packet_.results.empty());
  Advance(1);
  EXPECT_EQ(packet_.results, std::vector<bool>{true});

  // Still checking: no new probe until the late answer or stop.
  OnHarl([&] { checker_->doCheck(); });
  EXPECT_EQ(packet_.priority.size(), 1u);
  OnHarl([&] { checker_->onResponse(Answer(42)); });
  EXPECT_EQ(packet_.results, (std::vector<bool>{true, false}));
  OnHarl([&] { checker_->doCheck(); });
  ASSERT_EQ(packet_.priority.size(), 2u);
  // The second probe also runs into its limit, which leaves the check open; only stop() lets the
  // following doCheck send a third.
  Advance(30000);
  OnHarl([&] {
    checker_->stop();
    checker_->doCheck();
  });
  EXPECT_EQ(packet_.priority.size(), 3u);
}

TEST_F(BlockCheckTest, QuickHttpOnSwitchesAtFourSeconds) {
  params_.HarlUpdateOpenQuickHttp(1);
  OnHarl([&] { checker_->doCheck(); });
  Advance(3999);
  EXPECT_EQ(net_.timeouts, 0);
  Advance(1);
  EXPECT_EQ(net_.timeouts, 1);
  // Zero means no probe is outstanding: the switch at 4 s ends the check, so the 30 s verdict
  // never comes.
  EXPECT_EQ(checker_->probeSeqForTesting(), 0);
  Advance(60000);
  EXPECT_TRUE(packet_.results.empty());
  EXPECT_EQ(net_.timeouts, 1);
}

}  // namespace
}  // namespace harl
