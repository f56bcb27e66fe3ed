/*
 * Samples at a fixed period how long a process's threads ran and how long they sat in a run queue,
 * and works out how much of a time window chosen thread groups lost to other processes. The
 * constructor opens the /proc files, takes a baseline and starts the sampler thread, which then
 * appends one interval per sample. The queries hand those intervals to static functions that need
 * no live process. Only the interval list and the stop flag are shared under the mutex; the
 * per-thread figures belong to the sampler once it runs, so the destructor joins it before closing
 * the descriptors.
 */
#include "platform/tests/support/CpuWaits.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/SerialQueue.h"

namespace platform_test {

namespace {

using std::chrono::duration_cast;
using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;

// A thread's time on a CPU and in a run queue so far (ns), from its open schedstat file.
bool readSchedstat(int fd, std::int64_t* ran, std::int64_t* waited) {
  char text[96];
  // Reading at offset 0 lets the same open descriptor give fresh figures at each sample without a
  // seek. One byte is kept for the terminator.
  const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
  if (n <= 0) return false;
  text[n] = '\0';
  long long r = 0, w = 0;
  // Both numbers must parse before either output is written, so a failure leaves the caller's
  // values alone.
  if (std::sscanf(text, "%lld %lld", &r, &w) != 2) return false;
  *ran = r;
  *waited = w;
  return true;
}

// The caller owns the descriptor, which is negative if the thread has ended. Process 120 and
// thread 124 with "comm" give "/proc/120/task/124/comm".
int openTaskFile(int pid, int tid, const char* file) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/task/%d/%s", pid, tid, file);
  return ::open(path, O_RDONLY | O_CLOEXEC);
}

// If the name can't be read it stays empty, and the grouping function still gets its say. The main
// thread is known by its id equalling the process id, not by its name.
CpuWaits::Group groupOfThread(int pid, int tid, CpuWaits::GroupOf groupOf) {
  char name[32] = {};
  const int fd = openTaskFile(pid, tid, "comm");
  if (fd >= 0) {
    const ssize_t n = ::read(fd, name, sizeof name - 1);
    ::close(fd);
    name[n > 0 ? n : 0] = '\0';
    if (char* end = std::strchr(name, '\n')) *end = '\0';
  }
  return groupOf(name, tid == pid);
}

// Rounds down and clamps: 1999 ns gives 1, a negative difference gives 0, and anything beyond
// about 35 minutes stays at the largest 32-bit value.
std::int32_t micros(std::int64_t ns) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(ns / 1000, 0, INT32_MAX));
}

// Takes microseconds, the unit the intervals are kept in, not nanoseconds.
std::int64_t ms(std::int64_t us) { return us / 1000; }

}  // namespace

const char* CpuWaits::name(Group group) {
  switch (group) {
    case Group::kMain:
      return "main";
    case Group::kRenderer:
      return "renderer";
    case Group::kDecode:
      return "decode";
    case Group::kAudio:
      return "audio";
    case Group::kNetwork:
      return "network";
    case Group::kEngine:
      return "engine";
    case Group::kMessaging:
      return "messaging";
    case Group::kCamera:
      return "camera";
    case Group::kOther:
      break;
  }
  return "other";
}

