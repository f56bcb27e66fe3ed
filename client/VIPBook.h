#pragma once
// A VIP book: an offer with its names, pictures, price, teacher and classes. Part of the record
// set; nothing in the client fills or reads one yet. A plain value.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "client/StudentModel.h"
#include "client/TeacherModel.h"
#include "platform/Value.h"

namespace lantrel {

struct VIPBook {
  std::string addTime;
  std::string description1;
  std::string difficulty;
  std::string infomation;
  std::string priority;
  std::string saleid;
  std::string vipBookID;
  std::string vipBookImage;
  std::string vipBookName;
  std::int64_t vipBookType = 0;
  std::string vipBookTypeID;
  std::string vipClassID;
  std::string vipClassName;
  std::string vipLessonID;
  std::string vipBookBackground;
  std::int64_t vipClassRoomID = 0;
  std::int64_t courseCentreType = 0;
  std::string classtime;
  std::string price;
  std::optional<platform::ValueList> teacher;  // absent until set
  std::string userid;
  std::string teacherID;
  std::int64_t isTry = 0;
  std::string classRoomID;
  std::int64_t openCamera = 1;
  std::int64_t classType = 0;
  std::vector<TeacherModel> teacherArray;
  std::vector<StudentModel> studentArray;
};

}  // namespace lantrel
