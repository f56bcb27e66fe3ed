#include "libVELM/RecvStatStore.h"

namespace VELM_AACLIB_SDK {

void CRecvStatStore::GetCount(std::int32_t* count) {
  CSysAutoLock g(&m_lock);
  if (count != nullptr) *count = static_cast<std::int32_t>(m_records.size());
}

void CRecvStatStore::Clear() {
  CSysAutoLock g(&m_lock);
  m_records.clear();
}

void CRecvStatStore::CopyList(RecvJitterStat* out, std::int32_t* n) {
  if (n == nullptr) return;
  CSysAutoLock g(&m_lock);
  std::int32_t copied = 0;
  if (out != nullptr) {
    for (const RecvJitterStat& r : m_records) {
      if (copied >= *n) break;
      out[copied++] = r;
    }
  }
  *n = copied;
}

void CRecvStatStore::Update(const RecvJitterStat& record) {
  CSysAutoLock g(&m_lock);
  for (RecvJitterStat& r : m_records) {
    if (r.uinLow == record.uinLow && r.uinHigh == record.uinHigh) {
      r = record;
      return;
    }
  }
  m_records.push_back(record);
}

void CRecvStatStore::Remove(std::uint32_t uinLow, std::uint32_t uinHigh) {
  CSysAutoLock g(&m_lock);
  m_records.remove_if(
      [&](const RecvJitterStat& r) { return r.uinLow == uinLow && r.uinHigh == uinHigh; });
}

}  // namespace VELM_AACLIB_SDK
