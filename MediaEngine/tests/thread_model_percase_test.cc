// The media thread model's queues, the periodic timer on the manual clock, and the CPU figures
// from /proc fixtures.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "MediaEngine/VideoUtil/CDorrinThreadModel.h"
#include "MediaEngine/VideoUtil/CPeriodicTimerThread.h"
#include "MediaEngine/utils/ga_cpu_monitor.h"
#include "platform/Clock.h"
#include "platform/Paths.h"

namespace {

// One handled item, with the values in the order the handler received them, which is not the order
// they were pushed in.
struct Handled {
  std::string data;
  std::int32_t a, b, c, d;
  std::uint8_t e;
};

// Records every item; the first item blocks until `Open` so the test can queue behind it.
class TmRecorder {
 public:
  TmRecorder() : model_("Encode") { model_.Bind(this, &TmRecorder::OnItem); }
  // `Open` comes first because a handler still blocked in `OnItem` would keep the worker busy. The
  // stop has to be in this body: `model_` is declared before the mutex, the condition variable and
  // the items, so it is destroyed after them, and a running worker would touch dead members.
  ~TmRecorder() {
    Open();
    model_.Stop(1);
    model_.Unbind();
  }

  // Runs on the model's worker. The item is recorded before the wait, so `WaitFor(1)` returns
  // while the worker is still held here, and the wait releases `mu_` so the test can go on. Once
  // opened, later items pass straight through.
  void OnItem(std::uint8_t* data, std::uint32_t length, std::int32_t a, std::int32_t b,
              std::int32_t c, std::int32_t d, std::uint8_t e) {
    std::unique_lock<std::mutex> lock(mu_);
    items_.push_back({std::string(reinterpret_cast<char*>(data), length), a, b, c, d, e});
    cv_.notify_all();
    cv_.wait(lock, [this] { return open_; });
  }
  void Open() {
    std::lock_guard<std::mutex> lock(mu_);
    open_ = true;
    cv_.notify_all();
  }
  // Waits (bounded) until `n` items were handled; the items so far.
  std::vector<Handled> WaitFor(std::size_t n) {
    // Gives up after 10 seconds and returns what there is, so a lost item shows as a failed
    // comparison and not as a hang.
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait_for(lock, std::chrono::seconds(10), [&] { return items_.size() >= n; });
    return items_;
  }

