/*
 * Answers questions about the host from uname, sysconf and sysfs, reading them afresh on each call
 * and reporting failure as an empty value, zero or a fallback count. The one shared state is the
 * machine text override, which machine() and setMachineForTesting() reach under the same mutex.
 */
#include "platform/SystemInfo.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <utility>

namespace platform::SystemInfo {

namespace {

std::mutex& overrideMutex() {
  static std::mutex mu;
  return mu;
}
// Guarded by overrideMutex(). Never destroyed: report threads ask while the process exits.
std::optional<std::string>& machineOverride() {
  static auto* const m = new std::optional<std::string>;
  return *m;
}

// On failure `*out` keeps its value, so a caller's default stands.
bool readNumber(const std::string& path, std::uint64_t* out) {
  std::ifstream in(path);
  std::uint64_t v = 0;
  if (!(in >> v)) return false;
  *out = v;
  return true;
}

}  // namespace

std::optional<std::string> machine() {
  {
    std::lock_guard<std::mutex> lock(overrideMutex());
    // The result is copied before the lock is released.
    if (machineOverride()) return machineOverride();
  }
  struct utsname u {};
  if (uname(&u) != 0 || u.machine[0] == '\0') return std::nullopt;
  return std::string(u.machine);
}

std::string kernelRelease() {
  struct utsname u {};
  if (uname(&u) != 0) return {};
  return u.release;
}

std::uint32_t logicalCpuCount() {
  const long n = sysconf(_SC_NPROCESSORS_CONF);
  return n > 0 ? static_cast<std::uint32_t>(n) : 0;
}

std::uint32_t physicalCpuCount() {
  // Hardware threads of one core share a pair and collapse: eight processors, two to a core, give
  // 4. Core ids may repeat between packages, hence the pair.
  std::set<std::pair<std::uint64_t, std::uint64_t>> cores;
  const std::uint32_t logical = logicalCpuCount();
  for (std::uint32_t i = 0; i < logical; ++i) {
    const std::string base = "/sys/devices/system/cpu/cpu" + std::to_string(i) + "/topology/";
    std::uint64_t package = 0, core = 0;
    if (!readNumber(base + "core_id", &core)) continue;
    readNumber(base + "physical_package_id", &package);
    cores.emplace(package, core);
  }
  return cores.empty() ? logical : static_cast<std::uint32_t>(cores.size());
}

std::uint64_t cpuMaxFrequencyHz() {
  std::uint64_t khz = 0;
  if (!readNumber("/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq", &khz)) return 0;
  return khz * 1000;
}

void setMachineForTesting(const std::optional<std::string>& machine) {
  std::lock_guard<std::mutex> lock(overrideMutex());
  machineOverride() = machine;
}

}  // namespace platform::SystemInfo
