#pragma once
// The render-index table of the video logics: every sending member (tiny id) gets a 1-based
// decoder index, the lowest free one; a member removed less than 500 ms ago gets none until the
// hold-off has passed or it is forgotten (`ClearRemoveTime`).
//
// Thread safety: every operation from any thread. One mutex covers the three tables, so an
// add that checks the hold-off and takes a slot is one step.

#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

namespace morvane::av {

class CVideoMgrIndex {
 public:
  static constexpr std::uint32_t kRemoveHoldOffMs = 500;

  void AddTinyId(std::uint64_t tinyId);
  // 0 when the member has none.
  std::uint32_t GetIndex(std::uint64_t tinyId);
  // 0 when the index is out of range or free.
  std::uint64_t GetTinyId(std::uint32_t index);
  void CopyIndexMap(std::map<std::uint64_t, std::uint32_t>* out);
  void RemoveTinyId(std::uint64_t tinyId);
  // Forgets the member's removal time, so it may be indexed again at once.
  void ClearRemoveTime(std::uint64_t tinyId);
  void Clear();
  std::uint32_t GetMemberCount();

 private:
  std::mutex m_lock;
  std::map<std::uint64_t, std::uint32_t> m_index;      // guarded by m_lock
  std::vector<std::uint64_t> m_slots;                  // slot i holds index i + 1; guarded
  std::map<std::uint64_t, std::uint32_t> m_removedAt;  // tick of removal; guarded
};

}  // namespace morvane::av
