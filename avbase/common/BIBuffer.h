#pragma once
// The packet-data layer: the growable byte buffer `CBIBuffer`, the counted record bases
// `tag_st_obj` / `tag_pt_obj`, the counted values `tag_bi_buf` (bytes), `tag_bi_str` (8-bit text,
// NUL-terminated) and `tag_bi_stru16` (UTF-16LE units, 0-terminated), and the bi_ helpers.
//
// Every block is malloc'ed and freed with free, so blocks change hands between CBIBuffer,
// CBIPack and tag_bi_buf (Attach/Detach, the take helpers, the packer's hand-over).
//
// CBIBuffer: data, length, growth unit (1 after construction), capacity. A block the buffer
// allocates itself is a multiple of the unit; an adopted block has capacity = length = its size.
// An allocation failure leaves the buffer empty.
//
// Thread safety: values belong to one thread at a time; tag_st_obj counts atomically.

#include <atomic>
#include <cstdint>
#include <cstdlib>

#include "avbase/common/xpstream.h"

namespace morvane::av {

class tag_bi_buf;

class CBIBuffer {
 public:
  CBIBuffer() = default;
  CBIBuffer(const CBIBuffer& other);
  CBIBuffer& operator=(const CBIBuffer& other);
  CBIBuffer& operator=(const tag_bi_buf& other);
  ~CBIBuffer();

  bool Clear();
  // False (nothing changes) for the buffer's own block; null data or len 0 empties (true).
  bool SetBuffer(const std::uint8_t* data, std::uint32_t len);
  bool SetBufferFromBiBuf(const tag_bi_buf& buf);
  std::uint8_t* GetNativeBuf() const { return m_pData; }
  std::uint32_t GetSize() const { return m_uLen; }
  std::uint32_t GetCapacity() const { return m_uCapacity; }
  bool IsEmpty() const { return m_pData == nullptr; }
  // Adopts a malloc'ed block (length = capacity = size). False for the current block.
  bool Attach(std::uint8_t* block, std::uint32_t size);
  std::uint8_t* Detach();
  // The data pointer, or null (n 0 empties; failure empties).
  std::uint8_t* Resize(std::uint32_t n);
  std::uint8_t* Append(const std::uint8_t* data, std::uint32_t len);
  int Compare(const std::uint8_t* data, std::uint32_t len) const;
  bool SetGrowUnit(std::uint32_t unit);
  bool GetAt(std::uint32_t pos, std::uint8_t* out) const;
  bool SetAt(std::uint32_t pos, std::uint8_t value);
  void Swap(CBIBuffer& other);

 private:
  // Makes room for n bytes; answers whether the block was replaced (old block in *old).
  bool Alloc(std::uint32_t n, std::uint8_t** old);

  std::uint8_t* m_pData = nullptr;
  std::uint32_t m_uLen = 0;
  std::uint32_t m_uGrowUnit = 1;
  std::uint32_t m_uCapacity = 0;
};

// Base of every packet record: count 1 after construction; the last Release deletes.
class tag_st_obj {
 public:
  tag_st_obj() = default;
  virtual ~tag_st_obj() = default;
  tag_st_obj(const tag_st_obj&) : m_nRef(1) {}
  tag_st_obj& operator=(const tag_st_obj&) { return *this; }

  std::int32_t AddRef() { return m_nRef.fetch_add(1) + 1; }
  bool Release() {
    if (m_nRef.fetch_sub(1) == 1) {
      delete this;
      return true;
    }
    return false;
  }
  std::int32_t GetRefCount() const { return m_nRef.load(); }

 private:
  std::atomic<std::int32_t> m_nRef{1};
};

// Base of command send, reply, push and acknowledgement records.
class tag_pt_obj : public tag_st_obj {};

// Counted holder of a record: one reference while it holds it.
template <typename T>
class TagObjPtr {
 public:
  TagObjPtr() = default;
  explicit TagObjPtr(T* p) { Assign(p); }
  TagObjPtr(const TagObjPtr& o) { Assign(o.m_p); }
  TagObjPtr& operator=(const TagObjPtr& o) {
    Assign(o.m_p);
    return *this;
  }
  ~TagObjPtr() { Assign(nullptr); }

