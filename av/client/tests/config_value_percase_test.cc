// The configuration value tree: members, order, copies, the wrong-kind assertion lines, the
// JSON converters, and seeded operation runs against a std::map model.

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "av/client/Config/AVConfigConvert.h"
#include "av/client/Config/AVConfigValue.h"
#include "av/client/tests/support/AvLogLines.h"
#include "platform/Value.h"

namespace {

using morvane::av::AVConfigValue;
using morvane::av::AVConfigValueType_Null;
using morvane::av::AVConfigValueType_Object;

using Names = std::vector<std::string>;

// Checks a configuration tree through its subscripts, member calls, copies and JSON and XML
// converters, ending with random runs against a std::map. A member is found by name, and an
// integer subscript is turned into the name "index" plus the number. Names are listed in byte
// order, which fixes the order of the converted JSON and XML texts too. Calls on a value of the
// wrong kind return a fallback and write one log line, which a capture object picks up.
TEST(ConfigValue, MembersAndOrder) {
  avclient_test::AvLogLines lines;
  AVConfigValue entry(AVConfigValueType_Object);
  EXPECT_TRUE(entry.GetMember("aec").IsNull());
  EXPECT_FALSE(entry.IsMember("aec"));  // GetMember adds nothing
  // The subscript alone inserts a null member, though its result is unused. Reading without that
  // side effect needs GetMember.
  entry["aec"];
  EXPECT_TRUE(entry.IsMember("aec"));
  EXPECT_EQ(entry.GetMembers(), Names{"aec"});

  // Subscripting a null value turns it into an object, and the empty log check at the end shows
  // that this is not treated as a wrong kind.
  AVConfigValue null;
  null["x"];
  EXPECT_EQ(null.GetType(), AVConfigValueType_Object);
  EXPECT_EQ(null.GetMembers(), Names{"x"});

  AVConfigValue list;
  // Eleven entries are needed to show that sorting goes by name and not by number: "index10" lands
  // between "index1" and "index2".
  for (int i = 0; i <= 10; ++i) list[i] = i * 10;
  Names names = list.GetMembers();
  ASSERT_EQ(names.size(), 11u);
  EXPECT_EQ(names[0], "index0");
  EXPECT_EQ(names[1], "index1");
  EXPECT_EQ(names[2], "index10");
  EXPECT_EQ(names[3], "index2");
  EXPECT_EQ(list.GetMember(10).AsInt32(), 100);
  EXPECT_FALSE(list.IsMember(-1));
  // A negative number is not refused; it simply becomes part of the name, "index-1".
  list.SetMember(-1, AVConfigValue(7));
  EXPECT_TRUE(list.IsMember("index-1"));
  // Byte order: unsigned bytes, a shorter name first.
  AVConfigValue bytes;
  bytes["b"] = 1;
  // The first byte is 195 unsigned but -61 as a signed 8-bit char, which would sort it ahead of
  // "a" (97) instead of last.
  bytes["\xc3\xa9"] = 2;
  bytes["ab"] = 3;
  bytes["a"] = 4;
  EXPECT_EQ(bytes.GetMembers(), (Names{"a", "ab", "b", "\xc3\xa9"}));
  EXPECT_TRUE(lines.Texts().empty());
}

TEST(ConfigValue, CopiesAreDeep) {
  AVConfigValue source;
  source["a"]["b"] = std::string("text");
  source["n"] = 5;
  AVConfigValue copy = source;
  // The write goes two levels down, so a copy that shared its inner nodes with the source would
  // change the source as well.
  copy["a"]["b"] = 9;
  copy.RemoveMember("n");
  EXPECT_EQ(source["a"]["b"].AsString(), "text");
  EXPECT_TRUE(source.IsMember("n"));
  // Assigning through the alias is self-assignment: freeing the old members before copying would
  // lose "n".
  const AVConfigValue& same = source;
  source = same;
  EXPECT_EQ(source["n"].AsInt32(), 5);
  // A member assigned its own parent's sub-tree.
  source["a"] = source["a"]["b"];
  // The right-hand side lived inside the value being replaced, so the assignment has to take its
  // copy before it frees the old sub-tree. Afterwards "a" is the string itself and no longer an
  // object.
  EXPECT_EQ(source["a"].AsString(), "text");

  // The length of 4 puts a NUL and a "c" into the std::string, yet the value reads back just the
  // two characters before the NUL, in the copy too.
  AVConfigValue withNul(std::string("ab\0c", 4));
  EXPECT_EQ(withNul.AsString(), "ab");
  AVConfigValue again = withNul;
  EXPECT_EQ(again.AsString(), "ab");
}

// Each row makes one wrong-kind call and expects exactly one line. Numbers and booleans convert to
// each other (true reads as 1), but a string is not parsed: "48000" reads as 0.
TEST(ConfigValue, WrongKindsWriteTheirAssertionLine) {
  avclient_test::AvLogLines lines;
  const struct {
    const char* what;
    void (*run)();
    // The text spells the condition that was met, so "type != AVConfigValueType_Int32" is logged
    // when the value is not an Int32.
    const char* text;
    const char* function;
  } kRows[] = {
      {"AsInt32 on null", [] { EXPECT_EQ(AVConfigValue().AsInt32(), 0); },
       "AV_ASSERT type != AVConfigValueType_Int32", "AsInt32"},
      {"AsDouble on null", [] { EXPECT_EQ(AVConfigValue().AsDouble(), 0.0); },
       "AV_ASSERT type != AVConfigValueType_Double", "AsDouble"},
      {"AsBoolean on int", [] { EXPECT_TRUE(AVConfigValue(1).AsBoolean()); },
       "AV_ASSERT type != AVConfigValueType_Boolean", "AsBoolean"},
      {"AsInt32 on true", [] { EXPECT_EQ(AVConfigValue(true).AsInt32(), 1); },
       "AV_ASSERT type != AVConfigValueType_Int32", "AsInt32"},
      {"AsInt32 on a string reads 0",
       [] { EXPECT_EQ(AVConfigValue(std::string("48000")).AsInt32(), 0); },
       "AV_ASSERT type != AVConfigValueType_Int32", "AsInt32"},
      {"AsInt32 on an object reads 0",
       [] { EXPECT_EQ(AVConfigValue(AVConfigValueType_Object).AsInt32(), 0); },
       "AV_ASSERT type != AVConfigValueType_Int32", "AsInt32"},
      {"AsString on int", [] { EXPECT_EQ(AVConfigValue(3).AsString(), ""); },
       "AV_ASSERT type != AVConfigValueType_String", "AsString"},
      {"GetMembers on int", [] { EXPECT_TRUE(AVConfigValue(3).GetMembers().empty()); },
       "AV_ASSERT type != AVConfigValueType_Object", "GetMembers"},
      {"operator[] on int",
       [] {
         // The subscript on an int still returns something that can be assigned to, but the 4 must
         // not reach v, which stays 3. Neither the assignment nor the final read may add a second
         // line.
         AVConfigValue v(3);
         v["x"] = 4;
         EXPECT_EQ(v.AsInt32(), 3);
       },
       "AV_ASSERT operator[] type error", "operator[]"},
      {"SetMember on null",
       [] {
         // Unlike the subscript, SetMember on a null value logs a line. It still does its work and
         // turns the value into an object holding "k".
         AVConfigValue v;
         v.SetMember("k", AVConfigValue(2));
         EXPECT_EQ(v.GetMembers(), Names{"k"});
         EXPECT_EQ(v["k"].AsInt32(), 2);
       },
       "AV_ASSERT type != AVConfigValueType_Object", "SetMember"},
  };
  for (const auto& row : kRows) {
    // The result is dropped on purpose: reading the texts empties the capture, so each row starts
    // from no lines. For the same reason Raw is read before Texts below.
    lines.Texts();
    row.run();
    std::vector<std::string> raw = lines.Raw();
    std::vector<std::string> texts = lines.Texts();
    ASSERT_EQ(texts.size(), 1u) << row.what;
    EXPECT_EQ(texts[0], row.text) << row.what;
    // The colon matters for the "operator[]" row, whose message contains the function name too; a
    // search for the bare name would match the message alone.
    EXPECT_NE(raw[0].find(std::string(":") + row.function), std::string::npos) << raw[0];
    EXPECT_NE(raw[0].find("| E"), std::string::npos) << raw[0];
    EXPECT_NE(raw[0].find("Client"), std::string::npos) << raw[0];
  }
}

TEST(ConfigValue, JsonConversions) {
  platform::Value doc;
  ASSERT_TRUE(morvane::av::ParseConfigJson(
      R"({"a":null,"b":[1,2],"c":[7,null,9],"i":3.0,"d":3.5,"big":4294967296,"t":true,"s":"x","e":[]})",
      &doc));
  AVConfigValue tree;
  morvane::av::JsonToAVConfigValue(doc, &tree);
  // Nine JSON keys leave six members. The null "a" and the empty array "e" vanish, and so does
  // 4294967296, which is 2^32 and does not fit an Int32.
  EXPECT_EQ(tree.GetMembers(), (Names{"b", "c", "d", "i", "s", "t"}));  // "big" left out
  EXPECT_EQ(tree["b"].GetMembers(), (Names{"index0", "index1"}));
  // A null element is skipped but keeps its position: [7,null,9] gives index0 and index2, with no
  // renumbering.
  EXPECT_EQ(tree["c"].GetMembers(), (Names{"index0", "index2"}));
  // The value decides the kind, not the spelling: 3.0 is whole and becomes an Int32, while 3.5
  // stays a Double.
  EXPECT_EQ(tree["i"].GetType(), morvane::av::AVConfigValueType_Int32);
  EXPECT_EQ(tree["i"].AsInt32(), 3);
  EXPECT_EQ(tree["d"].AsDouble(), 3.5);
  EXPECT_TRUE(tree["t"].AsBoolean());

  // The way back is not symmetric, since arrays come out as objects keyed by index names. The text
  // ends in a newline.
  EXPECT_EQ(
      morvane::av::AVConfigValueToJsonText(tree),
      R"({"b":{"index0":1,"index1":2},"c":{"index0":7,"index2":9},"d":3.5,"i":3,"s":"x","t":true})"
      "\n");
  // A null value writes nothing, so the output keeps what it held before the call.
  platform::Value untouched("kept");
  morvane::av::AVConfigValueToJson(AVConfigValue(), &untouched);
  EXPECT_EQ(*untouched.asString(), "kept");
}

TEST(ConfigValue, XmlConversions) {
  const struct {
    const char* text;
    const char* kind;  // what the text becomes
    // An empty string means that the value is not compared. For "nan" a comparison could not
    // succeed, because NaN is unequal to itself.
    std::string shown;
  } kTexts[] = {
      {"12abc", "int", "12"}, {"1.500000", "double", "1.5"}, {"-3", "int", "-3"},
      {"nan", "double", ""},  {"inf", "double", ""},         {"True", "string", "True"},
      {"true", "bool", "1"},  {"false", "bool", "0"},        {"", "object", ""},
      {" ", "int", "0"},      {"2e3", "double", "2000"},     {"7.", "int", "7"},
  };
  for (const auto& row : kTexts) {
    // A hand-built text node keeps " " as it is, whereas TinyXML's parser would drop a text made
    // of blanks. The element takes ownership of the linked node. An empty row links no child at
    // all, hence the empty object.
    TiXmlElement e("v");
    if (*row.text != '\0') e.LinkEndChild(new TiXmlText(row.text));
    AVConfigValue v;
    morvane::av::XmlToAVConfigValue(&e, &v);
    const std::string kind = row.kind;
    // Leading digits are enough for an int, so "12abc" gives 12 and "7." gives 7, while "2e3"
    // becomes the double 2000. Booleans are case-sensitive: "True" stays a string.
    if (kind == "int") {
      ASSERT_EQ(v.GetType(), morvane::av::AVConfigValueType_Int32) << row.text;
      EXPECT_EQ(std::to_string(v.AsInt32()), row.shown) << row.text;
    } else if (kind == "double") {
      ASSERT_EQ(v.GetType(), morvane::av::AVConfigValueType_Double) << row.text;
      if (!row.shown.empty()) EXPECT_EQ(v.AsDouble(), std::stod(row.shown)) << row.text;
    } else if (kind == "object") {
      EXPECT_TRUE(v.IsObject() && v.GetMembers().empty()) << row.text;
    } else if (kind == "bool") {
      ASSERT_EQ(v.GetType(), morvane::av::AVConfigValueType_Boolean) << row.text;
      EXPECT_EQ(v.AsBoolean() ? "1" : "0", row.shown) << row.text;
    } else {
      EXPECT_EQ(v.AsString(), row.shown) << row.text;
    }
  }

  // Two siblings of one tag: the later wins; a written tree reads back.
  TiXmlDocument doc;
  doc.Parse("<r><a>1</a><a>2</a><b><c>x</c></b></r>");
  ASSERT_FALSE(doc.Error());
  AVConfigValue tree;
  morvane::av::XmlToAVConfigValue(doc.RootElement(), &tree);
  EXPECT_EQ(tree["a"].AsInt32(), 2);
  EXPECT_EQ(tree["b"]["c"].AsString(), "x");

  AVConfigValue out;
  out["n"] = 7;
  out["d"] = 1.5;
  out["t"] = true;
  out["s"] = std::string("hi");
  out["o"]["k"] = 3;
  out["z"];  // null: not written
  TiXmlElement root("root");
  morvane::av::AVConfigValueToXml(out, &root);
  TiXmlPrinter printer;
  // Stream printing leaves out indentation and line breaks, so the whole tree can be compared as
  // one string.
  printer.SetStreamPrinting();
  root.Accept(&printer);
  // Elements follow the sorted names, not the order of assignment, and a double is written with
  // six decimals.
  EXPECT_EQ(std::string(printer.CStr()),
            "<root><d>1.500000</d><n>7</n><o><k>3</k></o><s>hi</s><t>true</t></root>");
  AVConfigValue back;
  morvane::av::XmlToAVConfigValue(&root, &back);
  EXPECT_EQ(back["d"].AsDouble(), 1.5);
  EXPECT_EQ(back["o"]["k"].AsInt32(), 3);
  EXPECT_TRUE(back["t"].AsBoolean());
}

// Random member operations on a tree and on a std::map model agree at every step.
TEST(ConfigValue, SeededRunsAgreeWithAMapModel) {
  // Some names are prefixes of others, so a wrong sort order shows up. With seven names and 300
  // steps each name is hit about 43 times, so overwriting and removing existing members happens
  // often.
  const Names names = {"a", "ab", "b", "index1", "index10", "index2", "z"};
  for (std::uint32_t seed = 1; seed <= 20; ++seed) {
    // The C++ standard fixes the output of mt19937, so a seed and step from a failure message
    // replay the same run. Name, value and operation are drawn in each step, even if the value
    // goes unused.
    std::mt19937 rng(seed);
    AVConfigValue tree(AVConfigValueType_Object);
    std::map<std::string, std::optional<int>> model;  // nullopt: a null member
    for (int step = 0; step < 300; ++step) {
      const std::string& name = names[rng() % names.size()];
      const int value = static_cast<int>(rng() % 1000);
      switch (rng() % 6) {
        case 0:
          tree.SetMember(name, AVConfigValue(value));
          model[name] = value;
          break;
        case 1:
          tree.RemoveMember(name);
          model.erase(name);
          break;
        case 2:
          tree[name];
          // emplace leaves an existing entry alone, as the subscript does in the tree; assigning
          // nullopt would wipe a value that the tree still holds.
          model.emplace(name, std::nullopt);
          break;
        case 3: {
          AVConfigValue got = tree.GetMember(name);
          auto it = model.find(name);
          // GetMember answers null both for an absent name and for a null member, so the model
          // folds the two cases together. IsMember tells them apart.
          if (it == model.end() || !it->second) {
            EXPECT_TRUE(got.IsNull()) << seed << "/" << step;
          } else {
            EXPECT_EQ(got.AsInt32(), *it->second) << seed << "/" << step;
          }
          break;
        }
        case 4:
          EXPECT_EQ(tree.IsMember(name), model.count(name) != 0) << seed << "/" << step;
          break;
        case 5: {
          AVConfigValue copy = tree;  // a copy taken now stays as it was
          copy[name] = -1;
          EXPECT_EQ(tree.IsMember(name), model.count(name) != 0);
          break;
        }
      }
      Names expected;
      for (const auto& [n, v] : model) expected.push_back(n);
      // std::map orders std::string keys by unsigned bytes, the same order as the tree. Comparing
      // the full list after each step stops the run at the first step where they differ.
      ASSERT_EQ(tree.GetMembers(), expected) << seed << "/" << step;
    }
  }
}

}  // namespace
