#pragma once
// The room network processor as the room logic holds it (one per server address tried), and
// its factory. The processor itself is `multi::room::NetworkImpl`
// (RoomLogic/Network/multi_room_network_impl.h).

#include <cstdint>
#include <memory>
#include <string>

#include "av/engine/Include/IAVGCsProcessor.h"
#include "av/engine/Include/IAVGCsSink.h"

namespace morvane::av {

struct tagRoomInfo;
class ITLVCodec;

namespace udtns {
struct tagUDTSendParam;
struct tagUDTRecvParam;
struct UDTRecvStatInfo;
struct UDTStreamStatInfo;
}  // namespace udtns

// Four UDT counters as the UDT objects give them: the sender's loss rate (0.01 %), packets
// settled, packets acknowledged and its loss indicator; the receiver's residual loss rate
// (0.01 %), packets expected, packets received and its loss mode.
struct tagUDTCounters {
  std::uint32_t dwValue[4] = {0, 0, 0, 0};
};

// What the processor fills of a quality report: the basic information's send mode (1 without a
// UDT sender, 3 with one) and the room information's server address ("a.b.c.d:port").
struct tagCsQualityReport {
  std::uint32_t dwSendMode = 0;
  std::string strServerAddr;
};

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
  // Disabling stops the UDT sender and receiver; enabling stops the plain-stream check.
  virtual bool EnableUDT(bool enable) = 0;
  // Starts (on the network thread) or stops the UDT sender.
  virtual void EnableUDTSend(bool enable) = 0;
  virtual bool HasUDTSend() = 0;
  // smoothed = (3 x rtt + 7 x smoothed) / 10 (ms, integer division), handed to the sender and
  // the receiver.
  virtual void SetRTT(std::uint32_t rttMs) = 0;
  // Logs "Enable UDT 64 UIN b [%u]" and picks the UDT head version.
  virtual void EnableUDT_V2(bool enable) = 0;
  // Stores the room state; the UDT receiver, when present, is told 3 (in the room) or 0.
  virtual void SetUDTRoomState(std::uint32_t state) = 0;
  // Stores each given record and hands it to its UDT object when one exists, else keeps it
  // pending until the object is made. Over TCP the send record's resend flag (`Congestion`) is
  // cleared first, in the caller's record too.
  virtual void SetUDTParam(udtns::tagUDTSendParam* send, const udtns::tagUDTRecvParam* recv) = 0;
  virtual bool HasUDTRecv() = 0;
  // False (out untouched) without the UDT object.
  virtual bool GetUDTSendInfo(tagUDTCounters* out) = 0;
  virtual bool GetUDTRecvInfo(tagUDTCounters* out) = 0;
  virtual bool GetUDTRecvStat(udtns::UDTRecvStatInfo* out) = 0;
  // One item per received stream, up to `count`; 0 without items or a receiver.
  virtual std::uint32_t GetUDTRecvChnInfo(udtns::UDTStreamStatInfo* items, std::uint32_t count) = 0;
  // Forwarded to the receiver when present (outputs untouched otherwise).
  virtual void GetDownPacketRecvInfo(std::uint32_t* total, std::uint32_t* real,
                                     std::uint32_t* bytes, std::uint32_t* firstKeyFrame) = 0;
  // `selector` 255 clears every stream of `uin`, else the stream of that media sub-type.
  virtual void ClearRecvChn(std::uint64_t uin, std::uint32_t selector) = 0;
  // False for no record.
  virtual bool FillQualityReport(tagCsQualityReport* report) = 0;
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
