// Locks, semaphores on the engine clock, threads, socket cells and the tick. One process per
// case: cases install the process clock and the log callback.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "libOSCpp/SysGetTickCount.h"
#include "libOSCpp/SysLock.h"
#include "libOSCpp/SysLog.h"
#include "libOSCpp/SysSem.h"
#include "libOSCpp/SysThread.h"
#include "platform/Clock.h"

using namespace VELM_AACLIB_SDK;

namespace {

// A manual clock that says when a waiter has registered for clock moves (its deadline is fixed
// by then), so a test advances the clock only once the wait is really under way.
class WaitAwareClock final : public platform::Clock {
 public:
  TimePoint now() const override { return inner.now(); }
  std::int64_t wallMs() const override { return inner.wallMs(); }
  bool isManual() const override { return true; }
  // Registers with the inner clock first and counts afterwards, so once awaitWaiters returns, the
  // observer is already in place and an advance cannot slip past it.
  ObserverId addObserver(std::function<void()> onAdvance) override {
    ObserverId id = inner.addObserver(std::move(onAdvance));
    {
      std::lock_guard<std::mutex> g(mu);
      ++waiters;
    }
    cv.notify_all();
    return id;
  }
  // The count is left alone here, so it is the total of registrations so far and not the number of
  // waits in progress.
  void removeObserver(ObserverId id) override { inner.removeObserver(id); }
  void awaitWaiters(int n) {
    std::unique_lock<std::mutex> lock(mu);
    cv.wait(lock, [&] { return waiters >= n; });
  }

  platform::ManualClock inner;
  std::mutex mu;
  std::condition_variable cv;
  int waiters = 0;
};

// Log lines may come from the worker thread as well as from the test's own thread.
std::mutex gSyncLinesMu;
std::vector<std::string> gSyncLines;
void syncCapture(const char* line) {
  std::lock_guard<std::mutex> g(gSyncLinesMu);
  gSyncLines.emplace_back(line);
}

class UnnamedWorker : public CSysThread {
 public:
  // Joins here because the thread runs this class's ThreadProc and writes ran; both must outlive
  // it, and a base destructor would run too late.
  ~UnnamedWorker() override { Join(); }
  int ThreadProc() override {
    ran = true;
    return 0;
  }
  std::atomic<bool> ran{false};
};

}  // namespace

TEST(SyncTest, SemaphoreWaitForZero) {
  SysSemHandle sem = SysSemCreate();
  // A zero timeout polls: 1 means there was nothing to take, 0 means one signal was consumed.
  EXPECT_EQ(SysSemWaitFor(sem, 0), 1);
  SysSemSignal(sem);
  EXPECT_EQ(SysSemWaitFor(sem, 0), 0);
  EXPECT_EQ(SysSemWaitFor(sem, 0), 1);
  // Two signals must be counted, not merged: the plain wait takes one and the poll after it takes
  // the other.
  SysSemSignal(sem);
  SysSemSignal(sem);
  SysSemWait(sem);
  EXPECT_EQ(SysSemWaitFor(sem, 0), 0);
  EXPECT_EQ(SysSemWaitFor(nullptr, 0), 1);
  SysSemDestroyHandle(&sem);
  EXPECT_EQ(sem, nullptr);
}

TEST(SyncTest, TimedWaitEndsWhenTheEngineClockPassesTheDeadline) {
  WaitAwareClock clock;
  platform::Clock::setProcessClockForTesting(&clock);
  SysSemHandle sem = SysSemCreate();
  std::atomic<int> result{-1};
  std::thread waiter([&] { result = SysSemWaitFor(sem, 500); });
  clock.awaitWaiters(1);
  clock.inner.advanceMs(499);
  // Still the initial -1, so at 499 of 500 ms the waiter has stored no result.
  EXPECT_EQ(result.load(), -1);
  clock.inner.advanceMs(1);
  waiter.join();
  EXPECT_EQ(result.load(), 1);

  // A signal before the deadline wins.
  std::thread signalled([&] { result = SysSemWaitFor(sem, 500); });
  // The first wait already brought the total to 1, so the second waiter shows as 2.
  clock.awaitWaiters(2);
  SysSemSignal(sem);
  // The clock is not moved after the signal, so only the signal can let this join return.
  signalled.join();
  EXPECT_EQ(result.load(), 0);
  SysSemDestroy(sem);
  // The clock is a local object, so it has to be uninstalled before it goes out of scope.
  platform::Clock::setProcessClockForTesting(nullptr);
}

TEST(SyncTest, TickAndWallClockFollowTheEngineClock) {
  platform::ManualClock clock(1'700'000'000'000);
  platform::Clock::setProcessClockForTesting(&clock);
  // The tick is compared as a difference because its starting value is not fixed by the test,
  // unlike the wall clock.
  std::uint64_t before = SysGetTickCount();
  clock.advanceMs(1234);
  EXPECT_EQ(SysGetTickCount() - before, 1234u);
  EXPECT_EQ(SysGetWallClockMs(), 1'700'000'001'234);
  platform::Clock::setProcessClockForTesting(nullptr);
}