CpuWaits::Group CpuWaits::groupOf(const char* threadName, bool main) {
  if (main) return Group::kMain;
  struct Prefix {
    const char* prefix;
    Group group;
  };
  // Thread names as the libraries set them (15 bytes at most).
  static const Prefix kPrefixes[] = {
      {"llvmpipe", Group::kRenderer},  // Mesa's rasterizer threads
      {"QXcbEventQueue", Group::kRenderer},   {"Decode", Group::kDecode},
      {"audio-device", Group::kAudio},     // the sound device's period thread
      {"AudioUnitRender", Group::kAudio},  // the speaker node
      {"VELM_AACLIB_SDK", Group::kAudio},  // the engine's network source and sink
      {"DataObserver", Group::kAudio},     // hands the played sound to its listeners
      {"sdk_task_network", Group::kNetwork},  {"udp socket", Group::kNetwork},
      {"sdk_task_", Group::kEngine},          {"harl", Group::kMessaging},
      {"HarlCallback", Group::kMessaging},    {"IMCoreImpl", Group::kMessaging},
      {"com.morvane.orl", Group::kMessaging}, {"Tessel64", Group::kMessaging},
      {"VixInner", Group::kMessaging},        {"platform.http", Group::kMessaging},
      {"brisaVideo", Group::kCamera},  // the encoder and its packetiser
      {"cameraProcessin", Group::kCamera},
  };
  // The first match wins, so a longer prefix must stand above a shorter one it contains:
  // "sdk_task_networ" is network only because its row precedes "sdk_task_", which would make it
  // engine. The comparison is case-sensitive.
  for (const Prefix& p : kPrefixes) {
    // A name cut at 15 bytes matches the prefix it begins.
    const std::size_t n = std::min(std::strlen(p.prefix), std::size_t{15});
    if (std::strncmp(threadName, p.prefix, n) == 0) return p.group;
  }
  return Group::kOther;
}

CpuWaits::CpuWaits(std::chrono::milliseconds period) : CpuWaits(::getpid(), &groupOf, period) {}

// On an early return no sampler runs and the interval list stays empty, so the queries report no
// starvation. The thread is started last because it uses everything set up before it.
CpuWaits::CpuWaits(int pid, GroupOf groupOf, std::chrono::milliseconds period)
    : period_(period), groupOf_(groupOf), pid_(pid) {
  CPU_ZERO(&cpuSet_);
  // Only load on CPUs this process may use can delay it. If the set can't be read it is left
  // empty, so readBusy finds no CPU and other processes are credited with no time.
  if (::sched_getaffinity(pid_, sizeof cpuSet_, &cpuSet_) == 0) {
    cpus_ = std::max(1, CPU_COUNT(&cpuSet_));
  } else {
    CPU_ZERO(&cpuSet_);
  }
  std::int64_t ran = 0, waited = 0;
  // One trial read on the main thread shows whether this kernel offers the figures at all.
  const int fd = openTaskFile(pid_, pid_, "schedstat");
  available_ = fd >= 0 && readSchedstat(fd, &ran, &waited);
  if (fd >= 0) ::close(fd);
  char tasks[32];
  std::snprintf(tasks, sizeof tasks, "/proc/%d/task", pid_);
  tasks_ = ::open(tasks, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (!available_ || tasks_ < 0) {
    available_ = false;
    return;
  }
  // Both vectors are reserved because sample swaps them. Within the thread limit, sampling then
  // never has to grow them.
  threads_.reserve(kMaxThreads);
  seen_.reserve(kMaxThreads);
  // Without the other processes' figures nothing is left out (OthersTime gives 0).
  cpuClockOk_ = ::clock_getcpuclockid(pid_, &cpuClock_) == 0;
  const long ticks = ::sysconf(_SC_CLK_TCK);
  stat_ = ::open("/proc/stat", O_RDONLY | O_CLOEXEC);
  // With 100 ticks a second, one tick is 10000000 ns.
  if (ticks > 0) nsPerTick_ = 1000000000LL / ticks;
  // If CPU 7 is the last allowed one, the buffer needs 7 + 2 = 9 lines: the total and CPUs 0 to 7.
  int lastCpu = 0;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &cpuSet_)) lastCpu = cpu;
  }
  // The total's line and one per CPU up to the last one the process may use; a line holds
  // eleven numbers.
  statText_.resize(static_cast<std::size_t>(lastCpu + 2) * 256);
  // Ten minutes of intervals: longer than any case runs.
  intervals_.reserve(static_cast<std::size_t>(std::chrono::minutes(10) / period_) + 1);
  sample(true);
  sampler_ = std::thread([this] { run(); });
}

