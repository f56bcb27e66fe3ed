/*
 * Defines the abstract interface to a user's stored options, sessions, messages, friends and
 * groups, so that a caller need not know which implementation it was given. Reads fill reference
 * arguments owned by the caller and report through a bool, while FindMessage returns the message
 * pointer itself. The interface holds no data and sets no locking rule; thread safety is a matter
 * for each implementation. A true result does not prove that an output was filled, as FakeMsgStore
 * shows, so callers should set outputs beforehand.
 */
#pragma once
// The per-user message store: the interface of the SQLite store and of the do-nothing store.
// The operations keep this order; records are the message, friendship and group subsystems'
// own and are taken by reference.

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "imcore/src/user_parts.h"

namespace imcore {

// The types below appear only behind references, directly or as container elements, so forward
// declarations are enough and their headers stay out of this one. Code that builds, copies or
// walks such a container needs the full definition first.
class FriendProfile;
class GroupCacheInfo;
class GroupSeqCache;
class C2CReadTimeCache;
class C2CReceiptCache;
struct FriendGroupItem;
struct RecentMsgKey;

// A virtual method added or moved here changes the vtable layout, so all code compiled against
// this header must be rebuilt together.
class MsgStore {
 public:
  // Virtual so that deleting an implementation through a MsgStore pointer runs its own destructor
  // and frees its members, such as the option map of FakeMsgStore.
  virtual ~MsgStore() = default;
  virtual bool ReadOption(const std::string& key, std::string& value) = 0;
  virtual bool ReadSessions(std::vector<SessionPtr>& sessions) = 0;
  virtual bool WriteSession(const SessionPtr& session) = 0;
  virtual bool WriteSessionImpl(const SessionPtr& session) = 0;
  // start is a raw pointer and carries no ownership; the caller must keep the node alive for the
  // length of the call.
  virtual bool ReadMsgs(const SessionPtr& session, uint32_t count, std::vector<MsgPtr>& msgs,
                        const MsgNode* start, bool older) = 0;
  // A null pointer is the sign of no match, as there is no separate status to check.
  virtual MsgPtr FindMessage(const SessionPtr& session, uint64_t seq, uint64_t rand, uint64_t time,
                             bool is_self) = 0;
  virtual bool WriteOption(const std::string& key, const std::string& value) = 0;
  virtual bool WriteMsg(const MsgNode& msg) = 0;
  virtual bool UpdateSeq(const MsgNode& msg, uint64_t old_seq) = 0;
  virtual bool ReadAllMsgSeq(GroupSeqCache& group_seqs, C2CReadTimeCache& c2c_read_times,
                             C2CReceiptCache& c2c_receipts) = 0;
  virtual bool ReadGroupMsgLatestSeq(const std::string& group_id, uint64_t& seq) = 0;
  virtual bool WriteGroupMsgLatestSeq(const std::string& group_id, uint64_t seq) = 0;
  virtual bool WriteGroupMsgReadedSeq(const std::string& group_id, uint64_t seq) = 0;
  virtual bool WriteC2CMsgSeq(const std::string& peer_id, uint64_t time) = 0;
  virtual bool WriteC2CReceipt(const std::string& peer_id, uint64_t time) = 0;
  // The two overloads are told apart by the first argument. An implementation must override both:
  // one left out keeps the class abstract and is also hidden by the one declared.
  virtual bool ReportReaded(MsgNode& msg) = 0;
  virtual bool ReportReaded(const SessionPtr& session, uint32_t time) = 0;
  virtual bool DBReportReaded(const std::string& sid, int32_t type, uint32_t time) = 0;
  virtual bool UpdateUnreadNum(const SessionPtr& session) = 0;
  virtual bool DeleteSession(int32_t type, const std::string& sid) = 0;
  // The bounds are 32 bits wide, while the latest-seq methods use 64. A larger value is cut on
  // conversion: 4294967297 would arrive as 1 and select another range.
  virtual bool DeleteGroupMsgs(const std::string& group_id, uint32_t first_seq,
                               uint32_t last_seq) = 0;
  virtual bool DeleteOneMsg(int32_t type, const std::string& sid, const MsgNode& msg) = 0;
  // Each end of the range is a time with a rand, both 32 bits wide; keep the four arguments in
  // order, since the compiler cannot notice a swap between equal types.
  virtual bool DeleteC2CMsgs(const std::string& peer_id, uint32_t from_time, uint32_t from_rand,
                             uint32_t to_time, uint32_t to_rand) = 0;
  virtual bool DeleteSystemMsgs(const std::string& sid, uint32_t from_time, uint32_t from_rand,
                                uint32_t to_time, uint32_t to_rand) = 0;
  virtual bool FixStorage() = 0;
  virtual bool ReadMsgsRecentTime(std::vector<RecentMsgKey>& keys, uint32_t seconds) = 0;
  // Takes type and sid where FindMessage takes a session, so the question can be asked without a
  // session object.
  virtual bool CheckMessageExist(int32_t type, const std::string& sid, uint64_t seq, uint64_t rand,
                                 uint64_t time, bool is_self) = 0;
  virtual bool ReadFriendListLatestTime(uint64_t& value) = 0;
  virtual bool WriteFriendListLatesTime(uint64_t value) = 0;
  virtual bool ReadFriendListLatestSeq(uint64_t& value) = 0;
  virtual bool WriteFriendListLatestSeq(uint64_t value) = 0;
  virtual bool ReadFriendGroupLatestSeq(uint64_t& value) = 0;
  virtual bool WriteFriendGroupLatestSeq(uint64_t value) = 0;
  virtual bool ReadFriendProfileFlags(uint64_t& value) = 0;
  virtual bool WriteFriendProfileFlags(uint64_t value) = 0;
  // Reads into a set but is written from a vector, so order and duplicates cannot survive: "b",
  // "a", "b" could come back at most as "a", "b".
  virtual bool ReadFriendCustom(std::set<std::string>& keys) = 0;
  virtual bool WriteFriendCustom(const std::vector<std::string>& keys) = 0;
  virtual bool ReadFriendList(std::map<std::string, FriendProfile>& friends) = 0;
  virtual bool WriteFriendList(const std::vector<FriendProfile>& friends) = 0;
  virtual bool ClearFriendList() = 0;
  virtual bool AddFriend(const FriendProfile& profile) = 0;
  virtual bool DeleteFriend(const std::string& identifier) = 0;
  virtual bool ReadUserProfiles(const std::vector<std::string>& identifiers,
                                std::vector<FriendProfile>& profiles) = 0;
  virtual bool WriteUserProfiles(const std::vector<FriendProfile>& profiles) = 0;
  virtual bool DeleteUserProfiles(const std::vector<std::string>& identifiers) = 0;
  virtual bool ClearUserProfiles() = 0;
  virtual bool ReadFriendGroupList(std::map<std::string, FriendGroupItem>& groups) = 0;
  virtual bool WriteFriendGroupList(const std::vector<FriendGroupItem>& groups) = 0;
  virtual bool ClearFriendGroupList() = 0;
  virtual bool WriteFriendGroups(const std::vector<FriendGroupItem>& groups) = 0;
  virtual bool DeleteFriendGroups(const std::vector<std::string>& names) = 0;
  virtual bool ReadFriendConsistency(bool& value) = 0;
  virtual bool WriteFriendConsistency(bool value) = 0;
  virtual bool ReadGroupInfos(const std::vector<std::string>& group_ids,
                              std::vector<GroupCacheInfo>& infos) = 0;
  // Entries are shared pointers, so a caller may keep one after the map is gone; ReadGroupInfos
  // hands out plain values instead.
  virtual bool ReadGroupInfosAll(std::map<std::string, std::shared_ptr<GroupCacheInfo>>& infos) = 0;
  virtual bool WriteGroupInfos(const std::vector<GroupCacheInfo>& infos) = 0;
  virtual bool DeleteGroupInfos(const std::vector<std::string>& group_ids) = 0;
  virtual bool ClearGroupInfos() = 0;
  virtual bool WriteGroupInfoFlags(uint64_t flags) = 0;
  virtual bool ReadGroupInfoFlags(uint64_t& flags) = 0;
  virtual bool WriteGroupInfoCustomTags(const std::vector<std::string>& tags) = 0;
  virtual bool ReadGroupInfoCustomTags(std::vector<std::string>& tags) = 0;
  virtual bool ClearGroupInfoSettings() = 0;
  virtual bool WriteMemberInfoFlags(uint64_t flags) = 0;
  virtual bool ReadMemberInfoFlags(uint64_t& flags) = 0;
  virtual bool WriteMemberInfoCustomTags(const std::vector<std::string>& tags) = 0;
  virtual bool ReadMemberInfoCustomTags(std::vector<std::string>& tags) = 0;
};

}  // namespace imcore
