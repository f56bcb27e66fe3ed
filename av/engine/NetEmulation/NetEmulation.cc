#include "av/engine/NetEmulation/NetEmulation.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "avbase/common/xputil.h"

namespace morvane::av {
namespace {

constexpr std::size_t kThrottleQueueMax = 20;
constexpr std::uint64_t kTokensMax = 1000000;
// The file's throttle unit, 1024 bits per second, in bytes per second.
constexpr std::uint32_t kThrottleUnitBytes = 128;

}  // namespace

void FreeBlock::operator()(std::uint8_t* p) const { std::free(p); }

CNetEmulation::~CNetEmulation() = default;

void CNetEmulation::SetDelegate(INetEmulationDelegate* delegate) {
  m_pDelegate.store(delegate, std::memory_order_release);
}

void CNetEmulation::SetInjury(const tagInjury& injury) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_injury = injury;
  m_injury.dwRandomDrop = std::min<std::uint32_t>(m_injury.dwRandomDrop, 100);
  m_injury.dwThrottle = injury.dwThrottle * kThrottleUnitBytes;
}

std::uint32_t CNetEmulation::GetThrottle() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_injury.dwThrottle / kThrottleUnitBytes;
}

std::uint32_t CNetEmulation::GetRandomDrop() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_injury.dwRandomDrop;
}

bool CNetEmulation::Send(std::uint8_t* bytes, std::uint32_t len) {
  return Pass(EmuBlock(bytes), len, /*recv=*/false);
}

bool CNetEmulation::Recv(std::uint8_t* bytes, std::uint32_t len) {
  return Pass(EmuBlock(bytes), len, /*recv=*/true);
}

void CNetEmulation::RunDuePass(bool recv) { Pass(nullptr, 0, recv); }

bool CNetEmulation::DropDecision() {
  if (m_injury.dwInterval > 0) {
    ++m_dwPatternCount;
    const bool hit = std::find(m_injury.vecDropPos.begin(), m_injury.vecDropPos.end(),
                               m_dwPatternCount) != m_injury.vecDropPos.end();
    if (m_dwPatternCount >= m_injury.dwInterval) m_dwPatternCount = 0;
    if (hit) return true;
  }
  if (m_injury.dwRandomDrop > 0 &&
      static_cast<std::uint32_t>(xp_rand()) % 100 < m_injury.dwRandomDrop) {
    return true;
  }
  return false;
}

void CNetEmulation::ToDelayQueue(tagSendMaps record, std::uint64_t now) {
  std::uint64_t due = now + m_injury.dwDelay;
  if (m_injury.dwJitter > 0) due += static_cast<std::uint32_t>(xp_rand()) % m_injury.dwJitter;
  record.ullDueTick = due;
  m_delayQueue.push_back(std::move(record));
}

void CNetEmulation::ThrottleDrain(std::uint64_t now, std::vector<tagSendMaps>& output) {
  const std::uint64_t rate = m_injury.dwThrottle;
  if (!m_bThrottleStarted) {
    m_bThrottleStarted = true;
    m_ullFirstReading = now;
    m_ullSecondReading = now;
  }
  m_ullTokens = std::min(kTokensMax, m_ullTokens + rate * (now - m_ullFirstReading) / 1000);
  std::uint64_t allowance =
      std::min(m_ullTokens, m_ullCarry + rate * (now - m_ullSecondReading) / 1000);
  while (!m_throttleQueue.empty()) {
    const std::uint64_t size = m_throttleQueue.front().dwLen;
    if (size >= m_ullTokens || size >= allowance) break;
    m_ullTokens -= size;
    allowance -= size;
    m_ullCarry = allowance;
    tagSendMaps record = std::move(m_throttleQueue.front());
    m_throttleQueue.pop_front();
    if (!DropDecision()) ToOutput(std::move(record), now, output);
    if (m_throttleQueue.empty()) m_ullCarry = 0;
    m_ullSecondReading = now;
  }
  m_ullFirstReading = now;
}

