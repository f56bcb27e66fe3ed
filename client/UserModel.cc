#include "client/UserModel.h"

#include "client/ModelFields.h"

namespace lantrel {

namespace {

const detail::TextField<UserModel> kUserModelTexts[] = {
    {"studentID", &UserModel::studentID},
    {"mobile", &UserModel::mobile},
    {"nickName", &UserModel::nickName},
    {"password", &UserModel::password},
    {"email", &UserModel::email},
    {"tel", &UserModel::tel},
    {"studentName", &UserModel::studentName},
    {"VO", &UserModel::VO},
    {"address", &UserModel::address},
    {"city", &UserModel::city},
    {"comment", &UserModel::comment},
    {"country", &UserModel::country},
    {"createTime", &UserModel::createTime},
    {"province", &UserModel::province},
    {"sex", &UserModel::sex},
    {"stopState", &UserModel::stopState},
    {"weibo", &UserModel::weibo},
    {"pelmora", &UserModel::pelmora},
    {"organizationID", &UserModel::organizationID},
    {"userPhotoUrl", &UserModel::userPhotoUrl},
};

constexpr const char* kPasswordKey = "password";
constexpr const char* kIsLoginKey = "isLogin";

}  // namespace

const std::vector<std::string>& UserModel::modelFieldNames() {
  static const std::vector<std::string> names = [] {
    auto n = detail::namesOf(kUserModelTexts);
    n.emplace_back(kIsLoginKey);
    return n;
  }();
  return names;
}

void UserModel::setValue(const platform::Value& value, const std::string& key) {
  detail::setTextByName(kUserModelTexts, *this, key, value);
}

platform::Value UserModel::toArchive() const {
  platform::ValueMap map;
  detail::writeTexts(kUserModelTexts, *this, map, kPasswordKey);
  map[kIsLoginKey] = isLogin;
  return map;
}

UserModel UserModel::fromArchive(const platform::Value& archive) {
  UserModel record;
  const platform::ValueMap* map = archive.asMap();
  if (!map) return record;
  detail::readTexts(kUserModelTexts, record, *map);
  // An archive written before the password was kept out may still carry it: drop it.
  record.password.clear();
  auto it = map->find(kIsLoginKey);
  if (it != map->end() && it->second.asBool()) record.isLogin = *it->second.asBool();
  return record;
}

}  // namespace lantrel
