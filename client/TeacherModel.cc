#include "client/TeacherModel.h"

#include "client/ModelFields.h"

namespace lantrel {

namespace {
const detail::TextField<TeacherModel> kTeacherModelTexts[] = {
    {"teacherID", &TeacherModel::teacherID},
    {"teacherName", &TeacherModel::teacherName},
    {"userPhotoUrl", &TeacherModel::userPhotoUrl},
    {"teacherPhotoUrl", &TeacherModel::teacherPhotoUrl},
    {"teacherTypeID", &TeacherModel::teacherTypeID},
};
}  // namespace

const std::vector<std::string>& TeacherModel::modelFieldNames() {
  static const std::vector<std::string> names{"sex",          "teacherID",       "teacherName",
                                              "userPhotoUrl", "teacherPhotoUrl", "teacherTypeID"};
  return names;
}

void TeacherModel::setValue(const platform::Value& value, const std::string& key) {
  if (key == "sex") {
    detail::assignInt(sex, value);
    return;
  }
  detail::setTextByName(kTeacherModelTexts, *this, key, value);
}

}  // namespace lantrel
