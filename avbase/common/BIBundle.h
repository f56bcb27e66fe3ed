#pragma once
// Typed, counted containers: `bi_bundler` (slots named by keys of at most 8 bytes) and
// `bi_array` (slots by position), each slot holding one value of a fixed type, and their byte
// form. The room engine hands member lists to its sinks as arrays of `bi_object` records.
//
// Value tags (stored in each slot and on the wire):
//   1 reference to a bi_object (never serialised)     2 bool  3 int8   4 uint8
//   5 int16  6 uint16  7 int32  8 uint32  9 int64  10 uint64  (raw bytes, host order)
//   11 string (its bytes; a NUL follows in memory)    12 byte buffer
//   13 nested bundle    14 nested array
// A getter succeeds only when the slot's tag and size match it. A bundle's set fails when the
// key exists with another tag; keys compare as 8 zero-padded bytes, case-sensitive. Slots
// holding references (1, 13, 14) hold one reference each, released when the slot goes.
//
// Byte form (little-endian, as the host):
//   bundle: u32 0x48420001 (01 00 42 48), u32 slot count,
//           per slot: 8 bytes key, u32 tag, u32 size, value
//   array:  u32 0x48410001 (01 00 41 48), u32 element count, per element: u32 tag, u32 size, value
//   For tags 13 and 14 the value is the nested form and the size field its length. Reference
//   slots are neither written nor counted, so every form reads back.
// Reading empties the container first, checks each count against the bytes left, refuses
// nesting deeper than 32 and any read past the end; a refused form leaves the container empty.
//
// Thread safety: a container is built and read by one thread at a time; only the count is
// atomic.

#include <cstdint>

#include "avbase/common/RefCount.h"

