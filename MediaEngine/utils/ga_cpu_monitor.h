#pragma once
// CPU figures for the room's quality data and the room configuration report.
//
// Process usage: utime + stime of `<proc>/self/stat` (fields 14 and 15, after the command name
// in parentheses) over the monotonic time (process clock) since this monitor's previous call,
// in percent of the whole machine (divided by the online processor count). The first call,
// and a call with no time passed, answers 0.
//
// System usage: the first line of `<proc>/stat` ("cpu user nice system idle ..."), as
// (Δuser + Δsystem) / (Δuser + Δsystem + Δidle + Δnice) × 100 against the previous reading,
// which is kept once per process (shared by every monitor; zero at start, so the first answer
// covers the time since boot). 0 when no tick passed.
//
// Both answer -1.0 when the file cannot be read or parsed.
//
// Thread safety: a monitor is used by one thread at a time; the shared system reading is
// guarded by its own lock.

#include <cstdint>
#include <string>

class GaCpuMonitor {
 public:
  GaCpuMonitor();   // what the room calls InitRoomStatParam
  ~GaCpuMonitor();  // DestroyRoomStatParam
  GaCpuMonitor(const GaCpuMonitor&) = delete;
  GaCpuMonitor& operator=(const GaCpuMonitor&) = delete;

  // "/proc" unless a test points the monitor at a fixture folder.
  void SetProcRootForTesting(std::string root) { procRoot_ = std::move(root); }
  const std::string& procRoot() const { return procRoot_; }
  // The processor count found by the last process-usage measurement (0 before).
  std::int32_t processors() const { return processors_; }

 private:
  friend float get_cpu_usage(GaCpuMonitor* monitor);
  friend float GetSystemCpuUsage(GaCpuMonitor* monitor);

  std::string procRoot_ = "/proc";
  bool havePrevious_ = false;
  std::uint64_t previousTicks_ = 0;  // utime + stime
  std::int64_t previousNs_ = 0;      // process clock
  std::int32_t processors_ = 0;
};

float get_cpu_usage(GaCpuMonitor* monitor);
float GetSystemCpuUsage(GaCpuMonitor* monitor);

// Forgets the process-wide system reading (tests only).
void ResetSystemCpuReadingForTesting();
