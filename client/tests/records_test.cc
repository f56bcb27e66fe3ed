// Account records and their storage, the room record, the VIP records and the day text.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <filesystem>
#include <string>

#include "client/BuyVipBookInfo.h"
#include "client/ClassInfo.h"
#include "client/ClassStudentModel.h"
#include "client/OrganizationModel.h"
#include "client/RoomInfo.h"
#include "client/Tool.h"
#include "client/UserModel.h"
#include "client/VIPBook.h"
#include "platform/Defaults.h"
#include "platform/Paths.h"
#include "client/tests/TestJson.h"
#include "platform/Value.h"

namespace lantrel {
namespace {

using testing::json;

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("client_records_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    path_ = (dir_ / "defaults.json").string();
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::filesystem::path dir_;
  std::string path_;
};

UserModel sampleUser() {
  UserModel u;
  const char* fields[] = {
      "studentID", "mobile",      "nickName",   "password",       "email",
      "tel",       "studentName", "VO",         "address",        "city",
      "comment",   "country",     "createTime", "province",       "sex",
      "stopState", "weibo",       "pelmora",    "organizationID", "userPhotoUrl"};
  for (const char* f : fields) u.setValue(platform::Value(std::string("v-") + f), f);
  u.isLogin = true;
  return u;
}

TEST_F(StoreTest, UserRecordSurvivesAReopenWithoutItsPassword) {
  {
    platform::Defaults store(path_);
    EXPECT_EQ(Tool::getUserModel(store).studentID, "");
    EXPECT_FALSE(Tool::getUserModel(store).isLogin);
    Tool::saveUseModelWithUserModel(sampleUser(), store);
  }
  platform::Defaults reopened(path_);
  const UserModel back = Tool::getUserModel(reopened);
  const UserModel want = sampleUser();
  EXPECT_EQ(back.studentID, want.studentID);
  EXPECT_EQ(back.nickName, want.nickName);
  EXPECT_EQ(back.VO, want.VO);
  EXPECT_EQ(back.pelmora, want.pelmora);
  EXPECT_EQ(back.organizationID, want.organizationID);
  EXPECT_EQ(back.userPhotoUrl, want.userPhotoUrl);
  EXPECT_EQ(back.sex, want.sex);
  EXPECT_TRUE(back.isLogin);
  EXPECT_EQ(back.password, "");
  // Every field but the password round-trips, and the password never reaches the file.
  platform::Value archive = reopened.get(Tool::kUserModelKey);
  ASSERT_TRUE(archive.asMap());
  EXPECT_EQ(archive.asMap()->size(), 20u);  // 19 texts + isLogin
  EXPECT_FALSE(archive.asMap()->count("password"));
  EXPECT_TRUE(archive["isLogin"].asBool());
  std::string file;
  ASSERT_TRUE(platform::Paths::readFile(path_, &file));
  EXPECT_EQ(file.find("v-password"), std::string::npos);

  Tool::deleteUseModel(reopened);
  platform::Defaults afterDelete(path_);
  EXPECT_EQ(Tool::getUserModel(afterDelete).studentID, "");
}

TEST_F(StoreTest, OrganizationRecordSurvivesAReopenAndOddEntriesReadAsFresh) {
  OrganizationModel org;
  org.organizationID = "org-7";
  org.organizationName = "北京分校";
  org.interfaceMode = "2";
  org.password = "org-secret";
  {
    platform::Defaults store(path_);
    Tool::saveOrganizationModelWithOrganizationInfo(org, store);
  }
  platform::Defaults reopened(path_);
  const OrganizationModel back = Tool::getOrganizationModel(reopened);
  EXPECT_EQ(back.organizationID, "org-7");
  EXPECT_EQ(back.organizationName, "北京分校");
  EXPECT_EQ(back.interfaceMode, "2");
  EXPECT_EQ(back.password, "");

  // An entry that is not an archive, or an old archive that still holds a password.
  reopened.set(Tool::kOrganizationModelKey, platform::Value("garbage"));
  EXPECT_EQ(Tool::getOrganizationModel(reopened).organizationID, "");
  reopened.set(Tool::kUserModelKey,
               json(R"({"studentID": "s", "password": "old", "isLogin": "yes", "tel": 5})"));
  const UserModel user = Tool::getUserModel(reopened);
  EXPECT_EQ(user.studentID, "s");
  EXPECT_EQ(user.password, "");
  EXPECT_FALSE(user.isLogin);
  EXPECT_EQ(user.tel, "");
  Tool::deleteOrganizationModel(reopened);
  EXPECT_TRUE(reopened.get(Tool::kOrganizationModelKey).isNull());
}

TEST(DayText, TodayOtherDaysAndShortTexts) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  const std::int64_t may6 = 1494081000000;  // 2017-05-06 14:30:00 UTC
  struct Case {
    const char* time;
    const char* expected;
  } cases[] = {
      {"2017-05-06 14:30:00", "今天 14:30"},
      {"2017-05-05 14:30:00", "05-05 14:30"},
      {"2017-05-06", "暂无课程安排"},
      {"", "暂无课程安排"},
      {"2017-05-05 14", ""},
      {"2017-05-06 14", "今天"},
      // 15 characters: positions 5..15 run one past the end, so the piece is empty.
      {"2017-05-05 14:3", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Tool::getMonthAndDayAndHourAndMinuteWithDate(c.time, may6), c.expected) << c.time;
  }
  // Multi-byte characters count as one each.
  EXPECT_EQ(Tool::getMonthAndDayAndHourAndMinuteWithDate("2017-05-05 十四:三十", may6),
            "05-05 十四:三十");
}

TEST(RoomInfo, NewRecordDefaults) {
  const RoomInfo room;
  EXPECT_EQ(room.classRoomID, 0);
  EXPECT_EQ(room.openCamera, 1);
  EXPECT_FALSE(room.is_open_screen);
  EXPECT_EQ(room.SCREEN_WIDTH, 0.0);
  EXPECT_EQ(room.SCREEN_HEIGHT, 0.0);
  EXPECT_TRUE(room.teacherList.empty());
  EXPECT_TRUE(room.studentList.empty());
  EXPECT_EQ(room.identifier, "");
  EXPECT_EQ(room.studentDefinition, "");
}

TEST(RoomInfo, BuiltFromAClassOnlyWhenItsNumbersRead) {
  ClassInfo info;
  info.classID = "c1";
  info.classTime = "2017-05-06 14:30:00";
  info.bookID = "b";
  info.lessonID = "l";
  info.classNameTxt = "Grade 3";
  info.classRoomID = "1234567";
  info.enableStudentCamera = "0";
  UserModel user;
  user.studentID = "s42";
  auto room = RoomInfo::fromClass(info, "sig", user);
  ASSERT_TRUE(room);
  EXPECT_EQ(room->classRoomID, 1234567);
  EXPECT_EQ(room->openCamera, 0);
  EXPECT_EQ(room->identifier, "s42");
  EXPECT_EQ(room->sig, "sig");
  EXPECT_EQ(room->classID, "c1");
  EXPECT_EQ(room->classNameTxt, "Grade 3");
  EXPECT_EQ(room->teacherID, "");
  EXPECT_TRUE(room->classTeacherIDs.empty());

  // The senders the live window trusts: non-empty ids, each once.
  info.defaultTeacherID = "t-1";
  info.defaultAssistantID = "";
  info.chargeTeacherID = "t-1";
  EXPECT_EQ(RoomInfo::fromClass(info, "sig", user)->classTeacherIDs,
            std::vector<std::string>{"t-1"});
  info.defaultAssistantID = "a-1";
  info.chargeTeacherID = "c-9";
  EXPECT_EQ(RoomInfo::fromClass(info, "sig", user)->classTeacherIDs,
            (std::vector<std::string>{"t-1", "a-1", "c-9"}));

  struct Case {
    const char* roomID;
    const char* camera;
    bool builds;
  } cases[] = {
      {"+42", "1", true},        {"-7", "1", true},
      {"2147483647", "1", true}, {"2147483648", "1", false},
      {"", "1", false},          {"12 ", "1", false},
      {"42", "", false},         {"42", "9223372036854775808", false},
  };
  for (const Case& c : cases) {
    info.classRoomID = c.roomID;
    info.enableStudentCamera = c.camera;
    EXPECT_EQ(RoomInfo::fromClass(info, "", user).has_value(), c.builds)
        << c.roomID << " / " << c.camera;
  }
}

TEST(RoomInfo, StudentAndTeacherDictionaries) {
  RoomInfo room;
  EXPECT_TRUE(room.configDic(json(R"({"other": []})")).empty());
  EXPECT_TRUE(room.configDic(json(R"({"classStudent": {"a": 1}})")).empty());
  EXPECT_TRUE(room.studentList.empty());

  const PersonDictionary students = room.configDic(json(R"({"classStudent": [
      {"studentID": "s1", "studentName": "Ann", "userPhotoURL": "p1", "mobile": "1"},
      "not an object",
      {"studentID": "s2", "studentName": "Bo", "userPhotoUrl": "wrong key"},
      {"studentID": "s1", "studentName": "Ann again", "userPhotoURL": "p1b"}]})"));
  ASSERT_EQ(students.size(), 2u);
  EXPECT_EQ(students.at("s1").at("studentName"), "Ann again");
  EXPECT_EQ(students.at("s1").at("userPhotoURL"), "p1b");
  EXPECT_EQ(students.at("s1").at("studentID"), "s1");
  EXPECT_EQ(students.at("s2").at("userPhotoURL"), "");
  ASSERT_EQ(room.studentList.size(), 3u);
  EXPECT_EQ(room.studentList[0].mobile, "1");

