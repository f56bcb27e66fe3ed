#pragma once
// The speed-measurement packets of the audio/video service: the plan request and the result
// report (carried by the relay, "tarsk.pbvideoinfo") and the UDP probes with their replies.
//
// Every multi-byte integer is big-endian. An interface machine's address is a 32-bit number
// whose least significant byte is the first octet of the dotted form, so on the wire the first
// octet is the last of its four bytes. Length fields in front of optional blocks
// (`wReverseLen`, `wTracertTextLen`, `cKeyLen`, `wTLVBufSize`) are written as stored, never
// derived from the block; an empty block is omitted.
//
// Readers read fields in order; a field is read only when the remaining bytes hold it whole,
// otherwise it and every later field keep 0/empty. They never read past their input.
//
//   VixAV_CLD_PKG_HEAD (10)    0 wVersion s16 | 2 wCmd s16 | 4 wSeq s16 | 6 dwUin u32
//   VixAV_LongConnHead (15+K)  0 wSubCmd s16 | 2 llAccount s64 | 10 cKeyLen u8 | 11 sKey K
//                              | 11+K dwRoomNum u32
//   VixAVTestSpeedReq_PKG (19+R) 0 cClienType u8 (2) | 1 wSupportTaskType u16 (1)
//                              | 3 wBussType | 5 wAuthType | 7 dwSdkAppid u32 | 11 dwGroupUin u32
//                              | 15 wReverseLen u16 | 17 buffReverse R | 17+R wReserve u16
//   VixAVTestSpeedResp_PKG     cTaskType u8, dwClientIp u32, cClientIsp u8, wClientCountryId u16,
//                              wClientProvinceId u16, dwInterval u32 (ms), dwTimeOut u32 (s),
//                              dwSendPkgNum u32, dwPkgLen u32, buffPkg dwPkgLen (only when it
//                              fits; else skipped without advancing), cTracert u8,
//                              cInterfaceNum u8, machines 8 each (only when all fit; else
//                              skipped without advancing), wReverseLen u16, buffReverse (when it
//                              fits), wReserve u16. Empty input: nothing.
//   VixAVInterfaceMachineItem (8) 0 dwInterfaceIP u32 | 4 wInterfacePort u16 | 6 cIdcId u8
//                              | 7 cIsp u8; any other length: nothing
//   VixAVTestSpeedResultReq_PKG (23+items+R) 0 cClientType u8 (2) | 1 cTaskType u8 (1)
//                              | 2 wBussType | 4 wAuthType | 6 dwSdkAppid | 10 dwGroupUin
//                              | 14 dwInterval | 18 cReportNum u8 | 19 items | wReverseLen
//                              | buffReverse | wReserve
//   VixAVTestSpeedResultReportItem (30+T) 0 dwInterfaceIP1 | 4 wInterfacePort1 | 6 cIdcId
//                              | 7 cIsp | 8 dwClientIp | 12 dwSendPkgNum | 16 dwRecvPkgNum
//                              | 20 dwDelay (ms) | 24 dwSpeed | 28 wTracertTextLen | 30 text T
//   VixAVTestSpeedResultResp   0 wRetCode u16 | 2 wReverseLen u16 | 4 buffReverse | wReserve;
//                              fewer than 2 bytes: nothing
//   VixAV_LongConnUdtDataHeadV2 (41+) 0 wLen s16 | 2 dwSeq u32 | 6 wSubCmd s16 | 8 llAccount s64
//                              | 16 dwRoomNum u32 | 20 dwLocationInfo u32 | 24 wTimeStamp s16
//                              | 26 llReverse s64 | 34 cSenderSeqType s8 | 35 dwSenderSeq u32
//                              | 39 wTLVBufSize s16 | 41 TLVBuf; read: offsets 0..38 only,
//                              fewer than 41 bytes: nothing
//   probe body                 data head | dwTestDataLen u32 | bufferData
//   probe datagram             0x02 | probe body | 0x03 (L + 47 bytes for an L-byte payload)
//   VixAV_DBPkgHead (27)       0 wLen u16 | 2 cCmd s8 | 3 wServerId s16 | 5 dwClientIP
//                              | 9 wClientPort | 11 dwConnAddr | 15 wConnPort | 17 dwInterfaceAddr
//                              | 21 wInterfacePort | 23 cProcessSeq s8 | 24 cDbId s8
//                              | 25 high byte of sPad | 26 always 0
//   VixAV_RelayPkgHeadEx2 (8+R) wExVe, wExLen, wLocalId, wTimeZoneOffsetMin (s16), sReserved
//
// Threads: plain values; no shared state.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orlet {

