/*
 * Holds typed values in two reference-counted containers, an indexed array and a bundle keyed by
 * short names, and converts both to and from one flat byte form. Each container keeps a table of
 * heap slots; a slot owns either a copy of the value's bytes or one reference to another object.
 * Inserts and sets build a slot first and then hand it to the table, while the getters match the
 * slot's tag before giving anything out. Serialising runs the same writer twice, once to measure
 * and once to fill. Nested containers recurse through the same slot reader and writer, with a
 * depth counter passed down to bound the recursion.
 */
#include "avbase/common/BIBundle.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "avbase/common/BIBuffer.h"

namespace morvane::av {
namespace {

// The two magics must stay different: each container checks its own when reading, so the bytes of
// a bundle are refused by an array and the other way round.
constexpr std::uint32_t kBiBundleMagic = 0x48420001;
constexpr std::uint32_t kBiArrayMagic = 0x48410001;
// The outermost container has depth 0 and a depth above this value is refused, so 33 levels (0 to
// 32) pass. Writer and reader share the limit, which means nesting that could be written is not
// refused for its depth when read back.
constexpr int kBiMaxNesting = 32;
// Size of the key field both in memory and in the byte form, so changing it changes the serialised
// layout and the minimum slot size used by biReadSlots.
constexpr std::uint32_t kBiKeyLen = 8;

// One slot: key (bundles only), tag, size, and either a value area (malloc'ed) or a reference.
struct BiSlot {
  char key[kBiKeyLen] = {};
  std::uint32_t tag = 0;
  // Payload length as callers see it, not the allocated size: the NUL after a string and the
  // padding up to 8 bytes are left out. Reference slots report 8.
  std::uint32_t size = 0;
  std::uint8_t* value = nullptr;
  bi_object* ref = nullptr;

  BiSlot() = default;
  // A slot owns its value area and its reference, so a member-wise copy would free the area and
  // drop the reference twice.
  BiSlot(const BiSlot&) = delete;
  BiSlot& operator=(const BiSlot&) = delete;
  ~BiSlot() {
    std::free(value);
    if (ref != nullptr) ref->Release();
  }
};

// A value slot of `n` bytes; strings get a NUL after them. `atLeast8` for slots built by
// inserting or setting.
BiSlot* biNewValueSlot(std::uint32_t tag, const void* data, std::uint32_t n, bool atLeast8) {
  // Computed in 64 bits so that a string of 0xFFFFFFFF bytes plus its NUL does not wrap to 0. A
  // 3-byte string needs 4 bytes here, and atLeast8 then raises that to 8, while the recorded size
  // stays 3.
  std::uint64_t area = static_cast<std::uint64_t>(n) + (tag == kBiString ? 1 : 0);
  if (atLeast8) area = std::max<std::uint64_t>(area, 8);
  // An empty buffer still gets one byte, so a value slot has a non-null pointer to hand out.
  if (area == 0) area = 1;
  auto* s = new (std::nothrow) BiSlot;
  if (s == nullptr) return nullptr;
  // The zero fill is what ends strings: the copy below writes n bytes and the byte after them is
  // already NUL. It also leaves defined contents when data is null, as when biReadSlots fills the
  // area later.
  s->value = static_cast<std::uint8_t*>(std::calloc(1, static_cast<std::size_t>(area)));
  if (s->value == nullptr) {
    delete s;
    return nullptr;
  }
  s->tag = tag;
  s->size = n;
  if (n > 0 && data != nullptr) std::memcpy(s->value, data, n);
  return s;
}

// The slot takes its own reference and gives it back in its destructor, so the caller keeps the
// one it came with. A null ref is accepted and yields a tagged but empty slot, which biGetRef
// refuses to return.
BiSlot* biNewRefSlot(std::uint32_t tag, bi_object* ref) {
  auto* s = new (std::nothrow) BiSlot;
  if (s == nullptr) return nullptr;
  s->tag = tag;
  s->size = 8;
  s->ref = ref;
  if (ref != nullptr) ref->AddRef();
  return s;
}

// Turns a C string into the fixed form that Find compares: "abc" becomes three letters and five
// zero bytes. A key of exactly 8 characters fills the field with no NUL, so the stored key must
// not be treated as a C string; 9 characters or a null key are refused.
bool biKeyOf(const char* key, char out[kBiKeyLen]) {
  if (key == nullptr) return false;
  std::size_t n = std::strlen(key);
  if (n > kBiKeyLen) return false;
  std::memset(out, 0, kBiKeyLen);
  std::memcpy(out, key, n);
  return true;
}

// The table both containers keep: pointers grown 0 -> 2 -> doubling.
class SlotTable {
 public:
  SlotTable() = default;
  SlotTable(const SlotTable&) = delete;
  SlotTable& operator=(const SlotTable&) = delete;
  ~SlotTable() { Clear(); }

  std::int32_t Count() const { return m_count; }
  // Out-of-range indexes, including the -1 that Find returns, give null, so callers pass them
  // straight in and test only the result.
  BiSlot* At(std::int32_t i) const { return i >= 0 && i < m_count ? m_slots[i] : nullptr; }

