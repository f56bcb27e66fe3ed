/*
 * Measures CPU load in percent from the tick counters in stat files, for the current process and
 * for the whole machine. Both work on the difference from an earlier reading: the process baseline
 * lives in the monitor, the system baseline is one global shared by all callers. A first process
 * reading therefore only stores its baseline and returns 0. A result of -1 means that the counters
 * could not be read or parsed.
 */
#include "MediaEngine/utils/ga_cpu_monitor.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <sstream>

#include "platform/Clock.h"
#include "platform/Paths.h"

namespace {

struct SystemTicks {
  std::uint64_t user = 0, nice = 0, system = 0, idle = 0;
};

std::mutex g_systemCpuMutex;
SystemTicks g_previousSystemTicks;  // guarded by g_systemCpuMutex

// Reads a small /proc file; false when it cannot be read or is empty.
bool ReadProcFile(const std::string& path, std::string* out) {
  return platform::Paths::readFile(path, out) && !out->empty();
}

bool ParseU64(const std::string& token, std::uint64_t* out) {
  // The largest 64-bit value has 20 digits; a 20-digit number above it passes here and is caught
  // through errno below.
  if (token.empty() || token.size() > 20) return false;
  for (char c : token) {
    if (c < '0' || c > '9') return false;
  }
  errno = 0;
  char* end = nullptr;
  unsigned long long v = std::strtoull(token.c_str(), &end, 10);
  if (errno != 0 || *end != '\0') return false;
  *out = v;
  return true;
}

// utime + stime from a stat line: "pid (comm) state ppid ... utime stime ...".
bool ParseProcessTicks(const std::string& text, std::uint64_t* ticks) {
  // The command name may itself contain spaces and parentheses, so field counting starts after the
  // last closing one.
  const std::size_t close = text.rfind(')');
  if (close == std::string::npos) return false;
  std::istringstream in(text.substr(close + 1));
  std::string field;
  // Fields after the command name start at field 3 (state); utime is 14, stime 15.
  std::uint64_t utime = 0, stime = 0;
  for (int index = 3; index <= 15; ++index) {
    if (!(in >> field)) return false;
    if (index == 14 && !ParseU64(field, &utime)) return false;
    if (index == 15 && !ParseU64(field, &stime)) return false;
  }
  *ticks = utime + stime;
  return true;
}

bool ParseSystemTicks(const std::string& text, SystemTicks* out) {
  std::istringstream in(text.substr(0, text.find('\n')));
  std::string label, user, nice, system, idle;
  if (!(in >> label >> user >> nice >> system >> idle) || label != "cpu") return false;
  return ParseU64(user, &out->user) && ParseU64(nice, &out->nice) &&
         ParseU64(system, &out->system) && ParseU64(idle, &out->idle);
}

}  // namespace

GaCpuMonitor::GaCpuMonitor() = default;
GaCpuMonitor::~GaCpuMonitor() = default;

float get_cpu_usage(GaCpuMonitor* monitor) {
  if (monitor == nullptr) return -1.0f;
  std::string text;
  std::uint64_t ticks = 0;
  // A failed read returns before the baseline changes, so the next good call measures across the
  // gap.
  if (!ReadProcFile(monitor->procRoot_ + "/self/stat", &text) || !ParseProcessTicks(text, &ticks)) {
    return -1.0f;
  }
  long cpus = ::sysconf(_SC_NPROCESSORS_ONLN);
  monitor->processors_ = cpus > 0 ? static_cast<std::int32_t>(cpus) : 1;
  const std::int64_t nowNs = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                 platform::Clock::process().now().time_since_epoch())
                                 .count();
  const bool first = !monitor->havePrevious_;
  // A count lower than the last one gives 0 instead of a huge unsigned difference.
  const std::uint64_t usedTicks =
      ticks >= monitor->previousTicks_ ? ticks - monitor->previousTicks_ : 0;
  const std::int64_t elapsedNs = nowNs - monitor->previousNs_;
  // Stored before the early return, since the first call has to leave a baseline for the second.
  monitor->havePrevious_ = true;
  monitor->previousTicks_ = ticks;
  monitor->previousNs_ = nowNs;
  if (first || elapsedNs <= 0) return 0.0f;
  long hz = ::sysconf(_SC_CLK_TCK);
  if (hz <= 0) hz = 100;
  const double usedSeconds = static_cast<double>(usedTicks) / static_cast<double>(hz);
  const double percent = usedSeconds / (static_cast<double>(elapsedNs) / 1e9) * 100.0;
  // Share of all online processors: 50 ticks at 100 Hz within 1 s is 50 %, which on 4 processors
  // becomes 12.5.
  return static_cast<float>(percent / monitor->processors_);
}

float GetSystemCpuUsage(GaCpuMonitor* monitor) {
  const std::string root = monitor == nullptr ? std::string("/proc") : monitor->procRoot_;
  std::string text;
  SystemTicks now;
  if (!ReadProcFile(root + "/stat", &text) || !ParseSystemTicks(text, &now)) return -1.0f;
  SystemTicks before;
  {
    // Swapped under one lock so that each reading is handed on once; the interval runs from the
    // last call by any caller, not this one.
    std::lock_guard<std::mutex> lock(g_systemCpuMutex);
    before = g_previousSystemTicks;
    g_previousSystemTicks = now;
  }
  // Differences as unsigned 32-bit values, so a counter that wrapped still subtracts right.
  const auto d = [](std::uint64_t a, std::uint64_t b) { return static_cast<std::uint32_t>(a - b); };
  const double busy = double(d(now.user, before.user)) + double(d(now.system, before.system));
  // Nice time counts in the total but not as busy: user 30, system 10, idle 50 and nice 10 give 40
  // %.
  const double all = busy + double(d(now.idle, before.idle)) + double(d(now.nice, before.nice));
  if (all == 0) return 0.0f;
  return static_cast<float>(busy / all * 100.0);
}

// With a zero baseline the next reading works from the counters' full values, not from an
// interval.
void ResetSystemCpuReadingForTesting() {
  std::lock_guard<std::mutex> lock(g_systemCpuMutex);
  g_previousSystemTicks = SystemTicks{};
}
