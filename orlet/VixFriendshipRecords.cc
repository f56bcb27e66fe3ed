#include "orlet/VixFriendshipRecords.h"

#include "imcore/src/friend_profile.h"
#include "orlet/VixMessage.h"

namespace orlet {

void VixUserProfile::initWithIMCore(const imcore::FriendProfile& p) {
  identifier = cText(p.identifier);
  nickname = cText(p.nickname);
  faceURL = cText(p.face_url);
  remark = cText(p.remark);
  selfSignature = p.self_signature;
  location = p.location;
  language = p.language;
  birthday = p.birthday;
  gender = static_cast<int64_t>(p.gender);
  if (p.allow_type == "AllowType_Type_DenyAny") {
    allowType = 2;
  } else if (p.allow_type == "AllowType_Type_NeedConfirm") {
    allowType = 1;
  } else {
    allowType = 0;
  }
  friendGroups.clear();
  for (const std::string& g : p.friend_groups) friendGroups.push_back(cText(g));
  customInfo.clear();
  for (const auto& [k, v] : p.custom_info) customInfo.emplace(cText(k), v);
}

}  // namespace orlet
