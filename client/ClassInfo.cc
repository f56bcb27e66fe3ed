/*
 * Fills a class record from key and value pairs through a table that ties each key to a text
 * member. The same table supplies the list of field names, so a member added to the class needs a
 * row here to be both listed and settable.
 */
#include "client/ClassInfo.h"

#include "client/ModelFields.h"

namespace lantrel {

namespace {

// Key → field. Order is the fields' declaration order.
const detail::TextField<ClassInfo> kClassInfoKeys[] = {
    {"bookID", &ClassInfo::bookID},
    {"lessonID", &ClassInfo::lessonID},
    {"openCamera", &ClassInfo::openCamera},
    {"classID", &ClassInfo::classID},
    {"className", &ClassInfo::classNameTxt},
    {"classRoomID", &ClassInfo::classRoomID},
    {"classTime", &ClassInfo::classTime},
    {"courseID", &ClassInfo::courseID},
    {"createTime", &ClassInfo::createTime},
    {"doubleTeacher", &ClassInfo::doubleTeacher},
    {"endTime", &ClassInfo::endTime},
    {"isEnd", &ClassInfo::isEnd},
    {"isPublic", &ClassInfo::isPublic},
    {"liveType", &ClassInfo::liveType},
    {"openStudentCount", &ClassInfo::openStudentCount},
    {"organizationID", &ClassInfo::organizationID},
    {"startTime", &ClassInfo::startTime},
    {"studentCount", &ClassInfo::studentCount},
    {"watchAllRecord", &ClassInfo::watchAllRecord},
    {"autoRecord", &ClassInfo::autoRecord},
    {"imageUrl", &ClassInfo::imageUrl},
    {"teacherName", &ClassInfo::teacherName},
    {"studentDefinition", &ClassInfo::studentDefinition},
    {"teacherDefinition", &ClassInfo::teacherDefinition},
    {"defaultTeacherID", &ClassInfo::defaultTeacherID},
    {"defaultAssistantID", &ClassInfo::defaultAssistantID},
    {"chargeTeacherID", &ClassInfo::chargeTeacherID},
    {"enableStudentCamera", &ClassInfo::enableStudentCamera},
};

}  // namespace

const std::vector<std::string>& ClassInfo::modelFieldNames() {
  // Built on the first call and kept until the program ends, so callers may hold the returned
  // reference. The two extra arguments mark the one row whose key differs from its member's name.
  static const std::vector<std::string> names =
      detail::namesOf(kClassInfoKeys, "className", "classNameTxt");
  return names;
}

// Matching goes by the table's spelling of the key, not by the member's name.
void ClassInfo::setValue(const platform::Value& value, const std::string& key) {
  detail::setTextByName(kClassInfoKeys, *this, key, value);
}

}  // namespace lantrel