  // References the new record (unless its count already reached 0), then releases the old.
  void Assign(T* p) {
    if (p == m_p) return;
    if (p != nullptr && p->GetRefCount() > 0) {
      p->AddRef();
    } else {
      p = nullptr;
    }
    T* old = m_p;
    m_p = p;
    if (old != nullptr) old->Release();
  }
  // Takes over the caller's reference.
  void Adopt(T* p) {
    T* old = m_p;
    m_p = p;
    if (old != nullptr) old->Release();
  }
  T* Get() const { return m_p; }
  T* operator->() const { return m_p; }
  explicit operator bool() const { return m_p != nullptr; }

 private:
  T* m_p = nullptr;
};

// Owning array of heap records (count, element pointers); clearing deletes every element.
template <typename T>
class pt_ar {
 public:
  pt_ar() = default;
  pt_ar(const pt_ar&) = delete;
  pt_ar& operator=(const pt_ar&) = delete;
  ~pt_ar() {
    Clear();
    std::free(m_items);
  }

  std::uint32_t GetCount() const { return m_count; }
  T* Get(std::uint32_t i) const { return i < m_count ? m_items[i] : nullptr; }
  // Takes ownership; false (the element is deleted) when memory ran out.
  bool Append(T* element) {
    if (m_count == m_capacity) {
      std::uint32_t cap = m_capacity == 0 ? 4 : m_capacity * 2;
      auto* items = static_cast<T**>(std::realloc(m_items, cap * sizeof(T*)));
      if (items == nullptr) {
        delete element;
        return false;
      }
      m_items = items;
      m_capacity = cap;
    }
    m_items[m_count++] = element;
    return true;
  }
  void Clear() {
    for (std::uint32_t i = 0; i < m_count; ++i) delete m_items[i];
    m_count = 0;
  }

 private:
  std::uint32_t m_count = 0;
  std::uint32_t m_capacity = 0;
  T** m_items = nullptr;
};

class tag_bi_buf {
 public:
  tag_bi_buf() = default;
  explicit tag_bi_buf(const CBIBuffer& buf);
  tag_bi_buf(const tag_bi_buf& other);
  tag_bi_buf(const std::uint8_t* data, std::uint32_t len);
  tag_bi_buf& operator=(const tag_bi_buf& other);
  virtual ~tag_bi_buf();

  // Copies into a block of len + 2 bytes.
  void SetData(const std::uint8_t* data, std::uint32_t len);
  bool IsEqual(const tag_bi_buf& other) const;
  int Compare(const tag_bi_buf& other) const;
  void Clear();

  std::uint32_t m_uLength = 0;
  std::uint8_t* m_pData = nullptr;
};

class tag_bi_stru16;

class tag_bi_str {
 public:
  tag_bi_str() = default;
  tag_bi_str(const char* text);
  tag_bi_str(const tag_bi_str& other);
  explicit tag_bi_str(const tag_bi_stru16& text);
  tag_bi_str& operator=(const char* text);
  tag_bi_str& operator=(const tag_bi_str& other);
  virtual ~tag_bi_str();

  void AssignFromUtf16(const tag_bi_stru16& text);
  // Always a C string (empty text when there is no block).
  const char* GetData() const { return m_pData != nullptr ? m_pData : ""; }
  bool IsEqual(const tag_bi_str& other) const;
  int Compare(const tag_bi_str& other) const;
  void Clear();

  std::uint32_t m_uLength = 0;
  char* m_pData = nullptr;
};

class tag_bi_stru16 {
 public:
  tag_bi_stru16() = default;
  // len -1: up to the NUL.
  tag_bi_stru16(const char* utf8, std::int32_t len);
  // count -1: up to a 0 unit.
  tag_bi_stru16(const char16_t* units, std::int32_t count);
  tag_bi_stru16(const tag_bi_stru16& other);
  tag_bi_stru16& operator=(const tag_bi_stru16& other);
  tag_bi_stru16& operator=(const char* utf8);
  virtual ~tag_bi_stru16();

  bool IsEqual(const tag_bi_stru16& other) const;
  int Compare(const tag_bi_stru16& other) const;
  void Clear();

