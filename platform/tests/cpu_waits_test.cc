// The measure the real-time checks leave out of what they judge: how long a process's threads
// waited for a CPU (support/CpuWaits). What it adds up over sampled intervals, the stretches a
// thread waited throughout, which thread names fall in which group, and the kernel's figures
// for a process whose CPU another process takes, watched from within and from its parent.

#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/tests/support/CpuWaits.h"

namespace cpu_waits {
namespace {

using namespace std::chrono_literals;
using platform_test::CpuWaits;
using Group = CpuWaits::Group;

// An interval of 20 ms from `startMs` (µs figures per group; other processes ran `othersUs`).
struct Waits {
  Group group;
  std::int32_t longest, all, ran;
};
CpuWaits::Interval interval(CpuWaits::TimePoint zero, int startMs,
                            std::initializer_list<Waits> waits, std::int32_t othersUs = 20000) {
  CpuWaits::Interval in;
  in.from = zero + std::chrono::milliseconds(startMs);
  in.to = in.from + 20ms;
  in.othersRan = othersUs;
  for (const Waits& w : waits) {
    const int g = static_cast<int>(w.group);
    in.longestWait[g] = w.longest;
    in.allWaits[g] = w.all;
    in.ran[g] = w.ran;
    in.threads[g] = 1;
  }
  return in;
}

TEST(CpuWaitsTest, LeavesOutTheLongestWaitOfTheGroupsAndNothingTheProcessItselfCaused) {
  const CpuWaits::TimePoint zero{};
  struct Case {
    const char* what;
    std::vector<CpuWaits::Interval> intervals;
    int cpus;
    std::initializer_list<Group> groups;
    int fromMs, toMs;
    std::int64_t expectedUs;
  };
  const Case cases[] = {
      {"threads of a group that wait at once are not added up",
       {interval(zero, 0, {{Group::kRenderer, 15000, 30000, 2000}})},
       2,
       {Group::kRenderer},
       0,
       20,
       15000},
      {"the longest of the groups the check depends on; the others' waits do not count",
       {interval(zero, 0,
                 {{Group::kMain, 8000, 8000, 1000},
                  {Group::kDecode, 12000, 12000, 1000},
                  {Group::kAudio, 19000, 19000, 500}})},
       2,
       {Group::kMain, Group::kDecode},
       0,
       20,
       12000},
      {"intervals add up",
       {interval(zero, 0, {{Group::kMain, 5000, 5000, 1000}}),
        interval(zero, 20, {{Group::kMain, 7000, 7000, 1000}})},
       2,
       {Group::kMain},
       0,
       40,
       12000},
      {"the process filling both CPUs itself: its own threads held it up",
       {interval(zero, 0, {{Group::kMain, 10000, 10000, 10000}, {Group::kDecode, 0, 0, 30000}})},
       2,
       {Group::kMain},
       0,
       20,
       0},
      {"no more than the CPU time the process left",
       {interval(zero, 0, {{Group::kMain, 10000, 10000, 10000}, {Group::kOther, 0, 0, 26000}})},
       2,
       {Group::kMain},
       0,
       20,
       4000},
      {"never more than the interval",
       {interval(zero, 0, {{Group::kMain, 25000, 25000, 0}})},
       4,
       {Group::kMain},
       0,
       20,
       20000},
      {"an interval half inside counts half",
       {interval(zero, 0, {{Group::kMain, 10000, 10000, 0}}),
        interval(zero, 20, {{Group::kMain, 10000, 10000, 0}})},
       2,
       {Group::kMain},
       10,
       30,
       10000},
      {"outside the stretch",
       {interval(zero, 0, {{Group::kMain, 10000, 10000, 0}})},
       2,
       {Group::kMain},
       20,
       40,
       0},
      // The bound: other processes' CPU time on the process's CPUs in the same interval.
      {"a CPU left idle is no other process's: waiting behind the process's own thread counts",
       {interval(zero, 0, {{Group::kMain, 10000, 10000, 10000}, {Group::kDecode, 0, 0, 10000}}, 0)},
       2,
       {Group::kMain},
       0,
       20,
       0},
      {"no more than other processes ran",
       {interval(zero, 0, {{Group::kMain, 15000, 15000, 5000}}, 6000)},
       2,
       {Group::kMain},
       0,
       20,
       6000},
      {"others running longer than the wait: the wait",
       {interval(zero, 0, {{Group::kMain, 8000, 8000, 12000}}, 30000)},
       2,
       {Group::kMain},
       0,
       20,
       8000},
      {"what others ran in one interval covers no wait in the next",
       {interval(zero, 0, {{Group::kMain, 0, 0, 20000}}, 20000),
        interval(zero, 20, {{Group::kMain, 10000, 10000, 10000}}, 0)},
       2,
       {Group::kMain},
       0,
       40,
       0},
      {"each interval by its own others' time",
       {interval(zero, 0, {{Group::kAudio, 12000, 12000, 2000}}, 4000),
        interval(zero, 20, {{Group::kAudio, 12000, 12000, 2000}}, 16000)},
       2,
       {Group::kAudio},
       0,
       40,
       16000},
  };
  for (const Case& c : cases) {
    const auto got = CpuWaits::starvedIn(c.intervals, c.cpus, c.groups,
                                         zero + std::chrono::milliseconds(c.fromMs),
                                         zero + std::chrono::milliseconds(c.toMs));
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::microseconds>(got).count(), c.expectedUs)
        << c.what;
  }
}

// Other processes' time from the kernel's running totals: the CPUs' busy time in 10-ms ticks,
// the process's own to the nanosecond. Over consecutive intervals no more than the truth and a
// tick per CPU; an interval whose ticks lag owes it to the next.
TEST(CpuWaitsTest, OtherProcessesTimeFromTicksOwesWhatTheTicksHaveNotCounted) {
  struct Case {
    const char* what;
    std::vector<std::pair<int, int>> totalsMs;  // busy (whole ticks), own, at each sample
    std::vector<int> expectedMs;                // per interval
  };
  const Case cases[] = {
      {"figures that agree", {{0, 0}, {20, 10}, {40, 20}}, {10, 10}},
      {"the process alone, its ticks lagging: nothing",
       {{0, 0}, {0, 7}, {10, 14}, {20, 21}, {20, 28}},
       {0, 0, 0, 0}},
      {"the process alone, a tick ahead once: that tick at most",
       {{0, 3}, {10, 10}, {10, 17}, {20, 24}, {30, 31}},
       {3, 0, 0, 0}},
      {"a lag owed by the next interval", {{0, 0}, {10, 15}, {40, 30}}, {0, 10}},
      {"a deficit larger than the next interval's share: carried on",
       {{0, 0}, {0, 20}, {10, 20}, {40, 20}},
       {0, 0, 20}},
      {"time others had is not carried to a later interval", {{0, 0}, {40, 0}, {40, 20}}, {40, 0}},
  };
  for (const Case& c : cases) {
    CpuWaits::OthersTime others;
    std::vector<int> got;
    for (std::size_t i = 0; i < c.totalsMs.size(); ++i) {
      const std::int64_t ns =
          others.next(c.totalsMs[i].first * 1000000LL, c.totalsMs[i].second * 1000000LL);
      if (i == 0) {
        EXPECT_EQ(ns, 0) << c.what << ": the first sample only starts";
      } else {
        got.push_back(static_cast<int>(ns / 1000000));
      }
    }
    EXPECT_EQ(got, c.expectedMs) << c.what;
  }
}

// Whole periods lost: the intervals a thread of the groups waited three quarters of or more.
TEST(CpuWaitsTest, CountsThePeriodsAThreadWaitedThroughout) {
  const CpuWaits::TimePoint zero{};
  const std::vector<CpuWaits::Interval> intervals = {
      interval(zero, 0, {{Group::kAudio, 16000, 16000, 1000}}),
      interval(zero, 20, {{Group::kAudio, 14000, 14000, 1000}}),  // ran some of the period
      interval(zero, 40, {{Group::kNetwork, 20000, 20000, 0}}),
      interval(zero, 60, {{Group::kMain, 20000, 20000, 0}}),  // not a thread of the sound
      interval(zero, 80, {{Group::kAudio, 20000, 20000, 0}, {Group::kOther, 0, 0, 40000}}),
  };
  EXPECT_EQ(CpuWaits::periodsStarvedIn(intervals, 2, {Group::kAudio, Group::kNetwork}, 20ms, 0ms,
                                       zero, zero + 100ms),
            2)
      << "the last: the process's own work kept both CPUs";
  EXPECT_EQ(CpuWaits::periodsStarvedIn(intervals, 2, {Group::kAudio, Group::kNetwork}, 20ms, 0ms,
                                       zero + 10ms, zero + 60ms),
            1)
      << "half of the first, the whole third";
}

// The stretches themselves: consecutive intervals starved throughout, kept when longer than
// asked, whole also where they reach past the stretch asked about.
TEST(CpuWaitsTest, FindsTheStretchesAThreadWaitedThroughout) {
  const CpuWaits::TimePoint zero{};
  std::vector<CpuWaits::Interval> intervals;
  // 0-100 ms starved, 100-120 not, 120-160 starved, 160-180 not, 180-280 starved.
  for (int ms = 0; ms < 280; ms += 20) {
    const bool starved = ms < 100 || (ms >= 120 && ms < 160) || ms >= 180;
    intervals.push_back(interval(zero, ms, {{Group::kAudio, starved ? 18000 : 2000, 0, 0}}));
  }
  const auto stretches = [&](int longerThanMs, int fromMs, int toMs) {
    std::string out;
    for (const CpuWaits::Stretch& s : CpuWaits::starvedStretchesIn(
             intervals, 2, {Group::kAudio}, std::chrono::milliseconds(longerThanMs),
             zero + std::chrono::milliseconds(fromMs), zero + std::chrono::milliseconds(toMs))) {
      out +=
          std::to_string((s.from - zero) / 1ms) + "-" + std::to_string((s.to - zero) / 1ms) + " ";
    }
    return out;
  };
  EXPECT_EQ(stretches(0, 0, 280), "0-100 120-160 180-280 ");
  EXPECT_EQ(stretches(80, 0, 280), "0-100 180-280 ");
  EXPECT_EQ(stretches(100, 0, 280), "") << "longer than, not as long as";
  EXPECT_EQ(stretches(80, 200, 220), "180-280 ") << "whole, though it reaches past both ends";
  EXPECT_EQ(stretches(80, 110, 170), "");
}

TEST(CpuWaitsTest, GroupsTheClientsThreadsByTheirNames) {
  struct Case {
    const char* name;
    bool main;
    Group group;
  };
  // As /proc shows them: cut to 15 bytes.
  const Case cases[] = {
      {"e2e_live_class", true, Group::kMain},     {"llvmpipe-1", false, Group::kRenderer},
      {"Decode", false, Group::kDecode},          {"audio-device", false, Group::kAudio},
      {"VELM_AACLIB_SDK", false, Group::kAudio},  {"sdk_task_networ", false, Group::kNetwork},
      {"sdk_task_defaul", false, Group::kEngine}, {"com.morvane.orl", false, Group::kMessaging},
      {"brisaVideoEncod", false, Group::kCamera}, {"global", false, Group::kOther},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CpuWaits::groupOf(c.name, c.main), c.group) << c.name;
  }
}

