/*
 * Measures speed and packet rate from counted traffic, and tracks requests by sequence number
 * until they age out. `Add` fills a window that `GetSpeed` folds into a smoothed figure and then
 * empties, so `GetPacketRate` covers only packets since the last `GetSpeed`. Answering a request
 * marks its record; only `Expire` removes it.
 */
#include "av/engine/UDT/common/UDTStat.h"

#include "av/engine/UDT/common/UDTBase.h"

namespace morvane::av::udtns {

void UDTSpeedStat::Add(std::uint32_t bytes) {
  if (uStartTick == 0) uStartTick = GetTickCount();
  uBytes += bytes;
  ++uPackets;
}

std::uint32_t UDTSpeedStat::GetPacketRate() const {
  std::uint32_t elapsed = GetTickCount() - uStartTick.load();
  if (elapsed == 0) return 0;
  return static_cast<std::uint32_t>(std::uint64_t{uPackets.load()} * 1000 / elapsed);
}

std::uint32_t UDTSpeedStat::GetSpeed() {
  std::uint32_t now = GetTickCount();
  std::int32_t elapsed = static_cast<std::int32_t>(now - uStartTick.load());
  if (elapsed > 0) {
    // Blends old and new by tenths, so `uWeight` must not exceed 10. With weight 5, an old speed
    // of 600 and 128000 bytes in 1000 ms, 300 + 500 gives 800.
    std::uint64_t fresh =
        std::uint64_t{uBytes.load()} * uWeight * 8000 / static_cast<std::uint32_t>(elapsed);
    std::uint64_t speed = std::uint64_t{10 - uWeight} * uSpeed.load() / 10 + fresh / 10240;
    uSpeed = speed > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(speed);
    uStartTick = now;
  }
  uBytes = 0;
  uPackets = 0;
  return uSpeed;
}

void UDTReqRecordMap::NoteRequest(std::uint32_t seq, std::uint32_t value) {
  std::uint32_t now = GetTickCount();
  auto [it, inserted] = m_map.try_emplace(seq);
  if (inserted) {
    it->second = UDTReqRecord{now, 1, value, false};
  } else {
    // A repeat keeps the first request's reference value, which `MarkAnswered` compares against.
    ++it->second.uReqCount;
    it->second.uLastReqTick = now;
  }
}

std::uint32_t UDTReqRecordMap::RequestCount(std::uint32_t seq) const {
  auto it = m_map.find(seq);
  return it == m_map.end() ? 0xFFFFFFFFu : it->second.uReqCount;
}

bool UDTReqRecordMap::MarkAnswered(std::uint32_t seq, std::uint32_t value, bool* late) {
  if (late != nullptr) *late = false;
  auto it = m_map.find(seq);
  if (it == m_map.end()) return false;
  it->second.bAnswered = true;
  if (late != nullptr) *late = it->second.uRefValue < value;
  return true;
}

std::uint32_t UDTReqRecordMap::Expire(std::uint32_t ageMs) {
  std::uint32_t now = GetTickCount();
  std::uint32_t unanswered = 0;
  for (auto it = m_map.begin(); it != m_map.end();) {
    // Age runs from the latest request, and a record exactly `ageMs` old stays.
    if (now - it->second.uLastReqTick > ageMs) {
      if (!it->second.bAnswered) ++unanswered;
      it = m_map.erase(it);
    } else {
      ++it;
    }
  }
  return unanswered;
}

}  // namespace morvane::av::udtns
