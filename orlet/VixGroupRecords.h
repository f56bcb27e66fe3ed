#pragma once
// The SDK's group records handed to the client: group information with the user's own
// membership, members, per-member results, pending requests and group tips. Plain values; a
// fresh record has empty texts and zeros; optional members are unset until filled.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "orlet/VixFriendshipRecords.h"
#include "orlet/VixParams.h"

namespace imcore {
struct GroupDetailInfo;
class GroupCacheInfo;
struct MemberInfo;
}  // namespace imcore

namespace orlet {

struct VixGroupSelfInfo {
  uint32_t joinTime = 0;
  int64_t role = 0;
  int64_t recvOpt = 0;
  uint32_t unReadMessageNum = 0;
};

struct VixGroupInfo {
  std::string group;
  std::string groupName;
  std::string owner;
  std::string groupType;
  uint32_t createTime = 0;
  uint32_t lastInfoTime = 0;
  uint32_t lastMsgTime = 0;
  uint32_t maxMemberNum = 0;
  uint32_t memberNum = 0;
  int64_t addOpt = 0;
  std::string notification;
  std::string introduction;
  std::string faceURL;
  VixMessagePtr lastMsg;
  uint32_t onlineMemberNum = 0;
  int64_t isSearchable = 0;     // 2 yes, 1 no, 0 not given
  int64_t isMemberVisible = 0;  // as above
  std::optional<VixGroupSelfInfo> selfInfo;
  std::map<std::string, std::string> customInfo;  // values are bytes

  // Fill from a joined-group cache entry (with `selfInfo`) or a detail record (without); 0.
  int32_t initWithIMCoreGroupCacheInfo(const imcore::GroupCacheInfo& info);
  int32_t initWithIMCoreGroupDetailInfo(const imcore::GroupDetailInfo& info);
};

struct VixGroupMemberInfo {
  std::string member;
  std::string nameCard;
  int64_t joinTime = 0;
  int64_t role = 0;
  uint32_t silentUntil = 0;
  std::map<std::string, std::string> customInfo;  // values are bytes

  // Every field from a member record.
  void initWithIMCore(const imcore::MemberInfo& info);
};

struct VixGroupMemberResult {
  std::string member;
  int64_t status = 0;
};

struct VixGroupPendencyMeta {
  uint64_t nextStartTime = 0;
  uint64_t readTimeSeq = 0;
  uint32_t unReadCnt = 0;
};

struct VixGroupPendencyItem {
  std::string groupId;
  std::string fromUser;
  std::string toUser;
  uint64_t addTime = 0;
  uint32_t getType = 0;
  uint32_t handleStatus = 0;
  uint32_t handleResult = 0;
  std::string requestMsg;
  std::string handledMsg;
  std::string auth;  // bytes
  std::string selfIdentifier;
};

struct VixGroupTipsElemMemberInfo {
  std::string identifier;
  uint32_t shutupTime = 0;
};

struct VixGroupTipsElemGroupInfo {
  uint32_t type = 0;
  std::string value;
};

}  // namespace orlet
