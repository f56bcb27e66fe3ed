#pragma once
// A student of a VIP book's student list. Nothing in the client makes one yet; the record set
// keeps it complete. Main thread (a plain value).

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Value.h"

namespace lantrel {

class StudentModel {
 public:
  static constexpr const char* kModelName = "StudentModel";
  static const std::vector<std::string>& modelFieldNames();

  // Texts take texts; `sex` takes an integer or a decimal text. Other names are ignored.
  void setValue(const platform::Value& value, const std::string& key);

  std::string mobile;
  std::int64_t sex = 0;
  std::string studentID;
  std::string studentName;
  std::string trueName;
  std::string userPhotoUrl;
};

}  // namespace lantrel