// This process and a busy child on one CPU: the main thread, kept busy for 400 ms, waits for
// the CPU the child takes, and that time is left out; the sampler says how much.
TEST(CpuWaitsTest, MeasuresTheTimeAnotherProcessTookTheCpu) {
  cpu_set_t one;
  CPU_ZERO(&one);
  cpu_set_t mine;
  ASSERT_EQ(::sched_getaffinity(0, sizeof mine, &mine), 0);
  int cpu = 0;
  while (!CPU_ISSET(cpu, &mine)) ++cpu;
  CPU_SET(cpu, &one);
  ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    for (;;) {
    }
  }
  const auto from = std::chrono::steady_clock::now();
  std::chrono::milliseconds starved{0};
  std::string waits;
  {
    CpuWaits cpuWaits(10ms);
    ASSERT_TRUE(cpuWaits.available());
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < 400ms) {
    }
    std::this_thread::sleep_for(30ms);  // the sampler's last interval
    const auto to = std::chrono::steady_clock::now();
    starved = cpuWaits.starved({Group::kMain}, from, to);
    waits = cpuWaits.describe(from, to);
  }
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ::sched_setaffinity(0, sizeof mine, &mine);
  // Sharing the CPU with one busy process, the main thread waits about half the time.
  EXPECT_GE(starved, 100ms) << waits;
  EXPECT_LE(starved, std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::steady_clock::now() - from))
      << waits;
  EXPECT_NE(waits.find("main waited"), std::string::npos) << waits;
}