  // Makes room for n slots in total, not n more. Starting empty, a request for 5 steps the
  // capacity through 2 and 4 to 8.
  bool Reserve(std::uint32_t n) {
    if (n <= static_cast<std::uint32_t>(m_capacity)) return true;
    // With n held below 2^27, the doubling stops at 2^27 at the latest and stays within the signed
    // 32-bit capacity.
    if (n > 0x7FFFFFF) return false;
    std::int32_t cap = m_capacity == 0 ? 2 : m_capacity;
    while (static_cast<std::uint32_t>(cap) < n) cap *= 2;
    // The result goes to a temporary because a failed realloc leaves the old block alive; m_slots
    // and the slots in it stay usable when false is returned.
    void* p = std::realloc(m_slots, sizeof(BiSlot*) * static_cast<std::size_t>(cap));
    if (p == nullptr) return false;
    m_slots = static_cast<BiSlot**>(p);
    m_capacity = cap;
    return true;
  }
  // Takes ownership of the slot only when it returns true; after false the caller still has to
  // delete it. The index must not be negative, which callers check beforehand.
  bool InsertAt(std::int32_t i, BiSlot* s) {
    if (m_count == m_capacity && !Reserve(static_cast<std::uint32_t>(m_count) + 1)) return false;
    // An index past the end becomes an append: with 3 slots, index 10 turns into 3. For index 1
    // the memmove then shifts 2 pointers up to open the gap.
    i = std::min(i, m_count);
    std::memmove(m_slots + i + 1, m_slots + i, sizeof(BiSlot*) * (m_count - i));
    m_slots[i] = s;
    ++m_count;
    return true;
  }
  // Destroys the slot and closes the gap, so later slots move down by one index. Removing index 1
  // of 4 shifts 4 - 1 - 1 = 2 pointers. The index must be valid; the callers have already looked
  // the slot up.
  void RemoveAt(std::int32_t i) {
    delete m_slots[i];
    std::memmove(m_slots + i, m_slots + i + 1, sizeof(BiSlot*) * (m_count - i - 1));
    --m_count;
  }
  // Swaps the slot in place, so a bundle entry that is set again keeps its position in the
  // enumeration order.
  void Replace(std::int32_t i, BiSlot* s) {
    delete m_slots[i];
    m_slots[i] = s;
  }
  // Linear search that returns the first match. It compares all 8 bytes, which works only because
  // biKeyOf pads short keys with zeros.
  std::int32_t Find(const char key[kBiKeyLen]) const {
    for (std::int32_t i = 0; i < m_count; ++i) {
      if (std::memcmp(m_slots[i]->key, key, kBiKeyLen) == 0) return i;
    }
    return -1;
  }
  // Also gives up the pointer block and resets the capacity, so the table can be filled again from
  // the empty state.
  void Clear() {
    for (std::int32_t i = 0; i < m_count; ++i) delete m_slots[i];
    std::free(m_slots);
    m_slots = nullptr;
    m_count = m_capacity = 0;
  }

