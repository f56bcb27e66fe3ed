#pragma once

// Private to the packet module's own files (PacketModule.cc, PacketModuleReceive.cc,
// PacketModuleTimeouts.cc): constants more than one of them uses.

#include <cstdint>

namespace harl::packet_detail {

// The key of the commands that travel before an account has one (type 2 frames).
inline constexpr std::uint8_t kZeroKey[16] = {};

// Reasons the module gives the network manager when it asks for a new connection.
enum ConnectReason : int {
  kReasonBlocked = 32,
  kReasonServer302 = 33,
  kReasonAddrReplaced = 34,
  kReasonForceDisconnect = 35,
};

}  // namespace harl::packet_detail
