#include "imcore/src/friendship/friendship_vocab.h"

#include <cstring>
#include <set>

#include "imcore/src/ctx.h"

namespace imcore {

bool HasTagPrefix(const std::string& tag, const char* prefix) {
  const size_t n = std::strlen(prefix);
  return tag.size() >= n && tag.compare(0, n, prefix) == 0;
}

bool IsCustomKey(const std::string& key) {
  return HasTagPrefix(key, kTagProfileCustom) || HasTagPrefix(key, kTagSNSCustom);
}

std::vector<const char*> ProfileFlagTags(uint64_t flags, bool sns) {
  static const struct {
    uint64_t bit;
    const char* tag;
    bool sns;
  } kRows[] = {{kProfileFlagGroup, kTagSNSIMGroup, true},
               {kProfileFlagRemark, kTagSNSIMRemark, true},
               {kProfileFlagNick, kTagProfileIMNick, false},
               {kProfileFlagAllowType, kTagProfileIMAllowType, false},
               {kProfileFlagFaceUrl, kTagProfileIMImage, false},
               {kProfileFlagSelfSignature, kTagProfileIMSelfSignature, false},
               {kProfileFlagGender, kTagProfileIMGender, false},
               {kProfileFlagBirthday, kTagProfileIMBirthDay, false},
               {kProfileFlagLocation, kTagProfileIMLocation, false},
               {kProfileFlagLanguage, kTagProfileIMLanguage, false}};
  std::vector<const char*> tags;
  for (const auto& row : kRows)
    if ((flags & row.bit) && (sns || !row.sns)) tags.push_back(row.tag);
  return tags;
}

std::vector<std::string> ProfileRequestTags(uint64_t flags, bool sns,
                                            const std::vector<std::string>& custom) {
  std::vector<std::string> tags;
  for (const char* tag : ProfileFlagTags(flags, sns)) tags.emplace_back(tag);
  for (const auto& tag : std::set<std::string>(custom.begin(), custom.end())) tags.push_back(tag);
  return tags;
}

void ApplyProfileItem(const ProfileItemView& item, FriendProfile* p, ProfileTagFamilies families) {
  const std::string& tag = item.tag;
  const bool sns = families == ProfileTagFamilies::kProfileAndSns;
  if (tag == kTagProfileIMNick) {
    p->nickname = item.text;
    p->flags |= kProfileFlagNick;
  } else if (tag == kTagProfileIMAllowType) {
    p->allow_type = item.text;
    p->flags |= kProfileFlagAllowType;
  } else if (tag == kTagProfileIMImage) {
    p->face_url = item.text;
    p->flags |= kProfileFlagFaceUrl;
  } else if (HasTagPrefix(tag, kTagProfileCustom) || (sns && HasTagPrefix(tag, kTagSNSCustom))) {
    p->custom_info.emplace(tag, item.text);  // the first value stays
  } else if (sns && tag == kTagSNSIMGroup) {
    p->friend_groups.insert(p->friend_groups.end(), item.list.begin(), item.list.end());
    p->flags |= kProfileFlagGroup;
  } else if (sns && tag == kTagSNSIMRemark) {
    p->remark = item.text;
    p->flags |= kProfileFlagRemark;
  } else if (tag == kTagProfileIMSelfSignature) {
    p->self_signature = item.text;
    p->flags |= kProfileFlagSelfSignature;
  } else if (tag == kTagProfileIMGender) {
    p->gender = item.text == "Gender_Type_Female" ? 2 : item.text == "Gender_Type_Male" ? 1 : 0;
    p->flags |= kProfileFlagGender;
  } else if (tag == kTagProfileIMBirthDay) {
    p->birthday = static_cast<uint32_t>(item.number);
    p->flags |= kProfileFlagBirthday;
  } else if (tag == kTagProfileIMLocation) {
    p->location = item.text;
    p->flags |= kProfileFlagLocation;
  } else if (tag == kTagProfileIMLanguage) {
    p->language = static_cast<uint32_t>(item.number);
    p->flags |= kProfileFlagLanguage;
  } else {
    IMLOG(kLogInfo, "unkown tag: %s", tag.c_str());
  }
}

}  // namespace imcore