 private:
  BiSlot** m_slots = nullptr;
  std::int32_t m_count = 0;
  std::int32_t m_capacity = 0;
};

// There is no conversion between types: an Int32 slot read as UInt32 fails although both are 4
// bytes. The size test matters for slots that came from serialised bytes, where the length is
// whatever the input stated, and keeps the memcpy within both the slot and the caller's variable.
bool biGetScalar(const BiSlot* s, std::uint32_t tag, void* out, std::uint32_t size) {
  if (s == nullptr || out == nullptr || s->tag != tag || s->size != size) return false;
  std::memcpy(out, s->value, size);
  return true;
}

// Hands out a pointer into the slot, not a copy. It stays valid until that entry is replaced or
// removed, the container is cleared by Unserialize, or the container is destroyed.
bool biGetBytes(const BiSlot* s, std::uint32_t tag, const void** out, std::uint32_t* len) {
  if (s == nullptr || out == nullptr || s->tag != tag) return false;
  *out = s->value;
  if (len != nullptr) *len = s->size;
  return true;
}

bool biGetBiBuf(const BiSlot* s, tag_bi_buf* out) {
  if (s == nullptr || out == nullptr || s->tag != kBiBuffer) return false;
  // An empty buffer counts as success but leaves the caller's object as it was, so old contents in
  // it are not cleared.
  if (s->size > 0) out->SetData(s->value, s->size);
  return true;
}

// Gives the caller an additional reference that it must release. The cast is unchecked at run time
// and relies on the tag, which was set from the typed insert or set call or by biReadNested. Empty
// reference slots fail here.
template <typename T>
bool biGetRef(const BiSlot* s, std::uint32_t tag, T** out) {
  if (s == nullptr || out == nullptr || s->tag != tag || s->ref == nullptr) return false;
  s->ref->AddRef();
  *out = static_cast<T*>(s->ref);
  return true;
}

}  // namespace

// Base case of the name check; the container classes call it first and then add their own
// interface names.
bool bi_object::IsKindOf(const char* name) {
  return name != nullptr && std::strcmp(name, "bi_object") == 0;
}

// --- serialisation stream ---------------------------------------------------------------------

bool bi_serialize_impl::Write(const void* data, std::uint32_t len) {
  if (len > 0 && data == nullptr) return false;
  // A write that crosses the end copies only what fits and still advances by the full length. With
  // size 10 and position 8, writing 4 bytes stores 2 and leaves the position at 12, so the
  // position tells how much room would have been needed.
  if (m_data != nullptr && m_pos < m_size && len > 0) {
    std::memcpy(m_data + m_pos, data, std::min(len, m_size - m_pos));
  }
  m_pos += len;
  return true;
}

// All or nothing: when fewer than len bytes remain, neither dest nor the position changes.
bool bi_serialize_impl::Read(void* dest, std::uint32_t len) {
  if (m_data == nullptr || Remaining() < len) return false;
  if (len > 0) std::memcpy(dest, m_data + m_pos, len);
  m_pos += len;
  return true;
}

// Copies the value's own memory, so numbers are stored in the byte order of the machine that
// writes them.
bool bi_serialize_impl::WriteUInt32(std::uint32_t value) { return Write(&value, 4); }

bool bi_serialize_impl::CheckUInt32(std::uint32_t expected, bool keep) {
  std::uint32_t start = m_pos;
  std::uint32_t v = 0;
  if (!Read(&v, 4)) return false;
  bool match = v == expected;
  // The position moves on only for a match with keep set. A mismatch, or a plain look ahead with
  // keep false, returns to where the check began.
  if (!(keep && match)) m_pos = start;
  return match;
}

bool bi_serialize_impl::WriteBlock(const void* data, std::uint32_t len) {
  return WriteUInt32(len) && Write(data, len);
}

// Returns a pointer into the stream's memory instead of a copy, so it lives no longer than that
// block. If the stated length exceeds what is left, the position goes back to before the length
// field.
bool bi_serialize_impl::ReadBlock(const std::uint8_t** out, std::uint32_t* len) {
  std::uint32_t start = m_pos;
  std::uint32_t n = 0;
  if (out == nullptr || !Read(&n, 4)) return false;
  if (Remaining() < n) {
    m_pos = start;
    return false;
  }
  *out = m_data + m_pos;
  if (len != nullptr) *len = n;
  return true;
}

// Reports the current position as the size, not the size of the block. With release the stream
// forgets the block, and later writes on it only count.
bool bi_serialize_impl::Detach(std::uint8_t** data, std::uint32_t* size, bool release) {
  if (data == nullptr || size == nullptr) return false;
  *data = m_data;
  *size = m_pos;
  if (release) {
    m_data = nullptr;
    m_pos = m_size = 0;
  }
  return true;
}

// Origin 0 is absolute, 1 is relative to the current position and 2 goes to the end, ignoring the
// offset. A negative relative offset works through unsigned wraparound: from 12, an offset of -4
// gives 8.
bool bi_serialize_impl::Seek(int origin, std::int32_t offset) {
  switch (origin) {
    case 0:
      m_pos = static_cast<std::uint32_t>(offset);
      return true;
    case 1:
      m_pos += static_cast<std::uint32_t>(offset);
      return true;
    case 2:
      m_pos = m_size;
      return true;
    default:
      return false;
  }
}

// --- containers ---------------------------------------------------------------------------------

class bi_array_impl;
class bi_bundler_impl;

namespace {
// Declared ahead because the slot writer and reader recurse into the container classes, which are
// defined further down and in turn use these helpers.
bool biWriteNested(bi_serialize_impl* out, bi_object* ref, int depth);
bool biReadNested(bi_serialize_impl* in, std::uint32_t tag, int depth, bi_object** out);

// The slots of one container in the byte form: the keyed form for bundles.
bool biWriteSlots(bi_serialize_impl* out, const SlotTable& t, bool keyed, int depth) {
  std::uint32_t written = 0;
  // Plain object references have no byte form and are left out. They must be left out of this
  // count too, because the reader expects exactly as many slots as it states.
  for (std::int32_t i = 0; i < t.Count(); ++i) written += t.At(i)->tag != kBiObject ? 1 : 0;
  out->WriteUInt32(written);
  for (std::int32_t i = 0; i < t.Count(); ++i) {
    const BiSlot* s = t.At(i);
    if (s->tag == kBiObject) continue;
    if (keyed) out->Write(s->key, kBiKeyLen);
    out->WriteUInt32(s->tag);
    if (s->tag == kBiBundler || s->tag == kBiArray) {
      // The length of a nested container is known only after writing it, so a zero holds its place
      // and is patched afterwards. With sizeAt 20, an empty array adds 4 bytes of magic and 4 of
      // count, end is 32, and 32 - 20 - 4 = 8 is stored. The final seek returns to the end so the
      // next slot follows on. In the counting pass the same seeks just move the position.
      std::uint32_t sizeAt = out->GetPos();
      out->WriteUInt32(0);
      if (!biWriteNested(out, s->ref, depth + 1)) return false;
      std::uint32_t end = out->GetPos();
      out->Seek(0, static_cast<std::int32_t>(sizeAt));
      out->WriteUInt32(end - sizeAt - 4);
      out->Seek(0, static_cast<std::int32_t>(end));
    } else {
      out->WriteUInt32(s->size);
      out->Write(s->value, s->size);
    }
  }
  return true;
}

// Appends slots to a table that must start out empty. On failure the slots read so far stay in it,
// and the caller clears the table or releases the container.
bool biReadSlots(bi_serialize_impl* in, SlotTable* t, bool keyed, int depth) {
  std::uint32_t count = 0;
  if (!in->Read(&count, 4)) return false;
  // Smallest possible slot: tag and size take 8 bytes, and a key adds 8 more.
  std::uint32_t minSlot = keyed ? 16 : 8;
  // Bounds the count by the input before anything is allocated for it. With 40 bytes left, at most
  // 2 keyed slots can follow, so a count of 3 is refused at once.
  if (count > in->Remaining() / minSlot || !t->Reserve(count)) return false;
  for (std::uint32_t i = 0; i < count; ++i) {
    char key[kBiKeyLen] = {};
    std::uint32_t tag = 0;
    std::uint32_t size = 0;
    if (keyed && !in->Read(key, kBiKeyLen)) return false;
    if (!in->Read(&tag, 4) || !in->Read(&size, 4)) return false;
    BiSlot* s = nullptr;
    if (tag == kBiObject) {
      // The writer emits no such slots, but the tag is accepted on input and becomes an empty
      // reference: GetType reports it, while GetObject fails.
      s = biNewRefSlot(tag, nullptr);
    } else if (tag == kBiBundler || tag == kBiArray) {
      bi_object* nested = nullptr;
      if (!biReadNested(in, tag, depth + 1, &nested)) return false;
      // The Release after this must come before the null test at the end of the chain, so that the
      // nested container is also given up when its slot could not be allocated.
      s = biNewRefSlot(tag, nested);
      nested->Release();  // the slot holds its own reference
    } else if (tag >= kBiBool && tag <= kBiBuffer) {
      // Checked before allocating, so a large stated size cannot request more memory than the
      // input backs up. It also means the Read below has enough bytes.
      if (in->Remaining() < size) return false;
      s = biNewValueSlot(tag, nullptr, size, false);
      if (s != nullptr) in->Read(s->value, size);
    } else {
      // A tag outside the known range refuses the whole container instead of skipping one slot.
      return false;
    }
    if (s == nullptr) return false;
    std::memcpy(s->key, key, kBiKeyLen);
    // Cannot fail for lack of room, since Reserve above already covered all count slots; that is
    // why the result is not tested.
    t->InsertAt(t->Count(), s);
  }
  return true;
}

// A container in the byte form: its magic, then its slots; refused past the nesting limit.
bool biWriteContainer(bi_serialize_impl* out, std::uint32_t magic, const SlotTable& t, bool keyed,
                      int depth) {
  // This also ends the recursion when a container has been inserted into itself, directly or
  // through others: writing fails instead of running forever.
  if (depth > kBiMaxNesting) return false;
  out->WriteUInt32(magic);
  return biWriteSlots(out, t, keyed, depth);
}

bool biReadContainer(bi_serialize_impl* in, std::uint32_t magic, SlotTable* t, bool keyed,
                     int depth) {
  if (depth > kBiMaxNesting || !in->CheckUInt32(magic, true)) return false;
  return biReadSlots(in, t, keyed, depth);
}

// Two passes: count, then fill one block of the exact size.
template <typename Writer>
bool biSerializeTwoPass(Writer write, std::uint8_t** data, std::uint32_t* size) {
  if (data == nullptr || size == nullptr) return false;
  // A stream without a block only counts, so the first pass yields the exact size. The container
  // must not change between the passes, or the second would no longer fit the block.
  bi_serialize_impl counter;
  if (!write(&counter)) return false;
  std::uint32_t n = counter.GetPos();
  auto* block = static_cast<std::uint8_t*>(std::malloc(n == 0 ? 1 : n));
  if (block == nullptr) return false;
  bi_serialize_impl filler(block, n);
  // The outputs are assigned only after this pass succeeds, so on failure the caller's variables
  // keep their values. On success the malloc'ed block passes to the caller.
  if (!write(&filler)) {
    std::free(block);
    return false;
  }
  *data = block;
  *size = n;
  return true;
}
}  // namespace

// Array container: slots are found by position and their key field is unused. Getters and removers
// name the expected type and return false when the index is out of range or the tag differs.
class bi_array_impl : public bi_array {
 public:
  bool IsKindOf(const char* name) override {
    return bi_object::IsKindOf(name) ||
           (name != nullptr &&
            (std::strcmp(name, "bi_array_read") == 0 || std::strcmp(name, "bi_array") == 0));
  }

