/*
 * Pins down how the formatters treat a length cap and a failed conversion, and which bytes the
 * ASCII helpers leave alone. The cap is the first number passed, and 0 means no limit. Over the
 * cap, stringFormat cuts the text, while stringFormatExact returns false and empties its output.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/StringFormat.h"

namespace platform {
namespace {

TEST(StringFormat, FormatsArguments) {
  EXPECT_EQ("a=7 b=x c=03.50 d=ff", stringFormat(0, "a=%d b=%s c=%05.2f d=%x", 7, "x", 3.5, 255));
  EXPECT_EQ("", stringFormat(0, "%s", ""));
  EXPECT_EQ("100%", stringFormat(0, "100%%"));
}

TEST(StringFormat, LengthsAroundTheFirstPassAndTheCap) {
  const struct {
    size_t textLen, cap, expectLen;
  } rows[] = {
      {1023, 0, 1023},       {1024, 0, 1024},  {1025, 0, 1025},    {20000, 0, 20000},
      {10, 10, 10},          {11, 10, 10},     {1023, 1023, 1023}, {2000, 13312, 2000},
      {20000, 13312, 13312}, {5000, 100, 100}, {1024, 1024, 1024}, {1025, 1024, 1024},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE("text " + std::to_string(r.textLen) + " cap " + std::to_string(r.cap));
    std::string text(r.textLen, 'a');
    // A changing letter every 97 characters ('b' at 0, 's' at 97, 'p' at 194) makes a lost or
    // shifted stretch visible, which a run of equal letters would hide.
    for (size_t i = 0; i < text.size(); i += 97) text[i] = static_cast<char>('b' + i % 20);
    const std::string got = stringFormat(r.cap, "%s", text.c_str());
    EXPECT_EQ(text.substr(0, r.expectLen), got);

    std::string exact = "stale";
    const bool fits = stringFormatExact(&exact, r.cap, "%s", text.c_str());
    EXPECT_EQ(r.expectLen == r.textLen, fits);
    // For 11 characters with a cap of 10 the text is empty here, though stringFormat kept ten;
    // "stale" must be gone either way.
    EXPECT_EQ(fits ? text : std::string(), exact);
  }
}

TEST(StringFormat, EncodingErrorGivesEmptyText) {
  // A wide character outside the C locale's character set cannot be converted.
  const wchar_t wide[] = {0x4E2D, 0};
  std::string out = "stale";
  EXPECT_FALSE(stringFormatExact(&out, 0, "x%ls", wide));
  EXPECT_EQ("", out);
  EXPECT_EQ("", stringFormat(0, "x%ls", wide));
  // The 3000 characters before the bad one convert well, yet none of them may be returned.
  EXPECT_EQ("", stringFormat(0, "%s%ls", std::string(3000, 'a').c_str(), wide));
}

TEST(StringFormat, AsciiCaseAndTrimLeaveOtherBytes) {
  EXPECT_EQ(asciiLower("Content-Type \xC3\x84"), "content-type \xC3\x84");
  EXPECT_EQ(asciiTrim(" \t value \r\n"), "value");
  EXPECT_EQ(asciiTrim(" \r\n\t"), "");
  EXPECT_EQ(asciiTrim("\x01a b\x01"), "\x01a b\x01");
}

}  // namespace
}  // namespace platform
