#pragma once
// The per-user message database: one SQLite file holding a user's sessions, messages, option
// marks, friends, profiles, friend groups and joined groups.
//
// Files, in the core's data folder (hex = the identifier's bytes as lower-case hex digits):
//   <identifier>_v4.msgstore            first choice
//   <hex>_v5.msgstore                   when the first choice cannot be opened at all (code 14),
//                                       and from the start for identifiers holding "/" or NUL
//   <identifier>_v4.backup_<seconds>    a damaged first-choice file is moved here
//   <hex>_v5.backup_<seconds>           a damaged fallback file is moved here
// Only SQLite's corrupt (11) and not-a-database (26) codes count as damage; any other failure
// leaves every file where it is and answers no store.
//
// Tables (declared types and constraints are the file format):
//   session(id INTEGER PRIMARY KEY AUTOINCREMENT, type INTEGER, sid VARCHAR(255),
//           msg_unread INTEGER, active_time INTEGER, content BLOB, UNIQUE(type, sid))
//   message(id INTEGER PRIMARY KEY AUTOINCREMENT, type INTEGER, sid VARCHAR(255), time INTEGER,
//           is_self BOOLEAN, is_read BOOLEAN, status INTEGER, seq UNSIGNED BIG INT,
//           rand UNSIGNED BIG INT, flag UNSIGNED BIG INT, sender VARCHAR(255), content BLOB,
//           UNIQUE(type, sid, seq, rand, time, is_self))
//   option(name VARCHAR(255) PRIMARY KEY, value BLOB)
//   friend(identifier VARCHAR(255) PRIMARY KEY, info BLOB)
//   userprofile(identifier VARCHAR(255) PRIMARY KEY, profile BLOB)
//   friendgroup(id INTEGER PRIMARY KEY AUTOINCREMENT, name VARCHAR(255), info BLOB, UNIQUE(name))
//   friend2friendgroup(id INTEGER PRIMARY KEY AUTOINCREMENT, friend VARCHAR(255),
//                      friendgroup VARCHAR(255), UNIQUE(friend,friendgroup))
//   groupinfo(groupid VARCHAR(255) PRIMARY KEY, groupinfo BLOB)
// message.content is a serialised `pb::ElemValue`; session.content a `pb::SessionContent`;
// userprofile.profile a `pb::sns::friend_profile::FriendProfile`; groupinfo.groupinfo a
// `pb::GroupCacheInfo`. The journal runs in WAL mode.
//
// Option keys: "Cookie"; "GCookie_Latest_", "GCookie_Readed_" + group id; "GCookie_C2CSeq_",
// "GCookie_C2CRpt_" + peer id; "GFriend_List_Latest_Time", "GFriend_List_Latest_Seq",
// "GFriend_Group_Latest_Seq", "GFriend_Profile_Flags", "GFriend_Profile_Consistency";
// "GFriend_Custom_" + key (one row per custom profile key, the key as value);
// "GGroupInfoFlags", "GMemberInfoFlags"; "GGroupInfoCustomTag_", "GMemberInfoCustomTag_" + tag.
// Numbers are unsigned 64-bit decimal text.
//
// Every value from outside is bound, never formatted into a statement; only counts and limits
// are. Text is bound with its full length and read back as bytes, so any bytes survive.
//
// Thread safety: any thread. One mutex (not recursive) serialises every statement; operations
// that call other operations call them without holding it, so composite operations are not
// atomic. Lock order: the store's mutex, then a session cache's lock (`DBReportReaded`) or a
// conversation node's lock (its record is read and written only under it); the cache and the
// node never call the store while holding their own. While another connection holds the file,
// a statement waits in 100 ms steps (one warning each) for at most `imcore.store_busy_limit_ms`
// in all, then fails.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "imcore/src/store/msg_store.h"

struct sqlite3;
struct sqlite3_stmt;

namespace imcore {

// Finalises whatever statement the variable holds when the guard goes.
class StmtGuard {
 public:
  explicit StmtGuard(sqlite3_stmt** stmt) : stmt_(stmt) {}
  virtual ~StmtGuard();
  StmtGuard(const StmtGuard&) = delete;
  StmtGuard& operator=(const StmtGuard&) = delete;

 private:
  sqlite3_stmt** stmt_;
};

class SqliteMsgStore : public MsgStore {
 public:
  SqliteMsgStore();
  ~SqliteMsgStore() override;
  SqliteMsgStore(const SqliteMsgStore&) = delete;
  SqliteMsgStore& operator=(const SqliteMsgStore&) = delete;

