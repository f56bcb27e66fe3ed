#pragma once
// Storage of the signed-in student's records in the user defaults, and the day text of a
// recording's start time. Class operations only; main thread.
//
// Entries: "UserModel" and "OrganizationModel", each the record's archive (a JSON object of its
// fields, see UserModel::toArchive). Saving and deleting write the store to disk at once, so a
// crash after sign-in loses nothing.

#include <cstdint>
#include <string>

namespace platform {
class Defaults;
}

namespace lantrel {

class UserModel;
class OrganizationModel;

class Tool {
 public:
  static constexpr const char* kUserModelKey = "UserModel";
  static constexpr const char* kOrganizationModelKey = "OrganizationModel";
  static constexpr const char* kNoScheduleText = "暂无课程安排";
  static constexpr const char* kTodayText = "今天";

  // Each operation works on `defaults`, by default the process's standard store.
  static void saveUseModelWithUserModel(const UserModel& user);
  static void saveUseModelWithUserModel(const UserModel& user, platform::Defaults& defaults);
  // A fresh record when nothing (or something unreadable) is stored.
  static UserModel getUserModel();
  static UserModel getUserModel(const platform::Defaults& defaults);
  static void deleteUseModel();
  static void deleteUseModel(platform::Defaults& defaults);

  static void saveOrganizationModelWithOrganizationInfo(const OrganizationModel& org);
  static void saveOrganizationModelWithOrganizationInfo(const OrganizationModel& org,
                                                        platform::Defaults& defaults);
  static OrganizationModel getOrganizationModel();
  static OrganizationModel getOrganizationModel(const platform::Defaults& defaults);
  static void deleteOrganizationModel();
  static void deleteOrganizationModel(platform::Defaults& defaults);

  // The day text of a "yyyy-MM-dd HH:mm:ss" time: "今天 HH:mm" when the day is today (local
  // time), else "MM-dd HH:mm"; "暂无课程安排" for fewer than 11 characters; the empty text when
  // the piece to show runs past the end of `time`.
  static std::string getMonthAndDayAndHourAndMinuteWithDate(const std::string& time);
  // The same with "now" given as wall-clock milliseconds since the Unix epoch.
  static std::string getMonthAndDayAndHourAndMinuteWithDate(const std::string& time,
                                                            std::int64_t nowWallMs);
};

}  // namespace lantrel
