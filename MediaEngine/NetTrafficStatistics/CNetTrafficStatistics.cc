/*
 * Counts uploaded and downloaded bytes, including an estimated header overhead, in one shared
 * object that is created on first use. SetApnType selects the network kind, and the Add methods
 * count only while that kind qualifies. The mutex guards the instance pointer, not the counters.
 */
#include "MediaEngine/include/CNetTrafficStatistics.h"

#include <cstdint>
#include <mutex>

#include "MediaEngine/include/LogWriter.h"

namespace {

std::mutex g_trafficInstanceMutex;
CNetTrafficStatistics* g_trafficInstance = nullptr;  // guarded by g_trafficInstanceMutex

}  // namespace

CNetTrafficStatistics* CNetTrafficStatistics::Instance() {
  CNetTrafficStatistics* created = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_trafficInstanceMutex);
    if (g_trafficInstance != nullptr) return g_trafficInstance;
    g_trafficInstance = created = new CNetTrafficStatistics;
  }
  // Only the caller that created the object gets here, and it logs after the lock is released.
  AVLOG(2, "unnamed", "CNetTrafficStatistics s_statsitics = %x.",
        static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(created)));
  return created;
}

// Pointers handed out earlier dangle after this, so callers must have stopped using them. A later
// Instance call builds a new object.
void CNetTrafficStatistics::Release() {
  CNetTrafficStatistics* old = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_trafficInstanceMutex);
    old = g_trafficInstance;
    g_trafficInstance = nullptr;
  }
  delete old;
}

void CNetTrafficStatistics::ResetDataSize() {
  AVLOG(2, "unnamed", "CNetTrafficStatistics::ResetDataSize.");
  m_upSize = 0;
  m_downSize = 0;
}

bool CNetTrafficStatistics::Counted() const {
  // Kinds 0 and 1 are not counted; a negative kind is, since -1 becomes 4294967295.
  return static_cast<std::uint32_t>(m_apnType.load()) >= 2;
}

void CNetTrafficStatistics::AddUploadDataSize(std::int32_t size, bool tcp) {
  // The overhead is added once per call, so call this once per packet, not once per batch.
  if (Counted()) m_upSize += size + (tcp ? kTcpOverhead : kUdpOverhead);
}

void CNetTrafficStatistics::AddDownloadDataSize(std::int32_t size, bool tcp) {
  if (Counted()) m_downSize += size + (tcp ? kTcpOverhead : kUdpOverhead);
}

std::int64_t CNetTrafficStatistics::GetUploadDataSize() {
  const std::int64_t up = m_upSize;
  AVLOG(2, "unnamed", "CNetTrafficStatistics::GetUploadDataSize. m_apnType = %d, m_upSize = %lld.",
        m_apnType.load(), static_cast<long long>(up));
  return up;
}

std::int64_t CNetTrafficStatistics::GetDownloadDataSize() {
  const std::int64_t down = m_downSize;
  AVLOG(2, "unnamed",
        "CNetTrafficStatistics::GetDownloadDataSize. m_apnType = %d, m_downSize = %lld.",
        m_apnType.load(), static_cast<long long>(down));
  return down;
}

std::int64_t CNetTrafficStatistics::GetTotalDataSize(bool reset) {
  const std::int64_t total = m_upSize + m_downSize;
  AVLOG(2, "unnamed", "CNetTrafficStatistics::GetTotalDataSize. m_apnType = %d, totalSize = %lld",
        m_apnType.load(), static_cast<long long>(total));
  if (reset) ResetDataSize();
  // A total under the minimum is reported as 0, yet a requested reset has already cleared it.
  return total < kMinTotal ? 0 : total;
}

void CNetTrafficStatistics::SetApnType(std::int32_t kind) {
  m_apnType = kind;
  AVLOG(2, "unnamed", "CNetTrafficStatistics::SetApnType. m_apnType = %d", kind);
}

std::int32_t CNetTrafficStatistics::GetApnType() { return m_apnType; }
