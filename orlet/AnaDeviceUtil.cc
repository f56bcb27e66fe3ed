#include "orlet/AnaDeviceUtil.h"

#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <mutex>
#include <sstream>

#include "platform/Paths.h"
#include "platform/SystemInfo.h"

namespace orlet {

namespace {

std::mutex& deviceMu() {
  static std::mutex mu;
  return mu;
}
// Guarded by deviceMu(). Never destroyed: the usage figures are read on any thread while the
// process exits.
AnaDeviceUtil::TickSource& tickSource() {
  static auto* const s = new AnaDeviceUtil::TickSource;
  return *s;
}
std::atomic<uint64_t> gPrevBusy{0}, gPrevIdle{0};
std::atomic<int32_t> gDeviceVersion{0};

bool procStatTicks(uint64_t* busy, uint64_t* idle) {
  std::ifstream in("/proc/stat");
  std::string cpu;
  uint64_t user = 0, nice = 0, system = 0, idleTicks = 0;
  if (!(in >> cpu >> user >> nice >> system >> idleTicks) || cpu != "cpu") return false;
  *busy = user + system;
  *idle = idleTicks + nice;
  return true;
}

std::string localTime(double seconds, const char* which) {
  const time_t t = static_cast<time_t>(seconds);
  struct tm tm {};
  if (!localtime_r(&t, &tm)) return {};
  char buf[64];
  if (which[0] == 'f') {
    std::snprintf(buf, sizeof buf, "%d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  } else if (which[0] == 'd') {
    std::snprintf(buf, sizeof buf, "%d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
  } else {
    std::snprintf(buf, sizeof buf, "%d-%02d", tm.tm_year + 1900, tm.tm_mon + 1);
  }
  return buf;
}

float freeSpaceOf(const std::string& path, bool total) {
  struct statvfs s {};
  if (statvfs(path.c_str(), &s) != 0) return -1;
  return static_cast<float>(s.f_frsize) *
         static_cast<float>(total ? s.f_blocks : s.f_bfree);
}

std::optional<std::string> commOf(long pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  if (!std::getline(in, name)) return std::nullopt;
  return name;
}

bool startsWith(const std::string& s, const char* p) { return s.rfind(p, 0) == 0; }

}  // namespace

std::optional<std::string> AnaDeviceUtil::model() { return platform::SystemInfo::machine(); }
std::optional<std::string> AnaDeviceUtil::getMachineArch() {
  return platform::SystemInfo::machine();
}

std::string AnaDeviceUtil::getFullTimeStrBy(double seconds) { return localTime(seconds, "f"); }
std::string AnaDeviceUtil::getDayTimeStrBy(double seconds) { return localTime(seconds, "d"); }
std::string AnaDeviceUtil::getMonthTimeStrBy(double seconds) { return localTime(seconds, "m"); }
std::string AnaDeviceUtil::getDayTimeStr() {
  return getDayTimeStrBy(static_cast<double>(std::time(nullptr)));
}
std::string AnaDeviceUtil::getMonthTimeStr() {
  return getMonthTimeStrBy(static_cast<double>(std::time(nullptr)));
}

float AnaDeviceUtil::getFreeSpace() { return freeSpaceOf("/", false); }
float AnaDeviceUtil::getFreeSDCard() { return freeSpaceOf("/User", false); }
float AnaDeviceUtil::getTotalSpace() { return freeSpaceOf(platform::Paths::dataDir(), true); }

float AnaDeviceUtil::getFreeMemory() {
  std::ifstream in("/proc/meminfo");
  std::string line;
  while (std::getline(in, line)) {
    unsigned long long kb = 0;
    if (std::sscanf(line.c_str(), "MemFree: %llu kB", &kb) == 1)
      return static_cast<float>(kb) * 1024.0f;
  }
  return -1;
}

float AnaDeviceUtil::getCpuUsage() {
  TickSource source;
  {
    std::lock_guard<std::mutex> lock(deviceMu());
    source = tickSource();
  }
  uint64_t busyNow = 0, idleNow = 0;
  const bool ok = source ? source(&busyNow, &idleNow) : procStatTicks(&busyNow, &idleNow);
  if (!ok) {
    std::fprintf(stderr, "Failed to fetch vm statistics\n");
    return -1;
  }
  const uint64_t busy = busyNow - gPrevBusy.exchange(busyNow);
  const uint64_t idle = idleNow - gPrevIdle.exchange(idleNow);
  const uint64_t total = busy + idle;
  if (total == 0) return 0;
  return static_cast<float>(static_cast<double>(busy) / static_cast<double>(total) * 100.0);
}

std::optional<std::string> AnaDeviceUtil::getProcessName() { return commOf(getpid()); }
std::optional<std::string> AnaDeviceUtil::getParentProcessName() { return commOf(getppid()); }
int64_t AnaDeviceUtil::getProcessId() { return getpid(); }
int64_t AnaDeviceUtil::getParentProcessId() { return getppid(); }

void AnaDeviceUtil::setMachineForTesting(const std::optional<std::string>& machine) {
  platform::SystemInfo::setMachineForTesting(machine);
}

void AnaDeviceUtil::setTickSourceForTesting(TickSource source) {
  std::lock_guard<std::mutex> lock(deviceMu());
  tickSource() = std::move(source);
  gPrevBusy = 0;
  gPrevIdle = 0;
}

int32_t OMDeviceInfo::versionOf(const std::string& m) {
  if (startsWith(m, "iPhone")) {
    if (m == "iPhone1,1") return 2;
    if (m == "iPhone1,2") return 3;
    if (m == "iPhone2,1") return 4;
    if (m.find("iPhone3,") != std::string::npos) return 5;
    if (m.find("iPhone4,") != std::string::npos) return 6;
    if (m.find("iPhone5,") != std::string::npos) return 7;
    if (m.find("iPhone6,1") != std::string::npos) return 8;
    if (m.find("iPhone6,2") != std::string::npos) return 9;
    return 10;
  }
  if (startsWith(m, "iPod")) {
    if (m == "iPod1,1") return 11;
    if (m == "iPod2,1") return 12;
    if (m == "iPod3,1") return 13;
    if (m == "iPod4,1") return 14;
    return 15;
  }
  if (startsWith(m, "iPad")) {
    if (m == "iPad1,1") return 16;
    if (m == "iPad2,1" || m == "iPad2,2") return 17;
    if (startsWith(m, "iPad3")) return 18;
    return 19;
  }
  if (m == "i386" || m == "x86_64") return 1;
  return 0;
}

int32_t OMDeviceInfo::categoryOf(int32_t v) {
  if (v == 1) return 1;
  if (v >= 2 && v <= 10) return 2;
  if (v >= 16 && v <= 19) return 4;
  return 0;
}

bool OMDeviceInfo::nelvoSupportedBy(int32_t v) {
  return !(v == 2 || v == 3 || v == 4 || (v >= 11 && v <= 14));
}

int32_t OMDeviceInfo::deviceVersion() {
  if (int32_t kept = gDeviceVersion.load(); kept != 0) return kept;
  const int32_t v = versionOf(platform::SystemInfo::machine().value_or("i386"));
  if (v != 0) gDeviceVersion.store(v);
  return v;
}

int32_t OMDeviceInfo::deviceCategory() { return categoryOf(deviceVersion()); }
bool OMDeviceInfo::isSupportNelvoEngine() { return nelvoSupportedBy(deviceVersion()); }
void OMDeviceInfo::resetForTesting() { gDeviceVersion.store(0); }

void PutUInt16BE(uint8_t* b, uint32_t v) {
  b[0] = static_cast<uint8_t>(v >> 8);
  b[1] = static_cast<uint8_t>(v);
}

void PutUInt32BE(uint8_t* b, uint32_t v) {
  b[0] = static_cast<uint8_t>(v >> 24);
  b[1] = static_cast<uint8_t>(v >> 16);
  b[2] = static_cast<uint8_t>(v >> 8);
  b[3] = static_cast<uint8_t>(v);
}

int32_t Swap16(uint16_t v) {
  return static_cast<int16_t>(static_cast<uint16_t>((v >> 8) | (v << 8)));
}

uint32_t Swap32(uint32_t v) {
  return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}

void CopySwapped16(uint8_t* d, const uint8_t* s) {
  d[0] = s[1];
  d[1] = s[0];
}

void CopySwapped32(uint8_t* d, const uint8_t* s) {
  for (int i = 0; i < 4; ++i) d[i] = s[3 - i];
}

}  // namespace orlet