namespace {

// The released records of a pass leave the lock in a vector; each thread keeps the last one's
// storage so a pass allocates nothing once warm. A pass re-entered from a delegate call finds
// the spare taken and makes its own.
class SpareOutput {
 public:
  SpareOutput() : m_records(std::exchange(t_spare, {})) {}
  ~SpareOutput() {
    m_records.clear();
    if (m_records.capacity() > t_spare.capacity()) t_spare = std::move(m_records);
  }
  SpareOutput(const SpareOutput&) = delete;
  SpareOutput& operator=(const SpareOutput&) = delete;
  std::vector<tagSendMaps>& records() { return m_records; }

 private:
  static thread_local std::vector<tagSendMaps> t_spare;
  std::vector<tagSendMaps> m_records;
};

thread_local std::vector<tagSendMaps> SpareOutput::t_spare;

}  // namespace

void CNetEmulation::ToOutput(tagSendMaps record, std::uint64_t now,
                             std::vector<tagSendMaps>& output) {
  // With nothing held back, a record due now needs no trip through the delay queue.
  if (m_delayQueue.empty() && m_injury.dwDelay == 0 && m_injury.dwJitter == 0) {
    record.ullDueTick = now;
    record.ullReleaseTick = now;
    output.push_back(std::move(record));
    return;
  }
  ToDelayQueue(std::move(record), now);
}

bool CNetEmulation::Pass(EmuBlock packet, std::uint32_t len, bool recv) {
  SpareOutput spare;
  std::vector<tagSendMaps>& output = spare.records();
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    const std::uint64_t now = xp_gettickcount();
    const bool hasPacket = packet != nullptr && len > 0;
    if (hasPacket) ++m_dwPacketCount;
    if (hasPacket || !m_throttleQueue.empty()) {
      const bool throttled = m_injury.dwThrottle > 0;
      if (hasPacket) {
        tagSendMaps record;
        record.pData = std::move(packet);
        record.dwLen = len;
        record.dwSeq = m_dwPacketCount;
        record.ullDueTick = now;
        if (throttled) {
          // A full queue discards the newcomer.
          if (m_throttleQueue.size() < kThrottleQueueMax) {
            m_throttleQueue.push_back(std::move(record));
          }
        } else if (!DropDecision()) {
          ToOutput(std::move(record), now, output);
        }
      }
      if (throttled) ThrottleDrain(now, output);
    }
    // Due records leave in queue order. Without jitter the queue is in due order, so they are
    // all at the front; with jitter a later one may be due before an earlier one.
    while (!m_delayQueue.empty() && m_delayQueue.front().ullDueTick <= now) {
      m_delayQueue.front().ullReleaseTick = now;
      output.push_back(std::move(m_delayQueue.front()));
      m_delayQueue.pop_front();
    }
    for (auto it = m_delayQueue.begin(); it != m_delayQueue.end();) {
      if (it->ullDueTick > now) {
        ++it;
        continue;
      }
      it->ullReleaseTick = now;
      output.push_back(std::move(*it));
      it = m_delayQueue.erase(it);
    }
  }
  if (output.empty()) return true;
  INetEmulationDelegate* delegate = m_pDelegate.load(std::memory_order_acquire);
  if (delegate == nullptr) return true;  // the blocks are freed with `output`
  for (tagSendMaps& record : output) {
    std::uint8_t* bytes = record.pData.release();
    if (recv) {
      delegate->NetEmulation_RecvFrame(bytes, record.dwLen);
    } else {
      delegate->NetEmulation_SendFrame(bytes, record.dwLen);
    }
  }
  return true;
}

std::uint64_t CNetEmulation::NextDueTick() {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::uint64_t due = 0;
  for (const tagSendMaps& record : m_delayQueue) {
    if (due == 0 || record.ullDueTick < due) due = record.ullDueTick;
  }
  if (!m_throttleQueue.empty() && m_injury.dwThrottle > 0) {
    // When the bucket holds enough for the first waiting packet, at the rate in force.
    const std::uint64_t need = m_throttleQueue.front().dwLen + 1;
    const std::uint64_t have = std::min(m_ullTokens, m_ullCarry);
    const std::uint64_t wait = need > have ? (need - have) * 1000 / m_injury.dwThrottle + 1 : 1;
    const std::uint64_t at = m_ullFirstReading + wait;
    if (due == 0 || at < due) due = at;
  }
  return due;
}

}  // namespace morvane::av
