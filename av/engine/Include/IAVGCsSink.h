#pragma once
// The room logic's sink for everything its network processor learns: channel states, pushes,
// media and failures. Called on the processor's network thread (media: also on the UDT
// receiver's thread), never under a processor lock.

#include <cstdint>

#include "avbase/common/AVObject.h"

namespace morvane::av {

struct tagScPushPacketRecv;
struct tagPBCmdPacket;
struct tagStreamPacket;

// The address a failed connect was aimed at (IPv4 as the channel takes it, port).
struct tagCsAddress {
  std::uint32_t dwIP = 0;
  std::uint32_t dwPort = 0;
};

class IAVGCsSink : public AVObject {
 public:
  // 0 not connected, 1 connecting, 2 connected.
  virtual void OnCsStateChanged(std::uint32_t oldState, std::uint32_t newState) = 0;
  virtual void OnRecvScPush(tagScPushPacketRecv* push) = 0;
  virtual void OnRecvScPBPush(tagPBCmdPacket* push) = 0;
  // `flag` is 0 from the processor; `context` the receiver's, or null for plain streams. The
  // packet and its payload are valid during the call only (the payload may be the receiver's).
  virtual void OnRecvStream(tagStreamPacket* packet, std::uint32_t flag, void* context) = 0;
  // A media packet as it came off the network, before any receive buffer: its sender, its
  // sequence number on this client's down link and its media (head included, at least 12 bytes).
  // Valid during the call only.
  virtual void OnRecvStreamArrival(std::uint64_t, std::uint32_t, const std::uint8_t*,
                                   std::uint32_t) {}
  virtual void OnOCRequest(std::uint32_t op, std::uint32_t v1, std::uint32_t v2, std::uint32_t v3,
                           std::uint32_t v4) = 0;
  virtual void OnConnectFail(std::uint32_t kind, std::uint32_t detail,
                             const tagCsAddress& address) = 0;
  virtual void OnStreamTimeOut(std::uint64_t uin, std::uint8_t mediaType) = 0;
  virtual void OnRecvCustomData(const std::uint64_t* value) = 0;
};

}  // namespace morvane::av
