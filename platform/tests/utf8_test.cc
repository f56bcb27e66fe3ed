#include "platform/Utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace std::string_literals;

TEST(Utf8, AcceptsWellFormedAndRefusesMalformed) {
  struct Case {
    const char* what;
    std::string bytes;
    bool valid;
  };
  const Case cases[] = {
      {"empty", "", true},
      {"ascii", "hello", true},
      {"zero byte", "a\0b"s, true},
      {"two bytes", "\xC3\xA9", true},
      {"three bytes", "\xE4\xBD\xA0\xE5\xA5\xBD", true},
      {"four bytes", "\xF0\x9F\x98\x80", true},
      {"largest code point", "\xF4\x8F\xBF\xBF", true},
      {"last before surrogates", "\xED\x9F\xBF", true},
      {"first after surrogates", "\xEE\x80\x80", true},
      {"stray continuation", "\x80", false},
      {"overlong lead C0", "\xC0\xAF", false},
      {"overlong lead C1", "\xC1\xBF", false},
      {"overlong three", "\xE0\x80\xAF", false},
      {"overlong four", "\xF0\x80\x80\xAF", false},
      {"surrogate", "\xED\xA0\x80", false},
      {"past U+10FFFF", "\xF4\x90\x80\x80", false},
      {"lead F5", "\xF5\x80\x80\x80", false},
      {"lead FF", "\xFF", false},
      {"truncated two", "a\xC3", false},
      {"truncated four", "\xF0\x9F\x98", false},
      {"bad continuation", "\xE4\x41\xA0", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::isValidUtf8(c.bytes), c.valid) << c.what;
    EXPECT_EQ(platform::isValidUtf8(c.bytes.data(), c.bytes.size()), c.valid) << c.what;
  }
}

TEST(Utf8, LooksOnlyAtTheGivenLength) {
  const char bytes[] = "\xC3\xA9\xC3";
  EXPECT_TRUE(platform::isValidUtf8(bytes, 2));
  EXPECT_FALSE(platform::isValidUtf8(bytes, 3));
}

}  // namespace
