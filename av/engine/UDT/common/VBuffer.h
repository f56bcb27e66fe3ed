#pragma once
// `VBuffer`: the UDT layer's own byte block (data allocated with the C allocator, length, growth
// unit 1 when built, capacity). A block the record allocates is a whole number of growth units;
// an attached block has capacity = length. Failed allocations empty the record.
//
// Thread safety: one thread at a time.

#include <cstdint>

namespace morvane::av::udtns {

struct VBuffer {
  std::uint8_t* pData = nullptr;
  std::uint32_t uLen = 0;
  std::uint32_t uGrowUnit = 1;
  std::uint32_t uCapacity = 0;

  VBuffer() = default;
  VBuffer(const VBuffer&) = delete;
  VBuffer& operator=(const VBuffer&) = delete;
  ~VBuffer() { Free(); }

  // Copies len bytes; null or 0 empties (true). Copying the record's own block does nothing.
  // False when the allocation failed.
  bool SetData(const std::uint8_t* data, std::uint32_t len);
  // Makes room for len bytes (contents not kept when a new block is needed); the length becomes
  // len, or 0 when the allocation failed.
  bool Reserve(std::uint32_t len);
  // As Reserve, keeping the contents.
  bool Resize(std::uint32_t len);
  bool Append(const std::uint8_t* data, std::uint32_t len);
  // Takes ownership of a malloc'ed block.
  void Attach(std::uint8_t* block, std::uint32_t len);
  // Hands the block out and empties the record.
  std::uint8_t* Detach();
  bool GetAt(std::uint32_t index, std::uint8_t* out) const;
  bool SetAt(std::uint32_t index, std::uint8_t value);
  // Bytes first, then the shorter first; -1 for null.
  int Compare(const VBuffer* other) const;
  void Swap(VBuffer& other);
  void Free();
  void SetGrowUnit(std::uint32_t unit) {
    if (unit != 0) uGrowUnit = unit;
  }
};

}  // namespace morvane::av::udtns
