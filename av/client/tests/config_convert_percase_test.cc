// The configuration converters beyond their single cases: nesting cut at 64 levels, out-of-range
// integers left out with a line, trees of every kind through both round trips, the written text
// byte for byte what the JSON library writes (what peers and older files hold), and seeded
// mutations of JSON and XML texts.

#include <gtest/gtest.h>
#include <json/json.h>
#include <tinyxml.h>

#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <string>

#include "av/client/Config/AVConfigConvert.h"
#include "av/client/Config/AVConfigValue.h"
#include "av/client/tests/support/AvLogLines.h"
#include "platform/Value.h"

namespace {

using morvane::av::AVConfigValue;

int ConvertDepth(const AVConfigValue& v) {
  if (!v.IsObject()) return 0;
  int deepest = 0;
  for (const std::string& name : v.GetMembers())
    deepest = std::max(deepest, ConvertDepth(v.GetMember(name)));
  return deepest + 1;
}

bool ConvertSame(const AVConfigValue& a, const AVConfigValue& b) {
  if (a.GetType() != b.GetType()) return false;
  switch (a.GetType()) {
    case morvane::av::AVConfigValueType_Boolean:
      return a.AsBoolean() == b.AsBoolean();
    case morvane::av::AVConfigValueType_String:
      return a.AsString() == b.AsString();
    case morvane::av::AVConfigValueType_Int32:
      return a.AsInt32() == b.AsInt32();
    case morvane::av::AVConfigValueType_Double:
      return a.AsDouble() == b.AsDouble();
    case morvane::av::AVConfigValueType_Object: {
      if (a.GetMembers() != b.GetMembers()) return false;
      for (const std::string& name : a.GetMembers())
        if (!ConvertSame(a.GetMember(name), b.GetMember(name))) return false;
      return true;
    }
    default:
      return true;
  }
}

bool ConvertParseJson(const std::string& text, platform::Value* out) {
  return morvane::av::ParseConfigJson(text, out);
}

// The tree as the JSON library itself writes it in its compact form: what peers and the
// configuration files written so far hold.
Json::Value LibraryJson(const AVConfigValue& v) {
  switch (v.GetType()) {
    case morvane::av::AVConfigValueType_Boolean:
      return Json::Value(v.AsBoolean());
    case morvane::av::AVConfigValueType_String:
      return Json::Value(v.AsString());
    case morvane::av::AVConfigValueType_Int32:
      return Json::Value(static_cast<Json::Int>(v.AsInt32()));
    case morvane::av::AVConfigValueType_Double:
      return Json::Value(v.AsDouble());
    case morvane::av::AVConfigValueType_Object: {
      Json::Value out(Json::objectValue);
      for (const std::string& name : v.GetMembers()) {
        AVConfigValue member = v.GetMember(name);
        if (!member.IsNull()) out[name] = LibraryJson(member);
      }
      return out;
    }
    default:
      return Json::Value();
  }
}
std::string LibraryText(const AVConfigValue& v) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  return Json::writeString(builder, LibraryJson(v)) + "\n";
}

TEST(ConfigConvert, DeepNestingIsCutAt64WithALine) {
  avclient_test::AvLogLines lines;
  std::string json = std::string(100, '[') + "1" + std::string(100, ']');
  platform::Value parsed;
  ASSERT_TRUE(ConvertParseJson(json, &parsed));
  AVConfigValue tree;
  morvane::av::JsonToAVConfigValue(parsed, &tree);
  EXPECT_EQ(ConvertDepth(tree), 65);  // 64 kept levels, the cut one an empty object
  EXPECT_EQ(lines.Count("JsonToAVConfigValue nesting deeper than 64 cut"), 1);

  std::string xml;
  for (int i = 0; i < 100; ++i) xml += "<a>";
  xml += "1";
  for (int i = 0; i < 100; ++i) xml += "</a>";
  TiXmlDocument doc;
  doc.Parse(xml.c_str());
  ASSERT_FALSE(doc.Error());
  AVConfigValue fromXml;
  morvane::av::XmlToAVConfigValue(doc.RootElement(), &fromXml);
  EXPECT_EQ(ConvertDepth(fromXml), 65);
  EXPECT_EQ(lines.Count("XmlToAVConfigValue nesting deeper than 64 cut"), 1);

  // A tree built deeper than that is written only to the same depth.
  AVConfigValue deep = AVConfigValue::s_emptyObject;
  AVConfigValue* at = &deep;
  for (int i = 0; i < 100; ++i) at = &(*at)["n"];
  *at = 5;
  platform::Value written;
  morvane::av::AVConfigValueToJson(deep, &written);
  int levels = 0;
  for (const platform::Value* j = &written; j->asMap() != nullptr && j->asMap()->count("n") != 0;
       j = &(*j)["n"]) {
    ++levels;
  }
  EXPECT_EQ(levels, 64);
}

