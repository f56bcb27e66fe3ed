// The byte packer: golden bytes, modes, growth, bounds, and a random op-stream over the readers.

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "avbase/common/BIBuffer.h"
#include "avbase/common/BIPack.h"
#include "avbase/common/xpstream.h"

namespace morvane::av {
namespace {

// Copies the bytes out, so comparisons go by content and a failure can print both sides.
std::vector<std::uint8_t> asVector(const CBIBuffer& b) {
  return std::vector<std::uint8_t>(b.GetNativeBuf(), b.GetNativeBuf() + b.GetSize());
}

TEST(BIPack, GoldenBytesReadBackFieldByField) {
  CBIPack pack;
  const std::uint8_t ab[] = {0xAA, 0xBB};
  tag_bi_buf value(ab, 2);
  ASSERT_TRUE(pack.PutUInt8(1));
  ASSERT_TRUE(pack.PutUInt16(0x1234, true));
  ASSERT_TRUE(pack.PutUInt32(0xDEADBEEF, true));
  ASSERT_TRUE(pack.PutUInt64(1, true));
  ASSERT_TRUE(pack.PutString16("abc", true));
  // The last argument is the width of the length field in bytes: the value's length 2 is written
  // as 00 02 after the tag 01 02.
  ASSERT_TRUE(pack.PutTLV16(0x0102, value, 2));
  CBIBuffer out;
  std::uint8_t* block = nullptr;
  // The finished bytes move into out. The packer is left with length 0 but still in writing mode,
  // which is 1.
  ASSERT_TRUE(pack.GetPackBuf(&out));
  block = out.GetNativeBuf();
  // Field by field: 01, then 12 34, then DE AD BE EF, then eight bytes for the 64-bit 1, then 00
  // 03 and "abc", then tag 01 02, length 00 02 and AA BB. That is 1 + 2 + 4 + 8 + 5 + 6 = 26
  // bytes.
  const std::vector<std::uint8_t> golden = {0x01, 0x12, 0x34, 0xDE, 0xAD, 0xBE, 0xEF, 0x00, 0x00,
                                            0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x03, 0x61,
                                            0x62, 0x63, 0x01, 0x02, 0x00, 0x02, 0xAA, 0xBB};
  EXPECT_EQ(asVector(out), golden);
  EXPECT_EQ(pack.GetPackLen(), 0u);
  EXPECT_EQ(pack.GetMode(), 1u);

  CBIPack reader;
  // A borrowed block is read in place, so out has to outlive the reader and keep its block while
  // the fields are read.
  reader.SetUnpackBufFromBuffer(out, /*borrowed=*/true);
  std::uint8_t u8 = 0;
  std::uint16_t u16 = 0, tag = 0;
  std::uint32_t u32 = 0;
  std::uint64_t u64 = 0;
  tag_bi_str text;
  CBIBuffer tlv;
  ASSERT_TRUE(reader.GetUInt8(&u8));
  ASSERT_TRUE(reader.GetUInt16(&u16, true));
  ASSERT_TRUE(reader.GetUInt32(&u32, true));
  ASSERT_TRUE(reader.GetUInt64(&u64, true));
  ASSERT_TRUE(reader.GetString16(&text));
  ASSERT_TRUE(reader.GetTLV16(&tag, &tlv, 2, true));
  EXPECT_EQ(u8, 1);
  EXPECT_EQ(u16, 0x1234);
  EXPECT_EQ(u32, 0xDEADBEEFu);
  EXPECT_EQ(u64, 1u);
  EXPECT_STREQ(text.GetData(), "abc");
  EXPECT_EQ(tag, 0x0102);
  EXPECT_EQ(asVector(tlv), (std::vector<std::uint8_t>{0xAA, 0xBB}));
  // Nothing left over means the readers consumed exactly as many bytes as the writers produced.
  EXPECT_EQ(reader.GetRemainLen(), 0u);
  EXPECT_EQ(out.GetNativeBuf(), block);  // handed over, not copied
}

TEST(BIPack, ModesGrowthAndHandOver) {
  CBIPack p;
  ASSERT_TRUE(p.PutUInt16(0x1234, true));
  EXPECT_EQ(p.GetPackCapacityForTesting(), 512u);
  std::uint8_t copy[4];
  // Starts at 9 so that the refused copy below can be seen to set the length to 0.
  std::uint32_t len = 9;
  EXPECT_FALSE(p.CopyPackBuf(copy, 1, &len));  // too small
  EXPECT_EQ(len, 0u);
  ASSERT_TRUE(p.CopyPackBuf(copy, sizeof copy, &len));
  EXPECT_EQ(len, 2u);
  EXPECT_EQ(copy[0], 0x12);
  EXPECT_EQ(copy[1], 0x34);
  std::uint8_t u8;
  EXPECT_FALSE(p.GetUInt8(&u8));  // a writer does not read
  // With false the low byte goes first, so 0x5678 is packed as 78 56. The patch on the next line
  // then overwrites bytes 0 and 1 in place without making the pack longer, which gives AB CD 78
  // 56.
  EXPECT_TRUE(p.PutUInt16(0x5678, false));
  EXPECT_TRUE(p.SetUInt16At(0xABCD, 0, true));
  CBIBuffer b;
  ASSERT_TRUE(p.CopyPackBufToBuffer(&b));
  EXPECT_EQ(asVector(b), (std::vector<std::uint8_t>{0xAB, 0xCD, 0x78, 0x56}));
  p.Reset();
  EXPECT_TRUE(p.PutUInt8(1));
  EXPECT_FALSE(p.SetUInt16At(1, 0, true));  // one byte packed
  std::vector<std::uint8_t> big(512, 7);
  CBIPack q;
  ASSERT_TRUE(q.PutBytes(big.data(), 512));
  // A write of exactly 512 bytes already takes the capacity to 1024: the block is not left filled
  // to its last byte.
  EXPECT_EQ(q.GetPackCapacityForTesting(), 1024u);
  // A null source is accepted only when the length is 0.
  EXPECT_TRUE(q.PutBytes(nullptr, 0));
  EXPECT_FALSE(q.PutBytes(nullptr, 1));
  q.SetUnpackBuf(big.data(), 4, false);  // a writer ignores it
  EXPECT_EQ(q.GetMode(), 1u);

  CBIPack r;
  const std::uint8_t data[] = {1, 2, 3};
  r.SetUnpackBuf(data, 3, false);
  EXPECT_FALSE(r.PutUInt8(1));  // a reader does not write
  const std::uint8_t* ptr = nullptr;
  EXPECT_FALSE(r.GetBytesPtr(&ptr, 1));  // copied block: no pointers into it
  // Reset also drops the mode, so the same object can write after it has been a reader.
  r.Reset();
  EXPECT_TRUE(r.PutUInt8(1));
}

TEST(BIPack, LengthFieldsNeverTruncate) {
  CBIPack p;
  // Each refused string is one past what its length field holds: 256 against 255 for one byte, and
  // 65536 against 65535 for two.
  std::string t255(255, 'a'), t256(256, 'a'), t65536(65536, 'b');
  EXPECT_TRUE(p.PutString8(t255.c_str()));
  const std::uint32_t before = p.GetPackLen();
  EXPECT_FALSE(p.PutString8(t256.c_str()));
  EXPECT_FALSE(p.PutString16(t65536.c_str(), true));
  // The length field counts bytes, not UTF-16 units: 32768 units are 65536 bytes and no longer
  // fit. For the same reason "hi" below adds 2 bytes of length and 4 of text.
  std::vector<char16_t> units(32768, u'x');
  tag_bi_stru16 wide(units.data(), static_cast<std::int32_t>(units.size()));
  EXPECT_FALSE(p.PutStru16(wide, true));
  EXPECT_EQ(p.GetPackLen(), before);  // nothing written
  tag_bi_stru16 ok(u"hi", 2);
  EXPECT_TRUE(p.PutStru16(ok, true));
  EXPECT_EQ(p.GetPackLen(), before + 2 + 4);
}

TEST(BIPack, ReadingEdges) {
  const std::uint8_t three[] = {0x01, 0x02, 0x03};
  CBIPack p;
  p.SetUnpackBuf(three, 3, true);
  std::uint32_t v = 77;
  // Four bytes are asked for and three are there. The failed read must leave both the output,
  // still 77, and the read position as they were.
  EXPECT_FALSE(p.GetUInt32(&v, true));
  EXPECT_EQ(v, 77u);
  EXPECT_EQ(p.GetReadPosForTesting(), 0u);
  std::uint16_t a = 0, b = 0;
  // The last argument false reads without moving on, so both calls see 01 02.
  EXPECT_TRUE(p.GetUInt16(&a, true, false));
  EXPECT_TRUE(p.GetUInt16(&b, true, false));
  EXPECT_EQ(a, 0x0102);
  EXPECT_EQ(b, 0x0102);
  // FindByte answers with the distance from the read position. An absent byte gives the number of
  // bytes left, here 3, while a reader with nothing left gives 0xFFFFFFFF.
  EXPECT_EQ(p.FindByte(0x03), 2u);
  EXPECT_EQ(p.FindByte(0x09), 3u);
  EXPECT_TRUE(p.Skip(3));
  EXPECT_EQ(p.FindByte(0x03), 0xFFFFFFFFu);
  EXPECT_FALSE(p.Skip(-1));

  const std::uint8_t str[] = {0x00, 0x03, 'a', 'b', 'c'};
  CBIPack s;
  s.SetUnpackBuf(str, sizeof str, false);
  // The old content is there to show that reading replaces the text and does not append to it.
  tag_bi_str text("old");
  EXPECT_TRUE(s.GetString16(&text));
  EXPECT_STREQ(text.GetData(), "abc");

  // A length that claims more than is left reads nothing and allocates nothing.
  const std::uint8_t lv[] = {0xFF, 0xFF, 0xFF, 0xF0, 0x01};
  CBIPack l;
  l.SetUnpackBuf(lv, sizeof lv, true);
  CBIBuffer out;
  // The three length bytes FF FF FF claim 16777215 bytes, but only two follow them.
  EXPECT_FALSE(l.GetLV(&out, 3, true));
  EXPECT_EQ(l.GetReadPosForTesting(), 0u);
  std::uint8_t tag = 0;
  // The tag byte could be read, but the length FF FF then claims 65535 with two bytes left. The
  // position must go back to 0, not stay behind the tag.
  EXPECT_FALSE(l.GetTLV8(&tag, &out, 2, true));
  EXPECT_EQ(l.GetReadPosForTesting(), 0u);
  const std::uint8_t* ptr = nullptr;
  std::uint32_t n = 0;
  EXPECT_FALSE(l.GetLVPtr(&ptr, &n, 3, true));

  const std::uint8_t u8text[] = {0x00, 0x06, 0xE4, 0xB8, 0xAD, 0xE6, 0x96, 0x87};
  CBIPack u;
  // The length 00 06 counts UTF-8 bytes. GetStru16 converts them, so six bytes become two UTF-16
  // units.
  u.SetUnpackBuf(u8text, sizeof u8text, true);
  tag_bi_stru16 wide;
  ASSERT_TRUE(u.GetStru16(&wide));
  EXPECT_EQ(std::u16string(wide.m_pData, wide.m_uLength), u"中文");
}

// Random operations over the readers on random bytes: ASan checks that none reads outside.
TEST(BIPack, RandomReaderStreamStaysInBounds) {
  std::mt19937 rng(4242);
  for (int round = 0; round < 2000; ++round) {
    std::vector<std::uint8_t> data(rng() % 40);
    for (auto& b : data) b = static_cast<std::uint8_t>(rng());
    // An exact-size heap block, so any overrun hits ASan's redzone.
    auto* block = static_cast<std::uint8_t*>(malloc(data.empty() ? 1 : data.size()));
    // An empty vector may give a null data pointer, which memcpy must not get even for length 0.
    // The block still has one byte, so malloc is not asked for size 0.
    if (!data.empty()) std::memcpy(block, data.data(), data.size());
    CBIPack p;
    p.SetUnpackBuf(block, static_cast<std::uint32_t>(data.size()), rng() % 2 == 0);
    // The results are ignored on purpose, since on random bytes any read may fail. What counts is
    // that the position never passes the end of the data.
    for (int op = 0; op < 30; ++op) {
      std::uint8_t u8;
      std::uint16_t u16;
      std::uint32_t u32, n = rng() % 8;
      std::uint64_t u64;
      std::uint8_t dst[64];
      const std::uint8_t* ptr;
      tag_bi_str s;
      tag_bi_buf bb;
      tag_bi_stru16 w;
      CBIBuffer cb;
      xp::strutf16 conv;
      const bool net = rng() % 2 == 0;
      switch (rng() % 16) {
        case 0:
          p.GetUInt8(&u8, rng() % 2);
          break;
        case 1:
          p.GetUInt16(&u16, net, rng() % 2);
          break;
        case 2:
          p.GetUInt32(&u32, net);
          break;
        case 3:
          p.GetUInt64(&u64, net);
          break;
        case 4:
          // The length runs from -4 to 59, so negative requests are tried too and the largest
          // still fits the 64 bytes of dst.
          p.GetBytes(dst, static_cast<std::int32_t>(rng() % 64) - 4);
          break;
        case 5:
          p.GetBytesPtr(&ptr, static_cast<std::int32_t>(rng() % 16));
          break;
        case 6:
          p.GetString16(&s);
          break;
        case 7:
          p.GetBuf16(&bb);
          break;
        case 8:
          p.GetStru16(&w);
          break;
        case 9:
          p.GetLV(&cb, static_cast<int>(rng() % 5), net);
          break;
        case 10:
          p.GetTLV32(&u32, &cb, static_cast<int>(rng() % 4), net);
          break;
        case 11:
          p.GetLVPtr(&ptr, &n, static_cast<int>(rng() % 5), net);
          break;
        case 12:
          p.Skip(static_cast<std::int32_t>(rng() % 10));
          break;
        case 13:
          p.FindByte(static_cast<std::uint8_t>(rng()));
          break;
        case 14:
          p.GetStringConv(&conv, static_cast<std::int32_t>(rng() % 8), rng() % 2);
          break;
        default:
          p.GetBytesCopy(dst, static_cast<std::int32_t>(rng() % 16));
          break;
      }
      ASSERT_LE(p.GetReadPosForTesting(), data.size());
    }
    // A borrowing reader still points at the block, so it has to let go before the block is freed.
    p.Reset();
    free(block);
  }
}

}  // namespace
}  // namespace morvane::av
