/*
 * Builds the room record for a class being joined and later adds the people in it. fromClass makes
 * the record or refuses the class; the two dictionary methods then return lookups by id and append
 * the same people to the record's lists. Those lists grow with each call, as nothing here empties
 * them.
 */
#include "client/RoomInfo.h"

#include <algorithm>

#include "client/ClassInfo.h"
#include "client/DecimalText.h"
#include "client/DictModelManager.h"
#include "client/UserModel.h"

namespace lantrel {

std::optional<RoomInfo> RoomInfo::fromClass(const ClassInfo& classInfo, const std::string& sig,
                                            const UserModel& user) {
  const auto roomID = parseDecimalInt32(classInfo.classRoomID);
  const auto camera = parseDecimalInt64(classInfo.enableStudentCamera);
  // This tests whether the numbers could be read, not their values, so a camera permission of "0"
  // still gives a record.
  if (!roomID || !camera) return std::nullopt;
  RoomInfo room;
  room.classID = classInfo.classID;
  room.classTime = classInfo.classTime;
  room.bookID = classInfo.bookID;
  room.lessonID = classInfo.lessonID;
  room.classNameTxt = classInfo.classNameTxt;
  room.classRoomID = *roomID;
  room.identifier = user.studentID;
  room.sig = sig;
  room.openCamera = *camera;
  room.teacherID.clear();
  // The order of this list sets the order of the result. With ids "7", "" and "7" the blank and
  // the repeat are skipped, leaving just "7".
  for (const std::string* id :
       {&classInfo.defaultTeacherID, &classInfo.defaultAssistantID, &classInfo.chargeTeacherID}) {
    if (id->empty()) continue;
    if (std::find(room.classTeacherIDs.begin(), room.classTeacherIDs.end(), *id) ==
        room.classTeacherIDs.end()) {
      room.classTeacherIDs.push_back(*id);
    }
  }
  return room;
}

PersonDictionary RoomInfo::configDic(const platform::Value& result) {
  PersonDictionary students;
  const platform::ValueList* list = result["classStudent"].asList();
  if (!list) return students;
  DictModelManager mapper;
  for (const platform::Value& element : *list) {
    auto model = mapper.objectWithDictionary<ClassStudentModel>(element);
    if (!model) continue;
    // A repeated id overwrites its entry here, while studentList receives both models.
    students[model->studentID] = {{"studentName", model->studentName},
                                  {"userPhotoURL", model->userPhotoURL},
                                  {"studentID", model->studentID}};
    // The move comes last because the dictionary entry above still reads the model's strings.
    studentList.push_back(std::move(*model));
  }
  return students;
}

PersonDictionary RoomInfo::configTeacherDicWithArray(const std::vector<ClassStudentModel>& models) {
  PersonDictionary teachers;
  for (const ClassStudentModel& model : models) {
    teachers[model.teacherID] = {{"teacherName", model.teacherName},
                                 {"userPhotoURL", model.userPhotoURL},
                                 {"teacherID", model.teacherID}};
    teacherList.push_back(model);
  }
  return teachers;
}

}  // namespace lantrel
