#include "av/engine/RoomLogic/HelloData.h"

#include "platform/Clock.h"

namespace morvane::av {

CHelloInfo::CHelloInfo() {
  statRecvLoss.Init(true);
  statRecvVideo.Init(true);
  statRecvAudio.Init(true);
}

void CHelloInfo::ResetStamp() {
  dwTimeBegin = 0;
  dwUTimeBegin = static_cast<std::uint32_t>(platform::Clock::process().nowMs());
}

void CHelloInfo::BeginRound(std::uint32_t time, std::uint32_t tick) {
  dwTimeBegin = time;
  dwUTimeBegin = tick;
  dwSendPkgCnt = dwSendBytes = dwRecvPkgCnt = dwRecvBytes = 0;
  dwRecvSeqBase = dwRecvSeqLast = 0;
  statRecvLoss.ResetTotals();
  statRecvVideo.ResetTotals();
  statRecvAudio.ResetTotals();
}

void CHelloInfo::AddSendPacket(std::uint32_t size) {
  ++dwSendPkgCnt;
  dwSendBytes += size;
}

void CHelloInfo::AddRecvPacket(std::uint32_t seq, std::uint32_t length) {
  if (dwRecvSeqBase == 0) {
    dwRecvSeqBase = seq - 1;
    dwRecvSeqLast = seq;
  } else if (seq > dwRecvSeqLast) {
    const std::uint32_t gap = seq - dwRecvSeqLast - 1;
    if (gap != 0) statRecvLoss.Add(static_cast<std::int32_t>(gap));
    dwRecvSeqLast = seq;
  }
  ++dwRecvPkgCnt;
  dwRecvBytes += length;
}

std::uint32_t CHelloInfo::GetExpectedCount() const {
  const std::uint32_t span = dwRecvSeqLast > dwRecvSeqBase ? dwRecvSeqLast - dwRecvSeqBase : 0;
  return span > dwRecvPkgCnt ? span : dwRecvPkgCnt;
}

}  // namespace morvane::av
