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
// wait for the same time, so their waits are not added up. It is never more than the part of
// the interval in which the watched process's own threads did not keep every CPU it may run on
// busy: a thread waiting behind the process's own work is the process being slow, and that
// counts. A thread that ended between two samples takes its last interval's figures with it:
// the measure errs toward leaving out less.
//
// The sampler allocates nothing once it runs (its tables are sized at construction): a thread
// of a library may fork (libdbus starts its autolaunch helper so where it finds no session bus;
// tests/with-own-display.sh turns the bus off), and a child forked while the sampler held the
// allocator's lock would never get it.
//
// Thread safety: the sampler thread writes the intervals under a lock; every public method may
// be called from any thread.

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
  // The same for work the main thread does and waits on: its own waits, and while it was
  // blocked (neither running nor waiting for a CPU) the longest wait of a thread of `waitedOn`.
  std::chrono::milliseconds starvedOnTheMainThread(std::initializer_list<Group> waitedOn,
                                                   TimePoint from, TimePoint to) const;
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
  // ms on 2 CPUs (the process ran 900 ms): main waited 263 ms, ran 410 ms; renderer waited
  // 380 ms (2 threads, 700 ms in all), ran 300 ms; …" (a group's "waited": the time one of
  // its threads at least waited).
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
  };
  // What may be left out of one interval on `cpus` CPUs for `groups` (`mainWaitsOn`: the
  // main thread's work, waiting on those groups), ns.
  static std::int64_t leftOut(const Interval& in, int cpus, std::initializer_list<Group> groups,
                              bool mainWaitsOn = false);
  // The sum of `leftOut` over the intervals within [from, to] (an interval partly inside counts
  // in proportion).
  static std::chrono::nanoseconds starvedIn(const std::vector<Interval>& intervals, int cpus,
                                            std::initializer_list<Group> groups, TimePoint from,
                                            TimePoint to, bool mainWaitsOn = false);
  static int periodsStarvedIn(const std::vector<Interval>& intervals, int cpus,
                              std::initializer_list<Group> groups, std::chrono::milliseconds period,
                              std::chrono::milliseconds longerThan, TimePoint from, TimePoint to);
  static std::vector<Stretch> starvedStretchesIn(const std::vector<Interval>& intervals, int cpus,
                                                 std::initializer_list<Group> groups,
                                                 std::chrono::milliseconds longerThan,
                                                 TimePoint from, TimePoint to);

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

  const std::chrono::milliseconds period_;
  const GroupOf groupOf_;
  int cpus_ = 1;
  bool available_ = false;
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
