#pragma once
// Reading the profile items of a friendship or profile reply into a `FriendProfile`, the tags a
// profile option asks for, and the custom-key rule of the friend-list entries.
//
// The profile pass, per item, first match wins: the three leading profile tags (nickname,
// allow type, face URL); a custom tag (prefix "Tag_Profile_Custom_", or in a friend reply also
// "Tag_SNS_Custom_", at position 0) goes into the custom map, where an existing key keeps its
// first value; in a friend reply the group tag appends its list (an empty list still sets the
// bit) and the remark is read; then self signature, gender
// ("Gender_Type_Female" 2, "Gender_Type_Male" 1, anything else 0), birthday and language (low
// 32 bits of the number), location. Any other tag is logged "unkown tag: %s" and skipped. Tags
// compare as whole byte strings; a standard tag given twice keeps the later value.

#include <cstdint>
#include <string>
#include <vector>

#include "imcore/src/friendship/friend_profile.h"
#include "imcore/src/friendship/friendship_tags.h"

namespace imcore {

// One (tag, value) item of a reply: the number, the text and the list of texts it carries.
struct ProfileItemView {
  const std::string& tag;
  uint64_t number = 0;
  const std::string& text;
  std::vector<std::string> list;
};

// The tag families a reply may carry: a "Profile." reply the profile tags only, a friend reply
// ("Sns.") also the friend relation's custom, group and remark tags. A tag outside the reply's
// families is unknown.
enum class ProfileTagFamilies { kProfile, kProfileAndSns };

void ApplyProfileItem(const ProfileItemView& item, FriendProfile* profile,
                      ProfileTagFamilies families);

// An SNS profile item of a friend reply (tag, number, text, list of texts).
template <class Item>
void ApplySnsProfileItem(const Item& item, FriendProfile* profile) {
  ApplyProfileItem({item.tag(), item.value_uint(), item.value_bytes(),
                    std::vector<std::string>(item.value_list().begin(), item.value_list().end())},
                   profile, ProfileTagFamilies::kProfileAndSns);
}

// The friends of one friend-list page ("Sns.FriendGetAll_PB" reply), as records appended to
// `out` in the page's order.
template <class Page>
void AppendFriendPage(const Page& page, std::vector<FriendProfile>* out) {
  out->reserve(out->size() + static_cast<size_t>(page.friends_size()));
  for (const auto& info : page.friends()) {
    FriendProfile p;
    p.tinyid = info.tiny_id();
    for (const auto& item : info.profile_items()) ApplySnsProfileItem(item, &p);
    out->push_back(std::move(p));
  }
}

// The standard tags `flags` asks for, in request order: with `sns`, the group and remark tags
// first; then nickname, allow type, face URL, self signature, gender, birthday, location,
// language.
std::vector<const char*> ProfileFlagTags(uint64_t flags, bool sns);

// `ProfileFlagTags(flags, sns)`, then the custom tags of `custom` in ascending order, each once:
// the tags a profile or friend request asks for.
std::vector<std::string> ProfileRequestTags(uint64_t flags, bool sns,
                                            const std::vector<std::string>& custom);

bool HasTagPrefix(const std::string& tag, const char* prefix);
// True when the key begins with "Tag_Profile_Custom_" or "Tag_SNS_Custom_".
bool IsCustomKey(const std::string& key);

inline constexpr int32_t kInvalidParam = 6017;
inline constexpr const char* kCustomKeyText =
    "custom key must start with Tag_Profile_Custom_ or Tag_SNS_Custom_";

}  // namespace imcore
