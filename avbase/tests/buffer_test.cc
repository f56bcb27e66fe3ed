// CBIBuffer, the counted values and the bi_ helpers.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "avbase/common/BIBuffer.h"
#include "avbase/common/BICmdCodec.h"
#include "avbase/common/BIPack.h"

namespace morvane::av {
namespace {

// Casts without copying; the terminator is not accounted for, so callers pass the length
// themselves.
const std::uint8_t* bytes(const char* s) { return reinterpret_cast<const std::uint8_t*>(s); }

// Walks one buffer through its states in order, so each expectation depends on the calls before
// it.
TEST(BIBuffer, AllocationRules) {
  CBIBuffer b;
  ASSERT_TRUE(b.SetBuffer(bytes("abc"), 3));
  EXPECT_EQ(b.GetCapacity(), 3u);
  std::uint8_t* block = b.GetNativeBuf();
  EXPECT_EQ(b.Resize(2), block);  // kept: only the length changes
  EXPECT_EQ(b.GetSize(), 2u);
  EXPECT_EQ(b.GetCapacity(), 3u);
  // A source inside the buffer's own block is refused, while a null source, whatever its length,
  // succeeds and empties the buffer.
  EXPECT_FALSE(b.SetBuffer(b.GetNativeBuf(), 2));
  EXPECT_TRUE(b.SetBuffer(nullptr, 5));
  EXPECT_TRUE(b.IsEmpty());
  EXPECT_FALSE(b.SetGrowUnit(0));
  // From here capacity grows in units of 16: 5 bytes take one unit, and the later 20 bytes take
  // two.
  ASSERT_TRUE(b.SetGrowUnit(16));
  b.Append(bytes("hello"), 5);
  EXPECT_EQ(b.GetCapacity(), 16u);
  b.Append(b.GetNativeBuf(), 5);   // from its own block
  // Going from 10 to 20 bytes exceeds the 16 available, so the source pointer refers to the block
  // being replaced; Append has to keep those bytes readable until they are copied.
  b.Append(b.GetNativeBuf(), 10);  // and again, across a reallocation
  EXPECT_EQ(std::string(reinterpret_cast<char*>(b.GetNativeBuf()), b.GetSize()),
            "hellohellohellohello");
  EXPECT_EQ(b.GetCapacity(), 32u);
  EXPECT_EQ(b.Append(nullptr, 3), nullptr);
  // Resizing to zero gives up the block as well, so the capacity drops to 0 and GetAt has no byte
  // to answer.
  EXPECT_EQ(b.Resize(0), nullptr);
  EXPECT_EQ(b.GetCapacity(), 0u);
  std::uint8_t out = 0;
  EXPECT_FALSE(b.GetAt(0, &out));

  struct Row {
    const char* buf;
    const char* other;
    int sign;
  };
  // With an equal prefix the shorter text sorts first, but a differing byte decides before length
  // does: "ab" is below "b".
  const Row rows[] = {{"ab", "abc", -1}, {"ab", "a", 1}, {"ab", "ab", 0}, {"ab", "b", -1}};
  for (const Row& r : rows) {
    CBIBuffer x;
    x.SetBuffer(bytes(r.buf), static_cast<std::uint32_t>(std::strlen(r.buf)));
    int c = x.Compare(bytes(r.other), static_cast<std::uint32_t>(std::strlen(r.other)));
    // Reduces the result to -1, 0 or 1, so the table checks the sign and not the size of the
    // difference.
    EXPECT_EQ((c > 0) - (c < 0), r.sign) << r.buf << " vs " << r.other;
  }
  auto* adopted = static_cast<std::uint8_t*>(malloc(4));
  CBIBuffer y;
  EXPECT_TRUE(y.Attach(adopted, 4));
  // A buffer that already holds the block refuses it a second time. Detach gives ownership back,
  // which is why the test frees the pointer itself.
  EXPECT_FALSE(y.Attach(adopted, 4));
  EXPECT_EQ(y.GetCapacity(), 4u);
  free(y.Detach());
  EXPECT_TRUE(y.IsEmpty());
}

TEST(BIBuffer, CountedValues) {
  tag_bi_buf a(bytes("abc"), 3), b(bytes("abcde"), 5);
  // The common prefix is equal, so the answer is the length difference, 3 - 5.
  EXPECT_EQ(a.Compare(b), -2);
  EXPECT_FALSE(a.IsEqual(b));
  tag_bi_buf c(a);
  EXPECT_TRUE(c.IsEqual(a));
  tag_bi_str s("text");
  EXPECT_STREQ(s.GetData(), "text");
  // A length of -1 means the text is measured up to its terminator. The character is three bytes
  // in UTF-8 but a single 16-bit unit.
  tag_bi_stru16 w("中", -1);
  ASSERT_EQ(w.m_uLength, 1u);
  EXPECT_EQ(w.m_pData[0], u'中');
  tag_bi_str back(w);
  EXPECT_STREQ(back.GetData(), "中");
  bi_str_utf16 u(u"xy", -1);
  EXPECT_EQ(u.AssignUtf8("abc", -1), 3u);
  u = static_cast<const char*>(nullptr);  // changes nothing
  EXPECT_EQ(u.m_uLength, 3u);

  std::uint8_t small[2];
  std::uint8_t big[8];
  EXPECT_FALSE(bi_buf_copy_out(small, sizeof small, a));  // destination too short
  EXPECT_TRUE(bi_buf_copy_out(big, sizeof big, a));
  EXPECT_EQ(std::memcmp(big, "abc", 3), 0);
  tag_bi_buf taken;
  // Taking moves the contents: the source ends empty, so checks that need "abc" in `a` must come
  // before this.
  EXPECT_TRUE(bi_buf_take(&taken, &a));
  EXPECT_EQ(a.m_uLength, 0u);
  EXPECT_EQ(taken.m_uLength, 3u);
  tag_bi_str empty, dst("keep");
  // An empty source is refused, and the destination keeps its text.
  EXPECT_FALSE(bi_str_copy(&dst, empty));
  EXPECT_STREQ(dst.GetData(), "keep");
  std::uint64_t v = 1;
  // The largest 64-bit value, 2^64 - 1, must still parse.
  EXPECT_TRUE(bi_str_to_u64("18446744073709551615", &v));
  EXPECT_EQ(v, 18446744073709551615ull);
  tag_bi_str num;
  EXPECT_TRUE(bi_u64_to_str(42, &num));
  EXPECT_STREQ(num.GetData(), "42");
}

TEST(BIBuffer, PathJoinAndHex) {
  struct Row {
    const char* a;
    const char* b;
    const char* joined;
  };
  // Whichever sides bring a slash, exactly one joins the parts; two empty parts still give the
  // separator.
  const Row rows[] = {{"a/", "/b", "a/b"},
                      {"a", "b", "a/b"},
                      {"a/", "b", "a/b"},
                      {"a", "/b", "a/b"},
                      {"", "", "/"}};
  for (const Row& r : rows) {
    tag_bi_str out;
    EXPECT_TRUE(bi_str_path_join(tag_bi_str(r.a), tag_bi_str(r.b), &out));
    EXPECT_STREQ(out.GetData(), r.joined) << r.a << " + " << r.b;
  }
  tag_bi_stru16 u16out;
  bi_stru16_path_join(tag_bi_stru16("a/", -1), tag_bi_stru16("/b", -1), &u16out);
  EXPECT_EQ(std::u16string(u16out.m_pData, u16out.m_uLength), u"a/b");
  tag_bi_str slashes("a\\b\\c");
  // The answer is the length of the text, 5, not the two replacements made.
  EXPECT_EQ(bi_str_to_slashes(&slashes), 5u);
  EXPECT_STREQ(slashes.GetData(), "a/b/c");

  tag_bi_buf buf(bytes("keep"), 4);
  // Digits of either case are accepted, two per byte, and the old contents are replaced.
  EXPECT_TRUE(bi_hex_bytes_to_buf("0aF1", 4, &buf));
  ASSERT_EQ(buf.m_uLength, 2u);
  EXPECT_EQ(buf.m_pData[0], 0x0A);
  EXPECT_EQ(buf.m_pData[1], 0xF1);
  // An odd count and a non-hexadecimal digit are both refused without touching the two bytes
  // already stored.
  EXPECT_FALSE(bi_hex_bytes_to_buf("abc", 3, &buf));
  EXPECT_FALSE(bi_hex_bytes_to_buf("zz", 2, &buf));
  EXPECT_EQ(buf.m_uLength, 2u);
  tag_bi_stru16 hex;
  EXPECT_TRUE(bi_buf_to_hex(buf, &hex));
  EXPECT_EQ(std::u16string(hex.m_pData, hex.m_uLength), u"0AF1");
}

TEST(BIBuffer, IdentifierForms) {
  tag_bi_buf zero;
  std::uint8_t zeros[16] = {};
  zero.SetData(zeros, 16);
  tag_bi_str form;
  ASSERT_TRUE(bi_guid_to_base48(zero, &form));
  // An identifier of 128 bits needs 23 base-48 digits, as 48^22 is below 2^128 and 48^23 above it.
  // Leading zeros are kept, so the width is fixed.
  EXPECT_STREQ(form.GetData(), std::string(23, '0').c_str());
  tag_bi_buf back;
  ASSERT_TRUE(bi_base48_to_guid(tag_bi_stru16(form.GetData(), -1), &back));
  EXPECT_TRUE(back.IsEqual(zero));
  EXPECT_FALSE(bi_base48_to_guid(tag_bi_stru16("0000000000000000000000#", -1), &back));

  const char* longName = "{00112233-4455-6677-8899-AABBCCDDEEFF}.jpg";
  tag_bi_str shortName;
  ASSERT_TRUE(bi_long_name_to_short(tag_bi_str(longName), &shortName));
  // 23 digits plus the four characters of ".jpg". The way back yields 32 upper-case hexadecimal
  // digits without the braces and dashes.
  ASSERT_EQ(shortName.m_uLength, 27u);
  EXPECT_STREQ(shortName.GetData() + 23, ".jpg");
  tag_bi_str longAgain;
  ASSERT_TRUE(bi_short_name_to_long(tag_bi_stru16(shortName.GetData(), -1), &longAgain));
  EXPECT_STREQ(longAgain.GetData(), "00112233445566778899AABBCCDDEEFF.jpg");
  // Lower-case letters decode as upper case.
  std::string lower(shortName.GetData());
  for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  tag_bi_str viaLower;
  bool hasLetter = lower != std::string(shortName.GetData());
  // Without an upper-case letter the lowered name equals the original, and decoding it would prove
  // nothing new.
  if (hasLetter) {
    ASSERT_TRUE(bi_short_name_to_long(tag_bi_stru16(lower.c_str(), -1), &viaLower));
    EXPECT_STREQ(viaLower.GetData(), longAgain.GetData());
  }

  // A name that is not in identifier form passes through unchanged, and the call still succeeds.
  const std::string forty(40, 'a');
  tag_bi_str unchanged;
  ASSERT_TRUE(bi_long_name_to_short(tag_bi_str(forty.c_str()), &unchanged));
  EXPECT_EQ(std::string(unchanged.GetData()), forty);
  tag_bi_str bad;
  EXPECT_FALSE(bi_short_name_to_long(tag_bi_stru16("abcd", -1), &bad));
}

}  // namespace
}  // namespace morvane::av

