// The two JSON readers of platform::Value on hostile and awkward text: nothing may throw, abort
// or exhaust the stack, and each reader gives what its source needs (the archive form for our
// own files, plain JSON for what comes from outside).

#include "platform/Value.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using platform::Bytes;
using platform::Value;
using platform::ValueList;
using platform::ValueMap;

std::string nested(int depth, char open, char close, const std::string& inner = "") {
  return std::string(depth, open) + inner + std::string(depth, close);
}

// What one reader makes of one text: refused, or read as `want`.
struct ValueReadCase {
  const char* what;
  std::string text;
  bool archiveOk;
  Value archiveWant;
  bool plainOk;
  Value plainWant;
};

std::vector<ValueReadCase> valueReadCases() {
  const int limit = Value::kMaxJsonDepth;
  Value deepest = Value(ValueList{});
  for (int i = 1; i < limit; ++i) deepest = Value(ValueList{deepest});
  return {
      {"arrays 1,001 deep (2,002 bytes)", nested(1001, '[', ']'), false, {}, false, {}},
      {"arrays 100,000 deep", nested(100000, '[', ']'), false, {}, false, {}},
      {"objects 100,000 deep",
       [] {
         std::string t;
         for (int i = 0; i < 100000; ++i) t += "{\"a\":";
         return t + "1" + std::string(100000, '}');
       }(),
       false,
       {},
       false,
       {}},
      {"unterminated 100,000 opens", std::string(100000, '['), false, {}, false, {}},
      {"at the nesting limit", nested(limit, '[', ']'), true, deepest, true, deepest},
      {"one past the nesting limit", nested(limit + 1, '[', ']'), false, {}, false, {}},
      {"brackets inside a text do not nest", "[\"" + std::string(5000, '[') + "\\\"\"]", true,
       Value(ValueList{std::string(5000, '[') + "\""}), true,
       Value(ValueList{std::string(5000, '[') + "\""})},
      {"good Base64 under $bytes in a reply", R"({"errorMsg":{"$bytes":"AP8="},"result":{}})", true,
       Value(ValueMap{{"errorMsg", Bytes{0x00, 0xFF}}, {"result", ValueMap{}}}), true,
       Value(ValueMap{{"errorMsg", ValueMap{{"$bytes", "AP8="}}}, {"result", ValueMap{}}})},
      {"bad Base64 under $bytes in a reply",
       R"({"errorMsg":{"$bytes":"not base64!"},"n":1})",
       false,
       {},
       true,
       Value(ValueMap{{"errorMsg", ValueMap{{"$bytes", "not base64!"}}}, {"n", 1}})},
      {"duplicate keys",
       R"({"a":1,"b":2,"a":3})",
       false,
       {},
       true,
       Value(ValueMap{{"a", 3}, {"b", 2}})},
      {"duplicate keys deeper down",
       R"({"r":[{"k":"x","k":"y"}]})",
       false,
       {},
       true,
       Value(ValueMap{{"r", ValueList{ValueMap{{"k", "y"}}}}})},
      {"invalid UTF-8 in a text",
       "[\"a\xFF"
       "b\"]",
       true,
       Value(ValueList{"a\xFF"
                       "b"}),
       false,
       {}},
      {"invalid UTF-8 in a key",
       "{\"\xC0\xAF\":1}",
       true,
       Value(ValueMap{{"\xC0\xAF", 1}}),
       false,
       {}},
      {"lone low surrogate escape",
       R"(["\udc00"])",
       true,
       Value(ValueList{"\xED\xB0\x80"}),
       false,
       {}},
      {"escaped pair and plain UTF-8",
       R"(["\ud83d\ude00","h)"
       "\xC3\xA9"
       R"("])",
       true, Value(ValueList{"\xF0\x9F\x98\x80", "h\xC3\xA9"}), true,
       Value(ValueList{"\xF0\x9F\x98\x80", "h\xC3\xA9"})},
      {"trailing text", "{} x", false, {}, false, {}},
      {"empty text", "", false, {}, false, {}},
  };
}

TEST(PlatformValue, EachReaderReadsAsItsSourceNeeds) {
  for (const ValueReadCase& c : valueReadCases()) {
    Value archive = 7;
    EXPECT_EQ(c.archiveOk, Value::fromJson(c.text, &archive)) << c.what;
    EXPECT_EQ(c.archiveOk ? c.archiveWant : Value(), archive) << c.what << " (archive)";
    Value plain = 7;
    EXPECT_EQ(c.plainOk, Value::fromPlainJson(c.text, &plain)) << c.what;
    EXPECT_EQ(c.plainOk ? c.plainWant : Value(), plain) << c.what << " (plain)";
  }
}

TEST(PlatformValue, ArchiveFormStillRoundTripsBytes) {
  const Value v(ValueMap{{"sig", Bytes{1, 2, 3}}, {"list", ValueList{Bytes{}, "t"}}});
  Value back;
  ASSERT_TRUE(Value::fromJson(v.toJson(), &back));
  EXPECT_EQ(v, back);
  // The same text from outside keeps its objects as objects.
  ASSERT_TRUE(Value::fromPlainJson(v.toJson(), &back));
  EXPECT_EQ(Value::Kind::Map, back["sig"].kind());
  EXPECT_EQ("AQID", *back["sig"]["$bytes"].asString());
}

TEST(PlatformValue, CopiesAndMovesKeepTheWholeTree) {
  const Value original(ValueMap{{"a", ValueList{1, 2.5, "x", Bytes{9}}}, {"b", ValueMap{}}});
  Value copy = original;
  EXPECT_EQ(original, copy);
  Value moved = std::move(copy);
  EXPECT_EQ(original, moved);
  Value assigned;
  assigned = moved;
  EXPECT_EQ(original, assigned);
  assigned = Value(3);
  EXPECT_FALSE(original == assigned);
  EXPECT_EQ(Value(3), assigned);
}

}  // namespace
