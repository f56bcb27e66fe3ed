#include "client/StudentModel.h"

#include "client/ModelFields.h"

namespace lantrel {

namespace {
const detail::TextField<StudentModel> kStudentModelTexts[] = {
    {"mobile", &StudentModel::mobile},
    {"studentID", &StudentModel::studentID},
    {"studentName", &StudentModel::studentName},
    {"trueName", &StudentModel::trueName},
    {"userPhotoUrl", &StudentModel::userPhotoUrl},
};
}  // namespace

const std::vector<std::string>& StudentModel::modelFieldNames() {
  static const std::vector<std::string> names{"mobile",      "sex",      "studentID",
                                              "studentName", "trueName", "userPhotoUrl"};
  return names;
}

void StudentModel::setValue(const platform::Value& value, const std::string& key) {
  if (key == "sex") {
    detail::assignInt(sex, value);
    return;
  }
  detail::setTextByName(kStudentModelTexts, *this, key, value);
}

}  // namespace lantrel
