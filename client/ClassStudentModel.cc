/*
 * Fills a class member's record by field name and lists those names, both from one table of text
 * members. Keys and member names are equal here, so the name list needs no substitution.
 */
#include "client/ClassStudentModel.h"

#include "client/ModelFields.h"

namespace lantrel {

namespace {
const detail::TextField<ClassStudentModel> kClassStudentModelTexts[] = {
    {"classID", &ClassStudentModel::classID},
    {"mobile", &ClassStudentModel::mobile},
    {"sex", &ClassStudentModel::sex},
    {"teacherID", &ClassStudentModel::teacherID},
    {"teacherName", &ClassStudentModel::teacherName},
    {"studentID", &ClassStudentModel::studentID},
    {"studentName", &ClassStudentModel::studentName},
    {"trueName", &ClassStudentModel::trueName},
    {"userPhotoURL", &ClassStudentModel::userPhotoURL},
};
}  // namespace

const std::vector<std::string>& ClassStudentModel::modelFieldNames() {
  // Built once on the first call; the reference stays valid until the program ends.
  static const std::vector<std::string> names = detail::namesOf(kClassStudentModelTexts);
  return names;
}

void ClassStudentModel::setValue(const platform::Value& value, const std::string& key) {
  detail::setTextByName(kClassStudentModelTexts, *this, key, value);
}

}  // namespace lantrel