TEST(SyncTest, TickNeverDecreasesAcrossThreads) {
  std::atomic<std::uint64_t> latest{0};
  std::atomic<bool> wentBack{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        // The shared maximum must be read before the tick. Read the other way round, another
        // thread could publish a newer tick in between and a correct clock would look as if it had
        // gone back.
        std::uint64_t seen = latest.load();
        std::uint64_t now = SysGetTickCount();
        if (now < seen) wentBack = true;
        // Raises the maximum to this tick. A failed exchange reloads seen, and the loop ends as
        // soon as another thread has published a value at least as large.
        while (seen < now && !latest.compare_exchange_weak(seen, now)) {
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_FALSE(wentBack.load());
}

TEST(SyncTest, SpinLockTryLockAndRecursiveLock) {
  CSysSpinLock spin;
  EXPECT_EQ(spin.TryLock(), 0);
  // Refused even to the thread that holds it: the spin lock is not recursive.
  EXPECT_EQ(spin.TryLock(), -1);
  spin.Unlock();
  {
    CSysAutoLock guard(&spin);
    EXPECT_EQ(spin.TryLock(), -1);
  }
  EXPECT_EQ(spin.TryLock(), 0);
  spin.Unlock();

  CSysLock lock;
  {
    CSysAutoLock outer(&lock);
    CSysAutoLock inner(&lock);  // recursive on one thread
    int otherResult = 0;
    // The attempt is made on a second thread because the owner itself would get a recursive lock
    // again.
    std::thread other([&] { otherResult = lock.TryLock(); });
    other.join();
    EXPECT_NE(otherResult, 0);
  }
  EXPECT_EQ(lock.TryLock(), 0);
  lock.Unlock();

  CSysRWLock rw;
  {
    CSysAutoLockRD reader(&rw);
    EXPECT_EQ(rw.TryReadLock(), 0);
    // Gives back only the second read lock. The guard still holds the first, and that one reader
    // is enough to refuse a writer.
    rw.Unlock();
    EXPECT_NE(rw.TryWriteLock(), 0);
  }
  EXPECT_EQ(rw.TryWriteLock(), 0);
  rw.Unlock();
}

TEST(SyncTest, UnnamedThreadLogsItsTypeName) {
  // Installed before the worker exists so that its Create line is captured too.
  CVELMExtLog::SetCallback(&syncCapture);
  {
    UnnamedWorker worker;
    ASSERT_EQ(worker.CreateThread(), 0);
    worker.Join();
    EXPECT_TRUE(worker.ran.load());
    EXPECT_TRUE(worker.IsExited());
    // No name was passed to the constructor, so the name comes from the dynamic type.
    EXPECT_STREQ(worker.GetThreadName(), "(anonymous namespace)::UnnamedWorker");
    worker.SetPriority(SYS_THREAD_PRIORITY_TIME_CRITICAL);
  }
  CVELMExtLog::SetCallback(nullptr);
  std::lock_guard<std::mutex> g(gSyncLinesMu);
  bool created = false, ended = false, warned = false;
  for (const std::string& line : gSyncLines) {
    if (line.find("Thread name is xxx *(anonymous namespace)::UnnamedWorker*, Create\n") !=
        std::string::npos)
      created = true;
    if (line.find("[Warning]Thread name is *(anonymous namespace)::UnnamedWorker*, End\n") !=
        std::string::npos)
      ended = true;
    if (line.find("TimeCriticalPriority") != std::string::npos) warned = true;
  }
  EXPECT_TRUE(created);
  EXPECT_TRUE(ended);
  EXPECT_TRUE(warned);
}

TEST(SyncTest, ProcedureThreadAndNamedThread) {
  CSysThread thread("a-name-longer-than-fifteen-bytes");
  std::atomic<int> calls{0};
  auto proc = [](void* arg) -> int {
    // Linux limits a thread name to 15 characters and a terminating null.
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    // A matching name adds 1 and any other adds 100, so a total of 2 shows both that two runs took
    // place and that each saw the cut name; one mismatch would give 101.
    static_cast<std::atomic<int>*>(arg)->fetch_add(std::string(name) == "a-name-longer-t" ? 1
                                                                                          : 100);
    return 0;
  };
  ASSERT_EQ(thread.CreateThread(proc, &calls), 0);
  ASSERT_EQ(thread.CreateThread(proc, &calls), 0);  // joins the first one
  thread.Join();
  EXPECT_EQ(calls.load(), 2);
  // Only the system's copy is cut; the object keeps the full name.
  EXPECT_STREQ(thread.GetThreadName(), "a-name-longer-than-fifteen-bytes");
}

TEST(SyncTest, SocketCells) {
  // A cell holding -1 has no socket, and shutting it down succeeds without changing it.
  std::int32_t none = -1;
  EXPECT_EQ(SysSockShutdown(&none), 0);
  EXPECT_EQ(none, -1);
  EXPECT_EQ(SysSockShutdown(nullptr), -1);
  EXPECT_EQ(SysSockDelete(nullptr), 0);

  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  auto* cell = new std::int32_t(fds[0]);
  EXPECT_EQ(SysSockShutdown(cell), 0);
  EXPECT_EQ(*cell, -1);
  char byte = 0;
  EXPECT_EQ(read(fds[1], &byte, 1), 0);  // the peer sees the shutdown
  auto* other = new std::int32_t(fds[1]);
  EXPECT_EQ(SysSockDelete(other), 0);
  // The cell was set to -1 by the shutdown, and deleting it in that state still succeeds.
  EXPECT_EQ(SysSockDelete(cell), 0);
}
