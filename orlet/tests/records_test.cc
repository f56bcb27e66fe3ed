// Records: the archive of field tables, the parameter defaults, and the bridge with no core.
#include <gtest/gtest.h>

#include <cstring>

#include "orlet/VixCodingModel.h"
#include "orlet/VixGlobalConfig.h"
#include "orlet/VixIMCoreWapper.h"
#include "orlet/VixParams.h"
#include "platform/Value.h"

namespace orlet {
namespace {

struct Point {
  int32_t x;
  int32_t y;
};

class Base : public VixCodingModel {
 public:
  std::optional<std::string> _name;
  int32_t _count = 0;

 protected:
  void describeFields(VixArchiveFields& f) override {
    f.text("_name", _name);
    f.integer("_count", _count);
  }
};

class Derived : public Base {
 public:
  uint64_t big = 0;
  bool flag = false;
  std::optional<std::vector<uint8_t>> blob;
  Point where{0, 0};

 protected:
  void describeFields(VixArchiveFields& f) override {
    f.integer("big", big);
    f.boolean("flag", flag);
    f.bytes("blob", blob);
    f.structure("where", &where, sizeof(where));
    Base::describeFields(f);
  }
};

TEST(Archive, FieldsUnderTheirDeclaredNamesAndBack) {
  Derived d;
  d._name = "alice";
  d._count = -7;
  d.big = 0xFFFFFFFFFFFFFFF0ull;
  d.flag = true;
  d.blob = std::vector<uint8_t>{0, 1, 255};
  d.where = {3, -4};
  const std::string json = d.encodeWithCoder();

  platform::Value v;
  ASSERT_TRUE(platform::Value::fromJson(json, &v));
  const platform::ValueMap& m = *v.asMap();
  std::vector<std::string> keys;
  for (const auto& [k, _] : m) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"_count", "_name", "big", "blob", "flag", "where"}));

  Derived r;
  ASSERT_TRUE(r.initWithCoder(json));
  EXPECT_EQ(r._name, "alice");
  EXPECT_EQ(r._count, -7);
  EXPECT_EQ(r.big, 0xFFFFFFFFFFFFFFF0ull);
  EXPECT_TRUE(r.flag);
  EXPECT_EQ(r.blob, (std::vector<uint8_t>{0, 1, 255}));
  EXPECT_EQ(std::memcmp(&r.where, &d.where, sizeof(Point)), 0);
}

TEST(Archive, NilFieldsWriteNothingAndStayNil) {
  Derived d;  // _name and blob unset
  const std::string json = d.encodeWithCoder();
  platform::Value v;
  ASSERT_TRUE(platform::Value::fromJson(json, &v));
  EXPECT_TRUE((*v.asMap()).count("_name") == 0);
  EXPECT_TRUE((*v.asMap()).count("blob") == 0);
  Derived r;
  ASSERT_TRUE(r.initWithCoder(json));
  EXPECT_FALSE(r._name.has_value());
  EXPECT_FALSE(r.blob.has_value());
}

TEST(Archive, WrongStoredDataIsIgnored) {
  struct Case {
    const char* json;
    const char* why;
  };
  // "AQID" is 3 bytes: not the 8 bytes of the structure.
  const Case cases[] = {
      {R"({"where":{"$bytes":"AQID"}})", "structure data of the wrong length"},
      {R"({"_count":"12"})", "text where a number belongs"},
      {R"({"_name":5})", "number where a text belongs"},
      {R"({"unknown":1})", "a key of another version"},
  };
  for (const Case& c : cases) {
    Derived r;
    r.where = {1, 2};
    r._count = 9;
    r._name = "keep";
    ASSERT_TRUE(r.initWithCoder(c.json)) << c.why;
    EXPECT_EQ(r.where.x, 1) << c.why;
    EXPECT_EQ(r.where.y, 2) << c.why;
    EXPECT_EQ(r._count, 9) << c.why;
    EXPECT_EQ(r._name, "keep") << c.why;
  }
  Derived r;
  EXPECT_FALSE(r.initWithCoder("[1,2]"));
  EXPECT_FALSE(r.initWithCoder("not json"));
}

TEST(Records, NewLoginParamIsEmpty) {
  VixLoginParam p;
  EXPECT_EQ(p.accountType, "");
  EXPECT_EQ(p.identifier, "");
  EXPECT_EQ(p.userSig, "");
  EXPECT_EQ(p.appidAt3rd, "");
  EXPECT_EQ(p.sdkAppId, 0);
}

TEST(Records, WithoutACoreTheBridgeDoesNothing) {
  EXPECT_FALSE(VixGlobalConfig::sharedInstance().enableIM());
  EXPECT_FALSE(VixGlobalConfig::sharedInstance().enableCrashReport());
  VixIMCoreWapper w([] { return std::make_pair(VixUserConfig{}, VixInnerUser{}); });
  EXPECT_FALSE(w.hasCore());
  EXPECT_EQ(w.manualPush(std::string("\0\0\0\4", 4)), 1);
  bool ran = false;
  w.runOnTaskThread([&] { ran = true; });
  EXPECT_FALSE(ran);
  bool answered = false;
  EXPECT_EQ(
      w.initUser(
          "1", [&] { answered = true; }, [&](int32_t, const std::string&) { answered = true; }),
      0);
  EXPECT_FALSE(answered);
  EXPECT_EQ(VixIMCoreWapper::initTarsk(), 0);
  EXPECT_EQ(VixIMCoreWapper::getVersion(), "");
}

}  // namespace
}  // namespace orlet