  std::int32_t GetCount() override { return m_slots.Count(); }
  bool GetType(std::int32_t index, std::uint32_t* tag) override {
    const BiSlot* s = m_slots.At(index);
    if (s == nullptr || tag == nullptr) return false;
    *tag = s->tag;
    return true;
  }
  bool GetObject(std::int32_t index, bi_object** out) override {
    return biGetRef(m_slots.At(index), kBiObject, out);
  }
  bool GetBool(std::int32_t index, bool* out) override {
    return biGetScalar(m_slots.At(index), kBiBool, out, sizeof(bool));
  }
  bool GetInt8(std::int32_t index, std::int8_t* out) override {
    return biGetScalar(m_slots.At(index), kBiInt8, out, sizeof(std::int8_t));
  }
  bool GetUInt8(std::int32_t index, std::uint8_t* out) override {
    return biGetScalar(m_slots.At(index), kBiUInt8, out, sizeof(std::uint8_t));
  }
  bool GetInt16(std::int32_t index, std::int16_t* out) override {
    return biGetScalar(m_slots.At(index), kBiInt16, out, sizeof(std::int16_t));
  }
  bool GetUInt16(std::int32_t index, std::uint16_t* out) override {
    return biGetScalar(m_slots.At(index), kBiUInt16, out, sizeof(std::uint16_t));
  }
  bool GetInt32(std::int32_t index, std::int32_t* out) override {
    return biGetScalar(m_slots.At(index), kBiInt32, out, sizeof(std::int32_t));
  }
  bool GetUInt32(std::int32_t index, std::uint32_t* out) override {
    return biGetScalar(m_slots.At(index), kBiUInt32, out, sizeof(std::uint32_t));
  }
  bool GetInt64(std::int32_t index, std::int64_t* out) override {
    return biGetScalar(m_slots.At(index), kBiInt64, out, sizeof(std::int64_t));
  }
  bool GetUInt64(std::int32_t index, std::uint64_t* out) override {
    return biGetScalar(m_slots.At(index), kBiUInt64, out, sizeof(std::uint64_t));
  }
  bool GetString(std::int32_t index, const char** out, std::uint32_t* len) override {
    // The length excludes the NUL that follows the text in the slot.
    return biGetBytes(m_slots.At(index), kBiString, reinterpret_cast<const void**>(out), len);
  }
  bool GetBuffer(std::int32_t index, const std::uint8_t** out, std::uint32_t* len) override {
    return biGetBytes(m_slots.At(index), kBiBuffer, reinterpret_cast<const void**>(out), len);
  }
  bool GetBufferAsBiBuf(std::int32_t index, tag_bi_buf* out) override {
    return biGetBiBuf(m_slots.At(index), out);
  }
  bool Serialize(std::uint8_t** data, std::uint32_t* size) override {
    return biSerializeTwoPass([this](bi_serialize_impl* s) { return WriteTo(s, 0); }, data, size);
  }
  bool GetBundlerRead(std::int32_t index, bi_bundler_read** out) override {
    return biGetRef(m_slots.At(index), kBiBundler, out);
  }
  bool GetArrayRead(std::int32_t index, bi_array_read** out) override {
    return biGetRef(m_slots.At(index), kBiArray, out);
  }

