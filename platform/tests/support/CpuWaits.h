#pragma once
// How long the threads of a process waited for a CPU, for the checks that judge work in real
// time (a picture's freezes, the tone's share of the sound, how long a leave takes, how closely
// a speaker follows a microphone). A machine busy with other work keeps a runnable thread in
// the run queue; that time is no fault of the code under test, and a check may leave it out of
// what it measures. The figures are the kernel's per-thread schedstat
// (/proc/<pid>/task/<tid>/schedstat: time on a CPU, time waiting in a run queue, in ns),
// sampled on a thread of its own every `period` from construction on, and kept per group of
// threads (named by what they do, from their names). The process watched is this one, or
// another one by its pid (a child the test started), whose thread names a table of the
// caller's groups.
//
// What a check may leave out over a stretch of time (`starved`) is, per sampling interval, the
// longest wait of any one thread of the groups the check depends on: threads that wait at once
// wait for the same time, so their waits are not added up. It is never more than the CPU time
// other processes had on the CPUs the watched process may run on in the same interval (their
// busy time as the kernel counts it, /proc/stat, less the watched process's own CPU time): a
// thread waiting behind the process's own work, or while a CPU it may use stood idle, is the
// process being slow, and that counts. The kernel counts a CPU's busy time in clock ticks
// (10 ms) and the process's to the nanosecond; what an interval's ticks have not yet counted is
// owed by the intervals after it (`OthersTime`), so over any stretch the bound is other
// processes' CPU time then, give or take a tick on each CPU. A thread that ended between two
// samples takes its last interval's figures with it: the measure errs toward leaving out less.
//
// The sampler allocates nothing once it runs (its tables are sized at construction): a thread
// of a library may fork (libdbus starts its autolaunch helper so where it finds no session bus;
// tests/with-own-display.sh turns the bus off), and a child forked while the sampler held the
// allocator's lock would never get it.
//
// Thread safety: the sampler thread writes the intervals under a lock; every public method may
// be called from any thread.

#include <sched.h>
#include <time.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace platform_test {

class CpuWaits {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  // The client's threads by what they do (by name; anything else is kOther).
  enum class Group {
    kMain,       // the main thread: Qt's events, the main loop, drawing on the CPU
    kRenderer,   // the software GL renderer's threads (Mesa's llvmpipe), Qt's X event thread
    kDecode,     // the video decoder's thread
    kAudio,      // the sound device's period thread and the audio engine's threads
    kNetwork,    // the room engine's network threads, which receive the media
    kEngine,     // the room engine's task threads (room requests, entering and quitting)
    kMessaging,  // the messaging SDK and its access layer
    kCamera,     // the student's own camera: capture, encoder and packetiser
    kOther,
  };
  static constexpr int kGroups = 9;
  static const char* name(Group group);
  // Which group a thread of the client of this name belongs to (`main`: it is the process's
  // first thread).
  static Group groupOf(const char* threadName, bool main);
  using GroupOf = Group (*)(const char* threadName, bool main);

  // This process's threads, grouped as the client's.
  explicit CpuWaits(std::chrono::milliseconds period = std::chrono::milliseconds(20));
  // The threads of process `pid`, grouped by `groupOf`. When the process has ended, the
  // intervals after its end hold no thread.
  CpuWaits(int pid, GroupOf groupOf,
           std::chrono::milliseconds period = std::chrono::milliseconds(20));
  ~CpuWaits();
  CpuWaits(const CpuWaits&) = delete;
  CpuWaits& operator=(const CpuWaits&) = delete;

  // False when the kernel keeps no schedstat for threads: nothing is then left out.
  bool available() const { return available_; }

  // The time within [from, to] that a check depending on `groups` may leave out (see above).
  std::chrono::milliseconds starved(std::initializer_list<Group> groups, TimePoint from,
                                    TimePoint to) const;
  // How many whole `period`s within [from, to] a thread of `groups` spent waiting for a CPU
  // in stretches longer than `longerThan`: stretches of sampling intervals in each of which
  // the time left out (as `starved` counts it) is three quarters of the interval or more.
  int periodsStarved(std::initializer_list<Group> groups, std::chrono::milliseconds period,
                     std::chrono::milliseconds longerThan, TimePoint from, TimePoint to) const;
  // Those stretches themselves: each whole (also where it reaches past `from` or `to`, by
  // `longerThan` at most), in order.
  struct Stretch {
    TimePoint from, to;
  };
  std::vector<Stretch> starvedStretches(std::initializer_list<Group> groups,
                                        std::chrono::milliseconds longerThan, TimePoint from,
                                        TimePoint to) const;
  // What each group did within [from, to], for a failing check's message: "CPU waits in 2000
  // ms on 2 CPUs (the process ran 900 ms, other processes 640 ms): main waited 263 ms, ran 410
  // ms; renderer waited 380 ms (2 threads, 700 ms in all), ran 300 ms; …" (a group's "waited":
  // the time one of its threads at least waited).
  std::string describe(TimePoint from, TimePoint to) const;

