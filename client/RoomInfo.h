#pragma once
// Everything the live classroom window knows about the class it enters. Made by the home window
// when the student joins a class, then owned and updated by the live classroom window.
// Main thread (a plain value).

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "client/ClassStudentModel.h"
#include "platform/Value.h"

namespace lantrel {

class ClassInfo;
class UserModel;

// User id → {"studentName"/"teacherName", "userPhotoURL", "studentID"/"teacherID"}.
using PersonDictionary = std::map<std::string, std::map<std::string, std::string>>;

class RoomInfo {
 public:
  // The record for joining `classInfo`: its ids, time and name, the room number and camera
  // permission read strictly as decimal integers (32- and 64-bit), the student's id from `user`,
  // the user signature and the class's teacher ids (`classTeacherIDs`). nullopt when the room
  // number or the camera permission does not read: no room record is built from such a class.
  static std::optional<RoomInfo> fromClass(const ClassInfo& classInfo, const std::string& sig,
                                           const UserModel& user);

  // Students of a "User/GetClassStudent" result: maps each element of its "classStudent" array
  // into a ClassStudentModel (elements that are not objects are skipped), appends the models to
  // `studentList` and returns them by student id (a later duplicate wins). An absent or
  // non-array "classStudent" gives an empty dictionary and leaves `studentList` alone.
  PersonDictionary configDic(const platform::Value& result);

  // The announced teacher and assistant: appends `models` to `teacherList` and returns them by
  // teacher id ({"teacherName", "userPhotoURL", "teacherID"}).
  PersonDictionary configTeacherDicWithArray(const std::vector<ClassStudentModel>& models);

  std::int32_t classRoomID = 0;
  std::string identifier;
  std::string sig;
  std::string teacherID;
  std::string teacherName;
  std::string teacherImageUrl;
  std::string assistantID;
  std::string assistantName;
  std::string assistantImageUrl;
  std::int64_t openCamera = 1;  // 1: the student may open the camera
  std::string bookID;
  std::string classID;
  std::string lessonID;
  std::string classTime;
  std::string classNameTxt;
  std::string bookName;
  std::string unitName;
  std::string lessonName;
  std::string photoURL;
  std::string studentDefinition;
  std::string shareTeacherID;
  std::string maxTeacherID;
  // The class's non-empty teacher, assistant and charge-teacher ids, each once, in that order:
  // the senders whose classroom commands the live window accepts.
  std::vector<std::string> classTeacherIDs;
  double SCREEN_WIDTH = 0.0;
  double SCREEN_HEIGHT = 0.0;
  bool is_open_screen = false;
  std::vector<ClassStudentModel> teacherList;
  std::vector<ClassStudentModel> studentList;
};

}  // namespace lantrel
