#pragma once
// What the SDK says about the machine it runs on: machine and system texts, time-of-day texts,
// disk, memory and CPU figures, process names (`AnaDeviceUtil`); the model number and device
// category (`OMDeviceInfo`); byte-order helpers.
//
// On Linux: the machine texts ("hw.machine", "hw.machinearch") are `uname().machine`; the
// system build version is "" (no system version list); the "/User" volume does not exist
// (-1); the Documents folder is the data folder; free memory is /proc/meminfo's MemFree;
// CPU ticks come from /proc/stat's first line; process names from /proc/<pid>/comm. The
// fixed texts ("MAC", "MAC OS X 10.10", "MACUUID") stay as peers expect them.
//
// Threads: any. `getCpuUsage` and `deviceVersion` keep process-wide values (atomics).

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace orlet {

class AnaDeviceUtil {
 public:
  static std::string generateUUID() { return "MACUUID"; }
  static std::optional<std::string> model();
  static std::optional<std::string> getMachineArch();
  static std::string getDeviceName() { return "MAC"; }
  static std::string getDeviceModel() { return "MAC"; }
  static std::string getOSVersion() { return "MAC OS X 10.10"; }
  static std::string getOSName() { return "MAC OS X"; }
  static std::string get_sys_buildver() { return ""; }
  static std::string getFullTimeStrBy(double seconds);
  static std::string getDayTimeStrBy(double seconds);
  static std::string getMonthTimeStrBy(double seconds);
  static std::string getDayTimeStr();
  static std::string getMonthTimeStr();
  static float getFreeSpace();
  static float getFreeSDCard();
  static float getTotalSpace();
  static float getFreeMemory();
  // Busy share in percent since the previous call; 0 when no tick elapsed; -1 on failure.
  static float getCpuUsage();
  static int32_t getBatteryLevel() { return 100; }
  static std::optional<std::string> getProcessName();
  static std::optional<std::string> getParentProcessName();
  static int64_t getProcessId();
  static int64_t getParentProcessId();

  // Test-only: the machine text in place of uname's (nullopt: uname again), and the CPU tick
  // source (user + system, idle + nice; false = unreadable).
  static void setMachineForTesting(const std::optional<std::string>& machine);
  using TickSource = std::function<bool(uint64_t* busy, uint64_t* idle)>;
  static void setTickSourceForTesting(TickSource source);
};

class OMDeviceInfo {
 public:
  // The model number of the machine text (a non-zero answer is kept for the process).
  static int32_t deviceVersion();
  static int32_t deviceCategory();
  static bool isSupportBackgroundRefresh() { return true; }
  static bool isSupportNelvoEngine();
  // Pure classification, for any machine text.
  static int32_t versionOf(const std::string& machine);
  static int32_t categoryOf(int32_t version);
  static bool nelvoSupportedBy(int32_t version);
  static void resetForTesting();
};

// Byte order.
void PutUInt16BE(uint8_t* buffer, uint32_t value);
void PutUInt32BE(uint8_t* buffer, uint32_t value);
int32_t Swap16(uint16_t value);  // sign-extended
uint32_t Swap32(uint32_t value);
void CopySwapped16(uint8_t* destination, const uint8_t* source);
void CopySwapped32(uint8_t* destination, const uint8_t* source);

}  // namespace orlet