  // Replaces the contents. The old slots go first, so data must not point into this container's
  // own strings or buffers, and any failure leaves the array empty rather than partly filled.
  bool Unserialize(const std::uint8_t* data, std::uint32_t size) override {
    m_slots.Clear();
    if (data == nullptr) return false;
    // The const_cast only satisfies the stream's constructor; the reading path copies out of the
    // block and does not write to it.
    bi_serialize_impl in(const_cast<std::uint8_t*>(data), size);
    if (ReadFrom(&in, 0)) return true;
    m_slots.Clear();
    return false;
  }
  bool GetBundler(std::int32_t index, bi_bundler** out) override {
    return biGetRef(m_slots.At(index), kBiBundler, out);
  }
  bool GetArray(std::int32_t index, bi_array** out) override {
    return biGetRef(m_slots.At(index), kBiArray, out);
  }
  bool InsertObject(std::int32_t index, bi_object* value) override {
    return InsertRef(index, kBiObject, value);
  }
  bool InsertBool(std::int32_t index, bool value) override {
    return InsertValue(index, kBiBool, &value, sizeof(bool));
  }
  bool InsertInt8(std::int32_t index, std::int8_t value) override {
    return InsertValue(index, kBiInt8, &value, sizeof(std::int8_t));
  }
  bool InsertUInt8(std::int32_t index, std::uint8_t value) override {
    return InsertValue(index, kBiUInt8, &value, sizeof(std::uint8_t));
  }
  bool InsertInt16(std::int32_t index, std::int16_t value) override {
    return InsertValue(index, kBiInt16, &value, sizeof(std::int16_t));
  }
  bool InsertUInt16(std::int32_t index, std::uint16_t value) override {
    return InsertValue(index, kBiUInt16, &value, sizeof(std::uint16_t));
  }
  bool InsertInt32(std::int32_t index, std::int32_t value) override {
    return InsertValue(index, kBiInt32, &value, sizeof(std::int32_t));
  }
  bool InsertUInt32(std::int32_t index, std::uint32_t value) override {
    return InsertValue(index, kBiUInt32, &value, sizeof(std::uint32_t));
  }
  bool InsertInt64(std::int32_t index, std::int64_t value) override {
    return InsertValue(index, kBiInt64, &value, sizeof(std::int64_t));
  }
  bool InsertUInt64(std::int32_t index, std::uint64_t value) override {
    return InsertValue(index, kBiUInt64, &value, sizeof(std::uint64_t));
  }
  // The text needs no NUL of its own, because len bytes are copied and the slot adds one. A length
  // of 0 is refused by InsertValue, unlike SetString on a bundle.
  bool InsertString(std::int32_t index, const char* text, std::uint32_t len) override {
    return text != nullptr && InsertValue(index, kBiString, text, len);
  }
  bool InsertBuffer(std::int32_t index, const std::uint8_t* data, std::uint32_t len) override {
    return data != nullptr && InsertValue(index, kBiBuffer, data, len);
  }
  bool InsertBundler(std::int32_t index, bi_bundler* value) override {
    return InsertRef(index, kBiBundler, value);
  }
  bool InsertArray(std::int32_t index, bi_array* value) override {
    return InsertRef(index, kBiArray, value);
  }
  // Creates an empty bundle, inserts it and returns it for filling. The slot takes its own
  // reference and the creation reference goes to the caller, who must release it; on failure it is
  // released here and out stays unchanged.
  bool InsertNewBundler(std::int32_t index, bi_bundler** out) override {
    bi_bundler* b = nullptr;
    if (out == nullptr || !bi_create_bundler(&b)) return false;
    if (!InsertBundler(index, b)) {
      b->Release();
      return false;
    }
    *out = b;
    return true;
  }
  bool InsertNewArray(std::int32_t index, bi_array** out) override {
    bi_array* a = nullptr;
    if (out == nullptr || !bi_create_array(&a)) return false;
    if (!InsertArray(index, a)) {
      a->Release();
      return false;
    }
    *out = a;
    return true;
  }
  bool RemoveObject(std::int32_t index) override { return RemoveTagged(index, kBiObject); }
  bool RemoveString(std::int32_t index) override { return RemoveTagged(index, kBiString); }
  bool RemoveBuffer(std::int32_t index) override { return RemoveTagged(index, kBiBuffer); }
  bool RemoveBundler(std::int32_t index) override { return RemoveTagged(index, kBiBundler); }
  bool RemoveArray(std::int32_t index) override { return RemoveTagged(index, kBiArray); }
  bool RemoveBool(std::int32_t index) override { return RemoveTagged(index, kBiBool); }
  bool RemoveInt8(std::int32_t index) override { return RemoveTagged(index, kBiInt8); }
  bool RemoveUInt8(std::int32_t index) override { return RemoveTagged(index, kBiUInt8); }
  bool RemoveInt16(std::int32_t index) override { return RemoveTagged(index, kBiInt16); }
  bool RemoveUInt16(std::int32_t index) override { return RemoveTagged(index, kBiUInt16); }
  bool RemoveInt32(std::int32_t index) override { return RemoveTagged(index, kBiInt32); }
  bool RemoveUInt32(std::int32_t index) override { return RemoveTagged(index, kBiUInt32); }
  bool RemoveInt64(std::int32_t index) override { return RemoveTagged(index, kBiInt64); }
  bool RemoveUInt64(std::int32_t index) override { return RemoveTagged(index, kBiUInt64); }