// A child's threads watched from this process, grouped by the caller's names: the child spins
// on this process's one CPU while this process is busy too, so the child waits about half the
// time, and its waits count under the group its name gives.
TEST(CpuWaitsTest, MeasuresTheWaitsOfAnotherProcessesThreads) {
  cpu_set_t mine;
  ASSERT_EQ(::sched_getaffinity(0, sizeof mine, &mine), 0);
  int cpu = 0;
  while (!CPU_ISSET(cpu, &mine)) ++cpu;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(cpu, &one);
  ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
  int named[2];
  ASSERT_EQ(::pipe(named), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::prctl(PR_SET_NAME, "spinner");
    const char ready = 1;
    (void)::write(named[1], &ready, 1);
    for (;;) {
    }
  }
  char ready = 0;
  ASSERT_EQ(::read(named[0], &ready, 1), 1);
  ::close(named[0]);
  ::close(named[1]);
  const CpuWaits::GroupOf spinnerIsAudio = [](const char* name, bool) {
    return std::string(name) == "spinner" ? Group::kAudio : Group::kOther;
  };
  const auto from = std::chrono::steady_clock::now();
  std::chrono::milliseconds audio{0}, main{0};
  std::string waits;
  {
    CpuWaits cpuWaits(child, spinnerIsAudio, 10ms);
    ASSERT_TRUE(cpuWaits.available());
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < 400ms) {
    }
    std::this_thread::sleep_for(30ms);  // the sampler's last interval
    const auto to = std::chrono::steady_clock::now();
    audio = cpuWaits.starved({Group::kAudio}, from, to);
    main = cpuWaits.starved({Group::kMain}, from, to);
    waits = cpuWaits.describe(from, to);
  }
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ::sched_setaffinity(0, sizeof mine, &mine);
  EXPECT_GE(audio, 100ms) << waits;
  EXPECT_LE(audio, std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::steady_clock::now() - from))
      << waits;
  EXPECT_EQ(main, 0ms) << "the child's one thread is the spinner: " << waits;
  EXPECT_NE(waits.find("audio waited"), std::string::npos) << waits;
}

}  // namespace
}  // namespace cpu_waits
