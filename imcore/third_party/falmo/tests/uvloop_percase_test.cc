// The engine thread's loop; the log sink is process-wide, so each case runs in a process of its
// own. Only real loop events are awaited, each with a bound.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <uv.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "imcore/third_party/falmo/tests/support/FalmoFakes.h"
#include "imcore/third_party/falmo/utils/UVLoop.h"
#include "platform/Clock.h"

namespace openfalmo {
namespace {

// Caps every condition-variable wait below, so a wake-up that never comes fails an assertion
// instead of blocking the case.
constexpr auto kBound = std::chrono::seconds(10);

TEST(FalmoUVLoopTest, SetUpReturnsLibuvCodesAndArmsTheKeepAliveTimer) {
  testing::CapturingSink sink;
  platform::ManualClock clock;
  UVLoop loop(&clock);
  ASSERT_NE(loop.loop(), nullptr);
  EXPECT_EQ(loop.loop(), loop.loop()) << "later calls give the same loop";
  EXPECT_EQ(loop.initUVNotify(), 0);
  EXPECT_EQ(loop.initUVStop(), 0);
  EXPECT_EQ(loop.initUVTimer(), 0);
  EXPECT_EQ(uv_timer_get_repeat(loop.timerHandle()), 1000u);
  // The first expiry is due within 10 ms although the repeat is 1000 ms, so the two values are
  // checked separately.
  EXPECT_LE(uv_timer_get_due_in(loop.timerHandle()), 10u);
  EXPECT_TRUE(uv_is_active(reinterpret_cast<uv_handle_t*>(loop.timerHandle())));
  for (const char* line :
       {"[falmo]call uv_loop_init succeed.\n", "[falmo]initUVNotify call uv_async_init succeed.\n",
        "[falmo]initUVStop call uv_async_init succeed.\n",
        "[falmo]initUVTimer call uv_timer_start succeed.\n"}) {
    EXPECT_TRUE(sink.contains(line)) << line;
  }

  // The engine's clock is the injected one.
  const uint64_t before = loop.now();
  // Time moves only by hand here, so the difference is exactly 1234 however long the test really
  // takes.
  clock.advanceMs(1234);
  loop.updateTime();
  EXPECT_EQ(loop.now() - before, 1234u);

  // The stop is sent without waiting for the thread to enter the loop, so it must also work when
  // it arrives first.
  std::thread engine(&UVLoop::loop_run, &loop);
  EXPECT_EQ(loop.stopUVLoop(), 0);
  engine.join();
  // Read only after the join, when the engine thread has written its last line.
  EXPECT_TRUE(sink.contains("uv_run finished, return 0\n"));
  EXPECT_TRUE(sink.contains("call reset.\n"));
}

// Shared by the test thread and the prepare callback on the engine thread. `mu` guards both fields
// while the loop runs: `runs` counts passes, `go` releases the first one.
struct PrepareProbe {
  std::mutex mu;
  std::condition_variable cv;
  int runs = 0;
  bool go = false;
};

TEST(FalmoUVLoopTest, PreparePassRunsAtStartAndOnceForSeveralNotifies) {
  UVLoop loop;
  ASSERT_NE(loop.loop(), nullptr);
  ASSERT_EQ(loop.initUVNotify(), 0);
  ASSERT_EQ(loop.initUVStop(), 0);
  PrepareProbe probe;
  uv_prepare_init(loop.loop(), loop.prepareHandle());
  loop.prepareHandle()->data = &probe;
  // libuv takes a plain function pointer, so the lambda captures nothing and finds the probe
  // through `data`. A prepare callback runs once per loop iteration, just before the loop polls.
  uv_prepare_start(loop.prepareHandle(), [](uv_prepare_t* h) {
    auto* p = static_cast<PrepareProbe*>(h->data);
    std::unique_lock<std::mutex> lock(p->mu);
    ++p->runs;
    p->cv.notify_all();
    // The first pass holds the loop until the other thread has sent its wake-ups.
    if (p->runs == 1) p->cv.wait_for(lock, kBound, [p] { return p->go; });
  });

  std::thread engine(&UVLoop::loop_run, &loop);
  {
    // The callback's wait releases `mu`, which is what lets this thread get in while the loop is
    // still held in its first pass.
    std::unique_lock<std::mutex> lock(probe.mu);
    ASSERT_TRUE(probe.cv.wait_for(lock, kBound, [&] { return probe.runs == 1; }));
  }
  // All five are sent before the loop can poll, so libuv may merge them into a single wake-up.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(loop.notifyUVChange(), 0);
  {
    std::unique_lock<std::mutex> lock(probe.mu);
    probe.go = true;
    probe.cv.notify_all();
    // Waits for at least 2, so a surplus pass does not time out here but shows up in the exact
    // check after the join.
    ASSERT_TRUE(probe.cv.wait_for(lock, kBound, [&] { return probe.runs >= 2; }));
  }
  loop.stopUVLoop();
  engine.join();
  EXPECT_EQ(probe.runs, 2) << "five notifies before the wake-up give one more pass";
}

TEST(FalmoUVLoopTest, StopClosesEveryHandleAndResetGivesAFreshLoop) {
  UVLoop loop;
  ASSERT_NE(loop.loop(), nullptr);
  ASSERT_EQ(loop.initUVNotify(), 0);
  ASSERT_EQ(loop.initUVStop(), 0);
  ASSERT_EQ(loop.initUVTimer(), 0);
  uv_prepare_init(loop.loop(), loop.prepareHandle());
  uv_prepare_start(loop.prepareHandle(), [](uv_prepare_t*) {});
  // A connection's socket registered on the same loop.
  uv_tcp_t tcp;
  ASSERT_EQ(uv_tcp_init(loop.loop(), &tcp), 0);
  sockaddr_in any{};
  uv_ip4_addr("127.0.0.1", 0, &any);
  ASSERT_EQ(uv_tcp_bind(&tcp, reinterpret_cast<const sockaddr*>(&any), 0), 0);
  ASSERT_EQ(uv_listen(reinterpret_cast<uv_stream_t*>(&tcp), 1, [](uv_stream_t*, int) {}), 0);
  // Saved while the handle is open, because a closing handle no longer gives its descriptor.
  uv_os_fd_t fd = -1;
  ASSERT_EQ(uv_fileno(reinterpret_cast<uv_handle_t*>(&tcp), &fd), 0);

  std::thread engine(&UVLoop::loop_run, &loop);
  ASSERT_EQ(loop.stopUVLoop(), 0);
  engine.join();
  // Checked before a new loop is made, since the system may hand the same number to the next
  // descriptor opened.
  EXPECT_EQ(fcntl(fd, F_GETFD), -1) << "the connection's socket is closed";
  EXPECT_TRUE(uv_is_closing(reinterpret_cast<uv_handle_t*>(&tcp)));

  uv_loop_t* fresh = loop.loop();
  ASSERT_NE(fresh, nullptr);
  // uv_run returns 0 only when nothing active is left, so a handle carried over from the old loop
  // would show here.
  EXPECT_EQ(uv_run(fresh, UV_RUN_NOWAIT), 0) << "a fresh loop with no handles";
  EXPECT_EQ(loop.initUVStop(), 0);
  std::thread again(&UVLoop::loop_run, &loop);
  loop.stopUVLoop();
  again.join();
}

}  // namespace
}  // namespace openfalmo
