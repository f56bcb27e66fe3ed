#pragma once
// One member of a live class: a student of the class's student list, or the teacher or
// assistant the teacher announces. Main thread (a plain value).

#include <string>
#include <vector>

#include "platform/Value.h"

namespace lantrel {

class ClassStudentModel {
 public:
  static constexpr const char* kModelName = "ClassStudentModel";
  static const std::vector<std::string>& modelFieldNames();

  // Every field takes a text; a name that is no field is ignored.
  void setValue(const platform::Value& value, const std::string& key);

  std::string classID;
  std::string mobile;
  std::string sex;
  std::string teacherID;
  std::string teacherName;
  std::string studentID;
  std::string studentName;
  std::string trueName;
  std::string userPhotoURL;
};

}  // namespace lantrel
