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
  uint64_t tinyid = 0;
  std::map<std::string, std::string> custom_info;
  uint64_t flags = 0;  // profile-field bits of the fields this record carries
};

// What a profile read asks for: the standard fields by profile-field bit and the custom tags
// (tag → empty value).
struct GetProfileOption {
  uint64_t flags = 0;
  std::map<std::string, std::string> custom;
};

// What a profile write changes; `flags` selects the standard fields (profile-field bits).
struct ProfileChange {
  uint64_t flags = 0;
  std::string nickname;
  std::string allow_type;
  std::string face_url;
  std::string self_signature;
  std::string location;
  uint32_t birthday = 0;
  uint32_t language = 0;
  int32_t gender = 0;  // 1 male, 2 female, anything else unknown
  std::map<std::string, std::string> custom;
};

// One friend's relationship change: standard SNS fields and custom ones, tag → text.
struct SNSProfileItem {
  std::string identifier;
  std::map<std::string, std::string> values;
  std::map<std::string, std::string> custom_values;
};

struct FriendGroupItem {
  std::string name;
  std::set<std::string> friends;
};

// A friend group as the friend-group read answers it: the members' identifiers (those the
// tiny-id conversion knew, in member order) and all members' tiny ids. `profiles` stays empty in
// the read's answer.
class FriendGroup {
 public:
  std::string name;
  uint64_t count = 0;
  std::vector<std::string> members;
  std::vector<FriendProfile> profiles;
  std::vector<uint64_t> tinyids;
};

struct FriendPendencyMeta {
  uint64_t timestamp = 0;
  uint64_t seq = 0;
  uint64_t num_per_page = 0;
  uint64_t unread_cnt = 0;
};

struct FriendPendencyItem {
  std::string identifier;
  uint64_t add_time = 0;
  std::string add_source;
  std::string add_wording;
  std::string nickname;
  int32_t type = 0;
};

struct FriendFutureMeta {
  int32_t direction = 0;
  uint64_t req_num = 0;
  uint64_t timestamp = 0;
  uint64_t pendency_seq = 0;
  uint64_t recommend_seq = 0;
  uint64_t decide_seq = 0;
  uint64_t pendency_unread_cnt = 0;
  uint64_t recommend_unread_cnt = 0;
  uint64_t decide_unread_cnt = 0;
  uint64_t current_pendency_timestamp = 0;
  uint64_t current_recommend_timestamp = 0;
  uint64_t current_decide_timestamp = 0;
};

struct FriendFutureItem {
  uint32_t type = 0;  // 4: a recommendation (carries tags)
  uint64_t add_time = 0;
  std::string identifier;
  FriendProfile profile;
  std::string add_wording;
  std::string add_source;
  std::map<std::string, std::string> recommend_tags;
};

// The paging state of the friend list V2, passed back and forth between caller and task.
struct FriendMetaInfo {
  uint64_t timestamp = 0;
  uint64_t info_seq = 0;
  uint64_t next_seq = 0;
  bool recover = false;  // the service wants the whole list fetched again
};

}  // namespace imcore
