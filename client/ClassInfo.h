#pragma once
// One class of the signed-in student: an element of "classes" in the class-list reply.
// Every field is a text. Main thread (a plain value).
//
// Key rule: setValue accepts exactly the keys of its table, all equal to the field names except
// "className", which fills `classNameTxt`; the field name "classNameTxt" is not a key. So the
// model mapper, which looks keys up by field name, never fills `classNameTxt`: the list reader
// copies "className" itself (see WebApi::classesFromReply).

#include <string>
#include <vector>

#include "platform/Value.h"

namespace lantrel {

class ClassInfo {
 public:
  static constexpr const char* kModelName = "ClassInfo";
  static const std::vector<std::string>& modelFieldNames();

  void setValue(const platform::Value& value, const std::string& key);

  std::string bookID;
  std::string lessonID;
  std::string openCamera;
  std::string classID;
  std::string classNameTxt;
  std::string classRoomID;  // decimal text of a signed 32-bit room number
  std::string classTime;    // "yyyy-MM-dd HH:mm:ss"
  std::string courseID;
  std::string createTime;
  std::string doubleTeacher;
  std::string endTime;
  std::string isEnd;
  std::string isPublic;
  std::string liveType;
  std::string openStudentCount;
  std::string organizationID;
  std::string startTime;
  std::string studentCount;
  std::string watchAllRecord;
  std::string autoRecord;
  std::string imageUrl;
  std::string teacherName;
  std::string studentDefinition;
  std::string teacherDefinition;
  std::string defaultTeacherID;
  std::string defaultAssistantID;
  std::string chargeTeacherID;
  std::string enableStudentCamera;  // decimal text; 1 lets the student open the camera
};

}  // namespace lantrel
