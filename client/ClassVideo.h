#pragma once
// One recorded lesson of a class: an element of "classVideo" in the recordings reply.
// Every field is a text. Main thread (a plain value).
//
// Key rule as ClassInfo's: "className" fills `classNameTxt`, which the mapper therefore never
// fills; the list reader copies it (see WebApi::classVideosFromReply).

#include <string>
#include <vector>

#include "platform/Value.h"

namespace lantrel {

class ClassVideo {
 public:
  static constexpr const char* kModelName = "ClassVideo";
  static const std::vector<std::string>& modelFieldNames();

  void setValue(const platform::Value& value, const std::string& key);

  std::string classID;
  std::string classNameTxt;
  std::string classTime;
  std::string endTime;
  std::string isEnd;
  std::string startTime;  // "yyyy-MM-dd HH:mm:ss"
  std::string streamID;
  std::string teacherID;
  std::string videoUrl;
  std::string courseID;
  std::string courseName;
  std::string duration;
  std::string fileFormat;
  std::string fileID;
  std::string fileSize;
  std::string lessonID;
  std::string lessonName;
  std::string unitName;
};

}  // namespace lantrel