  // Opens (creating when missing) the file, creates the tables, turns on WAL and upgrades an
  // old session table. Answers SQLite's code, 0 on success. Virtual for tests only.
  virtual int Open(const std::string& identifier, const std::string& path);

  bool ReadOption(const std::string& key, std::string& value) override;
  bool ReadSessions(std::vector<SessionPtr>& sessions) override;
  bool WriteSession(const SessionPtr& session) override;
  // Without the lock: callers hold it.
  bool WriteSessionImpl(const SessionPtr& session) override;
  bool ReadMsgs(const SessionPtr& session, uint32_t count, std::vector<MsgPtr>& msgs,
                const MsgNode* start, bool older) override;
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
  bool CheckMessageExist(int32_t type, const std::string& sid, uint64_t seq, uint64_t rand,
                         uint64_t time, bool is_self) override;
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

  // The connection, for tests that look at the file through the store's own handle.
  sqlite3* HandleForTesting() { return db_; }

 private:
  int UpgradeForOpenDB();
  static int busy_callback(void* store, int count);

  // Stores `value` under `prefix` + `sid` unless the session is one the store ignores, and logs
  // "<what>: ret=<ok> <sid_name>=<sid> <value_name>=<value>". Takes `mu_` through WriteOption.
  bool WriteSessionNumber(int32_t type, const std::string& prefix, const std::string& sid,
                          uint64_t value, const char* what, const char* sid_name,
                          const char* value_name);

  // Statement helpers, called under `mu_`. Each prepares its statement on `db_`, binds through
  // `bind` (may be empty) and finalises the statement before it returns; failures are logged
  // under `fn`, the operation's name.
  using Binder = std::function<void(sqlite3_stmt*)>;
  static constexpr int kStepDone = 101;  // SQLITE_DONE
  // How a run of a reading statement ended.
  enum class Rows {
    kDone,         // every row was handed over (none, maybe)
    kStopped,      // the row reader answered false
    kNotPrepared,  // no connection, or the statement did not prepare
    kStepFailed,   // a step answered neither a row nor the end
  };
  // Hands each row to `row` until it answers false or the rows end.
  Rows ForEachRow(const char* fn, const char* sql, const Binder& bind,
                  const std::function<bool(sqlite3_stmt*)>& row);
  // Steps a writing statement once; answers SQLite's code (SQLITE_DONE on success). Any other
  // code than SQLITE_DONE and `quiet` is logged.
  int ExecStep(const char* fn, const char* sql, const Binder& bind, int quiet = kStepDone);
  // ExecStep succeeded.
  bool ExecBound(const char* fn, const char* sql, const Binder& bind);
  // The option's text; `found` false (and `value` empty) when no row holds the key.
  bool ReadOptionText(const char* fn, const std::string& key, std::string& value, bool& found);
  bool ReadOptionNumber(const char* key, uint64_t& value);
  bool WriteOptionNumber(const char* key, uint64_t value);
  bool MarkRead(const char* fn, int32_t type, const std::string& sid, uint32_t time,
                int32_t& unread);
  bool WriteUnread(const char* fn, int32_t unread, int32_t type, const std::string& sid);
  void DeleteSessionMarks(int32_t type, const std::string& sid);
  bool ReadTags(const char* fn, const char* sql, std::vector<std::string>& tags);
  bool WriteTags(const char* fn, const char* prefix, const std::vector<std::string>& tags);
  bool WriteProfile(const char* fn, const FriendProfile& profile);
  bool InsertFriendGroups(const char* fn, const std::vector<FriendGroupItem>& groups);

  sqlite3* db_ = nullptr;  // guarded by mu_
  std::mutex mu_;
  std::string identifier_;
  int64_t busy_limit_ms_ = 0;
};

// Makes the stores `OpenUserMsgStore` opens; the default makes a `SqliteMsgStore`.
using MsgStoreFactory = std::function<std::shared_ptr<SqliteMsgStore>()>;
// Tests only; an empty factory restores the default.
void SetMsgStoreFactoryForTesting(MsgStoreFactory factory);

// The file rule of the message manager's initialisation: opens the user's database in
// `data_folder`, falling back to the hexadecimal name and moving a damaged file aside as the
// header comment says. Empty when no store could be opened.
std::shared_ptr<SqliteMsgStore> OpenUserMsgStore(const std::string& data_folder,
                                                 const std::string& identifier);

}  // namespace imcore
