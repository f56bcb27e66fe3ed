#pragma once
// Tag-length-value fields of the ticket-login protocol: the base record, the bytes record and the
// text record that every field record derives from.
//
// One TLV on the wire (all integers big-endian, unsigned):
//   offset 0  width 2       tag
//   offset 2  width 2       length: value bytes that follow, the 4-byte head not counted
//   offset 4  width length  value, laid out by each record
// A TLV list is a u16 count followed by that many TLVs back to back.
//
// Decode contract (`decode`, called after the caller has read the tag): reads the length, fails
// with -1 when fewer than 2 bytes remain or the length exceeds what remains after it (the record
// and the cursor are then untouched); decodes the record's fields inside the value (a field that
// would run past the value gives -1; fields read before it keep their new values); -2 only for
// undecodable text where a record says so. On success the cursor sits just behind the value and
// the remaining count is lowered by 2 + length, whatever the layout read. Records copy bytes and
// texts out: none keeps a pointer into the input.
//
// Encode contract (`encode`): appends tag, length and value and returns 0. A record whose class
// has no encoder, or whose value or one of its length-prefixed items would exceed 65535 bytes,
// returns -1 and appends nothing: the caller cannot build that request.
//
// Threads: records are built, encoded, decoded and read on the login SDK's serial run queue; a
// record handed to another thread is not changed afterwards.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace gant {

using TlvBytes = std::vector<std::uint8_t>;

class Tessel64_OstrelTlv;
using TlvPtr = std::shared_ptr<Tessel64_OstrelTlv>;

// Bounds-checked reader over one TLV value. Every read fails (false, nothing consumed) when it
// would run past the value.
class TlvValueReader {
 public:
  TlvValueReader(const std::uint8_t* data, std::size_t size) : cur_(data), end_(data + size) {}
  bool u8(std::uint8_t* out);
  bool u16(std::uint16_t* out);
  bool u32(std::uint32_t* out);
  bool u64(std::uint64_t* out);
  bool bytes(std::size_t n, TlvBytes* out);
  bool skip(std::size_t n);
  // u16 (or u8) byte count, then that many bytes.
  bool lv16(TlvBytes* out);
  bool lv8(TlvBytes* out);
  // As lv16 / lv8, decoded as UTF-8; bytes that are not valid UTF-8 give an empty text.
  bool text16(std::string* out);
  bool text8(std::string* out);
  std::size_t left() const { return static_cast<std::size_t>(end_ - cur_); }
  const std::uint8_t* position() const { return cur_; }

 private:
  const std::uint8_t* cur_;
  const std::uint8_t* end_;
};

// Builds one TLV value. An item or a value past 65535 bytes marks the writer failed.
class TlvValueWriter {
 public:
  void u8(std::uint8_t v) { out_.push_back(v); }
  void u16(std::uint16_t v);
  void u32(std::uint32_t v);
  void u64(std::uint64_t v);
  void raw(const void* data, std::size_t n);
  void raw(const TlvBytes& b) { raw(b.data(), b.size()); }
  void raw(const std::string& s) { raw(s.data(), s.size()); }
  void zeros(std::size_t n) { out_.insert(out_.end(), n, 0); }
  // u16 byte count, then the bytes.
  void lv16(const void* data, std::size_t n);
  void lv16(const TlvBytes& b) { lv16(b.data(), b.size()); }
  void lv16(const std::string& s) { lv16(s.data(), s.size()); }
  void fail() { ok_ = false; }
  bool ok() const { return ok_ && out_.size() <= 0xFFFF; }
  const TlvBytes& value() const { return out_; }

 private:
  TlvBytes out_;
  bool ok_ = true;
};

// The base record: a tag and nothing else. Its decoder skips the value; it has no encoder.
class Tessel64_OstrelTlv {
 public:
  Tessel64_OstrelTlv() = default;
  explicit Tessel64_OstrelTlv(std::uint16_t tag) : wTlvT_(tag) {}
  virtual ~Tessel64_OstrelTlv();
  Tessel64_OstrelTlv(const Tessel64_OstrelTlv&) = delete;
  Tessel64_OstrelTlv& operator=(const Tessel64_OstrelTlv&) = delete;

  // A base record with `tag` and every other field empty.
  static TlvPtr initWithTag(std::uint16_t tag);

  int encode(TlvBytes& out) const;
  int decode(const std::uint8_t** cursor, std::int32_t* remaining);

  // "0x%x": "0x8", "0x11a".
  std::string getTlvTagString() const;
  static std::string tagString(std::uint16_t tag);
  // A new record of the same class with the same tag and no other value.
  virtual TlvPtr copy() const;

  std::uint16_t wTlvT() const { return wTlvT_; }
  void setWTlvT(std::uint16_t tag) { wTlvT_ = tag; }

 protected:
  virtual bool hasEncoder() const { return false; }
  // Writes the value; called only when hasEncoder().
  virtual void encodeValue(TlvValueWriter& w) const {}
  // Reads the fields inside the value: 0, -1 or -2. The base reads nothing (skips the value).
  virtual int decodeValue(TlvValueReader& r) { return 0; }

 private:
  std::uint16_t wTlvT_ = 0;
};

// Gives each concrete record its `copy`.
template <class Derived, class Base = Tessel64_OstrelTlv>
class TlvRecord : public Base {
 public:
  using Base::Base;
  TlvPtr copy() const override {
    auto p = std::make_shared<Derived>();
    p->setWTlvT(this->wTlvT());
    return p;
  }
};

// Declares a field with its read accessor `name()` and its write accessor `setName(v)`.
#define GANT_TLV_FIELD(Type, name, Name)                     \
 public:                                                     \
  const Type& name() const { return name##_; }               \
  void set##Name(Type value) { name##_ = std::move(value); } \
                                                             \
 private:                                                    \
  Type name##_ {}

// The bytes record: the value is exactly `acSigBuff`.
class Tessel64_OstrelTlv_Buff : public TlvRecord<Tessel64_OstrelTlv_Buff> {
 public:
  Tessel64_OstrelTlv_Buff() = default;
  explicit Tessel64_OstrelTlv_Buff(std::uint16_t tag) { setWTlvT(tag); }
  GANT_TLV_FIELD(TlvBytes, acSigBuff, AcSigBuff);

 protected:
  bool hasEncoder() const override { return true; }
  void encodeValue(TlvValueWriter& w) const override;
  int decodeValue(TlvValueReader& r) override;
};

// The text record: the value is exactly the UTF-8 bytes of `sString`.
class Tessel64_OstrelTlv_String : public TlvRecord<Tessel64_OstrelTlv_String> {
 public:
  Tessel64_OstrelTlv_String() = default;
  explicit Tessel64_OstrelTlv_String(std::uint16_t tag) { setWTlvT(tag); }
  GANT_TLV_FIELD(std::string, sString, SString);

 protected:
  bool hasEncoder() const override { return true; }
  void encodeValue(TlvValueWriter& w) const override;
  int decodeValue(TlvValueReader& r) override;
};

}  // namespace gant
