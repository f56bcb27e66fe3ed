// The model mapper and the records' by-name setters, on parsed JSON.

#include <gtest/gtest.h>

#include <string>

#include "client/ClassInfo.h"
#include "client/ClassStudentModel.h"
#include "client/ClassVideo.h"
#include "client/CommonModel.h"
#include "client/DictModelManager.h"
#include "client/OrganizationModel.h"
#include "client/StudentModel.h"
#include "client/TeacherModel.h"
#include "client/UserModel.h"
#include "client/tests/TestJson.h"
#include "platform/Value.h"

namespace lantrel {
namespace {

using testing::json;

// A record with a `desc` field, to check the "description" rule (no product record has one).
struct DescRecord {
  static constexpr const char* kModelName = "DescRecord";
  static const std::vector<std::string>& modelFieldNames() {
    static const std::vector<std::string> names{"desc", "title"};
    return names;
  }
  void setValue(const platform::Value& v, const std::string& key) {
    if (key == "desc") {
      desc = v.asString() ? *v.asString() : "";
      ++descSets;
    } else if (key == "title" && v.asString()) {
      title = *v.asString();
    }
  }
  std::string desc = "initial";
  std::string title;
  int descSets = 0;
};

TEST(Mapper, NonDictionaryGivesNothing) {
  DictModelManager mapper;
  for (const char* text : {"null", "[]", "[{\"studentID\":\"1\"}]", "\"text\"", "12", "true"}) {
    EXPECT_FALSE(mapper.objectWithDictionary<UserModel>(json(text))) << text;
  }
}

TEST(Mapper, FieldsByExactNameNullsAndUnknownKeys) {
  DictModelManager mapper;
  auto user = mapper.objectWithDictionary<UserModel>(json(R"({
      "studentID": "S1", "studentName": null, "StudentID": "wrong case",
      "userPhotoURL": "not my key", "userPhotoUrl": "http://p/1.png",
      "isLogin": true, "fax": "unknown key", "nickName": "Nick"})"));
  ASSERT_TRUE(user);
  EXPECT_EQ(user->studentID, "S1");
  EXPECT_EQ(user->studentName, "");  // null keeps the default
  EXPECT_EQ(user->userPhotoUrl, "http://p/1.png");
  EXPECT_EQ(user->nickName, "Nick");
  EXPECT_FALSE(user->isLogin);  // not settable by mapping
  // The same dictionary fills ClassStudentModel's differently spelled photo field.
  auto member = mapper.objectWithDictionary<ClassStudentModel>(json(R"({
      "userPhotoURL": "u", "userPhotoUrl": "other", "sex": "1", "extra": 3})"));
  ASSERT_TRUE(member);
  EXPECT_EQ(member->userPhotoURL, "u");
  EXPECT_EQ(member->sex, "1");
  EXPECT_EQ(mapper.modelCacheSizeForTesting(), 2u);

  auto empty = mapper.objectWithDictionary<OrganizationModel>(json(R"({"nothing": "here"})"));
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->organizationID, "");
  EXPECT_EQ(empty->organizationName, "");
}

TEST(Mapper, WrongKindsNeverLandInTextFields) {
  // Numbers given where texts are expected become their decimal text; booleans, doubles, lists
  // and objects leave the field at its default.
  struct Case {
    const char* value;
    const char* expected;
  } cases[] = {
      {"\"abc\"", "abc"}, {"1234567", "1234567"}, {"-7", "-7"},      {"true", ""},
      {"1.5", ""},        {"[1,2]", ""},          {"{\"a\":1}", ""}, {"null", ""},
  };
  DictModelManager mapper;
  for (const Case& c : cases) {
    auto info = mapper.objectWithDictionary<ClassInfo>(
        json(std::string(R"({"classRoomID": )") + c.value + "}"));
    ASSERT_TRUE(info) << c.value;
    EXPECT_EQ(info->classRoomID, c.expected) << c.value;
  }
}

TEST(Mapper, NumberGivenAsTextInIntegerFields) {
  struct Case {
    const char* value;
    std::int64_t expected;
  } cases[] = {
      {"2", 2},      {"\"1\"", 1}, {"\"-3\"", -3}, {"\" 1\"", 0},
      {"\"1x\"", 0}, {"\"\"", 0},  {"1.0", 0},     {"false", 0},
  };
  DictModelManager mapper;
  for (const Case& c : cases) {
    auto student =
        mapper.objectWithDictionary<StudentModel>(json(std::string(R"({"sex": )") + c.value + "}"));
    ASSERT_TRUE(student) << c.value;
    EXPECT_EQ(student->sex, c.expected) << c.value;
    auto teacher =
        mapper.objectWithDictionary<TeacherModel>(json(std::string(R"({"sex": )") + c.value + "}"));
    ASSERT_TRUE(teacher) << c.value;
    EXPECT_EQ(teacher->sex, c.expected) << c.value;
  }
}

TEST(Mapper, EnvelopeKeepsResultWhole) {
  DictModelManager mapper;
  auto envelope = mapper.objectWithDictionary<CommonModel>(json(R"({
      "result": {"classes": [{"classID": "c1"}, {"classID": "c2"}], "n": 2},
      "reqParam": "p", "errorMsg": "", "errorCode": 0, "other": 1})"));
  ASSERT_TRUE(envelope);
  ASSERT_TRUE(envelope->result);
  ASSERT_TRUE((*envelope->result)["classes"].asList());
  EXPECT_EQ((*envelope->result)["classes"].asList()->size(), 2u);
  EXPECT_EQ(envelope->reqParam, "p");
  EXPECT_EQ(envelope->errorCode, "0");

  for (const char* text : {R"({"result": [1]})", R"({"result": "001"})", R"({"result": null})",
                           R"({"reqParam": "x"})"}) {
    auto e = mapper.objectWithDictionary<CommonModel>(json(text));
    ASSERT_TRUE(e) << text;
    EXPECT_FALSE(e->result) << text;
  }
}

TEST(Mapper, ClassNameReachesOnlyThroughTheKeyRule) {
  DictModelManager mapper;
  auto info = mapper.objectWithDictionary<ClassInfo>(json(R"({
      "className": "Grade 3", "classNameTxt": "ignored", "classID": "c9",
      "enableStudentCamera": "1", "isEnd": "0"})"));
  ASSERT_TRUE(info);
  EXPECT_EQ(info->classNameTxt, "");  // the mapper looks up "classNameTxt", which is no key
  EXPECT_EQ(info->classID, "c9");
  EXPECT_EQ(info->enableStudentCamera, "1");
  info->setValue(platform::Value("Grade 4"), "className");
  EXPECT_EQ(info->classNameTxt, "Grade 4");
  info->setValue(platform::Value("x"), "classNameTxt");
  info->setValue(platform::Value("x"), "noSuchKey");
  EXPECT_EQ(info->classNameTxt, "Grade 4");

  auto video = mapper.objectWithDictionary<ClassVideo>(json(R"({
      "className": "Grade 3", "videoUrl": "http://v/1.mp4", "lessonID": "3",
      "startTime": "2017-05-06 14:30:00", "bogus": "x"})"));
  ASSERT_TRUE(video);
  EXPECT_EQ(video->classNameTxt, "");
  EXPECT_EQ(video->videoUrl, "http://v/1.mp4");
  EXPECT_EQ(video->lessonID, "3");
  video->setValue(platform::Value("G"), "className");
  EXPECT_EQ(video->classNameTxt, "G");
}

TEST(Mapper, ElementsMapOnePerCallInOrder) {
  DictModelManager mapper;
  const platform::Value list = json(R"([{"studentID": "a"}, {"studentID": "b"}, 7])");
  std::vector<std::string> ids;
  for (const auto& element : *list.asList()) {
    if (auto m = mapper.objectWithDictionary<ClassStudentModel>(element)) {
      ids.push_back(m->studentID);
    }
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(mapper.modelCacheSizeForTesting(), 1u);
}

TEST(Mapper, DescriptionFillsDesc) {
  DictModelManager mapper;
  auto fromDescription =
      mapper.objectWithDictionary<DescRecord>(json(R"({"description": "from description"})"));
  ASSERT_TRUE(fromDescription);
  EXPECT_EQ(fromDescription->desc, "from description");
  // A non-text "description" clears the field; a non-null "desc" wins over "description".
  auto nonText = mapper.objectWithDictionary<DescRecord>(json(R"({"description": 5})"));
  EXPECT_EQ(nonText->desc, "");
  auto both = mapper.objectWithDictionary<DescRecord>(
      json(R"({"description": "d", "desc": "own", "title": "t"})"));
  EXPECT_EQ(both->desc, "own");
  EXPECT_EQ(both->descSets, 2);
  EXPECT_EQ(both->title, "t");
}

}  // namespace
}  // namespace lantrel