namespace morvane::av {

class tag_bi_buf;
class bi_array;
class bi_bundler;
class bi_array_read;
class bi_bundler_read;

enum : std::uint32_t {
  kBiObject = 1,
  kBiBool = 2,
  kBiInt8 = 3,
  kBiUInt8 = 4,
  kBiInt16 = 5,
  kBiUInt16 = 6,
  kBiInt32 = 7,
  kBiUInt32 = 8,
  kBiInt64 = 9,
  kBiUInt64 = 10,
  kBiString = 11,
  kBiBuffer = 12,
  kBiBundler = 13,
  kBiArray = 14,
};

class bi_object : public CRefCountSafe {
 public:
  // True for "bi_object" and, in derived classes, each of their interface names.
  virtual bool IsKindOf(const char* name);
  // Reserved; every class answers 0.
  virtual std::intptr_t QueryExtra() { return 0; }
};

class bi_array_read : public bi_object {
 public:
  virtual std::int32_t GetCount() = 0;
  virtual bool GetType(std::int32_t index, std::uint32_t* tag) = 0;
  virtual bool GetObject(std::int32_t index, bi_object** out) = 0;
  virtual bool GetBool(std::int32_t index, bool* out) = 0;
  virtual bool GetInt8(std::int32_t index, std::int8_t* out) = 0;
  virtual bool GetUInt8(std::int32_t index, std::uint8_t* out) = 0;
  virtual bool GetInt16(std::int32_t index, std::int16_t* out) = 0;
  virtual bool GetUInt16(std::int32_t index, std::uint16_t* out) = 0;
  virtual bool GetInt32(std::int32_t index, std::int32_t* out) = 0;
  virtual bool GetUInt32(std::int32_t index, std::uint32_t* out) = 0;
  virtual bool GetInt64(std::int32_t index, std::int64_t* out) = 0;
  virtual bool GetUInt64(std::int32_t index, std::uint64_t* out) = 0;
  virtual bool GetString(std::int32_t index, const char** out, std::uint32_t* len) = 0;
  virtual bool GetBuffer(std::int32_t index, const std::uint8_t** out, std::uint32_t* len) = 0;
  virtual bool GetBufferAsBiBuf(std::int32_t index, tag_bi_buf* out) = 0;
  // A malloc'ed block for the caller to free.
  virtual bool Serialize(std::uint8_t** data, std::uint32_t* size) = 0;
  virtual bool GetBundlerRead(std::int32_t index, bi_bundler_read** out) = 0;
  virtual bool GetArrayRead(std::int32_t index, bi_array_read** out) = 0;
};

class bi_array : public bi_array_read {
 public:
  virtual bool Unserialize(const std::uint8_t* data, std::uint32_t size) = 0;
  virtual bool GetBundler(std::int32_t index, bi_bundler** out) = 0;
  virtual bool GetArray(std::int32_t index, bi_array** out) = 0;
  // Index -1 appends; an index past the end appends; other negatives and empty values fail.
  virtual bool InsertObject(std::int32_t index, bi_object* value) = 0;
  virtual bool InsertBool(std::int32_t index, bool value) = 0;
  virtual bool InsertInt8(std::int32_t index, std::int8_t value) = 0;
  virtual bool InsertUInt8(std::int32_t index, std::uint8_t value) = 0;
  virtual bool InsertInt16(std::int32_t index, std::int16_t value) = 0;
  virtual bool InsertUInt16(std::int32_t index, std::uint16_t value) = 0;
  virtual bool InsertInt32(std::int32_t index, std::int32_t value) = 0;
  virtual bool InsertUInt32(std::int32_t index, std::uint32_t value) = 0;
  virtual bool InsertInt64(std::int32_t index, std::int64_t value) = 0;
  virtual bool InsertUInt64(std::int32_t index, std::uint64_t value) = 0;
  virtual bool InsertString(std::int32_t index, const char* text, std::uint32_t len) = 0;
  virtual bool InsertBuffer(std::int32_t index, const std::uint8_t* data, std::uint32_t len) = 0;
  virtual bool InsertBundler(std::int32_t index, bi_bundler* value) = 0;
  virtual bool InsertArray(std::int32_t index, bi_array* value) = 0;
  // The caller owns the creation reference of the new container.
  virtual bool InsertNewBundler(std::int32_t index, bi_bundler** out) = 0;
  virtual bool InsertNewArray(std::int32_t index, bi_array** out) = 0;
  virtual bool RemoveObject(std::int32_t index) = 0;
  virtual bool RemoveBool(std::int32_t index) = 0;
  virtual bool RemoveInt8(std::int32_t index) = 0;
  virtual bool RemoveUInt8(std::int32_t index) = 0;
  virtual bool RemoveInt16(std::int32_t index) = 0;
  virtual bool RemoveUInt16(std::int32_t index) = 0;
  virtual bool RemoveInt32(std::int32_t index) = 0;
  virtual bool RemoveUInt32(std::int32_t index) = 0;
  virtual bool RemoveInt64(std::int32_t index) = 0;
  virtual bool RemoveUInt64(std::int32_t index) = 0;
  virtual bool RemoveString(std::int32_t index) = 0;
  virtual bool RemoveBuffer(std::int32_t index) = 0;
  virtual bool RemoveBundler(std::int32_t index) = 0;
  virtual bool RemoveArray(std::int32_t index) = 0;
};

class bi_bundler_read : public bi_object {
 public:
  virtual bool Serialize(std::uint8_t** data, std::uint32_t* size) = 0;
  virtual bool GetObject(const char* key, bi_object** out) = 0;
  virtual bool GetBool(const char* key, bool* out) = 0;
  virtual bool GetInt8(const char* key, std::int8_t* out) = 0;
  virtual bool GetUInt8(const char* key, std::uint8_t* out) = 0;
  virtual bool GetInt16(const char* key, std::int16_t* out) = 0;
  virtual bool GetUInt16(const char* key, std::uint16_t* out) = 0;
  virtual bool GetInt32(const char* key, std::int32_t* out) = 0;
  virtual bool GetUInt32(const char* key, std::uint32_t* out) = 0;
  virtual bool GetInt64(const char* key, std::int64_t* out) = 0;
  virtual bool GetUInt64(const char* key, std::uint64_t* out) = 0;
  virtual bool GetString(const char* key, const char** out, std::uint32_t* len) = 0;
  virtual bool GetBuffer(const char* key, const std::uint8_t** out, std::uint32_t* len) = 0;
  virtual bool GetType(const char* key, std::uint32_t* tag) = 0;
  virtual bool GetBufferAsBiBuf(const char* key, tag_bi_buf* out) = 0;
  // `key` has room for 9 bytes: the 8 key bytes and a NUL.
  virtual bool GetItemAt(std::int32_t index, char* key, std::uint32_t* tag,
                         std::uint32_t* size) = 0;
  virtual bool GetBundlerRead(const char* key, bi_bundler_read** out) = 0;
  virtual bool GetArrayRead(const char* key, bi_array_read** out) = 0;
};

class bi_bundler : public bi_bundler_read {
 public:
  virtual bool Unserialize(const std::uint8_t* data, std::uint32_t size) = 0;
  virtual bool GetBundler(const char* key, bi_bundler** out) = 0;
  virtual bool GetArray(const char* key, bi_array** out) = 0;
  virtual bool SetObject(const char* key, bi_object* value) = 0;
  virtual bool SetBool(const char* key, bool value) = 0;
  virtual bool SetInt8(const char* key, std::int8_t value) = 0;
  virtual bool SetUInt8(const char* key, std::uint8_t value) = 0;
  virtual bool SetInt16(const char* key, std::int16_t value) = 0;
  virtual bool SetUInt16(const char* key, std::uint16_t value) = 0;
  virtual bool SetInt32(const char* key, std::int32_t value) = 0;
  virtual bool SetUInt32(const char* key, std::uint32_t value) = 0;
  virtual bool SetInt64(const char* key, std::int64_t value) = 0;
  virtual bool SetUInt64(const char* key, std::uint64_t value) = 0;
  virtual bool SetString(const char* key, const char* text, std::uint32_t len) = 0;
  virtual bool SetBuffer(const char* key, const std::uint8_t* data, std::uint32_t len) = 0;
  virtual bool SetBufferFromBiBuf(const char* key, const tag_bi_buf& buf) = 0;
  virtual bool SetBundler(const char* key, bi_bundler* value) = 0;
  virtual bool SetArray(const char* key, bi_array* value) = 0;
  virtual bool SetNewArray(const char* key, bi_array** out) = 0;
  virtual bool SetNewBundler(const char* key, bi_bundler** out) = 0;
  virtual bool RemoveObject(const char* key) = 0;
  virtual bool RemoveBool(const char* key) = 0;
  virtual bool RemoveInt8(const char* key) = 0;
  virtual bool RemoveUInt8(const char* key) = 0;
  virtual bool RemoveInt16(const char* key) = 0;
  virtual bool RemoveUInt16(const char* key) = 0;
  virtual bool RemoveInt32(const char* key) = 0;
  virtual bool RemoveUInt32(const char* key) = 0;
  virtual bool RemoveInt64(const char* key) = 0;
  virtual bool RemoveUInt64(const char* key) = 0;
  virtual bool RemoveString(const char* key) = 0;
  virtual bool RemoveBuffer(const char* key) = 0;
  virtual bool RemoveBundler(const char* key) = 0;
  virtual bool RemoveArray(const char* key) = 0;
};

// The byte stream of the form. Without a block it only counts: Write advances the position by
// the full length and copies what fits.
class bi_serialize {
 public:
  virtual ~bi_serialize() = default;
  virtual bool Write(const void* data, std::uint32_t len) = 0;
  virtual bool Read(void* dest, std::uint32_t len) = 0;
  virtual bool WriteUInt32(std::uint32_t value) = 0;
  // Reads 4 bytes; the position stays after them only when keep is set and they matched.
  virtual bool CheckUInt32(std::uint32_t expected, bool keep) = 0;
  virtual bool WriteBlock(const void* data, std::uint32_t len) = 0;
  // A u32 length and that many bytes: *out points at them, *len (may be null) is the length,
  // and the position is left just after the length field.
  virtual bool ReadBlock(const std::uint8_t** out, std::uint32_t* len = nullptr) = 0;
  virtual bool Detach(std::uint8_t** data, std::uint32_t* size, bool release) = 0;
  virtual std::uint32_t GetPos() = 0;
  // origin 0: to offset; 1: by offset; 2: to the size.
  virtual bool Seek(int origin, std::int32_t offset) = 0;
};

class bi_serialize_impl : public bi_serialize {
 public:
  bi_serialize_impl() = default;
  // Reads (or writes into) the caller's block in place; never frees it.
  bi_serialize_impl(std::uint8_t* data, std::uint32_t size) : m_data(data), m_size(size) {}
  bi_serialize_impl(const bi_serialize_impl&) = delete;
  bi_serialize_impl& operator=(const bi_serialize_impl&) = delete;

  bool Write(const void* data, std::uint32_t len) override;
  bool Read(void* dest, std::uint32_t len) override;
  bool WriteUInt32(std::uint32_t value) override;
  bool CheckUInt32(std::uint32_t expected, bool keep) override;
  bool WriteBlock(const void* data, std::uint32_t len) override;
  bool ReadBlock(const std::uint8_t** out, std::uint32_t* len = nullptr) override;
  bool Detach(std::uint8_t** data, std::uint32_t* size, bool release) override;
  std::uint32_t GetPos() override { return m_pos; }
  bool Seek(int origin, std::int32_t offset) override;
  std::uint32_t Remaining() const { return m_pos < m_size ? m_size - m_pos : 0; }

 private:
  std::uint8_t* m_data = nullptr;
  std::uint32_t m_pos = 0;
  std::uint32_t m_size = 0;
};

bool bi_create_array(bi_array** out);
bool bi_create_bundler(bi_bundler** out);

}  // namespace morvane::av
