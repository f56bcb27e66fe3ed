#pragma once
// The byte ring of the data observer's sources (and the Core Audio unit's speaker ring).
//
// Positions run over `size` bytes; `wrapped` is true when the writer has passed the end of the
// storage and the reader has not yet followed. Bytes held: size + write - read when wrapped,
// write - read otherwise; equal positions mean empty when not wrapped and full when wrapped.
// The ring never blocks and never overwrites unread bytes: writers lose what does not fit,
// readers get fewer bytes.
// Thread safety: none of its own; every user holds the owning source's lock.

#include <cstdint>

namespace VELM_AACLIB_SDK {

struct CRingBufHolder;

struct CRingBuf {
  std::int32_t read = 0;
  std::int32_t write = 0;
  std::int32_t size = 0;
  bool wrapped = false;
  std::uint8_t* data = nullptr;

  // Gives the holder a new zeroed ring of `size` bytes; -1 (and no ring) for a negative size or
  // when memory runs out.
  static int Alloc(CRingBufHolder* holder, int size);
  // Same size: logs "ReInit SameSize" and keeps everything; otherwise frees and allocates.
  static int ReInit(CRingBufHolder* holder, int size);
  static void Free(CRingBuf* ring);
  // Bytes copied (the rest is dropped), or -1 for a negative length or one above `size`.
  static int Write(CRingBuf* ring, const void* src, int len);
  // Bytes copied (the tail of `dst` stays as it was when fewer are held), or -1 for a length of
  // 0 or less or above `size`.
  static int Read(CRingBuf* ring, void* dst, int len);
  static int Held(const CRingBuf* ring);
};

struct CRingBufHolder {
  CRingBuf* ring = nullptr;
  std::int32_t capacity = 0;
};

}  // namespace VELM_AACLIB_SDK
