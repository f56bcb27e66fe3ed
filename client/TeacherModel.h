#pragma once
// A teacher of a VIP book's teacher list. Nothing in the client makes one yet; the record set
// keeps it complete. Main thread (a plain value).

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Value.h"

namespace lantrel {

class TeacherModel {
 public:
  static constexpr const char* kModelName = "TeacherModel";
  static const std::vector<std::string>& modelFieldNames();

  // Texts take texts; `sex` takes an integer or a decimal text. Other names are ignored.
  void setValue(const platform::Value& value, const std::string& key);

  std::int64_t sex = 0;
  std::string teacherID;
  std::string teacherName;
  std::string userPhotoUrl;
  std::string teacherPhotoUrl;
  std::string teacherTypeID;
};

}  // namespace lantrel
