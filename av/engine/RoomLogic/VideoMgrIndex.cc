/*
 * Gives each tiny id a small index starting at 1, with 0 meaning none, and maps both ways under
 * one lock. The map and the slot list must change together, as slot i holds the id whose index is
 * i + 1. A removed id is barred from returning for a hold-off time unless ClearRemoveTime or Clear
 * lifts it.
 */
#include "av/engine/RoomLogic/VideoMgrIndex.h"

#include "avbase/common/xputil.h"

namespace morvane::av {

void CVideoMgrIndex::AddTinyId(std::uint64_t tinyId) {
  if (tinyId == 0) return;
  std::lock_guard<std::mutex> g(m_lock);
  auto removed = m_removedAt.find(tinyId);
  if (removed != m_removedAt.end()) {
    const std::uint32_t now = static_cast<std::uint32_t>(xp_gettickcount());
    // Unsigned subtraction survives a tick counter wrap: removed at 0xFFFFFFF0 and now 0x10 gives
    // 32 ms.
    if (now - removed->second < kRemoveHoldOffMs) return;
    m_removedAt.erase(removed);
  }
  if (m_index.count(tinyId) != 0) return;
  // The lowest free slot is reused: with slots {5, 0, 9}, a new id gets index 2.
  std::size_t slot = 0;
  while (slot < m_slots.size() && m_slots[slot] != 0) ++slot;
  if (slot == m_slots.size()) m_slots.push_back(0);
  m_slots[slot] = tinyId;
  m_index[tinyId] = static_cast<std::uint32_t>(slot + 1);
}

std::uint32_t CVideoMgrIndex::GetIndex(std::uint64_t tinyId) {
  std::lock_guard<std::mutex> g(m_lock);
  auto it = m_index.find(tinyId);
  return it == m_index.end() ? 0 : it->second;
}

std::uint64_t CVideoMgrIndex::GetTinyId(std::uint32_t index) {
  std::lock_guard<std::mutex> g(m_lock);
  if (index == 0 || index > m_slots.size()) return 0;
  return m_slots[index - 1];
}

void CVideoMgrIndex::CopyIndexMap(std::map<std::uint64_t, std::uint32_t>* out) {
  if (out == nullptr) return;
  std::lock_guard<std::mutex> g(m_lock);
  *out = m_index;
}

void CVideoMgrIndex::RemoveTinyId(std::uint64_t tinyId) {
  if (tinyId == 0) return;
  std::lock_guard<std::mutex> g(m_lock);
  auto it = m_index.find(tinyId);
  if (it == m_index.end()) return;
  // Zeroed, not erased, so the other ids keep their indexes.
  m_slots[it->second - 1] = 0;
  m_index.erase(it);
  m_removedAt[tinyId] = static_cast<std::uint32_t>(xp_gettickcount());
}

void CVideoMgrIndex::ClearRemoveTime(std::uint64_t tinyId) {
  std::lock_guard<std::mutex> g(m_lock);
  m_removedAt.erase(tinyId);
}

void CVideoMgrIndex::Clear() {
  std::lock_guard<std::mutex> g(m_lock);
  m_index.clear();
  m_slots.clear();
  m_removedAt.clear();
}

std::uint32_t CVideoMgrIndex::GetMemberCount() {
  std::lock_guard<std::mutex> g(m_lock);
  return static_cast<std::uint32_t>(m_index.size());
}

}  // namespace morvane::av