// Outside text is read by the plain reader: what would exhaust the stack, and what is not plain
// JSON, is refused before any conversion.
TEST(ConfigConvert, TextThePlainReaderRefusesIsNotConfiguration) {
  const struct {
    const char* what;
    std::string text;
  } kRows[] = {
      {"objects 1,001 deep",
       [] {
         std::string t;
         for (int i = 0; i < 1001; ++i) t += "{\"a\":";
         return t + "1" + std::string(1001, '}');
       }()},
      {"arrays 1,001 deep", std::string(1001, '[') + std::string(1001, ']')},
      {"one past the reader's nesting limit",
       std::string(platform::Value::kMaxJsonDepth + 1, '[') +
           std::string(platform::Value::kMaxJsonDepth + 1, ']')},
      {"not UTF-8", "{\"role\":\"\xFF\"}"},
      {"trailing text", "{\"role\":\"S\"} x"},
      {"empty", ""},
  };
  for (const auto& row : kRows) {
    platform::Value parsed = 7;
    EXPECT_FALSE(ConvertParseJson(row.text, &parsed)) << row.what;
    EXPECT_TRUE(parsed.isNull()) << row.what;
  }
}

TEST(ConfigConvert, IntegersOutsideInt32AreLeftOutWithALine) {
  avclient_test::AvLogLines lines;
  platform::Value parsed;
  ASSERT_TRUE(ConvertParseJson(
      R"({"max":2147483647,"min":-2147483648,"over":2147483648,"under":-2147483649,"real":1e12})",
      &parsed));
  AVConfigValue tree;
  morvane::av::JsonToAVConfigValue(parsed, &tree);
  EXPECT_EQ(tree.GetMembers(), (std::vector<std::string>{"max", "min"}));
  EXPECT_EQ(tree["min"].AsInt32(), INT32_MIN);
  EXPECT_EQ(lines.Count("JsonToAVConfigValue integer 2147483648 out of range, left out"), 1);
  EXPECT_EQ(lines.Count("out of range, left out"), 3);
}

TEST(ConfigConvert, EveryKindSurvivesBothRoundTrips) {
  AVConfigValue tree = AVConfigValue::s_emptyObject;
  tree["b"] = true;
  tree["f"] = false;
  tree["s"] = std::string("text with spaces & <marks>");
  tree["i"] = -42;
  tree["d"] = 2.5;
  tree["o"]["index0"]["role"] = std::string("S");
  tree["o"]["index1"]["kbps"] = 24;
  tree["o"]["index10"]["fps"] = 15;

  const std::string text = morvane::av::AVConfigValueToJsonText(tree);
  platform::Value reparsed;
  ASSERT_TRUE(ConvertParseJson(text, &reparsed)) << text;
  AVConfigValue fromJson;
  morvane::av::JsonToAVConfigValue(reparsed, &fromJson);
  EXPECT_TRUE(ConvertSame(tree, fromJson));

  TiXmlElement root("config");
  morvane::av::AVConfigValueToXml(tree, &root);
  TiXmlPrinter printer;
  printer.SetStreamPrinting();
  root.Accept(&printer);
  TiXmlDocument doc;
  doc.Parse(printer.CStr());
  ASSERT_FALSE(doc.Error()) << printer.CStr();
  AVConfigValue fromXml;
  morvane::av::XmlToAVConfigValue(doc.RootElement(), &fromXml);
  EXPECT_TRUE(ConvertSame(tree, fromXml)) << printer.CStr();
}

