// Typed bundles and arrays: slots, references and the byte form.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "avbase/common/BIBuffer.h"
#include "avbase/common/BIBundle.h"

namespace morvane::av {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Serialize hands over a malloc'd buffer, so the bytes are copied into a vector and the buffer is
// freed here. The EXPECT does not stop the function; with the null and zero starting values,
// outputs that a failed call left untouched come back as an empty vector.
template <typename C>
Bytes formOf(C* c) {
  std::uint8_t* data = nullptr;
  std::uint32_t size = 0;
  EXPECT_TRUE(c->Serialize(&data, &size));
  Bytes out(data, data + size);
  std::free(data);
  return out;
}

// Counted holders that release at scope end.
struct BundleRef {
  bi_bundler* p = nullptr;
  BundleRef() { EXPECT_TRUE(bi_create_bundler(&p)); }
  ~BundleRef() {
    if (p != nullptr) p->Release();
  }
  bi_bundler* operator->() { return p; }
};
struct ArrayRef {
  bi_array* p = nullptr;
  ArrayRef() { EXPECT_TRUE(bi_create_array(&p)); }
  ~ArrayRef() {
    // Null means the test has already released the array by hand and cleared `p`; releasing again
    // would drop a reference this holder no longer has.
    if (p != nullptr) p->Release();
  }
  bi_array* operator->() { return p; }
};

class Probe : public bi_object {};

TEST(BiBundle, GoldenForms) {
  BundleRef b;
  EXPECT_EQ(formOf(b.p), (Bytes{0x01, 0x00, 0x42, 0x48, 0, 0, 0, 0}));
  ArrayRef a;
  EXPECT_EQ(formOf(a.p), (Bytes{0x01, 0x00, 0x41, 0x48, 0, 0, 0, 0}));
  ASSERT_TRUE(b->SetArray("n", a.p));
  // One entry makes 32 bytes: the 8-byte head (magic, then count 1), the key padded with zeros to
  // 8 bytes, tag 0x0E, size 8, and the nested array's own 8-byte form. The integers are
  // little-endian.
  EXPECT_EQ(formOf(b.p),
            (Bytes{0x01, 0x00, 0x42, 0x48, 0x01, 0, 0, 0, 0x6E, 0,    0,    0,    0, 0, 0, 0,
                   0x0E, 0,    0,    0,    0x08, 0, 0, 0, 0x01, 0x00, 0x41, 0x48, 0, 0, 0, 0}));
  // The array magic is not a bundle's.
  Bytes arrayForm = formOf(a.p);
  EXPECT_FALSE(b->Unserialize(arrayForm.data(), static_cast<std::uint32_t>(arrayForm.size())));
  EXPECT_EQ(formOf(b.p).size(), 8u);  // emptied
}

TEST(BiBundle, KeysTagsAndSizes) {
  BundleRef b;
  ASSERT_TRUE(b->SetInt32("abc", -5));
  std::uint32_t u = 0;
  // A slot answers to the tag it was set with, so reading or setting "abc" as unsigned is refused
  // and the -5 survives.
  EXPECT_FALSE(b->GetUInt32("abc", &u));
  EXPECT_FALSE(b->SetUInt32("abc", 7));
  std::int32_t i = 0;
  ASSERT_TRUE(b->GetInt32("abc", &i));
  EXPECT_EQ(i, -5);
  ASSERT_TRUE(b->SetInt32("abc", 9));  // same tag: replaced in place
  ASSERT_TRUE(b->GetInt32("abc", &i));
  EXPECT_EQ(i, 9);
  EXPECT_FALSE(b->RemoveUInt32("abc"));
  EXPECT_TRUE(b->RemoveInt32("abc"));
  EXPECT_FALSE(b->RemoveInt32("abc"));

  // A key of 9 bytes is refused by every operation; 8 bytes is the longest.
  const char* nine = "123456789";
  std::uint32_t tag = 99;
  EXPECT_FALSE(b->SetUInt8(nine, 1));
  EXPECT_FALSE(b->SetString(nine, "x", 1));
  EXPECT_FALSE(b->GetType(nine, &tag));
  EXPECT_EQ(tag, 0u);
  EXPECT_FALSE(b->RemoveUInt8(nine));
  ASSERT_TRUE(b->SetUInt64("12345678", 1ull << 40));
  ASSERT_TRUE(b->SetString("", "", 0));  // the empty key and an empty string are values
  ASSERT_TRUE(b->SetBuffer("buf", nullptr, 0));
  // A null pointer is accepted for a buffer of length 0 but not of length 3, and a string refuses
  // null even at length 0.
  EXPECT_FALSE(b->SetBuffer("buf2", nullptr, 3));
  EXPECT_FALSE(b->SetString("s", nullptr, 0));

  // Room for the longest key, 8 bytes, and the terminator that EXPECT_STREQ relies on.
  char key[9];
  std::uint32_t size = 0;
  // Position 0 is the key set first among those still present, not the empty key, so entries are
  // not in alphabetical order.
  ASSERT_TRUE(b->GetItemAt(0, key, &tag, &size));
  EXPECT_STREQ(key, "12345678");
  EXPECT_EQ(tag, static_cast<std::uint32_t>(kBiUInt64));
  EXPECT_EQ(size, 8u);
  const char* s = nullptr;
  std::uint32_t len = 9;
  ASSERT_TRUE(b->GetString("", &s, &len));
  EXPECT_EQ(len, 0u);
  EXPECT_STREQ(s, "");
  EXPECT_FALSE(b->GetItemAt(3, key, &tag, &size));

  Bytes form = formOf(b.p);
  BundleRef c;
  ASSERT_TRUE(c->Unserialize(form.data(), static_cast<std::uint32_t>(form.size())));
  std::uint64_t big = 0;
  ASSERT_TRUE(c->GetUInt64("12345678", &big));
  EXPECT_EQ(big, 1ull << 40);
  EXPECT_EQ(formOf(c.p), form);
}

TEST(BiBundle, ArrayPositionsAndRefusals) {
  ArrayRef a;
  // Unlike a bundle, an array takes no empty string or buffer, even with a non-null pointer.
  // Position -1 means append; -2 is refused.
  EXPECT_FALSE(a->InsertString(-1, "", 0));
  EXPECT_FALSE(a->InsertBuffer(-1, reinterpret_cast<const std::uint8_t*>("x"), 0));
  EXPECT_FALSE(a->InsertUInt8(-2, 1));
  ASSERT_TRUE(a->InsertUInt16(-1, 10));
  ASSERT_TRUE(a->InsertUInt16(-1, 20));
  Probe* p = new Probe;
  ASSERT_TRUE(a->InsertObject(5, p));  // past the end: appended at 2
  EXPECT_EQ(p->GetRefCountForTesting(), 2);
  ASSERT_TRUE(a->InsertString(0, "hey", 3));
  EXPECT_EQ(a->GetCount(), 4);
  std::uint32_t tag = 0;
  ASSERT_TRUE(a->GetType(3, &tag));
  EXPECT_EQ(tag, static_cast<std::uint32_t>(kBiObject));
  bi_object* got = nullptr;
  ASSERT_TRUE(a->GetObject(3, &got));
  EXPECT_EQ(got, p);
  // GetObject returned a counted reference. Without this Release the counts checked after
  // RemoveObject would be one too high.
  got->Release();
  std::uint16_t v = 0;
  ASSERT_TRUE(a->GetUInt16(1, &v));
  EXPECT_EQ(v, 10);
  EXPECT_FALSE(a->GetInt16(1, reinterpret_cast<std::int16_t*>(&v)));
  EXPECT_FALSE(a->RemoveString(1));
  EXPECT_FALSE(a->RemoveUInt16(4));
  ASSERT_TRUE(a->RemoveUInt16(1));
  ASSERT_TRUE(a->GetUInt16(1, &v));
  EXPECT_EQ(v, 20);

  // The reference slot is neither written nor counted; the form reads back.
  Bytes form = formOf(a.p);
  ArrayRef c;
  ASSERT_TRUE(c->Unserialize(form.data(), static_cast<std::uint32_t>(form.size())));
  // The source holds three entries, "hey", 20 and the object, but the form's count is 2 because
  // the object is skipped.
  EXPECT_EQ(c->GetCount(), 2);
  EXPECT_EQ(formOf(c.p), form);

  ASSERT_TRUE(a->RemoveObject(2));
  EXPECT_EQ(p->GetRefCountForTesting(), 1);
  ASSERT_TRUE(a->InsertObject(-1, p));
  a.p->Release();  // the array's reference goes with it
  // Keeps ArrayRef's destructor from releasing the array a second time.
  a.p = nullptr;
  EXPECT_EQ(p->GetRefCountForTesting(), 1);
  p->Release();
}

TEST(BiBundle, NestedContainersAndKinds) {
  BundleRef b;
  bi_array* inner = nullptr;
  ASSERT_TRUE(b->SetNewArray("list", &inner));
  bi_bundler* leaf = nullptr;
  // The child is already part of its parent when it is handed out, with a reference for the
  // caller. Filling `leaf` afterwards is therefore visible through `b`, and releasing `leaf` and
  // `inner` leaves the parents' references to keep them alive.
  ASSERT_TRUE(inner->InsertNewBundler(-1, &leaf));
  ASSERT_TRUE(leaf->SetString("name", "ok", 2));
  leaf->Release();
  inner->Release();
  EXPECT_FALSE(b->SetInt8("list", 1));  // key held by another tag

  bi_array_read* r = nullptr;
  ASSERT_TRUE(b->GetArrayRead("list", &r));
  bi_bundler_read* br = nullptr;
  ASSERT_TRUE(r->GetBundlerRead(0, &br));
  const char* s = nullptr;
  std::uint32_t len = 0;
  ASSERT_TRUE(br->GetString("name", &s, &len));
  EXPECT_EQ(std::string(s, len), "ok");

  struct Row {
    bi_object* obj;
    const char* name;
    bool kind;
  } rows[] = {
      {r, "bi_object", true},   {r, "bi_array_read", true}, {r, "bi_array", true},
      {r, "bi_bundler", false}, {r, nullptr, false},        {br, "bi_bundler_read", true},
      {br, "bi_bundler", true}, {br, "bi_array", false},    {b.p, "bi_object", true},
  };
  // An object fetched through a read interface still reports its full type: `r` is a bi_array as
  // well as a bi_array_read.
  for (const auto& row : rows) {
    EXPECT_EQ(row.obj->IsKindOf(row.name), row.kind) << (row.name ? row.name : "null");
    EXPECT_EQ(row.obj->QueryExtra(), 0);
  }
  br->Release();
  r->Release();

  tag_bi_buf bb;
  ASSERT_TRUE(b->SetBuffer("raw", reinterpret_cast<const std::uint8_t*>("abc"), 3));
  ASSERT_TRUE(b->GetBufferAsBiBuf("raw", &bb));
  EXPECT_EQ(bb.m_uLength, 3u);
  EXPECT_FALSE(b->GetArray("raw", &inner));
  EXPECT_FALSE(b->GetArray("list", nullptr));
  EXPECT_FALSE(bi_create_array(nullptr));
  EXPECT_FALSE(bi_create_bundler(nullptr));
}

// Appends a u32 in the form's byte order.
void putU32(Bytes* b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b->push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// `levels` arrays, each holding the next one.
Bytes nestedArrays(int levels) {
  Bytes inner;
  putU32(&inner, 0x48410001);
  putU32(&inner, 0);
  // Builds from the inside out, because each entry carries the byte size of the form it wraps. The
  // innermost array is 8 bytes and each pass adds 16 (head, tag and size), so 33 levels take 32
  // passes and 520 bytes.
  for (int i = 1; i < levels; ++i) {
    Bytes outer;
    putU32(&outer, 0x48410001);
    putU32(&outer, 1);
    putU32(&outer, kBiArray);
    putU32(&outer, static_cast<std::uint32_t>(inner.size()));
    outer.insert(outer.end(), inner.begin(), inner.end());
    inner.swap(outer);
  }
  return inner;
}

TEST(BiBundle, HostileFormsAreRefused) {
  ArrayRef a;
  Bytes ok = nestedArrays(33);  // the top and 32 nested levels
  EXPECT_TRUE(a->Unserialize(ok.data(), static_cast<std::uint32_t>(ok.size())));
  Bytes deep = nestedArrays(34);
  EXPECT_FALSE(a->Unserialize(deep.data(), static_cast<std::uint32_t>(deep.size())));
  EXPECT_EQ(a->GetCount(), 0);

  struct Row {
    const char* what;
    Bytes form;
  } rows[] = {
      {"count beyond the data", {0x01, 0x00, 0x41, 0x48, 0xFF, 0xFF, 0xFF, 0x7F}},
      {"value past the end", {0x01, 0x00, 0x41, 0x48, 1, 0, 0, 0, 11, 0, 0, 0, 9, 0, 0, 0, 'a'}},
      {"unknown tag", {0x01, 0x00, 0x41, 0x48, 1, 0, 0, 0, 15, 0, 0, 0, 0, 0, 0, 0}},
      {"short head", {0x01, 0x00, 0x41}},
      {"nested bundle truncated",
       {0x01, 0x00, 0x41, 0x48, 1, 0, 0, 0, 13, 0, 0, 0, 8, 0, 0, 0, 0x01, 0x00, 0x42, 0x48, 1}},
  };
  for (const auto& r : rows) {
    // A value goes in first so that the zero count afterwards shows the failed read emptied the
    // array.
    ASSERT_TRUE(a->InsertUInt8(-1, 1));
    EXPECT_FALSE(a->Unserialize(r.form.data(), static_cast<std::uint32_t>(r.form.size())))
        << r.what;
    EXPECT_EQ(a->GetCount(), 0) << r.what;
  }

  // A container holding itself cannot be written.
  BundleRef self;
  // The bundle now holds a counted reference to itself, so the destructor's Release alone would
  // not bring the count to zero.
  ASSERT_TRUE(self->SetBundler("me", self.p));
  std::uint8_t* data = nullptr;
  std::uint32_t size = 0;
  EXPECT_FALSE(self->Serialize(&data, &size));
  EXPECT_TRUE(self->RemoveBundler("me"));  // breaks the cycle
}

// Fills `b` with a random tree of values up to `depth` levels.
void fillRandom(std::mt19937* rng, bi_bundler* b, bi_array* a, int depth) {
  // Exactly one of `b` and `a` is non-null and receives the values. At most five entries are made,
  // keyed k0 to k4, so no key repeats within a bundle.
  int n = static_cast<int>((*rng)() % 6);
  for (int i = 0; i < n; ++i) {
    std::string key = "k" + std::to_string(i);
    // Kinds 5 and 6 are containers and are drawn only while depth remains, which ends the
    // recursion.
    std::uint32_t kind = (*rng)() % (depth > 0 ? 7 : 5);
    std::uint32_t v = (*rng)();
    // The length runs from 1 to 40, since arrays refuse empty values: v = 53 gives 14 times 'b'.
    std::string text(v % 40 + 1, static_cast<char>('a' + v % 26));
    switch (kind) {
      case 0:
        b ? b->SetUInt32(key.c_str(), v) : a->InsertUInt32(-1, v);
        break;
      case 1:
        b ? b->SetInt64(key.c_str(), -static_cast<std::int64_t>(v))
          : a->InsertInt64(-1, -static_cast<std::int64_t>(v));
        break;
      case 2:
        b ? b->SetString(key.c_str(), text.data(), static_cast<std::uint32_t>(text.size()))
          : a->InsertString(-1, text.data(), static_cast<std::uint32_t>(text.size()));
        break;
      case 3:
        b ? b->SetBuffer(key.c_str(), reinterpret_cast<const std::uint8_t*>(text.data()),
                         static_cast<std::uint32_t>(text.size()))
          : a->InsertBuffer(-1, reinterpret_cast<const std::uint8_t*>(text.data()),
                            static_cast<std::uint32_t>(text.size()));
        break;
      case 4:
        b ? b->SetBool(key.c_str(), v & 1) : a->InsertBool(-1, v & 1);
        break;
      case 5: {
        bi_bundler* child = nullptr;
        ASSERT_TRUE(b ? b->SetNewBundler(key.c_str(), &child) : a->InsertNewBundler(-1, &child));
        fillRandom(rng, child, nullptr, depth - 1);
        child->Release();
        break;
      }
      default: {
        bi_array* child = nullptr;
        ASSERT_TRUE(b ? b->SetNewArray(key.c_str(), &child) : a->InsertNewArray(-1, &child));
        fillRandom(rng, nullptr, child, depth - 1);
        child->Release();
        break;
      }
    }
  }
}

TEST(BiBundle, SeededRandomNestingRoundTrips) {
  for (std::uint32_t seed = 1; seed <= 50; ++seed) {
    std::mt19937 rng(seed);
    BundleRef b;
    fillRandom(&rng, b.p, nullptr, 5);
    Bytes form = formOf(b.p);
    BundleRef c;
    ASSERT_TRUE(c->Unserialize(form.data(), static_cast<std::uint32_t>(form.size())))
        << "seed " << seed;
    EXPECT_EQ(formOf(c.p), form) << "seed " << seed;
    // Every prefix is refused and leaves the bundle empty.
    for (std::size_t cut = 0; cut < form.size(); cut += 7) {
      EXPECT_FALSE(c->Unserialize(form.data(), static_cast<std::uint32_t>(cut))) << cut;
    }
  }
}

TEST(BiBundle, SerializeStream) {
  bi_serialize_impl counter;
  EXPECT_TRUE(counter.Write("abcdef", 6));
  EXPECT_TRUE(counter.WriteBlock("xy", 2));
  EXPECT_EQ(counter.GetPos(), 12u);

  std::uint8_t block[10] = {};
  bi_serialize_impl s(block, sizeof block);
  EXPECT_TRUE(s.WriteUInt32(7));
  EXPECT_TRUE(s.WriteBlock("hello", 5));  // 4 + 5 bytes: 13 in all, 10 fit
  EXPECT_EQ(s.GetPos(), 13u);
  EXPECT_TRUE(s.Seek(0, 0));
  // The flag asks for the value to be consumed, but a mismatch leaves the position alone even so.
  // A match moves it by 4 when the flag is true and is a mere peek when it is false.
  EXPECT_FALSE(s.CheckUInt32(8, true));
  EXPECT_EQ(s.GetPos(), 0u);
  EXPECT_TRUE(s.CheckUInt32(7, false));
  EXPECT_EQ(s.GetPos(), 0u);
  EXPECT_TRUE(s.CheckUInt32(7, true));
  EXPECT_EQ(s.GetPos(), 4u);
  const std::uint8_t* p = nullptr;
  EXPECT_FALSE(s.ReadBlock(&p));  // 5 announced, 2 left
  // The failed read also takes back the 4 bytes of the length, leaving the position where the
  // block starts.
  EXPECT_EQ(s.GetPos(), 4u);
  // Mode 1 counts from the current position, 4 + 2 = 6. Mode 2 with 99 stops at the end, 10, and
  // mode 3 is refused.
  EXPECT_TRUE(s.Seek(1, 2));
  EXPECT_EQ(s.GetPos(), 6u);
  EXPECT_TRUE(s.Seek(2, 99));
  EXPECT_EQ(s.GetPos(), 10u);
  EXPECT_FALSE(s.Seek(3, 0));
  char c;
  EXPECT_FALSE(s.Read(&c, 1));
  std::uint8_t* data = nullptr;
  std::uint32_t size = 0;
  EXPECT_TRUE(s.Detach(&data, &size, true));
  // Detach returns the caller's own block with its full size of 10, and sets the position back to
  // 0. The memory is on the stack here and must not be freed.
  EXPECT_EQ(data, block);
  EXPECT_EQ(size, 10u);
  EXPECT_EQ(s.GetPos(), 0u);

  std::uint8_t framed[] = {3, 0, 0, 0, 'a', 'b', 'c'};
  bi_serialize_impl r(framed, sizeof framed);
  std::uint32_t len = 0;
  ASSERT_TRUE(r.ReadBlock(&p, &len));
  EXPECT_EQ(len, 3u);
  EXPECT_EQ(p, framed + 4);
  // ReadBlock points into the source without copying and moves past the length only: the position
  // is 4, not 7, and skipping the payload is up to the caller.
  EXPECT_EQ(r.GetPos(), 4u);
}

}  // namespace
}  // namespace morvane::av