// A record that writes itself.
class VixAVSerialization {
 public:
  virtual ~VixAVSerialization() = default;
  // The record's bytes; nothing for a composite record with a missing part.
  virtual std::optional<std::string> toSerializedBytes() const = 0;
};

// The dotted text of an interface-machine address (least significant byte first).
std::string vixAVDottedAddress(uint32_t address);

// A fresh plan or report sequence: the low 16 bits of a random number modulo 65535.
int16_t vixAVFreshSequence();

struct VixAV_CLD_PKG_HEAD final : VixAVSerialization {
  int16_t wVersion = 0;
  int16_t wCmd = 0;
  int16_t wSeq = 0;
  uint32_t dwUin = 0;
  std::optional<std::string> toSerializedBytes() const override;
};

struct VixAV_LongConnHead final : VixAVSerialization {
  static constexpr int16_t kPlanSubCmd = 208;
  static constexpr int16_t kReportSubCmd = 210;
  int16_t wSubCmd = 0;
  int64_t llAccount = 0;
  uint8_t cKeyLen = 0;
  std::string sKey;
  uint32_t dwRoomNum = 0;
  std::optional<std::string> toSerializedBytes() const override;
};

struct VixAVTestSpeedReq_PKG final : VixAVSerialization {
  uint8_t cClienType = 2;
  uint8_t charcClienType = 0;  // kept, not written
  uint16_t wSupportTaskType = 1;
  uint16_t wBussType = 0;
  uint16_t wAuthType = 0;
  uint32_t dwSdkAppid = 0;
  uint32_t dwGroupUin = 0;
  uint16_t wReverseLen = 0;
  std::string buffReverse;
  uint16_t wReserve = 0;
  std::optional<std::string> toSerializedBytes() const override;
};

struct VixAVTestSpeedResultReportItem final : VixAVSerialization {
  uint32_t dwInterfaceIP1 = 0;
  uint16_t wInterfacePort1 = 0;
  uint8_t cIdcId = 0;
  uint8_t cIsp = 0;
  uint32_t dwClientIp = 0;
  uint32_t dwSendPkgNum = 0;
  uint32_t dwRecvPkgNum = 0;
  uint32_t dwDelay = 0;
  uint32_t dwSpeed = 0;
  uint16_t wTracertTextLen = 0;
  std::string buffTracertText;
  std::optional<std::string> toSerializedBytes() const override;
};

// One probe's record, kept by its interface machine in send order. Times are seconds on the
// speeder's clock.
struct VixAVSpeedPkgResultItem {
  uint32_t tag = 0;
  double sendTime = 0;
  double recvTime = 0;
  uint32_t timeOut = 0;
  bool isReceive = false;
  bool isDelay = false;
};

struct VixAVInterfaceMachineItem {
  uint32_t dwInterfaceIP = 0;
  uint16_t wInterfacePort = 0;
  uint8_t cIdcId = 0;
  uint8_t cIsp = 0;
  std::vector<VixAVSpeedPkgResultItem> speedStatics;
  VixAVTestSpeedResultReportItem reportItem;

  // Exactly 8 bytes, else nothing.
  static std::optional<VixAVInterfaceMachineItem> serializedFrom(const std::string& bytes);
  // Fills `reportItem` from `speedStatics`: sent, received, and the average delay of the
  // received ones in whole milliseconds (0 when none).
  void statisticalSpeedResult();
};

struct VixAVTestSpeedResp_PKG {
  uint8_t cTaskType = 0;
  uint32_t dwClientIp = 0;
  uint8_t cClientIsp = 0;
  uint16_t wClientCountryId = 0;
  uint16_t wClientProvinceId = 0;
  uint32_t dwInterval = 0;
  uint32_t dwTimeOut = 0;
  uint32_t dwSendPkgNum = 0;
  uint32_t dwPkgLen = 0;
  std::string buffPkg;
  uint8_t cTracert = 0;
  uint8_t cInterfaceNum = 0;
  std::vector<VixAVInterfaceMachineItem> interfaceMachines;
  uint16_t wReverseLen = 0;
  std::string buffReverse;
  uint16_t wReserve = 0;

  static std::optional<VixAVTestSpeedResp_PKG> serializedFrom(const std::string& bytes);
  void statisticalSpeedResult();
};

struct VixAVTestSpeedResultReq_PKG final : VixAVSerialization {
  uint8_t cClientType = 2;
  uint8_t cTaskType = 1;
  uint16_t wBussType = 0;
  uint16_t wAuthType = 0;
  uint32_t dwSdkAppid = 0;
  uint32_t dwGroupUin = 0;
  uint32_t dwInterval = 0;
  uint8_t cReportNum = 0;
  std::vector<VixAVTestSpeedResultReportItem> reportItems;
  uint16_t wReverseLen = 0;
  std::string buffReverse;
  uint16_t wReserve = 0;
  std::optional<std::string> toSerializedBytes() const override;
};

