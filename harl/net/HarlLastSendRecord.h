#pragma once
// The framework's record of the last packet sent: its wall-clock time in seconds (0 = none),
// written by the packet module, and a clock-changed mark set by the network environment. The
// connection manager's idle test reads both. Lives on "harlthread".

#include <cstdint>

namespace harl {

struct HarlLastSendRecord {
  std::int64_t lastSendSec = 0;
  bool clockChanged = false;

  void Clear() {
    lastSendSec = 0;
    clockChanged = false;
  }
};

// The framework's application ids; the open one is 0 until the upper layer sets one.
struct HarlAppId {
  std::uint32_t appId = 0;
  std::uint32_t openAppId = 0;
};

}  // namespace harl
