#pragma once
// The SDK's group records handed to the client and taken from it: group information with the
// user's own membership, members, per-member results, the arguments of a group creation, the
// paging option, paging state and items of the pending group requests, and group tips. Plain
// values; a fresh record has empty texts and zeros. A text held as a plain string is unset when
// empty; the creation records keep their optional texts as `std::optional`.
//
// Records deriving from `VixCodingModel` archive every field under its own name (the member
// record's custom information under "_customInfo"); a group record's `lastMsg` and `selfInfo`
// are not archived (neither is an archivable record).
//
// Threads: none; a record belongs to the thread that made or received it. `accept`/`refuse` of
// a pending request follow the group API: argument failures on the caller's thread before they
// return, the core's answer on the main loop.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "orlet/VixCodingModel.h"
#include "orlet/VixFriendshipRecords.h"
#include "orlet/VixParams.h"

namespace imcore {
struct GroupDetailInfo;
class GroupCacheInfo;
struct MemberInfo;
struct NewGroupMemberInfo;
}  // namespace imcore

namespace orlet {

struct VixGroupSelfInfo {
  uint32_t joinTime = 0;
  int64_t role = 0;
  int64_t recvOpt = 0;
  uint32_t unReadMessageNum = 0;
};

struct VixGroupInfo : VixCodingModel {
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
  // Texts end at their first zero byte, custom values keep every byte; `lastMsg` is always set.
  int32_t initWithIMCoreGroupCacheInfo(const imcore::GroupCacheInfo& info);
  int32_t initWithIMCoreGroupDetailInfo(const imcore::GroupDetailInfo& info);
  // "[group](name):owner=… createTime=… …"; an unset text prints as "(null)".
  std::string description() const;

 protected:
  void describeFields(VixArchiveFields& fields) override;
};

struct VixGroupMemberInfo : VixCodingModel {
  std::string member;
  std::string nameCard;
  int64_t joinTime = 0;
  int64_t role = 0;
  uint32_t silentUntil = 0;
  std::map<std::string, std::string> customInfo;  // values are bytes; archived as "_customInfo"

  // Every field from a member record.
  void initWithIMCore(const imcore::MemberInfo& info);
  // Member, name card, role (signed) and custom information from a new-member record; the
  // join and silence times are left as they are. 0.
  int32_t initWithIMCore(const imcore::NewGroupMemberInfo& info);

 protected:
  void describeFields(VixArchiveFields& fields) override;
};

struct VixGroupMemberResult {
  std::string member;
  int64_t status = 0;
};

// One member of a group to be created; only role 300 is passed on.
struct VixCreateGroupMemberInfo : VixCodingModel {
  std::optional<std::string> member;  // required
  int64_t role = 0;
  std::map<std::string, std::string> customInfo;  // values are bytes

 protected:
  void describeFields(VixArchiveFields& fields) override;
};

// The arguments of a group creation. The add-option switch has the getter `setAddOpt()` and the
// setter `setSetAddOpt`; `setAddOpt(value)` sets `addOpt`.
struct VixCreateGroupInfo : VixCodingModel {
  std::optional<std::string> group;
  std::optional<std::string> groupName;  // required
  std::optional<std::string> groupType;  // required
  int64_t addOpt = 0;
  uint32_t maxMemberNum = 0;
  std::optional<std::string> notification;
  std::optional<std::string> introduction;
  std::optional<std::string> faceURL;
  std::map<std::string, std::string> customInfo;  // values are bytes
  // A null element counts as a member without `member`.
  std::vector<std::shared_ptr<VixCreateGroupMemberInfo>> membersInfo;

  bool setAddOpt() const { return setAddOpt_; }
  void setSetAddOpt(bool on) { setAddOpt_ = on; }
  void setAddOpt(int64_t value) { addOpt = value; }

 protected:
  void describeFields(VixArchiveFields& fields) override;

 private:
  bool setAddOpt_ = false;
};

struct VixGroupPendencyOption : VixCodingModel {
  uint64_t timestamp = 0;   // start time of the page
  uint32_t numPerPage = 0;  // requests per page

 protected:
  void describeFields(VixArchiveFields& fields) override;
};

struct VixGroupPendencyMeta : VixCodingModel {
  uint64_t nextStartTime = 0;
  uint64_t readTimeSeq = 0;
  uint32_t unReadCnt = 0;

 protected:
  void describeFields(VixArchiveFields& fields) override;
};

struct VixGroupPendencyItem : VixCodingModel {
  using Succ = std::function<void()>;
  using Fail = std::function<void(int32_t code, const std::string& msg)>;

  std::string groupId;
  std::string fromUser;
  std::string toUser;
  uint64_t addTime = 0;
  int64_t getType = 0;  // 0 a request to join, 1 an invitation
  int64_t handleStatus = 0;
  int64_t handleResult = 0;
  std::string requestMsg;
  std::string handledMsg;
  std::string auth;  // bytes
  std::string selfIdentifier;

  // Answers the request through the core of `selfIdentifier` (decision 1 / 0, message key 0,
  // the item's `auth`; an absent message is sent empty). Without `selfIdentifier`, 6017
  // "selfIdentifier nil"; without `groupId` or `fromUser`, 6017 "groupId or fromUser nil"; a
  // `getType` other than 0 or 1, 6017 "illegal getType for VixGroupPendencyItem". Nothing is
  // sent then; the failure reaches `fail` (when set) before the call returns.
  void accept(const std::optional<std::string>& msg, Succ succ, Fail fail) const;
  void refuse(const std::optional<std::string>& msg, Succ succ, Fail fail) const;

 protected:
  void describeFields(VixArchiveFields& fields) override;

 private:
  void answer(uint32_t decision, const std::optional<std::string>& msg, Succ succ, Fail fail) const;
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
