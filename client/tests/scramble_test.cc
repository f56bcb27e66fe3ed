// The string scrambler: letter form, known outputs with the shipped constants, round trips.

#include <gtest/gtest.h>

#include <string>

#include "client/StringScramble.h"

namespace lantrel {
namespace {

const ScrambleConstants kShipped{15729, 27459, 12057};

TEST(Scramble, ShippedConstantsAreTheSettingsDefaults) {
  const ScrambleConstants k = ScrambleConstants::fromSettings();
  EXPECT_EQ(k.seed, kShipped.seed);
  EXPECT_EQ(k.multiplier, kShipped.multiplier);
  EXPECT_EQ(k.addend, kShipped.addend);
}

TEST(Scramble, KnownOutputs) {
  struct Case {
    const char* plain;
    const char* letters;
  };
  const Case cases[] = {
      {"a", "DO"},
      {"abc", "DOEAGV"},
      {"10086", "AMGZHUCYFB"},
      {"张三", "IICPEAJGFNJM"},
      {"student-42", "DADLANFPHBJDGSIQCQFX"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(str_scramble(c.plain, kShipped), c.letters) << c.plain;
    EXPECT_EQ(String::scramble(c.plain), c.letters) << c.plain;
    EXPECT_EQ(String::unscramble(c.letters), c.plain) << c.letters;
  }
}

TEST(Scramble, LetterPairsEncodeTheScrambledByte) {
  // A seed whose bits 8..15 are zero leaves the first byte as it is: 0 → AA, 255 → JV.
  const ScrambleConstants zeroKey{0, 27459, 12057};
  EXPECT_EQ(str_scramble("\xff", zeroKey), "JV");
  EXPECT_EQ(str_unscramble("AA", zeroKey), std::string(1, '\0'));
  // Every pair's first letter lies in A..J, the second in A..Z.
  const std::string letters = str_scramble("\x01\x7f\x80\xfe\xff xyz", kShipped);
  ASSERT_EQ(letters.size(), 18u);
  for (size_t i = 0; i < letters.size(); i += 2) {
    EXPECT_GE(letters[i], 'A');
    EXPECT_LE(letters[i], 'J');
    EXPECT_GE(letters[i + 1], 'A');
    EXPECT_LE(letters[i + 1], 'Z');
  }
}

TEST(Scramble, RoundTrips) {
  const char* texts[] = {"x", "13800138000", "user@example.org|with|bars", "张三 李四 王五",
                         "emoji \xF0\x9F\x98\x80 and accents \xC3\xA9\xC3\xA8"};
  for (const char* t : texts) {
    const std::string letters = String::scramble(t);
    EXPECT_EQ(letters.size(), 2 * std::string(t).size()) << t;
    EXPECT_EQ(String::unscramble(letters), t) << t;
    // The state restarts from the seed: the same text scrambles the same way twice.
    EXPECT_EQ(String::scramble(t), letters) << t;
  }
  // Every byte value survives the low-level pair.
  std::string all;
  for (int b = 1; b < 256; ++b) all.push_back(static_cast<char>(b));
  EXPECT_EQ(str_unscramble(str_scramble(all.c_str(), kShipped).c_str(), kShipped), all);
}

TEST(Scramble, EmptyAbsentAndOddInputs) {
  EXPECT_EQ(String::scramble(""), "");
  EXPECT_EQ(String::unscramble(""), "");
  EXPECT_EQ(str_scramble(nullptr, kShipped), "");
  EXPECT_EQ(str_unscramble(nullptr, kShipped), "");
  // An odd last letter is ignored: 5 letters give 2 bytes.
  EXPECT_EQ(str_unscramble("DOEAG", kShipped), "ab");
  // Letters outside A..Z are not refused; they give some byte.
  EXPECT_EQ(str_unscramble("a!", kShipped).size(), 1u);
}

TEST(Scramble, UnscrambleCutsAtZeroAndRefusesBadUtf8) {
  // Multiplier and addend 0 keep the state at 0, so every key byte is 0 and the letters are the
  // plain bytes: a zero byte can be written directly.
  const ScrambleConstants zeroKey{0, 0, 0};
  EXPECT_EQ(str_scramble("ab", zeroKey), "DTDU");
  EXPECT_EQ(str_unscramble("DTDUAADV", zeroKey), std::string("ab\0c", 4));
  // With the shipped constants a zero byte in the middle cuts the text.
  std::string letters = str_scramble("ab", kShipped);
  // Find the pair that unscrambles to zero at position 2 by trying all 256 bytes.
  bool found = false;
  for (int c = 0; c < 256 && !found; ++c) {
    std::string candidate = letters;
    candidate.push_back(static_cast<char>('A' + c / 26));
    candidate.push_back(static_cast<char>('A' + c % 26));
    if (str_unscramble(candidate.c_str(), kShipped)[2] == '\0') {
      EXPECT_EQ(String::unscramble(candidate + "ZZ"), "ab");
      found = true;
    }
  }
  EXPECT_TRUE(found);
  // Bytes that are not UTF-8 come back as the empty text.
  EXPECT_EQ(String::unscramble(str_scramble("\xff\xfe", kShipped)), "");
}

}  // namespace
}  // namespace lantrel