namespace morvane::av {
namespace {

// Counts its own destruction through a pointer to the test's counter, which must outlive the
// record; null means not counted.
struct Record : tag_pt_obj {
  explicit Record(int* deaths = nullptr) : deaths_(deaths) {}
  ~Record() override {
    if (deaths_ != nullptr) ++*deaths_;
  }
  int* deaths_;
  std::uint32_t field = 0;
};

TEST(BIRecords, HoldersAndOwningArrays) {
  int deaths = 0;
  auto* rec = new Record(&deaths);
  {
    TagObjPtr<Record> a(rec);
    // A new record starts with one reference and each holder adds one, hence 3. Assigning null
    // gives one back, and leaving the block gives back the other.
    TagObjPtr<Record> b(a);
    EXPECT_EQ(rec->GetRefCount(), 3);
    b.Assign(nullptr);
    EXPECT_EQ(rec->GetRefCount(), 2);
  }
  // Gives up the creation reference, the last one left; true reports that the record was
  // destroyed.
  EXPECT_TRUE(rec->Release());
  EXPECT_EQ(deaths, 1);
  pt_ar<Record> ar;
  // The array takes over each record's creation reference, so there is no Release here. Clear
  // destroys all nine, which brings the count from 1 to 10.
  for (int i = 0; i < 9; ++i) ar.Append(new Record(&deaths));
  EXPECT_EQ(ar.GetCount(), 9u);
  ar.Clear();
  EXPECT_EQ(deaths, 10);
  EXPECT_EQ(ar.GetCount(), 0u);
}

struct Send : tag_pt_obj {
  std::uint32_t seq = 0;
  std::uint16_t kind = 0;
};
struct Reply : tag_pt_obj {
  std::uint32_t seq = 0;
  std::uint16_t kind = 0;
};

// Supplies just the field layout; the base class does the rest. The hooks return nothing, so a
// failed put or get is reported through m_bResult. Both hooks must handle the same fields in the
// same order with the same flag, or the round trip breaks.
class SeqCodec : public CBICmdCodecBase<Send, Reply> {
 public:
  void EncodeBody(Send& s, CBIPack& p) override {
    if (!p.PutUInt32(s.seq, true) || !p.PutUInt16(s.kind, true)) m_bResult = false;
  }
  void DecodeBody(Reply& r, CBIPack& p) override {
    if (!p.GetUInt32(&r.seq, true) || !p.GetUInt16(&r.kind, true)) m_bResult = false;
  }
};

TEST(BIRecords, CommandCodecRoundTripAndShortBody) {
  SeqCodec codec;
  Send send;
  send.seq = 0x01020304;
  send.kind = 7;
  CBIBuffer wire;
  ASSERT_TRUE(codec.Encode(&send, &wire));
  // Four bytes of seq and two of kind, with nothing added around the body.
  EXPECT_EQ(wire.GetSize(), 6u);
  Reply* reply = nullptr;
  ASSERT_TRUE(codec.DecodeNew(wire.GetNativeBuf(), wire.GetSize(), &reply));
  EXPECT_EQ(reply->seq, 0x01020304u);
  EXPECT_EQ(reply->kind, 7);
  EXPECT_EQ(reply->GetRefCount(), 1);
  // The caller owns the decoded record's single reference. It must be released before the next
  // call, which overwrites the pointer.
  reply->Release();
  // Five bytes cover seq but leave one of the two bytes of kind, so the second get fails.
  EXPECT_FALSE(codec.DecodeNew(wire.GetNativeBuf(), 5, &reply));  // short: nothing made
  EXPECT_EQ(reply, nullptr);
}

}  // namespace
}  // namespace morvane::av