  ClassStudentModel teacher;
  teacher.teacherID = "t1";
  teacher.teacherName = "Ms T";
  teacher.userPhotoURL = "tp";
  ClassStudentModel assistant;
  assistant.teacherID = "a1";
  assistant.teacherName = "Mr A";
  EXPECT_TRUE(room.configTeacherDicWithArray({}).empty());
  room.configTeacherDicWithArray({teacher, assistant});
  const PersonDictionary teachers = room.configTeacherDicWithArray({teacher, assistant});
  ASSERT_EQ(teachers.size(), 2u);
  EXPECT_EQ(teachers.at("t1").at("teacherName"), "Ms T");
  EXPECT_EQ(teachers.at("t1").at("userPhotoURL"), "tp");
  EXPECT_EQ(teachers.at("a1").at("teacherID"), "a1");
  EXPECT_EQ(room.teacherList.size(), 4u);
  EXPECT_EQ(room.teacherList[0].classID, "");
  EXPECT_EQ(room.teacherList[0].studentID, "");
}

TEST(VipRecords, Defaults) {
  const VIPBook book;
  EXPECT_EQ(book.openCamera, 1);
  EXPECT_EQ(book.vipBookType, 0);
  EXPECT_EQ(book.vipClassRoomID, 0);
  EXPECT_EQ(book.courseCentreType, 0);
  EXPECT_EQ(book.isTry, 0);
  EXPECT_EQ(book.classType, 0);
  EXPECT_FALSE(book.teacher.has_value());
  EXPECT_TRUE(book.teacherArray.empty());
  EXPECT_TRUE(book.studentArray.empty());
  EXPECT_EQ(book.vipBookName, "");
  const BuyVipBookInfo bought;
  EXPECT_EQ(bought.classType, 0);
  EXPECT_EQ(bought.duration, 0);
  EXPECT_TRUE(bought.teacherArray.empty());
  EXPECT_TRUE(bought.studentArray.empty());
  EXPECT_EQ(bought.vipClassName, "");
}

}  // namespace
}  // namespace lantrel
