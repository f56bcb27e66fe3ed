#pragma once
// A bought VIP class: its teacher, student, room, time and duration. Part of the record set;
// nothing in the client fills or reads one yet. A plain value.

#include <cstdint>
#include <string>
#include <vector>

#include "client/StudentModel.h"
#include "client/TeacherModel.h"

namespace lantrel {

struct BuyVipBookInfo {
  std::string teacherID;
  std::string studentID;
  std::string classRoomID;
  std::string classTime;
  std::int64_t classType = 0;
  std::int64_t duration = 0;
  std::string vipBookID;
  std::string vipClassID;
  std::string vipClassName;
  std::string vipLessonID;
  std::vector<TeacherModel> teacherArray;
  std::vector<StudentModel> studentArray;
};

}  // namespace lantrel
