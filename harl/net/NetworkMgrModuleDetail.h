#pragma once
// Internals shared by `HarlNetworkMgrModule`'s source files: its log tags, channel numbers and
// the mapping of a link's error state to the reconnect it starts. Not for other folders.

#include <cstdint>

#include "harl/base/HarlLog.h"

namespace harl::netmgr_detail {

inline constexpr char kNetworkMgrTag[] = "@NN";
inline constexpr char kFreqTag[] = "xxx net";
inline constexpr int kChannelTcp = 1;
inline constexpr int kChannelHttp = 4;

inline void LogUnknownMode() { HARL_LOG(1, kNetworkMgrTag, "error:EHarlConnMode_Unknown"); }

// A link's error state after the ping (see TcpConnect.h) as the reconnect reason it starts;
// 0 for a state that starts none. Malformed input (17, 18) is handled as a reset.
inline int ReconnectReasonForConnectError(std::int32_t state) {
  switch (state) {
    case 12:
    case 17:
    case 18:
      return 21;
    case 13:
      return 24;
    case 14:
      return 25;
    case 15:
      return 23;
    case 16:
      return 22;
    default:
      return 0;
  }
}

}  // namespace harl::netmgr_detail
