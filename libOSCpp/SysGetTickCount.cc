/*
 * Reads the process clock on each call and keeps no time of its own.
 */
#include "libOSCpp/SysGetTickCount.h"

#include "platform/Clock.h"

namespace VELM_AACLIB_SDK {

std::uint64_t SysGetTickCount() {
  return static_cast<std::uint64_t>(platform::Clock::process().nowMs());
}

std::int64_t SysGetWallClockMs() { return platform::Clock::process().wallMs(); }

}  // namespace VELM_AACLIB_SDK
