// Threads, per-thread slots, number parsing, the random generator and the log entry point.
// One process per case: the slot store, the log sink and the random state are process-wide.

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "avbase/arch/xpthread.h"
#include "avbase/common/xplog.h"
#include "avbase/common/xputil.h"
#include "avbase/tests/test_support.h"

namespace morvane::av {
namespace {

using avbase_test::LogCapture;
using avbase_test::waitFor;

TEST(XpParse, Table) {
  struct Row {
    const char* text;
    bool ok;
    std::uint32_t value;
  };
  const Row u32[] = {
      {"4294967295", true, 4294967295u},
      {"4294967296", false, 0},
      {" 12 ", true, 12},
      {"12a", false, 0},
      {"0x1F", true, 31},
      {"   ", true, 0},
      {"", false, 0},
      {"+7", true, 7},
      {"0x", true, 0},
      {"-1", false, 0},
      {"5000000000", false, 0},
      {"0xFFFFFFFF", true, 0xFFFFFFFFu},
      {"0x100000000", false, 0},
  };
  for (const Row& r : u32) {
    std::uint32_t v = 99;
    EXPECT_EQ(xp_parse_uint32(r.text, &v), r.ok) << "\"" << r.text << "\"";
    if (r.ok) {
      EXPECT_EQ(v, r.value) << "\"" << r.text << "\"";
    }
  }
  std::int32_t i = 0;
  EXPECT_FALSE(xp_parse_int32("-2147483648", &i));
  EXPECT_TRUE(xp_parse_int32("-2147483647", &i));
  EXPECT_EQ(i, -2147483647);
  EXPECT_TRUE(xp_parse_int32("-0x10", &i));
  EXPECT_EQ(i, -16);
  std::uint64_t u = 0;
  EXPECT_TRUE(xp_parse_uint64("18446744073709551615", &u));
  EXPECT_EQ(u, 18446744073709551615ull);
  EXPECT_FALSE(xp_parse_uint64("18446744073709551616", &u));
  std::int64_t s = 0;
  EXPECT_TRUE(xp_parse_int64("-9223372036854775807", &s));
  EXPECT_FALSE(xp_parse_int64("9223372036854775808", &s));
  EXPECT_FALSE(xp_parse_uint32(nullptr, reinterpret_cast<std::uint32_t*>(&i)));
}

TEST(XpRand, LcgStepFromFixedSeed) {
  xp_rand_seedForTesting(1);
  EXPECT_EQ(xp_rand(), 41);
  EXPECT_EQ(xp_rand(), 18467);
  EXPECT_EQ(xprand(), 6334);
  EXPECT_EQ(xp_rand(), 26500);
}

int loopUntilAsked(void* arg) {
  auto* started = static_cast<std::atomic<bool>*>(arg);
  started->store(true);
  while (xpthread_should_exit() == 0) xp_sleep(1);
  return 0;
}

TEST(XpThread, TerminateFromOtherJoinsAndFreesTheRecord) {
  std::atomic<bool> started{false};
  xpthread* t = xpthread_create(&loopUntilAsked, &started, 1);
  ASSERT_NE(t, nullptr);
  ASSERT_TRUE(waitFor([&] { return started.load(); }));
  EXPECT_NE(xpthread_id(t), 0u);
  EXPECT_EQ(xpthread_terminate(t, -1), 0);
  EXPECT_FALSE(xpthread_liveForTesting(t));
  EXPECT_EQ(xpthread_terminate(nullptr, 0), EINVAL);
}

struct SelfEnd {
  int (*end)(xpthread*);
  std::atomic<int> result{0};
};

int endSelfThen(void* arg) {
  auto* how = static_cast<SelfEnd*>(arg);
  auto* self = static_cast<xpthread*>(xptls_get(kXPSlotThreadRecord));
  int rc = how->end(self);
  how->result.store(rc == 0 && xpthread_should_exit() == 1 ? 1 : 2);
  return 0;
}

// A thread ends itself by terminating its own record, which is logged as a misuse (a terminator
// would wait for the thread), or through xpthread_end_self, which is not: either returns at
// once, and the thread frees its own record. xpthread_end_self refuses another thread's record.
TEST(XpThread, SelfEndReturnsAtOnceAndTheThreadFreesItsRecord) {
  ASSERT_EQ(xplog_set_sink(&LogCapture::sink), 0);
  struct Row {
    const char* what;
    int (*end)(xpthread*);
    bool misuse;
  } rows[] = {
      {"xpthread_end_self", [](xpthread* t) { return xpthread_end_self(t); }, false},
      {"xpthread_terminate", [](xpthread* t) { return xpthread_terminate(t, 0); }, true},
  };
  for (const Row& r : rows) {
    SelfEnd how;
    how.end = r.end;
    xpthread* t = xpthread_create(&endSelfThen, &how, 1);
    ASSERT_NE(t, nullptr) << r.what;
    ASSERT_TRUE(waitFor([&] { return how.result.load() != 0; })) << r.what;
    EXPECT_EQ(how.result.load(), 1) << r.what;
    // Nobody joins it: the exiting thread frees its own record (ASan sees any double free).
    EXPECT_TRUE(waitFor([&] { return !xpthread_liveForTesting(t); })) << r.what;
    EXPECT_EQ(LogCapture::instance().contains("try to kill self"), r.misuse) << r.what;
  }
  EXPECT_TRUE(xpthread_wait_all_ended(std::chrono::seconds(10)));

  std::atomic<bool> started{false};
  xpthread* other = xpthread_create(&loopUntilAsked, &started, 1);
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(xpthread_end_self(other), EINVAL);
  EXPECT_EQ(xpthread_terminate(other, -1), 0);
}

int waitForSecondTerminator(void* arg) {
  while (xpthread_should_exit() == 0) xp_sleep(1);
  // Stay alive until the second terminator has said it waits, so both really overlap.
  waitFor([] { return LogCapture::instance().contains("already terminating"); });
  return 0;
}

TEST(XpThread, TwoTerminators) {
  ASSERT_EQ(xplog_set_sink(&LogCapture::sink), 0);
  xpthread* t = xpthread_create(&waitForSecondTerminator, nullptr, 1);
  ASSERT_NE(t, nullptr);
  std::atomic<int> rc1{-1}, rc2{-1};
  std::thread a([&] { rc1 = xpthread_terminate(t, -1); });
  std::thread b([&] { rc2 = xpthread_terminate(t, -1); });
  a.join();
  b.join();
  EXPECT_EQ(rc1.load(), 0);
  EXPECT_EQ(rc2.load(), 0);
  EXPECT_TRUE(LogCapture::instance().contains("terminate by other, join returned"));
  EXPECT_TRUE(LogCapture::instance().contains("already terminating"));
  EXPECT_FALSE(xpthread_liveForTesting(t));
}

int returnAtOnce(void*) { return 7; }

TEST(XpThread, JoinThenTerminateReturnsZeroAndFreesTheRecord) {
  xpthread* t = xpthread_create(&returnAtOnce, nullptr, 0);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(xpthread_join(t), 0);
  EXPECT_TRUE(xpthread_liveForTesting(t));
  EXPECT_EQ(xpthread_terminate(t, 1000), 0);
  EXPECT_FALSE(xpthread_liveForTesting(t));
}

TEST(XpThread, ThreadThatEndedOnItsOwnIsReapedByTerminate) {
  std::atomic<bool> started{false};
  xpthread* t = xpthread_create(
      [](void* arg) {
        static_cast<std::atomic<bool>*>(arg)->store(true);
        return 0;
      },
      &started, 2);
  ASSERT_NE(t, nullptr);
  ASSERT_TRUE(waitFor([&] { return started.load(); }));
  EXPECT_EQ(xpthread_terminate(t, -1), 0);
  EXPECT_FALSE(xpthread_liveForTesting(t));
}

// The id is kept per thread after the first ask; a forked child's thread must not keep the
// parent's (comparisons with the main thread's id would then fail or, worse, match a stranger).
TEST(XpThread, SelfIdIsTheKernelIdPerThreadAndAfterFork) {
  const std::uint32_t self = xpthread_selfid();
  EXPECT_EQ(self, static_cast<std::uint32_t>(syscall(SYS_gettid)));
  EXPECT_EQ(xpthread_selfid(), self);
  std::uint32_t other = 0, otherKernel = 0;
  std::thread([&] {
    other = xpthread_selfid();
    otherKernel = static_cast<std::uint32_t>(syscall(SYS_gettid));
  }).join();
  EXPECT_EQ(other, otherKernel);
  EXPECT_NE(other, self);

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(xpthread_selfid() == static_cast<std::uint32_t>(getpid()) ? 0 : 1);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(XpThread, PriorityClasses) {
  int lo = sched_get_priority_min(0), hi = sched_get_priority_max(0);
  EXPECT_EQ(xpthread_priority_for_class(0), lo);
  EXPECT_EQ(xpthread_priority_for_class(1), (lo + hi) / 2);
  EXPECT_EQ(xpthread_priority_for_class(5), hi);
  EXPECT_EQ(xpthread_create(nullptr, nullptr, 1), nullptr);
}

TEST(XpTls, NegativeUserSlotAndTheSlotLimit) {
  EXPECT_EQ(xptls_set_user(-1, nullptr), ERANGE);
  EXPECT_EQ(xptls_get(5), nullptr);
  int values[kXPSlotCapacity];
  for (int i = 0; i < kXPSlotCapacity; ++i) {
    ASSERT_EQ(xptls_set_user(i, &values[i]), 0) << i;
  }
  EXPECT_EQ(xptls_set_user(kXPSlotCapacity, &values[0]), ENOMEM);
  EXPECT_EQ(errno, ENOMEM);
  // Known slots still work; values are per thread.
  EXPECT_EQ(xptls_get(77), &values[77]);
  EXPECT_EQ(xptls_set_user(77, &values[1]), 0);
  EXPECT_EQ(xptls_get(77), &values[1]);
  void* other = &values[0];
  std::thread([&] { other = xptls_get(77); }).join();
  EXPECT_EQ(other, nullptr);
}

TEST(XpLog, SecondSinkRefusedAndLongMessagesCut) {
  ASSERT_EQ(xplog_set_sink(&LogCapture::sink), 0);
  EXPECT_EQ(xplog_set_sink(&LogCapture::sink), EEXIST);
  xpthread_set_name("a_thread_name_longer_than_fifteen");
  std::string big(20000, 'x');
  xplog_print(2, "task", 42, "%s", big.c_str());
  xplog_set_level(1);
  xplog_print(2, "task", 43, "filtered");
  std::lock_guard<std::mutex> g(LogCapture::instance().mu);
  ASSERT_EQ(LogCapture::instance().lines.size(), 1u);
  const std::string& line = LogCapture::instance().lines[0];
  EXPECT_EQ(line.size(), 10242u);
  EXPECT_EQ(line.substr(line.size() - 4), "x...");
  EXPECT_NE(line.find("[warning ][a_thread_name_longer_than_fifteen:"), std::string::npos);
  EXPECT_NE(line.find("[task:42]: xxx"), std::string::npos);
  xpthread_set_name(nullptr);
}

TEST(XpEvent, AutoAndManualReset) {
  xpevent* autoEvent = xpevent_create(false, true);
  xpevent* manual = xpevent_create(true, true);
  EXPECT_EQ(xpevent_wait(autoEvent), 0);
  EXPECT_EQ(xpevent_is_set(autoEvent), 0);
  EXPECT_EQ(xpevent_timed_wait(autoEvent, 0), ETIMEDOUT);
  EXPECT_EQ(xpevent_wait(manual), 0);
  EXPECT_EQ(xpevent_is_set(manual), 1);
  EXPECT_EQ(xpevent_reset(manual), 0);
  EXPECT_EQ(xpevent_timed_wait(manual, 1), ETIMEDOUT);
  EXPECT_EQ(xpevent_destroy(autoEvent), 0);
  EXPECT_EQ(xpevent_destroy(manual), 0);
  EXPECT_EQ(xpevent_set(nullptr), EINVAL);
}

}  // namespace
}  // namespace morvane::av