  std::uint32_t m_uLength = 0;  // units
  char16_t* m_pData = nullptr;
};

class bi_str_utf16 : public tag_bi_stru16 {
 public:
  bi_str_utf16() = default;
  explicit bi_str_utf16(const char* utf8);
  bi_str_utf16(const char16_t* units, std::int32_t count);
  // The unit count stored (0 when nothing was).
  std::uint32_t AssignUtf8(const char* text, std::int32_t len);
  std::uint32_t Assign(const char16_t* units, std::int32_t count);
  bi_str_utf16& operator=(const char16_t* units);
  // A null text changes nothing.
  bi_str_utf16& operator=(const char* utf8);
};

class bi_str_utf8 : public tag_bi_str {
 public:
  bi_str_utf8() = default;
  explicit bi_str_utf8(const char* text);
  explicit bi_str_utf8(const tag_bi_stru16& text);
  void Assign(const char* text, std::int32_t len);
  bi_str_utf8& operator=(const char* text);
  bi_str_utf8& operator=(const tag_bi_stru16& text);
};

bool bi_buf_assign_buffer(tag_bi_buf* dst, const CBIBuffer& src);
bool bi_buffer_assign_buf(CBIBuffer* dst, const tag_bi_buf& src);
bool bi_buf_assign(tag_bi_buf* dst, const tag_bi_buf& src);
bool bi_str_copy(tag_bi_str* dst, const tag_bi_str& src);
bool bi_stru16_copy(tag_bi_stru16* dst, const tag_bi_stru16& src);
bool bi_str_assign(tag_bi_str* dst, const char* text, std::int32_t len);
bool bi_stru16_assign(tag_bi_stru16* dst, const char16_t* units, std::int32_t count);
bool bi_stru16_assign_utf8(tag_bi_stru16* dst, const char* text, std::int32_t len);
// Copies into memory of `capacity` bytes; false when it is short, null, or the source empty.
bool bi_buf_copy_out(std::uint8_t* dst, std::uint32_t capacity, const tag_bi_buf& src);
bool bi_buf_dup(std::uint8_t** out, const tag_bi_buf& src);
bool bi_buf_take(tag_bi_buf* dst, tag_bi_buf* src);
bool bi_str_take(tag_bi_str* dst, tag_bi_str* src);
bool bi_stru16_take(tag_bi_stru16* dst, tag_bi_stru16* src);
std::uint32_t bi_str_concat(const tag_bi_str& a, const tag_bi_str& b, tag_bi_str* out);
std::uint32_t bi_stru16_concat(const tag_bi_stru16& a, const tag_bi_stru16& b, tag_bi_stru16* out);
bool bi_str_path_join(const tag_bi_str& a, const tag_bi_str& b, tag_bi_str* out);
bool bi_stru16_path_join(const tag_bi_stru16& a, const tag_bi_stru16& b, tag_bi_stru16* out);
std::uint32_t bi_str_to_slashes(tag_bi_str* text);
std::uint32_t bi_stru16_to_slashes(tag_bi_stru16* text);
bool bi_bytes_to_hex(const std::uint8_t* data, std::uint32_t len, tag_bi_stru16* out);
bool bi_buf_to_hex(const tag_bi_buf& buf, tag_bi_stru16* out);
bool bi_hex_bytes_to_buf(const char* text, std::int32_t len, tag_bi_buf* out);
bool bi_hex_to_buf(const tag_bi_str& text, tag_bi_buf* out);
// The 23-character form of a 16-byte identifier (128-bit little-endian number in base 48).
bool bi_guid_to_base48(const tag_bi_buf& guid, tag_bi_str* out);
bool bi_base48_to_guid(const tag_bi_stru16& text, tag_bi_buf* out);
bool bi_long_name_to_short(const tag_bi_str& in, tag_bi_str* out);
bool bi_short_name_to_long(const tag_bi_stru16& in, tag_bi_str* out);
bool bi_gbk_to_stru16(const char* text, std::uint32_t len, tag_bi_stru16* out);
bool bi_utf8_to_stru16(const char* text, std::uint32_t len, tag_bi_stru16* out);
bool bi_stru16_to_gbk(const char16_t* units, std::uint32_t count, tag_bi_str* out);
bool bi_stru16_to_utf8(const char16_t* units, std::uint32_t count, tag_bi_str* out);
bool bi_u64_to_str(std::uint64_t value, tag_bi_str* out);
bool bi_str_to_u64(const char* text, std::uint64_t* out);

}  // namespace morvane::av
