// Bundle values, the text helpers and the strict decimal reading.

#include <gtest/gtest.h>

#include <string>

#include "client/DecimalText.h"
#include "client/DeviceInfo.h"
#include "client/StringHelpers.h"

namespace lantrel {
namespace {

TEST(DeviceInfo, BundleValuesComeFromTheBuild) {
  EXPECT_EQ(DeviceInfo::getAppName(), "Lantrel");
  EXPECT_EQ(DeviceInfo::getAppVersion(), "1.2.0");
  EXPECT_FALSE(DeviceInfo::getAppBundleVersion().empty());
}

TEST(SubString, AsciiAndMultiByteText) {
  struct Case {
    const char* text;
    size_t start;
    size_t length;
    const char* expected;
  } cases[] = {
      {"abcdef", 2, 2, "cd"},
      {"abcdef", 4, 2, "ef"},
      {"abcdef", 5, 2, ""},
      {"abcdef", 0, 6, "abcdef"},
      {"abcdef", 6, 0, ""},
      {"abcdef", 7, 0, ""},
      {"", 0, 0, ""},
      {"", 0, 1, ""},
      {"ab", 0, 3, ""},
      // Characters, not bytes: each of these counts one.
      {"今天上课", 0, 2, "今天"},
      {"今天上课", 2, 2, "上课"},
      {"今天上课", 3, 2, ""},
      {"a\xF0\x9F\x98\x80z", 1, 1, "\xF0\x9F\x98\x80"},
      {"a\xC3\xA9z", 2, 1, "z"},
      // Bytes that are not UTF-8 count one each.
      {"\xff\xfe", 1, 1, "\xfe"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(String::subStringWithStart(c.text, c.start, c.length), c.expected)
        << c.text << " " << c.start << "+" << c.length;
  }
  EXPECT_EQ(String::characterCount("今天 14:30"), 8u);
  EXPECT_EQ(String::subStringWithStart("abc", SIZE_MAX, 2), "");
}

TEST(ColorWithHexString, Parts) {
  struct Case {
    const char* text;
    int red, green, blue;
  } cases[] = {
      {"5CB700", 0x5C, 0xB7, 0x00},
      {"5cb700", 0x5C, 0xB7, 0x00},
      {"5CB7", 0x5C, 0xB7, 0},
      {"#5CB700", 0, 0xCB, 0x70},
      {"", 0, 0, 0},
      {"FFFFFF", 255, 255, 255},
      {" F0 0G1", 0xF, 0, 0},
      {"zz12ab", 0, 0x12, 0xAB},
      {"今天上课好的", 0, 0, 0},
  };
  for (const Case& c : cases) {
    const Color color = colorWithHexString(c.text);
    EXPECT_DOUBLE_EQ(color.red, c.red / 255.0) << c.text;
    EXPECT_DOUBLE_EQ(color.green, c.green / 255.0) << c.text;
    EXPECT_DOUBLE_EQ(color.blue, c.blue / 255.0) << c.text;
    EXPECT_DOUBLE_EQ(color.alpha, 1.0) << c.text;
  }
}

TEST(DecimalText, Strict32And64BitReading) {
  struct Case {
    const char* text;
    bool reads;
    std::int32_t value;
  } cases32[] = {
      {"0", true, 0},
      {"1234567", true, 1234567},
      {"+42", true, 42},
      {"-7", true, -7},
      {"007", true, 7},
      {"2147483647", true, 2147483647},
      {"-2147483648", true, INT32_MIN},
      {"2147483648", false, 0},
      {"-2147483649", false, 0},
      {"99999999999999999999999", false, 0},
      {"", false, 0},
      {"+", false, 0},
      {"-", false, 0},
      {" 42", false, 0},
      {"42 ", false, 0},
      {"4 2", false, 0},
      {"+-4", false, 0},
      {"0x10", false, 0},
      {"1e3", false, 0},
      {"４２", false, 0},  // full-width digits
  };
  for (const Case& c : cases32) {
    const auto v = parseDecimalInt32(c.text);
    EXPECT_EQ(v.has_value(), c.reads) << c.text;
    if (v) {
      EXPECT_EQ(*v, c.value) << c.text;
    }
  }
  EXPECT_EQ(parseDecimalInt64("2147483648"), 2147483648LL);
  EXPECT_EQ(parseDecimalInt64("9223372036854775807"), INT64_MAX);
  EXPECT_EQ(parseDecimalInt64("-9223372036854775808"), INT64_MIN);
  EXPECT_FALSE(parseDecimalInt64("9223372036854775808"));
  EXPECT_FALSE(parseDecimalInt64("-9223372036854775809"));
}

}  // namespace
}  // namespace lantrel