// The written text is the library's own, byte for byte, for every kind of value and the awkward
// ones among them: escapes, text beyond ASCII, doubles that need all their digits, infinities.
TEST(ConfigConvert, WrittenTextIsTheLibrarysCompactForm) {
  AVConfigValue tree = AVConfigValue::s_emptyObject;
  tree["b"] = true;
  tree["s"] = std::string("tab\tquote\"slash\\/ctl\x01 caf\xC3\xA9 \xF0\x9F\x98\x80");
  tree["i"]["max"] = INT32_MAX;
  tree["i"]["min"] = INT32_MIN;
  tree["d"]["tenth"] = 0.1;
  tree["d"]["third"] = 1.0 / 3;
  tree["d"]["whole"] = 2.0;
  tree["d"]["big"] = 1e300;
  tree["d"]["tiny"] = -5e-324;
  tree["d"]["negzero"] = -0.0;
  tree["d"]["inf"] = std::numeric_limits<double>::infinity();
  tree["d"]["-inf"] = -std::numeric_limits<double>::infinity();
  tree["d"]["nan"] = std::nan("");
  tree["empty"] = AVConfigValue::s_emptyObject;
  tree["Upper"]["index10"] = 1;
  tree["Upper"]["index2"] = 2;
  const std::string text = morvane::av::AVConfigValueToJsonText(tree);
  EXPECT_EQ(text, LibraryText(tree));
  EXPECT_EQ(text.back(), '\n');
}

// Texts cut, doubled, flipped and spliced from a few seeds: every parse either fails or converts
// (the sanitizer build checks what happens on the way).
TEST(ConfigConvert, SeededMutatedTextsRunClean) {
  const std::string seeds[] = {
      R"({"data":{"sequence":7,"conf":[{"role":"S","is_default":1,"audio":{"kbps":24.5}}]}})",
      R"([1,[2,[3,{"a":null,"b":"x"}]],true,-1e308,18446744073709551615])",
      "<config><report><Level>release</Level></report><n>12abc</n><d>1.5e3</d><e/></config>",
      "<a><b><c>nan</c><c>inf</c></b>text<d>-3</d></a>",
  };
  const char kAlphabet[] = "{}[]<>/\":,.-+eE0123456789abcnulltrue \\";
  std::mt19937 rng(20261215);
  int converted = 0;
  for (int round = 0; round < 100000; ++round) {
    std::string text = seeds[rng() % 4];
    const int edits = 1 + static_cast<int>(rng() % 6);
    for (int e = 0; e < edits && !text.empty(); ++e) {
      const size_t at = rng() % text.size();
      switch (rng() % 4) {
        case 0:
          text[at] = kAlphabet[rng() % (sizeof kAlphabet - 1)];
          break;
        case 1:
          text.erase(at, 1 + rng() % 8);
          break;
        case 2:
          text.insert(at, text.substr(rng() % text.size(), 1 + rng() % 16));
          break;
        default:
          text.resize(at);
          break;
      }
    }
    AVConfigValue tree;
    if (!text.empty() && text[0] == '<') {
      TiXmlDocument doc;
      doc.Parse(text.c_str());
      if (doc.Error() || doc.RootElement() == nullptr) continue;
      morvane::av::XmlToAVConfigValue(doc.RootElement(), &tree);
    } else {
      platform::Value json;
      if (!ConvertParseJson(text, &json)) continue;
      morvane::av::JsonToAVConfigValue(json, &tree);
    }
    ++converted;
    platform::Value back;
    morvane::av::AVConfigValueToJson(tree, &back);
    // The written text against the library's own now and then (each doubles a round's cost).
    if (converted % 64 == 0) {
      EXPECT_EQ(morvane::av::AVConfigValueToJsonText(tree), LibraryText(tree)) << text;
    }
    TiXmlElement root("r");
    morvane::av::AVConfigValueToXml(tree, &root);
  }
  EXPECT_GT(converted, 1000);
}

}  // namespace