  bool WriteTo(bi_serialize_impl* out, int depth) {
    return biWriteContainer(out, kBiArrayMagic, m_slots, false, depth);
  }
  bool ReadFrom(bi_serialize_impl* in, int depth) {
    return biReadContainer(in, kBiArrayMagic, &m_slots, false, depth);
  }

 private:
  // Index -1 means append. Other negative values have been refused before this point, and values
  // beyond the count are clamped by InsertAt.
  static std::int32_t Position(std::int32_t index, std::int32_t count) {
    return index == -1 ? count : index;
  }
  bool InsertValue(std::int32_t index, std::uint32_t tag, const void* data, std::uint32_t n) {
    if ((index < 0 && index != -1) || n == 0) return false;
    BiSlot* s = biNewValueSlot(tag, data, n, true);
    if (s == nullptr) return false;
    if (!m_slots.InsertAt(Position(index, m_slots.Count()), s)) {
      // The table did not take the slot, so it is still owned here.
      delete s;
      return false;
    }
    return true;
  }
  bool InsertRef(std::int32_t index, std::uint32_t tag, bi_object* value) {
    if ((index < 0 && index != -1) || value == nullptr) return false;
    BiSlot* s = biNewRefSlot(tag, value);
    if (s == nullptr) return false;
    if (!m_slots.InsertAt(Position(index, m_slots.Count()), s)) {
      // Deleting the slot also drops the reference it took on value, leaving the caller's count as
      // it was.
      delete s;
      return false;
    }
    return true;
  }
  // Removes only when the stored type is the one the caller named, so a wrong assumption about an
  // index does not delete another kind of entry. Later entries move down by one.
  bool RemoveTagged(std::int32_t index, std::uint32_t tag) {
    const BiSlot* s = m_slots.At(index);
    if (s == nullptr || s->tag != tag) return false;
    m_slots.RemoveAt(index);
    return true;
  }

  SlotTable m_slots;
};

// Bundle container: the same slot table, searched by key. Setting a key adds an entry or replaces
// one of the same type, and entries keep the order in which they were first added.
class bi_bundler_impl : public bi_bundler {
 public:
  bool IsKindOf(const char* name) override {
    return bi_object::IsKindOf(name) ||
           (name != nullptr &&
            (std::strcmp(name, "bi_bundler_read") == 0 || std::strcmp(name, "bi_bundler") == 0));
  }

  bool Serialize(std::uint8_t** data, std::uint32_t* size) override {
    return biSerializeTwoPass([this](bi_serialize_impl* s) { return WriteTo(s, 0); }, data, size);
  }
  bool GetObject(const char* key, bi_object** out) override {
    return biGetRef(Lookup(key), kBiObject, out);
  }
  bool GetBool(const char* key, bool* out) override {
    return biGetScalar(Lookup(key), kBiBool, out, sizeof(bool));
  }
  bool GetInt8(const char* key, std::int8_t* out) override {
    return biGetScalar(Lookup(key), kBiInt8, out, sizeof(std::int8_t));
  }
  bool GetUInt8(const char* key, std::uint8_t* out) override {
    return biGetScalar(Lookup(key), kBiUInt8, out, sizeof(std::uint8_t));
  }
  bool GetInt16(const char* key, std::int16_t* out) override {
    return biGetScalar(Lookup(key), kBiInt16, out, sizeof(std::int16_t));
  }
  bool GetUInt16(const char* key, std::uint16_t* out) override {
    return biGetScalar(Lookup(key), kBiUInt16, out, sizeof(std::uint16_t));
  }
  bool GetInt32(const char* key, std::int32_t* out) override {
    return biGetScalar(Lookup(key), kBiInt32, out, sizeof(std::int32_t));
  }
  bool GetUInt32(const char* key, std::uint32_t* out) override {
    return biGetScalar(Lookup(key), kBiUInt32, out, sizeof(std::uint32_t));
  }
  bool GetInt64(const char* key, std::int64_t* out) override {
    return biGetScalar(Lookup(key), kBiInt64, out, sizeof(std::int64_t));
  }
  bool GetUInt64(const char* key, std::uint64_t* out) override {
    return biGetScalar(Lookup(key), kBiUInt64, out, sizeof(std::uint64_t));
  }
  bool GetString(const char* key, const char** out, std::uint32_t* len) override {
    return biGetBytes(Lookup(key), kBiString, reinterpret_cast<const void**>(out), len);
  }
  bool GetBuffer(const char* key, const std::uint8_t** out, std::uint32_t* len) override {
    return biGetBytes(Lookup(key), kBiBuffer, reinterpret_cast<const void**>(out), len);
  }
  bool GetType(const char* key, std::uint32_t* tag) override {
    if (tag == nullptr) return false;
    *tag = 0;
    const BiSlot* s = Lookup(key);
    if (s == nullptr) return false;
    *tag = s->tag;
    return true;
  }
  bool GetBufferAsBiBuf(const char* key, tag_bi_buf* out) override {
    return biGetBiBuf(Lookup(key), out);
  }
  // Enumerates entries by position, for callers that do not know the keys. The key buffer must
  // hold 9 bytes, 8 for the key and 1 for the NUL, while tag and size may be null.
  bool GetItemAt(std::int32_t index, char* key, std::uint32_t* tag, std::uint32_t* size) override {
    const BiSlot* s = m_slots.At(index);
    if (s == nullptr || key == nullptr) return false;
    std::memcpy(key, s->key, kBiKeyLen);
    key[kBiKeyLen] = '\0';
    if (tag != nullptr) *tag = s->tag;
    if (size != nullptr) *size = s->size;
    return true;
  }
  bool GetBundlerRead(const char* key, bi_bundler_read** out) override {
    return biGetRef(Lookup(key), kBiBundler, out);
  }
  bool GetArrayRead(const char* key, bi_array_read** out) override {
    return biGetRef(Lookup(key), kBiArray, out);
  }