  // One sampling interval, as the sampler keeps it (µs).
  struct Interval {
    TimePoint from, to;
    // Per group: the longest wait of one of its threads in the interval, the waits of all of
    // them, their time on a CPU, and how many there were.
    std::int32_t longestWait[kGroups] = {};
    std::int32_t allWaits[kGroups] = {};
    std::int32_t ran[kGroups] = {};
    std::uint8_t threads[kGroups] = {};
    // Other processes' CPU time on the CPUs the process may run on (`OthersTime`).
    std::int32_t othersRan = 0;
  };
  // What may be left out of one interval on `cpus` CPUs for `groups`, ns.
  static std::int64_t leftOut(const Interval& in, int cpus, std::initializer_list<Group> groups);
  // The sum of `leftOut` over the intervals within [from, to] (an interval partly inside counts
  // in proportion).
  static std::chrono::nanoseconds starvedIn(const std::vector<Interval>& intervals, int cpus,
                                            std::initializer_list<Group> groups, TimePoint from,
                                            TimePoint to);
  static int periodsStarvedIn(const std::vector<Interval>& intervals, int cpus,
                              std::initializer_list<Group> groups, std::chrono::milliseconds period,
                              std::chrono::milliseconds longerThan, TimePoint from, TimePoint to);
  static std::vector<Stretch> starvedStretchesIn(const std::vector<Interval>& intervals, int cpus,
                                                 std::initializer_list<Group> groups,
                                                 std::chrono::milliseconds longerThan,
                                                 TimePoint from, TimePoint to);

  // Other processes' CPU time per interval, from running totals taken at each sample: the busy
  // time of the CPUs the process may run on (user, nice and system time, and what the host
  // gave to others, in the kernel's ticks) and the process's own CPU time (exact), both ns.
  // Busy time lags by up to a tick per CPU, so an interval can seem to hold less than none;
  // that deficit is owed by the intervals after it. The sum over consecutive intervals is then
  // never more than the truth plus one tick per CPU.
  class OthersTime {
   public:
    // The interval since the last call, ns (the first call only sets the start: 0).
    std::int64_t next(std::int64_t busy, std::int64_t own);

   private:
    bool started_ = false;
    std::int64_t busy_ = 0, own_ = 0;
    std::int64_t owed_ = 0;  // ≤ 0
  };

 private:
  // A thread seen at the last sample.
  struct Thread {
    int tid = 0;
    int fd = -1;  // its schedstat, open
    Group group = Group::kOther;
    std::int64_t ran = 0, waited = 0;  // ns, at the last sample
  };
  static constexpr int kMaxThreads = 512;

  void run();
  void sample(bool first);
  // The busy time so far of the CPUs in `cpuSet_` (ns), from /proc/stat; false if unreadable.
  bool readBusy(std::int64_t* busy);

  const std::chrono::milliseconds period_;
  const GroupOf groupOf_;
  int cpus_ = 1;
  cpu_set_t cpuSet_;  // the CPUs the process may run on
  bool available_ = false;
  clockid_t cpuClock_ = 0;  // the process's CPU time
  bool cpuClockOk_ = false;
  int stat_ = -1;  // /proc/stat, open
  std::int64_t nsPerTick_ = 0;
  std::vector<char> statText_;  // sized at construction for the lines of cpuSet_'s CPUs
  OthersTime others_;
  int pid_ = 0;
  int tasks_ = -1;  // /proc/<pid>/task, open
  // The sampler's own (the constructor's before it starts): the threads at the last sample.
  std::vector<Thread> threads_, seen_;
  TimePoint last_;
  int samples_ = 0;

  mutable std::mutex mu_;
  std::vector<Interval> intervals_;  // guarded by mu_; its room reserved for a long case
  bool stop_ = false;                // guarded by mu_
  std::condition_variable wake_;
  std::thread sampler_;
};

}  // namespace platform_test
