#include "client/Tool.h"

#include <time.h>

#include <cstdio>

#include "client/OrganizationModel.h"
#include "client/StringHelpers.h"
#include "client/UserModel.h"
#include "platform/Clock.h"
#include "platform/Defaults.h"

namespace lantrel {

void Tool::saveUseModelWithUserModel(const UserModel& user) {
  saveUseModelWithUserModel(user, platform::Defaults::standard());
}

void Tool::saveUseModelWithUserModel(const UserModel& user, platform::Defaults& defaults) {
  defaults.set(kUserModelKey, user.toArchive());
  defaults.synchronize();
}

UserModel Tool::getUserModel() { return getUserModel(platform::Defaults::standard()); }

UserModel Tool::getUserModel(const platform::Defaults& defaults) {
  return UserModel::fromArchive(defaults.get(kUserModelKey));
}

void Tool::deleteUseModel() { deleteUseModel(platform::Defaults::standard()); }

void Tool::deleteUseModel(platform::Defaults& defaults) {
  defaults.remove(kUserModelKey);
  defaults.synchronize();
}

void Tool::saveOrganizationModelWithOrganizationInfo(const OrganizationModel& org) {
  saveOrganizationModelWithOrganizationInfo(org, platform::Defaults::standard());
}

void Tool::saveOrganizationModelWithOrganizationInfo(const OrganizationModel& org,
                                                     platform::Defaults& defaults) {
  defaults.set(kOrganizationModelKey, org.toArchive());
  defaults.synchronize();
}

OrganizationModel Tool::getOrganizationModel() {
  return getOrganizationModel(platform::Defaults::standard());
}

OrganizationModel Tool::getOrganizationModel(const platform::Defaults& defaults) {
  return OrganizationModel::fromArchive(defaults.get(kOrganizationModelKey));
}

void Tool::deleteOrganizationModel() { deleteOrganizationModel(platform::Defaults::standard()); }

void Tool::deleteOrganizationModel(platform::Defaults& defaults) {
  defaults.remove(kOrganizationModelKey);
  defaults.synchronize();
}

std::string Tool::getMonthAndDayAndHourAndMinuteWithDate(const std::string& time) {
  return getMonthAndDayAndHourAndMinuteWithDate(time, platform::Clock::real().wallMs());
}

std::string Tool::getMonthAndDayAndHourAndMinuteWithDate(const std::string& time,
                                                         std::int64_t nowWallMs) {
  if (String::characterCount(time) < 11) return kNoScheduleText;
  const time_t seconds = static_cast<time_t>(nowWallMs / 1000);
  struct tm local {};
  localtime_r(&seconds, &local);
  char today[40];  // room for any int the fields could hold
  std::snprintf(today, sizeof today, "%04d-%02d-%02d", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday);
  if (String::subStringWithStart(time, 0, 10) == today) {
    return kTodayText + String::subStringWithStart(time, 10, 6);
  }
  return String::subStringWithStart(time, 5, 11);
}

}  // namespace lantrel