  // As with the array, the old entries are freed before parsing: data must not come from this
  // bundle, and a failed read leaves it empty.
  bool Unserialize(const std::uint8_t* data, std::uint32_t size) override {
    m_slots.Clear();
    if (data == nullptr) return false;
    bi_serialize_impl in(const_cast<std::uint8_t*>(data), size);
    if (ReadFrom(&in, 0)) return true;
    m_slots.Clear();
    return false;
  }
  bool GetBundler(const char* key, bi_bundler** out) override {
    return biGetRef(Lookup(key), kBiBundler, out);
  }
  bool GetArray(const char* key, bi_array** out) override {
    return biGetRef(Lookup(key), kBiArray, out);
  }
  bool SetObject(const char* key, bi_object* value) override {
    return value != nullptr && Put(key, kBiObject, [&] { return biNewRefSlot(kBiObject, value); });
  }
  bool SetBool(const char* key, bool value) override {
    return Put(key, kBiBool, [&] { return biNewValueSlot(kBiBool, &value, sizeof(bool), true); });
  }
  bool SetInt8(const char* key, std::int8_t value) override {
    return Put(key, kBiInt8,
               [&] { return biNewValueSlot(kBiInt8, &value, sizeof(std::int8_t), true); });
  }
  bool SetUInt8(const char* key, std::uint8_t value) override {
    return Put(key, kBiUInt8,
               [&] { return biNewValueSlot(kBiUInt8, &value, sizeof(std::uint8_t), true); });
  }
  bool SetInt16(const char* key, std::int16_t value) override {
    return Put(key, kBiInt16,
               [&] { return biNewValueSlot(kBiInt16, &value, sizeof(std::int16_t), true); });
  }
  bool SetUInt16(const char* key, std::uint16_t value) override {
    return Put(key, kBiUInt16,
               [&] { return biNewValueSlot(kBiUInt16, &value, sizeof(std::uint16_t), true); });
  }
  bool SetInt32(const char* key, std::int32_t value) override {
    return Put(key, kBiInt32,
               [&] { return biNewValueSlot(kBiInt32, &value, sizeof(std::int32_t), true); });
  }
  bool SetUInt32(const char* key, std::uint32_t value) override {
    return Put(key, kBiUInt32,
               [&] { return biNewValueSlot(kBiUInt32, &value, sizeof(std::uint32_t), true); });
  }
  bool SetInt64(const char* key, std::int64_t value) override {
    return Put(key, kBiInt64,
               [&] { return biNewValueSlot(kBiInt64, &value, sizeof(std::int64_t), true); });
  }
  bool SetUInt64(const char* key, std::uint64_t value) override {
    return Put(key, kBiUInt64,
               [&] { return biNewValueSlot(kBiUInt64, &value, sizeof(std::uint64_t), true); });
  }
  // An empty string is accepted here and stored with size 0, as long as text itself is not null.
  bool SetString(const char* key, const char* text, std::uint32_t len) override {
    if (text == nullptr) return false;
    return Put(key, kBiString, [&] { return biNewValueSlot(kBiString, text, len, true); });
  }
  bool SetBuffer(const char* key, const std::uint8_t* data, std::uint32_t len) override {
    // A null pointer is fine for length 0 and stores an empty buffer; with a length it would have
    // nothing to copy.
    if (data == nullptr && len != 0) return false;
    return Put(key, kBiBuffer, [&] { return biNewValueSlot(kBiBuffer, data, len, true); });
  }
  bool SetBufferFromBiBuf(const char* key, const tag_bi_buf& buf) override {
    // A null data pointer forces the length to 0, whatever m_uLength says, so the entry becomes an
    // empty buffer instead of being refused.
    return SetBuffer(key, buf.m_pData, buf.m_pData != nullptr ? buf.m_uLength : 0);
  }
  bool SetBundler(const char* key, bi_bundler* value) override {
    return value != nullptr &&
           Put(key, kBiBundler, [&] { return biNewRefSlot(kBiBundler, value); });
  }
  bool SetArray(const char* key, bi_array* value) override {
    return value != nullptr && Put(key, kBiArray, [&] { return biNewRefSlot(kBiArray, value); });
  }
  // The caller receives the creation reference and must release it; the bundle holds a separate
  // one. If the key is unusable or already holds another type, the new array is released and out
  // stays unchanged.
  bool SetNewArray(const char* key, bi_array** out) override {
    bi_array* a = nullptr;
    if (out == nullptr || !bi_create_array(&a)) return false;
    if (!SetArray(key, a)) {
      a->Release();
      return false;
    }
    *out = a;
    return true;
  }
  bool SetNewBundler(const char* key, bi_bundler** out) override {
    bi_bundler* b = nullptr;
    if (out == nullptr || !bi_create_bundler(&b)) return false;
    if (!SetBundler(key, b)) {
      b->Release();
      return false;
    }
    *out = b;
    return true;
  }
  bool RemoveObject(const char* key) override { return RemoveTagged(key, kBiObject); }
  bool RemoveString(const char* key) override { return RemoveTagged(key, kBiString); }
  bool RemoveBuffer(const char* key) override { return RemoveTagged(key, kBiBuffer); }
  bool RemoveBundler(const char* key) override { return RemoveTagged(key, kBiBundler); }
  bool RemoveArray(const char* key) override { return RemoveTagged(key, kBiArray); }
  bool RemoveBool(const char* key) override { return RemoveTagged(key, kBiBool); }
  bool RemoveInt8(const char* key) override { return RemoveTagged(key, kBiInt8); }
  bool RemoveUInt8(const char* key) override { return RemoveTagged(key, kBiUInt8); }
  bool RemoveInt16(const char* key) override { return RemoveTagged(key, kBiInt16); }
  bool RemoveUInt16(const char* key) override { return RemoveTagged(key, kBiUInt16); }
  bool RemoveInt32(const char* key) override { return RemoveTagged(key, kBiInt32); }
  bool RemoveUInt32(const char* key) override { return RemoveTagged(key, kBiUInt32); }
  bool RemoveInt64(const char* key) override { return RemoveTagged(key, kBiInt64); }
  bool RemoveUInt64(const char* key) override { return RemoveTagged(key, kBiUInt64); }

