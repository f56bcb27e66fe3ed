/*
 * Fills a recorded lesson's fields by key and lists the field names, both from one table, so a new
 * member needs a row to take part in either.
 */
#include "client/ClassVideo.h"

#include "client/ModelFields.h"

namespace lantrel {

namespace {

// Numbers such as duration and fileSize are held as texts too, since a row can only point at a
// text member.
const detail::TextField<ClassVideo> kClassVideoKeys[] = {
    {"classID", &ClassVideo::classID},       {"className", &ClassVideo::classNameTxt},
    {"classTime", &ClassVideo::classTime},   {"endTime", &ClassVideo::endTime},
    {"isEnd", &ClassVideo::isEnd},           {"startTime", &ClassVideo::startTime},
    {"streamID", &ClassVideo::streamID},     {"teacherID", &ClassVideo::teacherID},
    {"videoUrl", &ClassVideo::videoUrl},     {"courseID", &ClassVideo::courseID},
    {"courseName", &ClassVideo::courseName}, {"duration", &ClassVideo::duration},
    {"fileFormat", &ClassVideo::fileFormat}, {"fileID", &ClassVideo::fileID},
    {"fileSize", &ClassVideo::fileSize},     {"lessonID", &ClassVideo::lessonID},
    {"lessonName", &ClassVideo::lessonName}, {"unitName", &ClassVideo::unitName},
};

}  // namespace

const std::vector<std::string>& ClassVideo::modelFieldNames() {
  // Passes the key and member name that differ, so that the list can be given in member names; it
  // is built once.
  static const std::vector<std::string> names =
      detail::namesOf(kClassVideoKeys, "className", "classNameTxt");
  return names;
}

void ClassVideo::setValue(const platform::Value& value, const std::string& key) {
  detail::setTextByName(kClassVideoKeys, *this, key, value);
}

}  // namespace lantrel
