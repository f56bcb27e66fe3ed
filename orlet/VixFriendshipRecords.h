#pragma once
// The SDK's friendship records handed to the client: profiles, friend requests of the cache,
// per-user results, friend groups, friend requests (pendencies) and future friends. Plain
// values; a fresh record has empty texts and zeros; optional members are unset until filled.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace imcore {
class FriendProfile;
}

namespace orlet {

struct VixUserProfile {
  std::string identifier;
  std::string nickname;
  std::string remark;
  int64_t allowType = 0;
  std::string faceURL;
  std::string selfSignature;  // bytes
  int64_t gender = 0;
  uint32_t birthday = 0;
  std::string location;  // bytes
  uint32_t language = 0;
  std::vector<std::string> friendGroups;
  std::map<std::string, std::string> customInfo;  // whole tag name → bytes

  void initWithIMCore(const imcore::FriendProfile& profile);
};

// A friend request the friend cache reports.
struct VixSNSChangeInfo {
  std::string identifier;
  std::string nickname;
  std::string wording;
  std::string source;
};

struct VixFriendResult {
  std::string identifier;
  int64_t status = 0;
};

struct VixCheckFriendResult {
  std::string identifier;
  int64_t status = 0;
  int64_t resultType = 0;  // 0 none, 1 A with B, 2 B with A, 3 both ways
};

struct VixFriendGroup {
  std::string name;
  uint64_t userCnt = 0;
  std::vector<std::string> friends;
};

struct VixFriendPendencyMeta {
  uint64_t seq = 0;
  uint64_t timestamp = 0;
  uint64_t numPerPage = 0;
  uint64_t unReadCnt = 0;
};

struct VixFriendPendencyItem {
  std::string identifier;
  std::string addSource;
  std::string addWording;
  std::string nickname;
  uint64_t addTime = 0;
  int64_t type = 0;
};

struct VixFriendFutureMeta {
  int64_t directionType = 1;
  uint64_t reqNum = 10;
  uint64_t timestamp = 0;
  uint64_t pendencySeq = 0;
  uint64_t recommendSeq = 0;
  uint64_t decideSeq = 0;
  uint64_t pendencyUnReadCnt = 0;
  uint64_t recommendUnReadCnt = 0;
  uint64_t decideUnReadCnt = 0;
  uint64_t currentPendencyTimestamp = 0;
  uint64_t currentRecommendTimestamp = 0;
  uint64_t currentDecideTimestamp = 0;
};

struct VixFriendFutureItem {
  int64_t type = 0;
  std::string identifier;
  VixUserProfile profile;
  uint64_t addTime = 0;
  std::optional<std::string> addSource;
  std::optional<std::string> addWording;
  std::optional<std::map<std::string, std::string>> recommendTags;
};

}  // namespace orlet
