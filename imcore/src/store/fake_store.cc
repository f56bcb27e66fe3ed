/*
 * Answers the store interface without a database: option values go into an in-memory map, and the
 * other operations return a fixed result without looking at their arguments. That result is true,
 * except that a message lookup gives a null pointer and an existence check gives false, so the two
 * agree that no message is held. Output arguments outside ReadOption are never assigned, so a
 * caller must initialise them before the call. WriteOption and ReadOption share the map under one
 * mutex; the rest touch no member and need no lock.
 */
#include "imcore/src/store/fake_store.h"

#include "imcore/src/ctx.h"

namespace imcore {

// Writes one line at error level for each instance built; the line marks a construction, not a
// failure.
FakeMsgStore::FakeMsgStore() { IMLOG(kLogError, "FakeMsgStore"); }

// Overwrites value even for an unknown key, so a default placed there by the caller is lost: with
// value set to "1" and no earlier write, it comes back empty and the result is still true. A
// caller cannot tell an unwritten option from one written as an empty string.
bool FakeMsgStore::ReadOption(const std::string& key, std::string& value) {
  std::lock_guard<std::mutex> lock(mu_);
  // operator[] may insert, so this read can change the map and needs the exclusive lock as much as
  // a write does.
  value = options_[key];  // a name never written is entered empty
  return true;
}

// Success with nothing appended: a caller that passes an empty vector sees a user with no
// sessions, not an error.
bool FakeMsgStore::ReadSessions(std::vector<SessionPtr>& sessions) { return true; }

bool FakeMsgStore::WriteSession(const SessionPtr& session) { return true; }

bool FakeMsgStore::WriteSessionImpl(const SessionPtr& session) { return true; }

// Neither count nor start is looked at, so a null start is accepted, and a request in either
// direction leaves msgs as it was.
bool FakeMsgStore::ReadMsgs(const SessionPtr& session, uint32_t count, std::vector<MsgPtr>& msgs,
                            const MsgNode* start, bool older) {
  return true;
}

// A message passed to WriteMsg earlier is not found either; check the pointer before using it.
MsgPtr FakeMsgStore::FindMessage(const SessionPtr& session, uint64_t seq, uint64_t rand,
                                 uint64_t time, bool is_self) {
  return nullptr;
}

bool FakeMsgStore::WriteOption(const std::string& key, const std::string& value) {
  std::lock_guard<std::mutex> lock(mu_);
  // The last write wins: "a" and then "b" under one key leaves "b". The map keeps its own copies,
  // so the arguments need not outlive the call.
  options_[key] = value;
  return true;
}

bool FakeMsgStore::WriteMsg(const MsgNode& msg) { return true; }

bool FakeMsgStore::UpdateSeq(const MsgNode& msg, uint64_t old_seq) { return true; }

bool FakeMsgStore::ReadAllMsgSeq(GroupSeqCache& group_seqs, C2CReadTimeCache& c2c_read_times,
                                 C2CReceiptCache& c2c_receipts) {
  return true;
}

// seq keeps the caller's value: after WriteGroupMsgLatestSeq with 50, a read into a variable
// holding 0 still leaves 0.
bool FakeMsgStore::ReadGroupMsgLatestSeq(const std::string& group_id, uint64_t& seq) {
  return true;
}

bool FakeMsgStore::WriteGroupMsgLatestSeq(const std::string& group_id, uint64_t seq) {
  return true;
}

bool FakeMsgStore::WriteGroupMsgReadedSeq(const std::string& group_id, uint64_t seq) {
  return true;
}

bool FakeMsgStore::WriteC2CMsgSeq(const std::string& peer_id, uint64_t time) { return true; }

bool FakeMsgStore::WriteC2CReceipt(const std::string& peer_id, uint64_t time) { return true; }

// msg comes by non-const reference, yet no field of it is changed here.
bool FakeMsgStore::ReportReaded(MsgNode& msg) { return true; }

bool FakeMsgStore::ReportReaded(const SessionPtr& session, uint32_t time) { return true; }

bool FakeMsgStore::DBReportReaded(const std::string& sid, int32_t type, uint32_t time) {
  return true;
}

bool FakeMsgStore::UpdateUnreadNum(const SessionPtr& session) { return true; }

bool FakeMsgStore::DeleteSession(int32_t type, const std::string& sid) { return true; }

// The bounds are not compared, so even a first_seq above last_seq gives true.
bool FakeMsgStore::DeleteGroupMsgs(const std::string& group_id, uint32_t first_seq,
                                   uint32_t last_seq) {
  return true;
}

bool FakeMsgStore::DeleteOneMsg(int32_t type, const std::string& sid, const MsgNode& msg) {
  return true;
}

bool FakeMsgStore::DeleteC2CMsgs(const std::string& peer_id, uint32_t from_time, uint32_t from_rand,
                                 uint32_t to_time, uint32_t to_rand) {
  return true;
}

bool FakeMsgStore::DeleteSystemMsgs(const std::string& sid, uint32_t from_time, uint32_t from_rand,
                                    uint32_t to_time, uint32_t to_rand) {
  return true;
}

bool FakeMsgStore::FixStorage() { return true; }

bool FakeMsgStore::ReadMsgsRecentTime(std::vector<RecentMsgKey>& keys, uint32_t seconds) {
  return true;
}

// False fits a store that holds no messages; with true, a caller testing for duplicates would take
// a new message for one already stored.
bool FakeMsgStore::CheckMessageExist(int32_t type, const std::string& sid, uint64_t seq,
                                     uint64_t rand, uint64_t time, bool is_self) {
  return false;
}

bool FakeMsgStore::ReadFriendListLatestTime(uint64_t& value) { return true; }

bool FakeMsgStore::WriteFriendListLatesTime(uint64_t value) { return true; }

bool FakeMsgStore::ReadFriendListLatestSeq(uint64_t& value) { return true; }

bool FakeMsgStore::WriteFriendListLatestSeq(uint64_t value) { return true; }

bool FakeMsgStore::ReadFriendGroupLatestSeq(uint64_t& value) { return true; }

bool FakeMsgStore::WriteFriendGroupLatestSeq(uint64_t value) { return true; }

bool FakeMsgStore::ReadFriendProfileFlags(uint64_t& value) { return true; }

bool FakeMsgStore::WriteFriendProfileFlags(uint64_t value) { return true; }

bool FakeMsgStore::ReadFriendCustom(std::set<std::string>& keys) { return true; }

bool FakeMsgStore::WriteFriendCustom(const std::vector<std::string>& keys) { return true; }

bool FakeMsgStore::ReadFriendList(std::map<std::string, FriendProfile>& friends) { return true; }

bool FakeMsgStore::WriteFriendList(const std::vector<FriendProfile>& friends) { return true; }

bool FakeMsgStore::ClearFriendList() { return true; }

bool FakeMsgStore::AddFriend(const FriendProfile& profile) { return true; }

bool FakeMsgStore::DeleteFriend(const std::string& identifier) { return true; }

bool FakeMsgStore::ReadUserProfiles(const std::vector<std::string>& identifiers,
                                    std::vector<FriendProfile>& profiles) {
  return true;
}

bool FakeMsgStore::WriteUserProfiles(const std::vector<FriendProfile>& profiles) { return true; }

bool FakeMsgStore::DeleteUserProfiles(const std::vector<std::string>& identifiers) { return true; }

bool FakeMsgStore::ClearUserProfiles() { return true; }

bool FakeMsgStore::ReadFriendGroupList(std::map<std::string, FriendGroupItem>& groups) {
  return true;
}

bool FakeMsgStore::WriteFriendGroupList(const std::vector<FriendGroupItem>& groups) { return true; }

bool FakeMsgStore::ClearFriendGroupList() { return true; }

bool FakeMsgStore::WriteFriendGroups(const std::vector<FriendGroupItem>& groups) { return true; }

bool FakeMsgStore::DeleteFriendGroups(const std::vector<std::string>& names) { return true; }

// value is left alone, so a bool that was uninitialised before the call is still uninitialised
// after it.
bool FakeMsgStore::ReadFriendConsistency(bool& value) { return true; }

bool FakeMsgStore::WriteFriendConsistency(bool value) { return true; }

// No entry is added for a requested id, so a caller must not index infos by the position of an id
// in group_ids.
bool FakeMsgStore::ReadGroupInfos(const std::vector<std::string>& group_ids,
                                  std::vector<GroupCacheInfo>& infos) {
  return true;
}

bool FakeMsgStore::ReadGroupInfosAll(
    std::map<std::string, std::shared_ptr<GroupCacheInfo>>& infos) {
  return true;
}

bool FakeMsgStore::WriteGroupInfos(const std::vector<GroupCacheInfo>& infos) { return true; }

bool FakeMsgStore::DeleteGroupInfos(const std::vector<std::string>& group_ids) { return true; }

bool FakeMsgStore::ClearGroupInfos() { return true; }

// Leaves a debug line, but flags is dropped and ReadGroupInfoFlags does not bring it back.
bool FakeMsgStore::WriteGroupInfoFlags(uint64_t flags) {
  IMLOG(kLogDebug, "FakeMsgStore::WriteGroupInfoFlags");
  return true;
}

bool FakeMsgStore::ReadGroupInfoFlags(uint64_t& flags) { return true; }

bool FakeMsgStore::WriteGroupInfoCustomTags(const std::vector<std::string>& tags) { return true; }

bool FakeMsgStore::ReadGroupInfoCustomTags(std::vector<std::string>& tags) { return true; }

bool FakeMsgStore::ClearGroupInfoSettings() { return true; }

bool FakeMsgStore::WriteMemberInfoFlags(uint64_t flags) { return true; }

bool FakeMsgStore::ReadMemberInfoFlags(uint64_t& flags) { return true; }

bool FakeMsgStore::WriteMemberInfoCustomTags(const std::vector<std::string>& tags) { return true; }

bool FakeMsgStore::ReadMemberInfoCustomTags(std::vector<std::string>& tags) { return true; }

}  // namespace imcore
