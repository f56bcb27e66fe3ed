/*
 * Declares a concrete MsgStore with which code written against the interface can run when no
 * database stands behind it. Options are the one path by which data goes in and comes out again:
 * WriteOption fills options_, ReadOption looks values up there, and mu_ guards both. There is no
 * open or close step, so an instance is usable as soon as it is constructed.
 */
#pragma once
// The store used when local storage is off or before a user's store is open: writes are
// accepted and forgotten, reads succeed and hand back what the caller put in, and only option
// values survive, in memory, for the object's life.
//
// Thread safety: any thread; the option map has its own mutex (one instance may serve several
// users' queues).

#include <mutex>

#include "imcore/src/store/msg_store.h"

namespace imcore {

// final closes the class to derivation, and the override marks make the compiler reject a method
// whose signature drifts from MsgStore. The base operations are pure, so one added there must be
// added here too, or this class can no longer be instantiated.
class FakeMsgStore final : public MsgStore {
 public:
  FakeMsgStore();

  // Can add an entry for a missing key, so the lookup is not a pure read of options_.
  bool ReadOption(const std::string& key, std::string& value) override;
  bool ReadSessions(std::vector<SessionPtr>& sessions) override;
  bool WriteSession(const SessionPtr& session) override;
  bool WriteSessionImpl(const SessionPtr& session) override;
  // Appends nothing to msgs; a caller that loops until it has count messages must also stop when a
  // call brings no new ones.
  bool ReadMsgs(const SessionPtr& session, uint32_t count, std::vector<MsgPtr>& msgs,
                const MsgNode* start, bool older) override;
  // Null for any arguments, in step with CheckMessageExist.
  MsgPtr FindMessage(const SessionPtr& session, uint64_t seq, uint64_t rand, uint64_t time,
                     bool is_self) override;
  bool WriteOption(const std::string& key, const std::string& value) override;
  bool WriteMsg(const MsgNode& msg) override;
  bool UpdateSeq(const MsgNode& msg, uint64_t old_seq) override;
  bool ReadAllMsgSeq(GroupSeqCache& group_seqs, C2CReadTimeCache& c2c_read_times,
                     C2CReceiptCache& c2c_receipts) override;
  bool ReadGroupMsgLatestSeq(const std::string& group_id, uint64_t& seq) override;
  bool WriteGroupMsgLatestSeq(const std::string& group_id, uint64_t seq) override;
  bool WriteGroupMsgReadedSeq(const std::string& group_id, uint64_t seq) override;
  bool WriteC2CMsgSeq(const std::string& peer_id, uint64_t time) override;
  bool WriteC2CReceipt(const std::string& peer_id, uint64_t time) override;
  bool ReportReaded(MsgNode& msg) override;
  bool ReportReaded(const SessionPtr& session, uint32_t time) override;
  bool DBReportReaded(const std::string& sid, int32_t type, uint32_t time) override;
  bool UpdateUnreadNum(const SessionPtr& session) override;
  bool DeleteSession(int32_t type, const std::string& sid) override;
  bool DeleteGroupMsgs(const std::string& group_id, uint32_t first_seq, uint32_t last_seq) override;
  bool DeleteOneMsg(int32_t type, const std::string& sid, const MsgNode& msg) override;
  bool DeleteC2CMsgs(const std::string& peer_id, uint32_t from_time, uint32_t from_rand,
                     uint32_t to_time, uint32_t to_rand) override;
  bool DeleteSystemMsgs(const std::string& sid, uint32_t from_time, uint32_t from_rand,
                        uint32_t to_time, uint32_t to_rand) override;
  bool FixStorage() override;
  bool ReadMsgsRecentTime(std::vector<RecentMsgKey>& keys, uint32_t seconds) override;
  // The only bool method of this class that returns false; a caller must read it as "not stored",
  // not as a failed query.
  bool CheckMessageExist(int32_t type, const std::string& sid, uint64_t seq, uint64_t rand,
                         uint64_t time, bool is_self) override;
  // This and the other readers with a uint64_t reference report success without assigning it, so
  // start from a defined value: a variable set to 0 stays 0.
  bool ReadFriendListLatestTime(uint64_t& value) override;
  bool WriteFriendListLatesTime(uint64_t value) override;
  bool ReadFriendListLatestSeq(uint64_t& value) override;
  bool WriteFriendListLatestSeq(uint64_t value) override;
  bool ReadFriendGroupLatestSeq(uint64_t& value) override;
  bool WriteFriendGroupLatestSeq(uint64_t value) override;
  bool ReadFriendProfileFlags(uint64_t& value) override;
  bool WriteFriendProfileFlags(uint64_t value) override;
  bool ReadFriendCustom(std::set<std::string>& keys) override;
  bool WriteFriendCustom(const std::vector<std::string>& keys) override;
  // Friends given to WriteFriendList or AddFriend do not come back here; the map leaves the call
  // with the entries it came with.
  bool ReadFriendList(std::map<std::string, FriendProfile>& friends) override;
  bool WriteFriendList(const std::vector<FriendProfile>& friends) override;
  bool ClearFriendList() override;
  bool AddFriend(const FriendProfile& profile) override;
  bool DeleteFriend(const std::string& identifier) override;
  bool ReadUserProfiles(const std::vector<std::string>& identifiers,
                        std::vector<FriendProfile>& profiles) override;
  bool WriteUserProfiles(const std::vector<FriendProfile>& profiles) override;
  bool DeleteUserProfiles(const std::vector<std::string>& identifiers) override;
  bool ClearUserProfiles() override;
  bool ReadFriendGroupList(std::map<std::string, FriendGroupItem>& groups) override;
  bool WriteFriendGroupList(const std::vector<FriendGroupItem>& groups) override;
  bool ClearFriendGroupList() override;
  bool WriteFriendGroups(const std::vector<FriendGroupItem>& groups) override;
  bool DeleteFriendGroups(const std::vector<std::string>& names) override;
  bool ReadFriendConsistency(bool& value) override;
  bool WriteFriendConsistency(bool value) override;
  bool ReadGroupInfos(const std::vector<std::string>& group_ids,
                      std::vector<GroupCacheInfo>& infos) override;
  // Adds no pointers to infos, so looking up a group afterwards must allow for a missing entry.
  bool ReadGroupInfosAll(std::map<std::string, std::shared_ptr<GroupCacheInfo>>& infos) override;
  bool WriteGroupInfos(const std::vector<GroupCacheInfo>& infos) override;
  bool DeleteGroupInfos(const std::vector<std::string>& group_ids) override;
  bool ClearGroupInfos() override;
  bool WriteGroupInfoFlags(uint64_t flags) override;
  bool ReadGroupInfoFlags(uint64_t& flags) override;
  bool WriteGroupInfoCustomTags(const std::vector<std::string>& tags) override;
  bool ReadGroupInfoCustomTags(std::vector<std::string>& tags) override;
  bool ClearGroupInfoSettings() override;
  bool WriteMemberInfoFlags(uint64_t flags) override;
  bool ReadMemberInfoFlags(uint64_t& flags) override;
  bool WriteMemberInfoCustomTags(const std::vector<std::string>& tags) override;
  bool ReadMemberInfoCustomTags(std::vector<std::string>& tags) override;

 private:
  // Held for the whole of ReadOption and WriteOption. A mutex member also makes the class neither
  // copyable nor movable, so share an instance by pointer or reference.
  std::mutex mu_;
  // Option values by key. Nothing removes an entry, so the map grows with the number of distinct
  // keys read or written: reading three unknown keys leaves three empty entries.
  std::map<std::string, std::string> options_;
};

}  // namespace imcore
