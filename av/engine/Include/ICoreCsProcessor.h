#pragma once
// The room network processor as the room logic holds it (one per server address tried), and
// its factory. The processor itself is `multi::room::NetworkImpl`
// (RoomLogic/Network/multi_room_network_impl.h).

#include <cstdint>
#include <memory>

#include "av/engine/Include/IAVGCsProcessor.h"
#include "av/engine/Include/IAVGCsSink.h"

namespace morvane::av {

struct tagRoomInfo;
class ITLVCodec;

// A server list entry as the room logic hands it over: 8 bytes.
struct tagCsServerEntry {
  std::uint32_t dwIP = 0;  // IPv4 in network order, as xpnet_inet_addr gives it
  std::uint16_t wPort = 0;
  std::uint8_t cTCP = 0;  // non-zero: TCP
  std::uint8_t cUnused = 0;
};
static_assert(sizeof(tagCsServerEntry) == 8);

class ICoreCsProcessor : public IAVGCsProcessor {
 public:
  // A command framed in a UDT head (v2 unless EnableUDT_V2(false)).
  virtual bool SendUDTCsCmd(tagCsCmdDataSend* send, std::unique_ptr<IAVGCmdCodec> codec,
                            bool mainThread, IAVGCsCmdCallback* callback) = 0;
  // One media packet as the media engine produced it; false unless connected, or when the
  // frame could not be built or sent.
  virtual bool SendStream(const std::uint8_t* packet, std::uint32_t len, ITLVCodec* ext,
                          std::uint8_t subType) = 0;
  // A frame handed to the receive dispatch as if it came from the channel.
  virtual void RecvPacket(const std::uint8_t* data, std::uint32_t len) = 0;
  virtual bool GetLocalAddress(std::uint32_t* ip, std::uint16_t* port) = 0;
  // Media through UDT (true) or as plain stream packets; true when the value did not change.
  // Disabling stops the UDT sender; enabling stops the plain-stream check.
  virtual bool EnableUDT(bool enable) = 0;
  // Starts (on the network thread) or stops the UDT sender.
  virtual void EnableUDTSend(bool enable) = 0;
  virtual bool HasUDTSend() = 0;
  // smoothed = (3 x rtt + 7 x smoothed) / 10 (ms, integer division), handed to the sender.
  virtual void SetRTT(std::uint32_t rttMs) = 0;
  // Logs "Enable UDT 64 UIN b [%u]" and picks the UDT head version.
  virtual void EnableUDT_V2(bool enable) = 0;
  virtual void SetUDTRoomState(std::uint32_t state) = 0;
};

namespace multi::room {
// Makes a processor for `entry` with one reference for the caller. False for an entry whose
// address or port is 0.
bool CreateNetworkImpl(tagRoomInfo* room, const tagCsServerEntry& entry, IAVGCsSink* sink,
                       ICoreCsProcessor** out);
}  // namespace multi::room

// The process-wide connection record: last connect result (1 success, 0 failure), last
// channel was TCP (1/0), TCP connect failures, UDP connect failures (each a wrapping byte).
void GetCsConnectRecord(std::uint8_t out[4]);
void ResetCsConnectRecord();

}  // namespace morvane::av
