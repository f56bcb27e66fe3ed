#pragma once
// The profile record of one user as the friend cache keeps it, and a friend group. Plain values;
// signatures, locations and custom values may be any bytes.

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace imcore {

class FriendProfile {
 public:
  std::string identifier;
  std::string nickname;
  std::string allow_type;  // "AllowType_Type_AllowAny", "AllowType_Type_DenyAny", ...
  std::string face_url;
  std::vector<std::string> friend_groups;  // not stored
  std::string self_signature;
  std::string location;
  uint32_t language = 0;
  uint32_t birthday = 0;
  uint32_t gender = 0;
  std::string remark;
  std::string add_source;    // not stored
  std::string add_wording;   // not stored
  std::string result_text;   // not stored
  uint64_t result_code = 0;  // not stored
  std::map<std::string, std::string> custom_info;
};

struct FriendGroupItem {
  std::string name;
  std::set<std::string> friends;
};

}  // namespace imcore
