#include "av/engine/RoomLogic/HelloData.h"

#include "platform/Clock.h"

namespace morvane::av {

CHelloInfo::CHelloInfo() {
  statRecvLoss.Init(true);
  statRecvVideo.Init(true);
  statRecvAudio.Init(true);
}

void CHelloInfo::ResetStamp() {
  const auto now = static_cast<std::uint32_t>(platform::Clock::process().nowMs());
  std::lock_guard<std::mutex> lock(m_mutex);
  m_counts.dwTimeBegin = 0;
  m_counts.dwUTimeBegin = now;
}

void CHelloInfo::BeginRound(std::uint32_t time, std::uint32_t tick) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_counts = Snapshot();
    m_counts.dwTimeBegin = time;
    m_counts.dwUTimeBegin = tick;
  }
  statRecvLoss.ResetTotals();
  statRecvVideo.ResetTotals();
  statRecvAudio.ResetTotals();
}

void CHelloInfo::AddSendPacket(std::uint32_t size) {
  std::lock_guard<std::mutex> lock(m_mutex);
  ++m_counts.dwSendPkgCnt;
  m_counts.dwSendBytes += size;
}

void CHelloInfo::AddRecvPacket(std::uint32_t seq, std::uint32_t length) {
  std::uint32_t gap = 0;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    Snapshot& c = m_counts;
    if (c.dwRecvSeqBase == 0) {
      c.dwRecvSeqBase = seq - 1;
      c.dwRecvSeqLast = seq;
    } else if (seq > c.dwRecvSeqLast) {
      gap = seq - c.dwRecvSeqLast - 1;
      c.dwRecvSeqLast = seq;
    }
    ++c.dwRecvPkgCnt;
    c.dwRecvBytes += length;
  }
  // The window locks itself; never under our lock (no nesting).
  if (gap != 0) statRecvLoss.Add(static_cast<std::int32_t>(gap));
}

CHelloInfo::Snapshot CHelloInfo::GetSnapshot() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  Snapshot out = m_counts;
  const std::uint32_t span =
      out.dwRecvSeqLast > out.dwRecvSeqBase ? out.dwRecvSeqLast - out.dwRecvSeqBase : 0;
  out.dwExpected = span > out.dwRecvPkgCnt ? span : out.dwRecvPkgCnt;
  return out;
}

}  // namespace morvane::av