CpuWaits::~CpuWaits() {
  {
    // The flag changes under the lock so that the sampler can't miss it between its check and its
    // sleep.
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
  }
  wake_.notify_all();
  // There is no thread to join if the constructor gave up early.
  if (sampler_.joinable()) sampler_.join();
  for (const Thread& t : threads_) ::close(t.fd);
  if (tasks_ >= 0) ::close(tasks_);
  if (stat_ >= 0) ::close(stat_);
}

void CpuWaits::run() {
  platform::setCurrentThreadName("cpu waits");
  std::unique_lock<std::mutex> lock(mu_);
  // A timeout gives false and leads to a sample; a stop gives true and ends the loop at once. The
  // lock is released around the sample, which takes it itself to store the interval.
  while (!wake_.wait_for(lock, period_, [this] { return stop_; })) {
    lock.unlock();
    sample(false);
    lock.lock();
  }
}

bool CpuWaits::readBusy(std::int64_t* busy) {
  if (stat_ < 0 || nsPerTick_ <= 0 || statText_.empty()) return false;
  std::size_t got = 0;
  // One read may return only part of the text, so reading goes on until the end or until the
  // buffer is full but for the terminator.
  while (got < statText_.size() - 1) {
    const ssize_t n =
        ::pread(stat_, statText_.data() + got, statText_.size() - 1 - got, static_cast<off_t>(got));
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  statText_[got] = '\0';
  // "cpu<N> user nice system idle iowait irq softirq steal guest guest_nice", in ticks; the
  // guest times are within user and nice already. Only whole lines count: the last may be cut.
  std::int64_t ticks = 0;
  int found = 0;
  const char* at = statText_.data();
  const char* const end = at + got;
  while (at < end) {
    const char* const eol = static_cast<const char*>(std::memchr(at, '\n', end - at));
    if (eol == nullptr) break;
    // The digit after "cpu" leaves out the line with the total over all CPUs, which would count
    // the load twice and include CPUs the process can't use.
    if (eol - at > 4 && std::strncmp(at, "cpu", 3) == 0 && at[3] >= '0' && at[3] <= '9') {
      char* next = nullptr;
      const long cpu = std::strtol(at + 3, &next, 10);
      long long field[8] = {};
      int fields = 0;
      while (fields < 8 && next < eol) {
        char* after = nullptr;
        field[fields] = std::strtoll(next, &after, 10);
        // strtoll skips line ends as it does blanks, so on a short line it would take a number
        // from the next one. Passing eol reveals that.
        if (after == next || after > eol) break;
        next = after;
        ++fields;
      }
      // The line "cpu3 100 5 20 900 7 0 1 2 0 0" adds 100 + 5 + 20 + 2 = 127 ticks if CPU 3 is
      // allowed. Idle, iowait and interrupt time are not counted.
      if (fields == 8 && cpu >= 0 && cpu < CPU_SETSIZE && CPU_ISSET(cpu, &cpuSet_)) {
        ticks += field[0] + field[1] + field[2] + field[7];  // user, nice, system, steal
        ++found;
      }
    }
    at = eol + 1;
  }
  if (found == 0) return false;
  *busy = ticks * nsPerTick_;
  return true;
}

// Both arguments are running totals, and the first call only stores them. The busy time moves in
// coarse ticks, so the process's own time can run ahead; the shortfall is carried over, or the
// tick that catches up would pass for others' work. After (1000, 400), the call (1010, 415) gives
// 0 and owes 5, and (1030, 420) gives 20 - 5 - 5 = 10.
std::int64_t CpuWaits::OthersTime::next(std::int64_t busy, std::int64_t own) {
  if (!started_) {
    started_ = true;
    busy_ = busy;
    own_ = own;
    return 0;
  }
  const std::int64_t due = (busy - busy_) - (own - own_) + owed_;
  busy_ = busy;
  own_ = own;
  owed_ = std::min<std::int64_t>(0, due);
  return std::max<std::int64_t>(0, due);
}

void CpuWaits::sample(bool first) {
  const TimePoint now = std::chrono::steady_clock::now();
  // Names are set as a thread starts: read again now and then.
  const bool rename = ++samples_ % 25 == 0;
  Interval in;
  // Each interval starts where the last one ended, so there are no gaps and the time spent
  // sampling falls into the next one.
  in.from = last_;
  in.to = now;
  std::int64_t ranNs[kGroups] = {};
  seen_.clear();
  // The kernel writes directory records straight into this buffer, hence the alignment. The seek
  // rewinds the open directory so that the listing starts afresh.
  alignas(8) char entries[4096];
  ::lseek(tasks_, 0, SEEK_SET);
  for (;;) {
    const long got = ::syscall(SYS_getdents64, tasks_, entries, sizeof entries);
    if (got <= 0) break;
    for (long at = 0; at < got;) {
      const auto* e = reinterpret_cast<const dirent64*>(entries + at);
      at += e->d_reclen;
      // "." and ".." turn into 0 and are skipped here.
      const int tid = std::atoi(e->d_name);
      if (tid <= 0 || seen_.size() >= static_cast<std::size_t>(kMaxThreads)) continue;
      Thread t;
      const auto known = std::find_if(threads_.begin(), threads_.end(),
                                      [tid](const Thread& k) { return k.tid == tid; });
      if (known != threads_.end()) {
        t = *known;
        // The descriptor now belongs to the copy. Without the -1 the clean-up loop below would
        // close a file still in use.
        known->fd = -1;  // moved on
        if (rename) t.group = groupOfThread(pid_, tid, groupOf_);
      } else {
        // A thread started since the last sample: all its figures are of this interval.
        t.tid = tid;
        t.fd = openTaskFile(pid_, tid, "schedstat");
        if (t.fd < 0) continue;
        t.group = groupOfThread(pid_, tid, groupOf_);
      }
      std::int64_t ran = 0, waited = 0;
      // The thread ended between the listing and the read, so its last stretch of time is not
      // counted.
      if (!readSchedstat(t.fd, &ran, &waited)) {
        ::close(t.fd);
        continue;
      }
      const int g = static_cast<int>(t.group);
      // The kernel's figures are totals since the thread began: going from 5000000 to 8500000 ns
      // is a wait of 3500 µs in this interval. Two threads of a group waiting 3 and 5 ms give a
      // longest wait of 5 and a sum of 8.
      const std::int32_t wait = micros(waited - t.waited);
      in.longestWait[g] = std::max(in.longestWait[g], wait);
      in.allWaits[g] += wait;
      ranNs[g] += ran - t.ran;
      // Stops at 255 rather than wrapping round to 0, which describe would take for a group
      // without threads.
      if (in.threads[g] < UINT8_MAX) ++in.threads[g];
      t.ran = ran;
      t.waited = waited;
      seen_.push_back(t);
    }
  }
  // Descriptors not marked as moved belong to threads that weren't taken over into the new list,
  // so they are closed here.
  for (const Thread& t : threads_) {
    if (t.fd >= 0) ::close(t.fd);  // ended
  }
  threads_.swap(seen_);
  last_ = now;
  // Other processes' time on the process's CPUs in the interval.
  std::int64_t busy = 0;
  timespec own{};
  std::int64_t othersNs = 0;
  // Both totals are read back to back so that they cover nearly the same time.
  if (cpuClockOk_ && ::clock_gettime(cpuClock_, &own) == 0 && readBusy(&busy)) {
    othersNs = others_.next(busy, own.tv_sec * 1000000000LL + own.tv_nsec);
  } else {
    others_ = OthersTime();  // a gap: start over
  }
  if (first) return;  // the figures so far are the baseline
  for (int g = 0; g < kGroups; ++g) in.ran[g] = micros(ranNs[g]);
  in.othersRan = micros(othersNs);
  std::lock_guard<std::mutex> lock(mu_);
  intervals_.push_back(in);
}

// The wait that can be blamed on other processes is the smallest of four limits. Take 100 ms on 4
// CPUs, a longest wait of 60 ms, 320 ms run by the process and 50 ms by others: the process left
// 400 - 320 = 80 ms free, so the result is min(60, 100, 80, 50) = 50 ms.
std::int64_t CpuWaits::leftOut(const Interval& in, int cpus, std::initializer_list<Group> groups) {
  const std::int64_t span = duration_cast<nanoseconds>(in.to - in.from).count();
  if (span <= 0) return 0;
  std::int64_t longest = 0, ran = 0;  // ns
  for (Group g : groups) {
    longest = std::max<std::int64_t>(longest, in.longestWait[static_cast<int>(g)] * 1000LL);
  }
  // Every group counts here, not just those asked about, since any thread of the process can keep
  // a CPU from the others.
  for (int g = 0; g < kGroups; ++g) ran += in.ran[g] * 1000LL;
  // The client's own work filled the CPUs for `ran` of the `cpus` × `span` there were; other
  // processes ran `othersRan` of the rest (the kernel's ticks can make that seem more).
  const std::int64_t notOwn = std::max<std::int64_t>(0, cpus * span - ran);
  return std::min({longest, span, notOwn, std::int64_t{in.othersRan} * 1000});
}

// An interval partly inside the window counts in proportion: 40 ms left out of a 100 ms interval,
// of which 25 ms lie inside, adds 10 ms.
std::chrono::nanoseconds CpuWaits::starvedIn(const std::vector<Interval>& intervals, int cpus,
                                             std::initializer_list<Group> groups, TimePoint from,
                                             TimePoint to) {
  double left = 0;
  for (const Interval& in : intervals) {
    const TimePoint a = std::max(in.from, from), b = std::min(in.to, to);
    // Skips intervals outside the window, and empty ones, which would divide by zero below.
    if (b <= a || in.to <= in.from) continue;
    const double share = static_cast<double>(duration_cast<nanoseconds>(b - a).count()) /
                         static_cast<double>(duration_cast<nanoseconds>(in.to - in.from).count());
    left += static_cast<double>(leftOut(in, cpus, groups)) * share;
  }
  return nanoseconds(static_cast<std::int64_t>(left));
}

std::chrono::milliseconds CpuWaits::starved(std::initializer_list<Group> groups, TimePoint from,
                                            TimePoint to) const {
  // The lock is held for the whole sum because the sampler may append to, and so move, the same
  // vector.
  std::lock_guard<std::mutex> lock(mu_);
  return duration_cast<milliseconds>(starvedIn(intervals_, cpus_, groups, from, to));
}

// Joins neighbouring starved intervals and keeps the runs strictly longer than the limit. The
// results are not cut to the window; a caller that needs that does it itself.
std::vector<CpuWaits::Stretch> CpuWaits::starvedStretchesIn(const std::vector<Interval>& intervals,
                                                            int cpus,
                                                            std::initializer_list<Group> groups,
                                                            std::chrono::milliseconds longerThan,
                                                            TimePoint from, TimePoint to) {
  std::vector<Stretch> stretches;
  // The stretch of intervals starved throughout that the last interval belongs to.
  Stretch open{};
  bool opened = false;
  const auto close = [&] {
    if (opened && open.to - open.from > longerThan) stretches.push_back(open);
    opened = false;
  };
  for (const Interval& in : intervals) {
    // The window is widened by the limit on both sides, so a run crossing its edge is measured
    // with its outer part too. With a start at 1000 ms and a limit of 200, intervals ending by 800
    // are skipped. The break relies on the intervals being in time order.
    if (in.to <= from - longerThan) continue;
    if (in.from >= to + longerThan) break;
    const std::int64_t span = duration_cast<nanoseconds>(in.to - in.from).count();
    // An interval counts as starved from three quarters up: of 100 ms, 75 passes and 74 ends the
    // run.
    if (span <= 0 || leftOut(in, cpus, groups) * 4 < span * 3) {
      close();
      continue;
    }
    if (!opened) open.from = in.from;
    open.to = in.to;
    opened = true;
  }
  // A run that lasts to the final interval is still open here.
  close();
  return stretches;
}

int CpuWaits::periodsStarvedIn(const std::vector<Interval>& intervals, int cpus,
                               std::initializer_list<Group> groups,
                               std::chrono::milliseconds period,
                               std::chrono::milliseconds longerThan, TimePoint from, TimePoint to) {
  std::int64_t starvedNs = 0;
  for (const Stretch& s : starvedStretchesIn(intervals, cpus, groups, longerThan, from, to)) {
    // Cuts each stretch to the window, since only time inside it may cost a period.
    const TimePoint a = std::max(s.from, from), b = std::min(s.to, to);
    if (b > a) starvedNs += duration_cast<nanoseconds>(b - a).count();
  }
  // The total is divided, not each stretch: 130 and 75 ms at a period of 20 ms give 205 / 20 = 10,
  // where separate divisions would give 6 + 3. The period must not be zero.
  return static_cast<int>(starvedNs / duration_cast<nanoseconds>(period).count());
}

int CpuWaits::periodsStarved(std::initializer_list<Group> groups, std::chrono::milliseconds period,
                             std::chrono::milliseconds longerThan, TimePoint from,
                             TimePoint to) const {
  std::lock_guard<std::mutex> lock(mu_);
  return periodsStarvedIn(intervals_, cpus_, groups, period, longerThan, from, to);
}

std::vector<CpuWaits::Stretch> CpuWaits::starvedStretches(std::initializer_list<Group> groups,
                                                          std::chrono::milliseconds longerThan,
                                                          TimePoint from, TimePoint to) const {
  std::lock_guard<std::mutex> lock(mu_);
  return starvedStretchesIn(intervals_, cpus_, groups, longerThan, from, to);
}

std::string CpuWaits::describe(TimePoint from, TimePoint to) const {
  if (!available_) return "no schedstat for threads here: CPU waits unknown";
  // The longest waits are added up over the intervals, so the figure printed for a group may come
  // from different threads at different times. The thread count is the highest seen in any one
  // interval.
  std::int64_t longest[kGroups] = {}, all[kGroups] = {}, ran[kGroups] = {};
  int threads[kGroups] = {};
  std::int64_t processRan = 0, othersRan = 0;
  {
    // Held only while summing; the text below is built from local totals.
    std::lock_guard<std::mutex> lock(mu_);
    for (const Interval& in : intervals_) {
      const TimePoint a = std::max(in.from, from), b = std::min(in.to, to);
      if (b <= a || in.to <= in.from) continue;
      // An interval partly inside counts in proportion.
      const double share = static_cast<double>(duration_cast<nanoseconds>(b - a).count()) /
                           static_cast<double>(duration_cast<nanoseconds>(in.to - in.from).count());
      for (int g = 0; g < kGroups; ++g) {
        longest[g] += static_cast<std::int64_t>(in.longestWait[g] * share);
        all[g] += static_cast<std::int64_t>(in.allWaits[g] * share);
        ran[g] += static_cast<std::int64_t>(in.ran[g] * share);
        threads[g] = std::max<int>(threads[g], in.threads[g]);
        processRan += static_cast<std::int64_t>(in.ran[g] * share);
      }
      othersRan += static_cast<std::int64_t>(in.othersRan * share);
    }
  }
  std::string out =
      "CPU waits in " + std::to_string(duration_cast<milliseconds>(to - from).count()) + " ms on " +
      std::to_string(cpus_) + " CPUs (the process ran " + std::to_string(ms(processRan)) +
      " ms, other processes " + std::to_string(ms(othersRan)) + " ms):";
  for (int g = 0; g < kGroups; ++g) {
    if (threads[g] == 0) continue;
    out += std::string(" ") + name(static_cast<Group>(g)) + " waited " +
           std::to_string(ms(longest[g])) + " ms";
    // With a single thread the sum equals the longest wait, so it is left out.
    if (threads[g] > 1) {
      out += " (" + std::to_string(threads[g]) + " threads, " + std::to_string(ms(all[g])) +
             " ms in all)";
    }
    out += ", ran " + std::to_string(ms(ran[g])) + " ms;";
  }
  return out;
}

}  // namespace platform_test