  bool WriteTo(bi_serialize_impl* out, int depth) {
    return biWriteContainer(out, kBiBundleMagic, m_slots, true, depth);
  }
  bool ReadFrom(bi_serialize_impl* in, int depth) {
    return biReadContainer(in, kBiBundleMagic, &m_slots, true, depth);
  }

 private:
  BiSlot* Lookup(const char* key) const {
    char k[kBiKeyLen];
    if (!biKeyOf(key, k)) return nullptr;
    // A missing key gives -1 from Find, which At turns into null, so the getters need no separate
    // test.
    return m_slots.At(m_slots.Find(k));
  }
  template <typename Make>
  bool Put(const char* key, std::uint32_t tag, Make make) {
    char k[kBiKeyLen];
    if (!biKeyOf(key, k)) return false;
    std::int32_t at = m_slots.Find(k);
    // An existing key keeps its type. Changing an Int32 entry into a string requires removing it
    // first.
    if (at >= 0 && m_slots.At(at)->tag != tag) return false;
    // The new slot is built before the old one is destroyed. That order lets a caller pass back a
    // pointer obtained from GetBuffer for the same key, or set the same object again, because the
    // bytes are copied or the reference is taken while the old slot still exists. It also keeps
    // the old entry if allocation fails.
    BiSlot* s = make();
    if (s == nullptr) return false;
    std::memcpy(s->key, k, kBiKeyLen);
    if (at >= 0) {
      m_slots.Replace(at, s);
      return true;
    }
    if (m_slots.InsertAt(m_slots.Count(), s)) return true;
    delete s;
    return false;
  }
  bool RemoveTagged(const char* key, std::uint32_t tag) {
    char k[kBiKeyLen];
    if (!biKeyOf(key, k)) return false;
    std::int32_t at = m_slots.Find(k);
    if (at < 0 || m_slots.At(at)->tag != tag) return false;
    m_slots.RemoveAt(at);
    return true;
  }

  SlotTable m_slots;
};

namespace {
// WriteTo belongs to the implementation classes and not to the interfaces, hence the casts. An
// object of any other class makes the whole serialisation fail.
bool biWriteNested(bi_serialize_impl* out, bi_object* ref, int depth) {
  if (ref == nullptr) return false;
  if (auto* b = dynamic_cast<bi_bundler_impl*>(ref)) return b->WriteTo(out, depth);
  if (auto* a = dynamic_cast<bi_array_impl*>(ref)) return a->WriteTo(out, depth);
  return false;
}

// Builds the container that the tag asks for and lets it read itself one level deeper. Its own
// magic must agree with the tag, otherwise ReadFrom fails and the new object is released. The
// output is set only on success.
bool biReadNested(bi_serialize_impl* in, std::uint32_t tag, int depth, bi_object** out) {
  if (tag == kBiBundler) {
    auto* b = new (std::nothrow) bi_bundler_impl;
    if (b == nullptr) return false;
    if (!b->ReadFrom(in, depth)) {
      b->Release();
      return false;
    }
    *out = b;
    return true;
  }
  // The caller passes only the bundle and array tags, so what remains here is an array.
  auto* a = new (std::nothrow) bi_array_impl;
  if (a == nullptr) return false;
  if (!a->ReadFrom(in, depth)) {
    a->Release();
    return false;
  }
  *out = a;
  return true;
}
}  // namespace

// The caller owns the returned reference. When allocation fails, out is set to null and the result
// is false.
bool bi_create_array(bi_array** out) {
  if (out == nullptr) return false;
  *out = new (std::nothrow) bi_array_impl;
  return *out != nullptr;
}

// Same contract as bi_create_array: release the result when done, and expect null in out after a
// failed allocation.
bool bi_create_bundler(bi_bundler** out) {
  if (out == nullptr) return false;
  *out = new (std::nothrow) bi_bundler_impl;
  return *out != nullptr;
}

}  // namespace morvane::av
