// strutf8, strutf16 and stream: the storage policy, the text operations and the conversions.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "avbase/common/xpstream.h"

namespace morvane::av {
namespace {

using xp::strutf16;
using xp::strutf8;

TEST(XpStrings, StorageGrowsInPowersOfTwoAndShrinksBelowHalf) {
  struct Step {
    const char* what;
    int assignLen;  // -1: append 6
    std::uint32_t length;
    std::uint32_t capacity;
  };
  // The steps share one string, so each starts from the block the last one left. A new block is
  // the next power of two above length plus terminator: 10 needs 11 and gets 16, 7 needs 8 and
  // also gets 16. A block that fits is kept: 15 needs exactly 16. Length 3 needs 4, below half of
  // 32, so it moves to 8.
  const Step steps[] = {
      {"assign 10 to empty", 10, 10, 16}, {"append 6", -1, 16, 32},
      {"assign 3 shrinks", 3, 3, 8},      {"assign 0 frees", 0, 0, 0},
      {"assign 7 to empty", 7, 7, 16},    {"assign 15 keeps", 15, 15, 16},
      {"assign 16 grows", 16, 16, 32},
  };
  strutf8 s;
  const std::string src(64, 'q');
  for (const Step& st : steps) {
    if (st.assignLen < 0) {
      s.append("123456", 6);
    } else {
      s.assign(src.data(), static_cast<std::uint32_t>(st.assignLen));
    }
    EXPECT_EQ(s.length(), st.length) << st.what;
    EXPECT_EQ(s.capacity(), st.capacity) << st.what;
    // No block exists exactly when the capacity is 0, so data() may be null on an empty string.
    EXPECT_EQ(s.data() == nullptr, st.capacity == 0) << st.what;
    if (s.data() != nullptr) {
      EXPECT_EQ(s.data()[s.length()], '\0') << st.what;
    }
  }
  strutf16 w(u"abc", 0);  // 4 units with the terminator: the next power of two above is 8
  EXPECT_EQ(w.capacity(), 8u);
  xp::stream st("abcdefghij", 10);
  EXPECT_EQ(st.capacity(), 16u);
  // Detach passes the block to the caller and leaves the stream empty. Attach takes it back, with
  // the length given again because the bare pointer does not carry it.
  std::uint8_t* block = st.Detach();
  EXPECT_EQ(st.capacity(), 0u);
  st.Attach(block, 10);
  EXPECT_EQ(st.length(), 10u);
}

TEST(XpStrings, FormatLimits) {
  strutf8 s("seed");
  std::string big(2000, 'z');
  // The result replaces "seed" and is not cut at some small buffer size.
  s.Format("%s", big.c_str());
  EXPECT_EQ(std::string(s.c_str()), big);
  s.Format("%d-%s", 7, "x");
  EXPECT_STREQ(s.c_str(), "7-x");
  // One character too many: 524288 plus the terminator passes the limit. The string ends up empty
  // with its block freed, not truncated. The 524287 below fits exactly.
  std::string huge(524288, 'h');
  s.Format("%s", huge.c_str());
  EXPECT_EQ(s.length(), 0u);
  EXPECT_EQ(s.data(), nullptr);
  std::string fits(524287, 'f');
  s.Format("%s", fits.c_str());
  EXPECT_EQ(s.length(), 524287u);
}

TEST(XpStrings, FindAndReverseFind) {
  struct Row {
    const char* text;
    const char* pattern;
    std::uint32_t start;
    bool ignoreCase;
    int found;
  };
  // Results count from the start of the text, not from `start`: "ABC" searched from 1 is found at
  // 3. In "aaab" the match at 1 overlaps a failed try at 0, so a search must not skip past what it
  // has compared. A start at the end and a null pattern both give -1.
  const Row rows[] = {
      {"abc", "B", 0, true, 1},      {"abc", "B", 0, false, -1},
      {"abc", "b", 3, false, -1},    {"abc", "abcd", 0, false, -1},
      {"aaab", "aab", 0, false, 1},  {"xyxyxz", "xyxz", 1, false, 2},
      {"abcabc", "ABC", 1, true, 3}, {"abc", nullptr, 0, false, -1},
  };
  for (const Row& r : rows) {
    strutf8 s(r.text);
    EXPECT_EQ(s.Find(r.pattern, r.start, r.ignoreCase), r.found)
        << r.text << " / " << (r.pattern ? r.pattern : "null");
  }
  std::string longPattern(60, 'a');
  strutf8 many((std::string(100, 'a') + "b").c_str());
  // The text has 101 characters and the pattern 61, so the only match is the last possible
  // position, 101 - 61 = 40.
  EXPECT_EQ(many.Find((longPattern + "b").c_str()), 40);
  strutf8 s("abcabc");
  EXPECT_EQ(s.ReverseFind("bc"), 4);
  // "bc" stands at 1 and 4; the second argument of 1 rules out the later one, while 0 searches the
  // whole text.
  EXPECT_EQ(s.ReverseFind("bc", 1), 1);
  EXPECT_EQ(s.ReverseFind("BC", 0, true), 4);
  EXPECT_EQ(s.ReverseFind("abcabcx"), -1);
  EXPECT_EQ(s.ReverseFind(""), -1);
  strutf16 w(u"hello world");
  EXPECT_EQ(w.Find(u"world"), 6u);
  // The 16-bit Find returns an unsigned value, so not found is all ones rather than -1.
  EXPECT_EQ(w.Find(u"World"), 0xFFFFFFFFu);
}

TEST(XpStrings, CaseTrimAndPieces) {
  // "É" is C3 89; a two-byte lead right before the end must not be walked past.
  strutf8 s("AbC\xC3\x89Z");
  s.MakeLower();
  // Only ASCII letters change. The Z after the two-byte character is still lowered, so the walk
  // resumes at the right byte.
  EXPECT_STREQ(s.c_str(), "abc\xC3\x89z");
  strutf8 tail("Q\xC3");
  tail.MakeLower();
  EXPECT_STREQ(tail.c_str(), "q\xC3");
  strutf8 t(" \t\r\n");
  t.Trim();
  // Trimming everything away frees the block too, as assigning length 0 does.
  EXPECT_EQ(t.data(), nullptr);
  strutf8 u("  pad \n");
  // The first flag trims the right end and the second the left, so the leading spaces stay.
  u.Trim(true, false);
  EXPECT_STREQ(u.c_str(), "  pad");
  u.Trim();
  EXPECT_STREQ(u.c_str(), "pad");
  strutf8 r("hello world");
  r.Replace(0, 5, "bye");
  EXPECT_STREQ(r.c_str(), "bye world");
  r.Replace(9, 1, "x");  // beyond the end: unchanged
  EXPECT_STREQ(r.c_str(), "bye world");
  EXPECT_STREQ(strutf8::Mid(r, 4, 5).c_str(), "world");
  // From 4 only 5 characters remain. Asking for 6 gives an empty string, not a shortened one;
  // leaving the count out takes the rest.
  EXPECT_STREQ(strutf8::Mid(r, 4, 6).c_str(), "");
  EXPECT_STREQ(strutf8::Mid(r, 4).c_str(), "world");
  EXPECT_EQ(r.CompareMid(0, 3, "bye"), 0);
  // The character at 8 is "d", but the range 8 to 11 runs past the length of 9, so the answer is
  // -1.
  EXPECT_EQ(r.CompareMid(8, 3, "d"), -1);
  EXPECT_STREQ((strutf8("a") + "b").c_str(), "ab");
  strutf16 w(u"  Ab  ");
  w.Trim();
  w.MakeUpper();
  EXPECT_EQ(std::u16string(w.data(), w.length()), u"AB");
  // Self-append from the value's own block.
  strutf8 self("abc");
  self.append(self.data(), self.length());
  EXPECT_STREQ(self.c_str(), "abcabc");
}

TEST(XpStrings, StreamBits) {
  xp::stream s;
  s.SetBit(9, true);
  EXPECT_EQ(s.length(), 2u);
  // Bits count from the top of each byte: bit 9 is byte 1, second from the top, 0x80 >> 1 = 0x40.
  // Setting it grew the stream to two bytes.
  EXPECT_EQ(s.data()[1], 0x40);
  EXPECT_TRUE(s.TestBit(9));
  EXPECT_FALSE(s.TestBit(8));
  // Bit 100 lies beyond the two bytes; it reads as false.
  EXPECT_FALSE(s.TestBit(100));
  xp::stream o("\x0F\xFF", 2);
  s.OrWith(o);
  EXPECT_EQ(s.data()[0], 0x0F);
  // The length is passed because the data holds a zero byte. After the OR the bytes are 0F FF, so
  // the AND leaves 01 00.
  s.AndWith(xp::stream("\x01\x00", 2));
  EXPECT_EQ(s.data()[0], 0x01);
  EXPECT_EQ(s.data()[1], 0x00);
}

TEST(XpStrings, Conversions) {
  const char gbk[] = "\xD6\xD0\xCE\xC4";
  const char utf8[] = "\xE4\xB8\xAD\xE6\x96\x87";  // 中文
  strutf16 w;
  ASSERT_TRUE(xp_gbk_to_utf16(gbk, 4, &w));
  EXPECT_EQ(std::u16string(w.data(), w.length()), u"中文");
  strutf8 back;
  ASSERT_TRUE(xp_utf16_to_gbk(w.data(), w.length(), &back));
  EXPECT_EQ(std::string(back.c_str()), std::string(gbk));
  strutf8 u8(w);
  EXPECT_EQ(std::string(u8.c_str()), std::string(utf8));
  strutf16 fromUtf8(utf8);
  EXPECT_EQ(std::u16string(fromUtf8.data(), fromUtf8.length()), u"中文");

  // Invalid input leaves the target as it was.
  strutf16 keep(u"keep");
  // C3 opens a two-byte sequence, but 28 is not a continuation byte.
  EXPECT_FALSE(xp_utf8_to_utf16("\xC3\x28", 2, &keep));
  EXPECT_FALSE(xp_utf8_to_utf16("\xE4\xB8", 2, &keep));  // cut sequence
  EXPECT_FALSE(xp_utf8_to_utf16(nullptr, 3, &keep));
  // Zero length is refused as well; it does not turn the target into an empty string.
  EXPECT_FALSE(xp_utf8_to_utf16("abc", 0, &keep));
  EXPECT_EQ(std::u16string(keep.data(), keep.length()), u"keep");
  char16_t* buf = nullptr;
  // The buffer forms return the number of units, 0 on failure, and then leave the pointer unset.
  EXPECT_EQ(xp_utf8_to_utf16_buf("\xFF", 1, &buf), 0u);
  EXPECT_EQ(buf, nullptr);
  char* out = nullptr;
  // The count leaves out the terminator, though one is written. The caller owns the buffer and
  // releases it with free.
  ASSERT_EQ(xp_utf16_to_utf8_buf(u"ok", 2, &out), 2u);
  EXPECT_STREQ(out, "ok");
  free(out);
}

}  // namespace
}  // namespace morvane::av
