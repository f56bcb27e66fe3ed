#pragma once
// Records shared by the UDT sender and its congestion controller.
//
// `tagUDTSendParam`: the server's UDT send parameters, as the room network layer fills them.
// Effective values after the sender's clamps (UdtMode bit 2 clear / set):
//   wQueuePeriod   at least 2000        / 0 becomes 2000   ms a sent packet may await its ack
//   wResendMin     at least 50          / 0 becomes 50     lower bound of ResendTime
//   wResendMax     at least 2000        / 0 becomes 2000   upper bound of ResendTime
//   wMaxResendCnt  0 becomes 5          / as given         resends per packet (0: none)
//   wTimerResendCnt, wCalcSendLossTime: 0 becomes 10, 2000; CwndLossRateAfterUDT taken when
//   non-zero; the rest as given. UdtMode: bit 2 as above; (UdtMode & 5) == 1 allows double
//   sending; UdtMode 1 selects the microphone skip table.
//
// `tagUDTSendPacket`: one saved packet in the sender's queue. First send tick 0 = not yet sent.

#include <cstdint>

#include "av/engine/UDT/common/VRefCount.h"

namespace morvane::av::udtns {

struct tagUDTSendParam {
  std::uint16_t wQueuePeriod = 2000;
  std::uint16_t wResendMin = 200;
  std::uint16_t wResendMax = 2000;
  std::uint16_t wRTTDelta = 150;
  std::uint16_t wMaxResendCnt = 5;
  std::uint16_t wTimerResendCnt = 10;
  std::uint16_t wCalcSendLossTime = 2000;
  std::uint8_t Congestion = 1;
  std::uint16_t CwndLossRate = 500;
  std::uint16_t CwndLossRateAfterUDT = 0;
  std::uint16_t CWndDownFactor = 80;
  std::uint8_t CwndUpTable[8] = {20, 10, 4, 1, 1, 0, 0, 0};
  std::uint16_t CwndMin = 5;
  std::uint16_t minCwndMax = 20;
  std::uint16_t RTOFactor = 4;
  std::uint16_t CongestinLen = 4000;
  std::uint16_t UdtMode = 0;
};

constexpr std::uint8_t kUDTSubTypeAudio = 1;

class tagUDTSendPacket final : public VRefCountSafe {
 public:
  std::uint32_t dwSeq = 0;
  std::uint32_t dwFirstSendTick = 0;
  std::uint32_t dwLastSendTick = 0;
  VRefPtr<IUDTRawData> data;  // only while congestion control was on at saving
  std::uint32_t dwResendCnt = 0;
  std::uint32_t dwSaveTick = 0;
  std::uint8_t cSubType = 0;
  std::uint8_t cDoubleSendCnt = 0;
  bool bResent = false;

  // Back to a fresh record (the sender reuses records); drops the data reference.
  void Reset() {
    dwSeq = dwFirstSendTick = dwLastSendTick = dwResendCnt = dwSaveTick = 0;
    data = VRefPtr<IUDTRawData>();
    cSubType = cDoubleSendCnt = 0;
    bResent = false;
  }
  bool IsAudio() const { return cSubType == kUDTSubTypeAudio; }
  bool IsSent() const { return dwFirstSendTick != 0; }
};

}  // namespace morvane::av::udtns
