/*
 * Keeps one malloc'ed byte block and copies into it, grows it, appends to it or hands it over.
 * Calls that need more room round the size up to the growth unit, then replace or reallocate the
 * block. A failed allocation ends in Free, so the buffer is then empty and holds no old bytes.
 * Ownership enters through Attach and leaves through Detach.
 */
#include "av/engine/UDT/common/VBuffer.h"

#include <cstdlib>
#include <cstring>
#include <utility>

namespace morvane::av::udtns {

namespace {

// Works in 64 bits so the sum cannot wrap, and caps at 0xFFFFFFFF, which still covers len. With
// unit 8, len 13 gives 20 / 8 * 8 = 16.
std::uint32_t RoundUpToUnit(std::uint32_t len, std::uint32_t unit) {
  std::uint64_t n = (std::uint64_t{len} + unit - 1) / unit * unit;
  return n > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(n);
}

}  // namespace

bool VBuffer::SetData(const std::uint8_t* data, std::uint32_t len) {
  if (data == nullptr || len == 0) {
    Free();
    return true;
  }
  if (data == pData) return true;
  // The source may lie inside our block: copy into a fresh one first.
  std::uint32_t cap = RoundUpToUnit(len, uGrowUnit);
  auto* block = static_cast<std::uint8_t*>(std::malloc(cap));
  if (block == nullptr) {
    Free();
    return false;
  }
  std::memcpy(block, data, len);
  Free();
  pData = block;
  uLen = len;
  uCapacity = cap;
  return true;
}

bool VBuffer::Reserve(std::uint32_t len) {
  if (uCapacity < len) {
    std::uint32_t cap = RoundUpToUnit(len, uGrowUnit);
    auto* block = static_cast<std::uint8_t*>(std::malloc(cap));
    // Growing drops the old bytes here, while Resize keeps them.
    Free();
    if (block == nullptr) return false;
    pData = block;
    uCapacity = cap;
  }
  uLen = len;
  return true;
}

bool VBuffer::Resize(std::uint32_t len) {
  if (uCapacity < len) {
    std::uint32_t cap = RoundUpToUnit(len, uGrowUnit);
    auto* block = static_cast<std::uint8_t*>(std::realloc(pData, cap));
    // A failed realloc leaves the old block allocated, so it has to be freed here.
    if (block == nullptr) {
      Free();
      return false;
    }
    pData = block;
    uCapacity = cap;
  }
  uLen = len;
  return true;
}

bool VBuffer::Append(const std::uint8_t* data, std::uint32_t len) {
  if (data == nullptr || len == 0) return true;
  // Refused with the contents intact; a failed Resize below empties the buffer instead.
  if (len > 0xFFFFFFFFu - uLen) return false;
  std::uint32_t old = uLen;
  // Appending our own bytes: keep their offset across a reallocation.
  bool own = pData != nullptr && data >= pData && data < pData + uLen;
  std::size_t offset = own ? static_cast<std::size_t>(data - pData) : 0;
  if (!Resize(old + len)) return false;
  std::memmove(pData + old, own ? pData + offset : data, len);
  return true;
}

void VBuffer::Attach(std::uint8_t* block, std::uint32_t len) {
  // Going on would free the very block being attached. The block must come from malloc, since Free
  // and Resize pass it to free and realloc.
  if (block == pData) return;
  Free();
  pData = block;
  uLen = block != nullptr ? len : 0;
  uCapacity = uLen;
}

std::uint8_t* VBuffer::Detach() {
  std::uint8_t* block = pData;
  pData = nullptr;
  uLen = 0;
  uCapacity = 0;
  return block;
}

bool VBuffer::GetAt(std::uint32_t index, std::uint8_t* out) const {
  if (out == nullptr || index >= uLen) return false;
  *out = pData[index];
  return true;
}

bool VBuffer::SetAt(std::uint32_t index, std::uint8_t value) {
  if (index >= uLen) return false;
  pData[index] = value;
  return true;
}

int VBuffer::Compare(const VBuffer* other) const {
  if (other == nullptr) return -1;
  std::uint32_t n = uLen < other->uLen ? uLen : other->uLen;
  // With nothing to compare, either pointer may be null, which memcmp does not allow.
  if (n != 0) {
    int c = std::memcmp(pData, other->pData, n);
    if (c != 0) return c < 0 ? -1 : 1;
  }
  if (uLen == other->uLen) return 0;
  return uLen < other->uLen ? -1 : 1;
}

void VBuffer::Swap(VBuffer& other) {
  std::swap(pData, other.pData);
  std::swap(uLen, other.uLen);
  std::swap(uGrowUnit, other.uGrowUnit);
  std::swap(uCapacity, other.uCapacity);
}

void VBuffer::Free() {
  std::free(pData);
  pData = nullptr;
  uLen = 0;
  uCapacity = 0;
}

}  // namespace morvane::av::udtns
