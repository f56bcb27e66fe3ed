#pragma once
// `VBuffer`: the UDT layer's byte block (data from the C allocator, length, growth unit 1 when
// built, capacity), the AV base library's `CBIBuffer` under the UDT layer's names. A block it
// allocates is a whole number of growth units; an attached block has capacity = length; a failed
// allocation empties it. Compare: bytes first, then the shorter first; -1 for null.
//
// Thread safety: one thread at a time.

#include <cstdint>

#include "avbase/common/BIBuffer.h"

namespace morvane::av::udtns {

class VBuffer {
 public:
  // Copies len bytes; null or 0 empties. Setting the block's own bytes does nothing. False when
  // the allocation failed.
  bool SetData(const std::uint8_t* data, std::uint32_t len) {
    if (data != nullptr && data == m_buf.GetNativeBuf()) return true;
    return m_buf.SetBuffer(data, len) || data == nullptr || len == 0;
  }
  // Room for len bytes, contents kept; the length becomes len (0 on failure).
  bool Resize(std::uint32_t len) { return m_buf.Resize(len) != nullptr || len == 0; }
  bool Reserve(std::uint32_t len) { return Resize(len); }
  bool Append(const std::uint8_t* data, std::uint32_t len) {
    return data == nullptr || len == 0 || m_buf.Append(data, len) != nullptr;
  }
  // Takes ownership of a malloc'ed block.
  void Attach(std::uint8_t* block, std::uint32_t len) { m_buf.Attach(block, len); }
  // Hands the block out and empties the record.
  std::uint8_t* Detach() { return m_buf.Detach(); }
  bool GetAt(std::uint32_t index, std::uint8_t* out) const { return m_buf.GetAt(index, out); }
  bool SetAt(std::uint32_t index, std::uint8_t value) { return m_buf.SetAt(index, value); }
  int Compare(const VBuffer* other) const {
    return other == nullptr ? -1 : m_buf.Compare(other->GetData(), other->GetSize());
  }
  void Swap(VBuffer& other) { m_buf.Swap(other.m_buf); }
  void Free() { m_buf.Clear(); }
  void SetGrowUnit(std::uint32_t unit) { m_buf.SetGrowUnit(unit); }

  std::uint8_t* GetData() const { return m_buf.GetNativeBuf(); }
  std::uint32_t GetSize() const { return m_buf.GetSize(); }
  std::uint32_t GetCapacity() const { return m_buf.GetCapacity(); }

 private:
  CBIBuffer m_buf;
};

}  // namespace morvane::av::udtns