struct VixAVTestSpeedResultResp {
  uint16_t wRetCode = 0;
  uint16_t wReverseLen = 0;
  std::string buffReverse;
  uint16_t wReserve = 0;
  static std::optional<VixAVTestSpeedResultResp> serializedFrom(const std::string& bytes);
};

struct VixAV_LongConnUdtDataHeadV2 final : VixAVSerialization {
  static constexpr int16_t kProbeSubCmd = 469;
  static constexpr size_t dataSize() { return 41; }
  int16_t wLen = 0;
  uint32_t dwSeq = 0;
  int16_t wSubCmd = 0;
  int64_t llAccount = 0;
  uint32_t dwRoomNum = 0;
  uint32_t dwLocationInfo = 0;
  int16_t wTimeStamp = 0;
  int64_t llReverse = 0;
  int8_t cSenderSeqType = 0;
  uint32_t dwSenderSeq = 0;
  int16_t wTLVBufSize = 0;
  std::string TLVBuf;

  // wLen, wSubCmd and dwSenderSeq as given, dwSeq 0, dwRoomNum 2, llAccount the user's tiny id.
  static VixAV_LongConnUdtDataHeadV2 initWithPkgLength(int16_t pkgLength, int16_t cmd,
                                                       uint32_t sendSeq, int64_t account);
  // Fewer than 41 bytes: nothing. wTLVBufSize and TLVBuf are not read.
  static std::optional<VixAV_LongConnUdtDataHeadV2> serializedFrom(const std::string& bytes);
  std::optional<std::string> toSerializedBytes() const override;
};

struct VixAV_ClientToInterfaceTestSpeedReq final : VixAVSerialization {
  std::optional<VixAV_LongConnUdtDataHeadV2> datahead;
  uint32_t dwTestDataLen = 0;
  std::string bufferData;
  std::optional<std::string> toSerializedBytes() const override;
};

struct VixAV_ClientToInterfaceTestSpeedResp {
  VixAV_LongConnUdtDataHeadV2 dataHead;
  uint32_t dwTestDataLen = 0;
  std::string bufferData;
  // The reply body (the datagram without its first and last byte).
  static std::optional<VixAV_ClientToInterfaceTestSpeedResp> serializedFrom(
      const std::string& bytes);
};

struct VixAV_ClientToConnReq final : VixAVSerialization {
  std::optional<VixAV_CLD_PKG_HEAD> cld_pkg_head;
  std::optional<VixAV_LongConnHead> longConnHead;
  std::shared_ptr<const VixAVSerialization> body;
  std::optional<std::string> toSerializedBytes() const override;
};

struct VixAV_DBPkgHead final : VixAVSerialization {
  uint16_t wLen = 0;
  int8_t cCmd = 0;
  int16_t wServerId = 0;
  uint32_t dwClientIP = 0;
  uint16_t wClientPort = 0;
  uint32_t dwConnAddr = 0;
  uint16_t wConnPort = 0;
  uint32_t dwInterfaceAddr = 0;
  uint16_t wInterfacePort = 0;
  int8_t cProcessSeq = 0;
  int8_t cDbId = 0;
  uint16_t sPad = 0;  // only its high-order byte is written
  std::optional<std::string> toSerializedBytes() const override;
};

struct VixAV_RelayPkgHeadEx2 final : VixAVSerialization {
  int16_t wExVe = 0;
  int16_t wExLen = 0;
  int16_t wLocalId = 0;
  int16_t wTimeZoneOffsetMin = 0;
  std::string sReserved;
  std::optional<std::string> toSerializedBytes() const override;
};

struct VixAV_ConnToInfoServer final : VixAVSerialization {
  std::optional<VixAV_DBPkgHead> dBPkgHead;
  std::optional<VixAV_RelayPkgHeadEx2> relayPkgHeadEx2;
  std::optional<VixAV_CLD_PKG_HEAD> cld_pkg_head;
  std::optional<VixAV_LongConnHead> longConnHead;
  std::shared_ptr<const VixAVSerialization> body;
  std::optional<std::string> toSerializedBytes() const override;
};

// The probe datagram: 0x02, the probe body, 0x03.
std::optional<std::string> vixAVProbeDatagram(const VixAV_ClientToInterfaceTestSpeedReq& req);

}  // namespace orlet
