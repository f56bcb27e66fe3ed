#pragma once
// The UDT receiver's face (`IUDTRecv`), its event callback (`IUDTRecvEventCallBack`, the room
// network layer) and the records they exchange. `CUDTInsideParam` forwards the sync differences
// and the overflowing sender id to the registered receiver.

#include <cstdint>

#include "av/engine/UDT/udt/UDTCodec.h"

namespace morvane::av::udtns {

class IUDTRawData;

// The 12-byte media header of a received packet. Video-only fields are 0 for other subtypes.
struct UDTMediaHead {
  std::uint8_t cType = 0;  // 12 when read
  std::uint8_t cSubType = 0;
  std::uint8_t cFrameType = 0;
  std::uint8_t cPkgIdx = 0;
  std::uint8_t cDataPkgs = 0;
  std::uint8_t cFecPkgs = 0;
  std::uint8_t cFrameIdx = 0;
  std::uint8_t cGopIdx = 0;
  std::uint32_t dwTimeStamp = 0;  // media timestamp (ms)
};

// The server's receiver parameters, 25 u16 fields in wire order; 0 usually keeps or defaults.
struct tagUDTRecvParam {
  std::uint16_t wTimelineDeltaMax = 0;
  std::uint16_t wFirstReGetTime = 0;
  std::uint16_t wRequestInterval = 0;
  std::uint16_t wUnused4 = 0;
  std::uint16_t wCalcTimer = 0;
  std::uint16_t wTimelineDelta = 0;
  std::uint16_t wOutDelay = 0;
  std::uint16_t wMinDelay = 0;
  std::uint16_t wMode = 0;
  std::uint16_t wPushGopN = 0;
  std::uint16_t wMaxResendCnt = 0;
  std::uint16_t wResendScanTime = 0;
  std::uint16_t wResendTimeDelta = 0;
  std::uint16_t wMinLossOfResend = 0;
  std::uint16_t wFirstReqLimitAndCntOfCtrl = 0;  // high byte, low byte
  std::uint16_t wCalcTimelineChangeRange = 0;
  std::uint16_t wCalcTimelineChangValue = 0;
  std::uint16_t wBufExtBigDelta = 0;
  std::uint16_t wBufExtSmallDelta = 0;
  std::uint16_t wBufJitterFactor = 0;
  std::uint16_t wBufExWaitScaleFactor = 0;
  std::uint16_t wBufExWaitLossFactor = 0;
  std::uint16_t wBufFastSlowFactor = 0;  // high byte fast, low byte slow
  std::uint16_t wResetTimelineValue = 0;
  std::uint16_t wNormalDelay = 0;
};

struct UDTRecvStatInfo {
  std::uint32_t dwStreamNum = 0;
  std::uint32_t dwMaxDownLoss = 0;
  std::uint32_t dwMinDownLoss = 0;
  std::uint32_t dwLastDownLoss = 0;
  std::uint32_t dwChnClearCnt = 0;
};

struct UDTStreamStatInfo {
  std::uint64_t ddwUin = 0;
  std::uint32_t dwSubType = 0;
  std::uint32_t dwRecvTimeElp = 0;
  std::uint32_t dwFrmElp = 0;
  std::uint32_t dwFirstCanDec = 0;
  std::uint32_t dwCanDecodedTimeElp = 0;
  std::uint32_t dwConfMin = 0;
  std::uint32_t dwConfMax = 0;
  std::uint32_t dwRealMin = 0;
  std::uint32_t dwRealMax = 0;
  std::uint32_t dwRealAvg = 0;
  std::uint32_t dwConst100 = 100;
  std::uint32_t dwSkipNum = 0;
  std::uint32_t dwStampErrCnt = 0;
  std::uint32_t dwTotalRecv = 0;
  std::uint32_t dwTotalLoss = 0;
  std::uint32_t dwTotalReqFail = 0;
};

class IUDTRecvEventCallBack {
 public:
  virtual ~IUDTRecvEventCallBack() = default;
  // One released packet; the consumer reports its play delay (ms).
  virtual void OnUDTRecvOutData(IUDTRawData* data, std::uint32_t* playDelay) = 0;
  // Sends a re-get request; `reserved` is ignored. False when nothing was sent.
  virtual bool OnUDTRecvRequestPkg(std::uint16_t refuse, const UDTReqEntry* entries,
                                   std::uint32_t count, std::uint32_t reserved, bool v2) = 0;
  // 1 with the header filled, -1 when the unit holds no packet.
  virtual int GetUDTRecvPkgInfo(IUDTRawData* data, UDTMediaHead* head) = 0;
  // A stream was removed.
  virtual void OnUDTRecvNoPacket(std::uint64_t uin, std::uint8_t subType) = 0;
};

class IUDTRecv {
 public:
  virtual ~IUDTRecv() = default;
  virtual void Stop() = 0;
  virtual void Start() = 0;
  virtual void UDTSetRecvRTT(std::uint32_t rtt) = 0;
  virtual void UDTSetRecvParams(const tagUDTRecvParam& param) = 0;
  virtual void GetRecvLossInfo(std::uint32_t* lossRate, std::uint32_t* expected,
                               std::uint32_t* received, std::uint32_t* lossMode) = 0;
  virtual void GetDownPacketRecvInfo(std::uint32_t* total, std::uint32_t* real,
                                     std::uint32_t* bytes, std::uint32_t* firstKeyFrame) = 0;
  virtual void UDTEnableReGetPkg(bool enable) = 0;
  virtual void SetRoomState(std::uint32_t state) = 0;
  virtual bool UDTReceiveNetData(std::uint32_t senderSeq, std::uint64_t uin, std::uint32_t seq,
                                 std::uint16_t dataTime, std::uint8_t subType, IUDTRawData* data,
                                 std::uint32_t totalLen) = 0;
  virtual void ClearRecvChn(std::uint64_t uin, std::uint32_t selector) = 0;
  virtual void GetRecvStatInfo(UDTRecvStatInfo* info) = 0;
  virtual std::uint32_t GetStreamStatInfo(UDTStreamStatInfo* items, std::uint32_t capacity) = 0;
  // Audio/video sync differences of a member (ms).
  virtual void SetSyncDiff(std::uint64_t tinyId, std::int32_t mainDiff, std::int32_t minDiff,
                           std::int32_t subDiff) = 0;
  // The sender id of a video stream whose frame queue overflowed; kept with the tick of the call.
  virtual void SetRecvObject(std::uint64_t uin) = 0;
};

}  // namespace morvane::av::udtns