  CDorrinThreadModel<TmRecorder> model_;

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
  std::vector<Handled> items_;
};

const std::uint8_t* Bytes(const char* s) { return reinterpret_cast<const std::uint8_t*>(s); }

// The buffer owns its memory and holds the text without a terminating zero, so its size is exactly
// the text's length.
std::shared_ptr<CMediaBuffer> RefBuffer(const std::string& text) {
  std::unique_ptr<std::uint8_t[]> mem(new std::uint8_t[text.size()]);
  std::memcpy(mem.get(), text.data(), text.size());
  return std::make_shared<CAutoFreeMediaBuffer>(std::move(mem),
                                                static_cast<std::int32_t>(text.size()));
}

std::vector<std::string> DataOf(const std::vector<Handled>& items) {
  std::vector<std::string> out;
  for (const Handled& h : items) out.push_back(h.data);
  return out;
}

TEST(ThreadModel, CommandsGoFirstAndValuesTwoAndThreeArriveSwapped) {
  TmRecorder r;
  ASSERT_EQ(r.model_.Start(20, 0), 2);
  ASSERT_EQ(r.model_.PushDataCopy(Bytes("f0"), 2, 1, 2, 3, 4, 5), 2);
  r.WaitFor(1);  // the worker holds f0
  ASSERT_EQ(r.model_.PushDataCopy(Bytes("f1"), 2, 0, 0, 0, 0, 0), 2);
  // Queued after f1 but handled before it, because the worker was held in f0 while both were
  // waiting.
  ASSERT_EQ(r.model_.PushCommand(Bytes("cmd"), 3, 11, 12, 13, 15), 2);
  r.Open();
  auto items = r.WaitFor(3);
  EXPECT_EQ(DataOf(items), (std::vector<std::string>{"f0", "cmd", "f1"}));
  EXPECT_EQ((std::vector<int>{items[0].a, items[0].b, items[0].c, items[0].d, items[0].e}),
            (std::vector<int>{1, 3, 2, 4, 5}));
  // A command carries four values: the second and third swap as for data, the last arrives as `e`,
  // and `d` is 0.
  EXPECT_EQ((std::vector<int>{items[1].a, items[1].b, items[1].c, items[1].d, items[1].e}),
            (std::vector<int>{11, 13, 12, 0, 15}));
}

TEST(ThreadModel, DataQueuesDropTheOldest) {
  {
    TmRecorder r;
    r.model_.Start(-1, 0);
    r.model_.PushDataRef(RefBuffer("r0"), 2, 0, 0, 0, 0, 0);
    r.WaitFor(1);
    // Two references may wait besides the one being handled: r3 pushes out r1, and the push still
    // answers 2.
    for (const char* s : {"r1", "r2", "r3"}) {
      EXPECT_EQ(r.model_.PushDataRef(RefBuffer(s), 2, 0, 0, 0, 0, 0), 2);
    }
    EXPECT_EQ(r.model_.QueuedDataForTesting(), 2u);
    r.Open();
    EXPECT_EQ(DataOf(r.WaitFor(3)), (std::vector<std::string>{"r0", "r2", "r3"}));
  }
  {
    TmRecorder r;
    // Copied data differs from references: the item being handled occupies one of the two buffers,
    // so only one more can wait.
    r.model_.Start(20, 0);
    r.model_.PushDataCopy(Bytes("c0"), 2, 0, 0, 0, 0, 0);
    r.WaitFor(1);  // c0 holds one of the two buffers
    EXPECT_EQ(r.model_.PushDataCopy(Bytes("c1"), 2, 0, 0, 0, 0, 0), 2);
    EXPECT_EQ(r.model_.PushDataCopy(Bytes("c2"), 2, 0, 0, 0, 0, 0), 2);  // both busy: c1 goes
    r.Open();
    EXPECT_EQ(DataOf(r.WaitFor(2)), (std::vector<std::string>{"c0", "c2"}));
  }
}

TEST(ThreadModel, CommandsAreNeverLost) {
  TmRecorder r;
  r.model_.Start(-1, 0);
  r.model_.PushCommand(Bytes("first"), 5, 0, 0, 0, 0);
  r.WaitFor(1);
  std::vector<std::string> want{"first"};
  for (int i = 0; i < 20; ++i) {  // more than the pool of 8
    // The digit is taken modulo 10 to keep every command two bytes long; a change of length would
    // replace the pool, which is tested separately below.
    std::string cmd = "c" + std::to_string(i % 10);
    ASSERT_EQ(r.model_.PushCommand(Bytes(cmd.c_str()), 2, i, 0, 0, 0), 2);
    want.push_back(cmd);
  }
  // Another length replaces the pool; the queued commands still run.
  ASSERT_EQ(r.model_.PushCommand(Bytes("longer"), 6, 0, 0, 0, 0), 2);
  want.push_back("longer");
  r.Open();
  EXPECT_EQ(DataOf(r.WaitFor(want.size())), want);
}

TEST(ThreadModel, StartStopAnswersAndRefusals) {
  TmRecorder r;
  // Opened at the start, so no handler blocks and the start and stop answers are tested without a
  // held worker.
  r.Open();
  EXPECT_EQ(r.model_.Stop(500), 2);  // stopped already
  // Null data, a zero length and a length beyond the buffer are refused with 1, where an accepted
  // push answers 2.
  EXPECT_EQ(r.model_.PushCommand(nullptr, 3, 0, 0, 0, 0), 1);
  EXPECT_EQ(r.model_.PushDataCopy(Bytes("x"), 0, 0, 0, 0, 0, 0), 1);
  EXPECT_EQ(r.model_.PushDataRef(nullptr, 3, 0, 0, 0, 0, 0), 1);
  EXPECT_EQ(r.model_.PushDataRef(RefBuffer("ab"), 3, 0, 0, 0, 0, 0), 1);  // beyond the buffer
  // Queued while stopped, handled after the start.
  EXPECT_EQ(r.model_.PushCommand(Bytes("q"), 1, 0, 0, 0, 0), 2);
  EXPECT_EQ(r.model_.Start(20, 0), 2);
  EXPECT_TRUE(r.model_.IsRunning());
  EXPECT_EQ(r.model_.Start(20, 0), 2);
  EXPECT_EQ(DataOf(r.WaitFor(1)), (std::vector<std::string>{"q"}));
  EXPECT_EQ(r.model_.Stop(500), 2);
  EXPECT_EQ(r.model_.Stop(500), 2);
  EXPECT_FALSE(r.model_.IsRunning());
  EXPECT_EQ(r.model_.Start(20, 0), 2);  // may be started again
  r.model_.PushCommand(Bytes("again"), 5, 0, 0, 0, 0);
  // The recorder keeps its items across the restart, so "again" is the second one after "q".
  EXPECT_EQ(r.WaitFor(2).back().data, "again");
}

// The timer's callback target. `busy` decides what follows a call: true asks for another pass one
// period later, false lets the timer sleep until it is woken.
struct TickCounter {
  std::mutex mu;
  std::condition_variable cv;
  int calls = 0;
  bool busy = true;                              // what a call answers
  CPeriodicTimerThread* wakeFromCall = nullptr;  // a call wakes this timer before answering
  static bool OnTick(void* user) {
    auto* self = static_cast<TickCounter*>(user);
    // Held for the whole call, including the reading of the answer. A `Set` made after
    // `WaitFor(n)` returns therefore cannot change what call n answered.
    std::lock_guard<std::mutex> lock(self->mu);
    ++self->calls;
    if (self->wakeFromCall) self->wakeFromCall->Wake();
    self->cv.notify_all();
    return self->busy;
  }
  // Both settings change together under the lock; leaving out `wake` also clears an earlier one.
  void Set(bool busyAnswer, CPeriodicTimerThread* wake = nullptr) {
    std::lock_guard<std::mutex> lock(mu);
    busy = busyAnswer;
    wakeFromCall = wake;
  }
  bool WaitFor(int n) {
    std::unique_lock<std::mutex> lock(mu);
    return cv.wait_for(lock, std::chrono::seconds(10), [&] { return calls >= n; });
  }
  int Calls() {
    std::lock_guard<std::mutex> lock(mu);
    return calls;
  }
};

TEST(PeriodicTimer, CallsOncePerPeriodOnTheProcessClock) {
  platform::ManualClock clock;
  platform::Clock::setProcessClockForTesting(&clock);
  {
    // Declared before the timer, so the timer is destroyed first and cannot call into a dead
    // counter. The enclosing block ends both before the test clock is taken away.
    TickCounter ticks;
    CPeriodicTimerThread timer;
    timer.Bind(&TickCounter::OnTick, &ticks);
    ASSERT_TRUE(timer.Start(10));
    EXPECT_TRUE(timer.Start(10));   // started already
    ASSERT_TRUE(ticks.WaitFor(1));  // the first call comes at once
    // The timer thread reads the clock when it starts waiting; advance one period at a time
    // until the next call arrives.
    auto advanceUntil = [&](int n) {
      // A single advance could come before the timer thread has read the clock and would then be
      // missed, so the step is repeated, with up to 20 ms of real time for the call to show.
      for (int i = 0; i < 500; ++i) {
        clock.advanceMs(10);
        std::unique_lock<std::mutex> lock(ticks.mu);
        if (ticks.cv.wait_for(lock, std::chrono::milliseconds(20),
                              [&] { return ticks.calls >= n; }))
          return true;
      }
      return false;
    };
    ASSERT_TRUE(advanceUntil(2));
    ASSERT_TRUE(advanceUntil(3));
    timer.Stop();  // ends the wait at once
    EXPECT_FALSE(timer.IsStarted());
    // Read after the stop, because the repeated advances may have caused more than three calls.
    const int calls = ticks.Calls();
    clock.advanceMs(100);
    EXPECT_EQ(ticks.Calls(), calls);
    ASSERT_TRUE(timer.Start(10));  // may be started again
    ASSERT_TRUE(ticks.WaitFor(calls + 1));
    timer.Stop();
  }
  platform::Clock::setProcessClockForTesting(nullptr);
}

// Polls about once a millisecond for at least five seconds of sleep, as the timer's idle and
// waiting states have no condition variable to wait on here. The last check decides the result.
bool TmWait(const std::function<bool()>& done) {
  for (int i = 0; i < 5000 && !done(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return done();
}

TEST(PeriodicTimer, SleepsWhileIdleUntilWokenThenKeepsItsGrid) {
  platform::ManualClock clock;
  platform::Clock::setProcessClockForTesting(&clock);
  {
    TickCounter ticks;
    ticks.Set(false);
    CPeriodicTimerThread timer;
    timer.Bind(&TickCounter::OnTick, &ticks);
    ASSERT_TRUE(timer.Start(10));
    ASSERT_TRUE(ticks.WaitFor(1));
    // The clock may move only once the timer is known to sleep; otherwise the unchanged count
    // below would prove nothing.
    ASSERT_TRUE(TmWait([&] { return timer.IsIdleForTesting(); }));
    for (int i = 0; i < 10; ++i) clock.advanceMs(10);
    EXPECT_TRUE(timer.IsIdleForTesting());
    EXPECT_EQ(ticks.Calls(), 1) << "no pass while idle";

    // Woken 103 ms after the pass: the next pass comes at 110 ms, on the period's grid.
    ticks.Set(true);
    clock.advanceMs(3);
    timer.Wake();
    // Wait until the thread has taken up its timed wait before moving the clock, so that its
    // deadline is computed at 103 ms.
    ASSERT_TRUE(TmWait([&] { return timer.IsWaitingForTesting(); }));
    EXPECT_FALSE(timer.IsIdleForTesting());
    // Now at 109 ms, one short of the grid; the next step reaches 110 and the pass comes.
    clock.advanceMs(6);
    EXPECT_EQ(ticks.Calls(), 1);
    clock.advanceMs(1);
    ASSERT_TRUE(ticks.WaitFor(2));
    ASSERT_TRUE(TmWait([&] { return timer.IsWaitingForTesting(); }));
    clock.advanceMs(10);  // busy: one period
    ASSERT_TRUE(ticks.WaitFor(3));

    // A wake during the call keeps the next pass on its period although the call answers idle.
    ticks.Set(false, &timer);
    ASSERT_TRUE(TmWait([&] { return timer.IsWaitingForTesting(); }));
    clock.advanceMs(10);
    ASSERT_TRUE(ticks.WaitFor(4));
    // Call 4 came at 130 ms and woke its own timer. Clearing that now makes call 5, at 140 ms,
    // answer idle without a wake, so the timer goes to sleep after it.
    ticks.Set(false);
    ASSERT_TRUE(TmWait([&] { return timer.IsWaitingForTesting(); }));
    EXPECT_FALSE(timer.IsIdleForTesting());
    clock.advanceMs(10);
    ASSERT_TRUE(ticks.WaitFor(5));
    ASSERT_TRUE(TmWait([&] { return timer.IsIdleForTesting(); }));

    timer.Stop();  // ends the idle sleep at once
    EXPECT_FALSE(timer.IsStarted());
    EXPECT_EQ(ticks.Calls(), 5);
  }
  platform::Clock::setProcessClockForTesting(nullptr);
}

// Gives the monitor a temporary directory in place of /proc and a manual clock, so both the tick
// counts and the elapsed time are set by the test.
class CpuMonitorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/lantrel_proc_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    platform::Paths::makeDirs(root_ + "/self");
    platform::Clock::setProcessClockForTesting(&clock_);
    // The system reading is shared across the process, so one left by an earlier test would turn
    // the first figure into a difference.
    ResetSystemCpuReadingForTesting();
    monitor_.SetProcRootForTesting(root_);
  }
  void TearDown() override {
    platform::Clock::setProcessClockForTesting(nullptr);
    std::system(("rm -rf '" + root_ + "'").c_str());
  }
  void WriteStat(const std::string& text) {
    platform::Paths::writeFileAtomically(root_ + "/stat", text);
  }
  // The process name contains spaces and parentheses, so fields can only be counted from the last
  // closing one. The two times are the 14th and 15th fields of the line, in clock ticks.
  void WriteSelf(std::uint64_t utime, std::uint64_t stime) {
    std::string text = "4242 (a (odd) name) S 1 1 1 0 -1 4194304 100 0 0 0 " +
                       std::to_string(utime) + " " + std::to_string(stime) +
                       " 0 0 20 0 4 0 100 0 0\n";
    platform::Paths::writeFileAtomically(root_ + "/self/stat", text);
  }

  std::string root_;
  platform::ManualClock clock_;
  GaCpuMonitor monitor_;
};

TEST_F(CpuMonitorTest, SystemUsageSinceThePreviousReading) {
  WriteStat("cpu  100 0 100 800 5 0 0 0 0 0\ncpu0 1 2 3 4\n");
  // User and system make 200 of 1000 ticks; the fifth column's 5 is not part of the total.
  EXPECT_FLOAT_EQ(GetSystemCpuUsage(&monitor_), 20.0f);  // since boot
  WriteStat("cpu  150 10 150 890 5 0 0 0 0 0\n");
  // The differences are 50, 10, 50 and 90, together 200. The expected 50 % counts user and system
  // as busy and the nice ticks in the total only.
  EXPECT_FLOAT_EQ(GetSystemCpuUsage(&monitor_), 50.0f);
  GaCpuMonitor other;  // the reading is shared by every monitor
  other.SetProcRootForTesting(root_);
  // A monitor with a reading of its own would answer 300 of 1200 ticks since boot, 25 %.
  EXPECT_FLOAT_EQ(GetSystemCpuUsage(&other), 0.0f);  // no tick passed

  // An empty file, a missing cpu line, a column that is no number and too few columns all answer
  // −1, as does a missing file below.
  for (const char* bad : {"", "intr 1 2 3\n", "cpu 1 2 x 4\n", "cpu 1 2\n"}) {
    WriteStat(bad);
    EXPECT_FLOAT_EQ(GetSystemCpuUsage(&monitor_), -1.0f) << bad;
  }
  std::remove((root_ + "/stat").c_str());
  EXPECT_FLOAT_EQ(GetSystemCpuUsage(&monitor_), -1.0f);
}

TEST_F(CpuMonitorTest, ProcessUsageOverMonotonicTime) {
  const long hz = ::sysconf(_SC_CLK_TCK);
  const long cpus = ::sysconf(_SC_NPROCESSORS_ONLN);
  WriteSelf(1000, 500);
  EXPECT_FLOAT_EQ(get_cpu_usage(&monitor_), 0.0f);  // first reading
  EXPECT_EQ(monitor_.processors(), cpus);
  clock_.advanceMs(2000);
  WriteSelf(1000 + hz, 500);  // one CPU second in two seconds
  // Half of one CPU, spread over all of them: with four processors the figure is 12.5.
  EXPECT_NEAR(get_cpu_usage(&monitor_), 50.0f / cpus, 1e-3);
  // The ticks rise but the clock stands still, so the answer must be 0 and not a division by zero.
  WriteSelf(1000 + hz, 500 + hz);
  EXPECT_FLOAT_EQ(get_cpu_usage(&monitor_), 0.0f);  // no time passed

  platform::Paths::writeFileAtomically(root_ + "/self/stat", "4242 (truncated) S 1 2");
  EXPECT_FLOAT_EQ(get_cpu_usage(&monitor_), -1.0f);
  std::remove((root_ + "/self/stat").c_str());
  EXPECT_FLOAT_EQ(get_cpu_usage(&monitor_), -1.0f);
  EXPECT_FLOAT_EQ(get_cpu_usage(nullptr), -1.0f);
}

}  // namespace
