// The message store's friends, their profiles and friend groups.
#include <sqlite3.h>

#include "imcore/src/ctx.h"
#include "imcore/src/friendship/friend_profile.h"
#include "imcore/src/store/proto_utils.h"
#include "imcore/src/store/sqlite_store.h"
#include "imcore/src/store/sqlite_store_detail.h"

namespace imcore {

using namespace store_detail;

// ---- friends and profiles ----

bool SqliteMsgStore::ReadFriendListLatestTime(uint64_t& value) {
  // The value is one row of the `option` table under this fixed name. Reader and writer must use
  // the same name, or the written value is never found.
  return ReadOptionNumber("GFriend_List_Latest_Time", value);
}
bool SqliteMsgStore::WriteFriendListLatesTime(uint64_t value) {
  return WriteOptionNumber("GFriend_List_Latest_Time", value);
}
bool SqliteMsgStore::ReadFriendListLatestSeq(uint64_t& value) {
  return ReadOptionNumber("GFriend_List_Latest_Seq", value);
}
bool SqliteMsgStore::WriteFriendListLatestSeq(uint64_t value) {
  return WriteOptionNumber("GFriend_List_Latest_Seq", value);
}
bool SqliteMsgStore::ReadFriendGroupLatestSeq(uint64_t& value) {
  return ReadOptionNumber("GFriend_Group_Latest_Seq", value);
}
bool SqliteMsgStore::WriteFriendGroupLatestSeq(uint64_t value) {
  return WriteOptionNumber("GFriend_Group_Latest_Seq", value);
}
bool SqliteMsgStore::ReadFriendProfileFlags(uint64_t& value) {
  return ReadOptionNumber("GFriend_Profile_Flags", value);
}
bool SqliteMsgStore::WriteFriendProfileFlags(uint64_t value) {
  return WriteOptionNumber("GFriend_Profile_Flags", value);
}

// Only the stored text `true` gives true; other text gives false. A missing row is a failure
// instead, so the caller can tell it from a stored false, and `value` is then left alone.
bool SqliteMsgStore::ReadFriendConsistency(bool& value) {
  std::string text;
  bool found = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!ReadOptionText(__func__, "GFriend_Profile_Consistency", text, found)) return false;
  }
  if (!found) {
    IMLOG(kLogError, "ReadFriendConsistency failed: not stored");
    return false;
  }
  value = text == "true";
  IMLOG(kLogDebug, "ReadFriendConsistency: %s", value ? "true" : "false");
  return true;
}

// ReadFriendConsistency compares with the exact word `true`, so a change of spelling here has to
// be made there too.
bool SqliteMsgStore::WriteFriendConsistency(bool value) {
  bool ok = WriteOption("GFriend_Profile_Consistency", value ? "true" : "false");
  IMLOG(kLogDebug, "WriteFriendConsistency: ret=%d value=%s", ok, value ? "true" : "false");
  return ok;
}

// Reads the keys from the value column, because WriteFriendCustom stores each key twice: as the
// tail of the option name and as the value. They are added to the caller's set, which is not
// cleared first.
bool SqliteMsgStore::ReadFriendCustom(std::set<std::string>& keys) {
  std::lock_guard<std::mutex> lock(mu_);
  // SQLite's `substr` counts from 1 and 15 is the length of `GFriend_Custom_`, so this is an exact
  // prefix match; with `like` the underscores would act as wildcards. A prefix of another length
  // needs another number here and in WriteFriendCustom.
  return ForEachRow(
             __func__, "select value from option where substr(name,1,15)=?",
             [](sqlite3_stmt* s) {
               sqlite3_bind_text(s, 1, kFriendCustomPrefix, -1, SQLITE_STATIC);
             },
             [&](sqlite3_stmt* s) {
               std::string key = StoreColumnBytes(s, 0);
               IMLOG(kLogInfo, "ReadFriendCustom: key=%s", key.c_str());
               keys.insert(std::move(key));
               return true;
             }) == Rows::kDone;
}

// Replaces the whole set: rows with the prefix go first, then one row per key is written. Keys `a`
// and `b` become `GFriend_Custom_a` = `a` and `GFriend_Custom_b` = `b`; an empty list only removes
// the old rows.
bool SqliteMsgStore::WriteFriendCustom(const std::vector<std::string>& keys) {
  std::lock_guard<std::mutex> lock(mu_);
  std::string prefix = kFriendCustomPrefix;
  if (!ExecBound(__func__, "delete from option where substr(name,1,15)=?",
                 [&](sqlite3_stmt* s) { BindStoreText(s, 1, prefix); })) {
    return false;
  }
  IMLOG(kLogInfo, "Delete FriendCustom keys succ");
  for (const auto& key : keys) {
    // Built outside the binder because BindStoreText binds without copying: the bytes must stay
    // alive until the statement has run.
    std::string name = prefix + key;
    IMLOG(kLogInfo, "WriteFriendCustom: custom=%s", key.c_str());
    if (!ExecBound(__func__, kSqlWriteOption, [&](sqlite3_stmt* s) {
          BindStoreText(s, 1, name);
          BindStoreText(s, 2, key);
        })) {
      return false;
    }
  }
  return true;
}

bool SqliteMsgStore::ReadFriendList(std::map<std::string, FriendProfile>& friends) {
  std::lock_guard<std::mutex> lock(mu_);
  // The left join keeps a friend without a profile row, with a null second column; an inner join
  // would drop that friend silently.
  return ForEachRow(__func__,
                    "select friend.identifier, userprofile.profile from friend left join "
                    "userprofile on friend.identifier=userprofile.identifier",
                    nullptr, [&](sqlite3_stmt* stmt) {
                      std::string id = StoreColumnBytes(stmt, 0);
                      std::string blob = StoreColumnBytes(stmt, 1);
                      // A null column arrives as an empty string. One friend without profile bytes
                      // fails the whole read, with the friends read before it already in the map.
                      if (blob.empty()) {
                        IMLOG(kLogError, "ReadFriendList failed: lack userprofile|%s", id.c_str());
                        return false;
                      }
                      FriendProfile profile;
                      if (!ParseLocalProfilePB(blob, &profile)) {
                        IMLOG(kLogError, "ERROR: FriendProfile ParseFromArray failed, len=%d",
                              static_cast<int>(blob.size()));
                        return false;
                      }
                      friends.emplace(id, std::move(profile));
                      return true;
                    }) == Rows::kDone;
}

// Takes no lock: WriteFriendList and WriteUserProfiles call it with `mu_` held. `fn` names the
// calling operation in the log.
bool SqliteMsgStore::WriteProfile(const char* fn, const FriendProfile& profile) {
  std::string blob;
  if (!BuildLocalProfilePB(profile, &blob)) {
    IMLOG_FN(kLogError, fn, "ERROR: FriendProfile SerializeToString failed: %s",
             profile.identifier.c_str());
    return false;
  }
  if (!ExecBound(fn, kSqlWriteProfile, [&](sqlite3_stmt* s) {
        BindStoreText(s, 1, profile.identifier);
        BindStoreBlob(s, 2, blob);
      })) {
    return false;
  }
  IMLOG_FN(kLogInfo, fn, "WriteUserProfile: identifier=%s", profile.identifier.c_str());
  return true;
}

bool SqliteMsgStore::WriteFriendList(const std::vector<FriendProfile>& friends) {
  // Has to come before the lock below: ClearFriendList takes `mu_` itself, and a std::mutex must
  // not be locked twice by one thread.
  if (!ClearFriendList()) return false;
  std::lock_guard<std::mutex> lock(mu_);
  for (const auto& f : friends) {
    IMLOG(kLogInfo, "WriteFriendList: identifier=%s", f.identifier.c_str());
    if (!ExecBound(__func__, kSqlWriteFriend,
                   [&](sqlite3_stmt* s) { BindStoreText(s, 1, f.identifier); })) {
      return false;
    }
  }
  for (const auto& f : friends) {
    if (!WriteProfile(__func__, f)) return false;
  }
  return true;
}

bool SqliteMsgStore::ClearFriendList() {
  IMLOG(kLogInfo, "begin ClearFriendList");
  std::lock_guard<std::mutex> lock(mu_);
  return ExecBound(__func__, "delete from friend", nullptr);
}

bool SqliteMsgStore::AddFriend(const FriendProfile& profile) {
  IMLOG(kLogInfo, "AddFriend: identifier=%s", profile.identifier.c_str());
  // Profile first, then the friend row: a failure in between leaves a spare profile, not a friend
  // without one, which would make ReadFriendList fail.
  if (!WriteUserProfiles({profile})) return false;
  std::lock_guard<std::mutex> lock(mu_);
  return ExecBound(__func__, kSqlWriteFriend,
                   [&](sqlite3_stmt* s) { BindStoreText(s, 1, profile.identifier); });
}

// The profile stays. An unknown identifier matches no row, which still counts as success.
bool SqliteMsgStore::DeleteFriend(const std::string& identifier) {
  std::lock_guard<std::mutex> lock(mu_);
  return ExecBound(__func__, "delete from friend where identifier=?",
                   [&](sqlite3_stmt* s) { BindStoreText(s, 1, identifier); });
}

// Appends the found profiles in the order of `identifiers`. An id without a row is left out and is
// no failure: asking for a, b and c with b not stored gives the profiles of a and c, so match
// results by identifier, not by position.
bool SqliteMsgStore::ReadUserProfiles(const std::vector<std::string>& identifiers,
                                      std::vector<FriendProfile>& profiles) {
  std::lock_guard<std::mutex> lock(mu_);
  for (const auto& id : identifiers) {
    bool empty = false;
    Rows end = ForEachRow(
        __func__, "select identifier, profile from userprofile where identifier=?",
        [&](sqlite3_stmt* s) { BindStoreText(s, 1, id); },
        [&](sqlite3_stmt* s) {
          std::string blob = StoreColumnBytes(s, 1);
          if (blob.empty()) {
            IMLOG(kLogError, "ReadUserProfiles failed: empty profile|%s", id.c_str());
            // Stopping the loop gives Rows::kStopped, the same as a found profile, so this flag is
            // what tells an empty record apart.
            empty = true;
            return false;
          }
          FriendProfile profile;
          if (!ParseLocalProfilePB(blob, &profile)) {
            IMLOG(kLogError, "ERROR: FriendProfile ParseFromArray failed, len=%d",
                  static_cast<int>(blob.size()));
            return false;
          }
          profiles.push_back(std::move(profile));
          return false;
        });
    if (empty || (end != Rows::kDone && end != Rows::kStopped)) return false;
  }
  return true;
}

bool SqliteMsgStore::WriteUserProfiles(const std::vector<FriendProfile>& profiles) {
  std::lock_guard<std::mutex> lock(mu_);
  for (const auto& p : profiles) {
    if (!WriteProfile(__func__, p)) return false;
  }
  return true;
}

bool SqliteMsgStore::DeleteUserProfiles(const std::vector<std::string>& identifiers) {
  std::lock_guard<std::mutex> lock(mu_);
  for (const auto& id : identifiers) {
    if (!ExecBound(__func__, "delete from userprofile where identifier=?",
                   [&](sqlite3_stmt* s) { BindStoreText(s, 1, id); })) {
      return false;
    }
  }
  return true;
}

bool SqliteMsgStore::ClearUserProfiles() {
  std::lock_guard<std::mutex> lock(mu_);
  return ExecBound(__func__, "delete from userprofile", nullptr);
}

// ---- friend groups ----

bool SqliteMsgStore::ReadFriendGroupList(std::map<std::string, FriendGroupItem>& groups) {
  std::lock_guard<std::mutex> lock(mu_);
  // One row comes per membership, plus one with a null friend for a group without members. Group A
  // with x and y and an empty group B give (A, x), (A, y) and (B, null).
  return ForEachRow(__func__,
                    "select friendgroup.name, friend2friendgroup.friend from friendgroup left "
                    "join friend2friendgroup on friendgroup.name=friend2friendgroup.friendgroup",
                    nullptr, [&](sqlite3_stmt* stmt) {
                      std::string name = StoreColumnBytes(stmt, 0);
                      std::string friend_id = StoreColumnBytes(stmt, 1);
                      auto it = groups.find(name);
                      if (it == groups.end()) {
                        it = groups.emplace(name, FriendGroupItem{}).first;
                        it->second.name = name;
                      }
                      IMLOG(kLogDebug, "read frd_grp : friend size = %d",
                            static_cast<int>(friend_id.size()));
                      // Without this check the null friend of an empty group would become a member
                      // with an empty name.
                      if (!friend_id.empty()) it->second.friends.insert(friend_id);
                      return true;
                    }) == Rows::kDone;
}

bool SqliteMsgStore::InsertFriendGroups(const char* fn,
                                        const std::vector<FriendGroupItem>& groups) {
  // The caller holds `mu_`. Rows are only added or replaced, so members who left a group stay
  // unless the caller has deleted the old rows first.
  for (const auto& g : groups) {
    IMLOG_FN(kLogDebug, fn, "%s: name=%s", fn, g.name.c_str());
    if (!ExecBound(fn, "INSERT OR REPLACE INTO friendgroup (name) VALUES (?)",
                   [&](sqlite3_stmt* s) { BindStoreText(s, 1, g.name); })) {
      return false;
    }
    for (const auto& f : g.friends) {
      IMLOG_FN(kLogDebug, fn, "Write friend2friendgroup: friendgroup=%s friend=%s", g.name.c_str(),
               f.c_str());
      if (!ExecBound(fn,
                     "INSERT OR REPLACE INTO friend2friendgroup (friend,friendgroup) VALUES (?,?)",
                     [&](sqlite3_stmt* s) {
                       BindStoreText(s, 1, f);
                       BindStoreText(s, 2, g.name);
                     })) {
        return false;
      }
    }
  }
  return true;
}

bool SqliteMsgStore::WriteFriendGroupList(const std::vector<FriendGroupItem>& groups) {
  if (!ClearFriendGroupList()) return false;
  std::lock_guard<std::mutex> lock(mu_);
  return InsertFriendGroups("WriteFriendGroupList", groups);
}

bool SqliteMsgStore::ClearFriendGroupList() {
  std::lock_guard<std::mutex> lock(mu_);
  IMLOG(kLogInfo, "begin ClearFriendGroup");
  if (!ExecBound(__func__, "delete from friendgroup", nullptr)) return false;
  IMLOG(kLogInfo, "begin ClearFriend2FriendGroup");
  return ExecBound(__func__, "delete from friend2friendgroup", nullptr);
}

bool SqliteMsgStore::WriteFriendGroups(const std::vector<FriendGroupItem>& groups) {
  std::vector<std::string> names;
  for (const auto& g : groups) names.push_back(g.name);
  // Old memberships go first: inserting alone would leave y in a group that shrinks from {x, y} to
  // {x}. Groups not named in the list are untouched, unlike in WriteFriendGroupList.
  DeleteFriendGroups(names);
  // Locked only now, since DeleteFriendGroups takes `mu_` itself.
  std::lock_guard<std::mutex> lock(mu_);
  return InsertFriendGroups("WriteFriendGroups", groups);
}

bool SqliteMsgStore::DeleteFriendGroups(const std::vector<std::string>& names) {
  std::lock_guard<std::mutex> lock(mu_);
  for (const auto& name : names) {
    // Both statements take the group name as their single placeholder, so one binder serves them.
    auto bind = [&](sqlite3_stmt* s) { BindStoreText(s, 1, name); };
    if (!ExecBound(__func__, "delete from friendgroup where name=?", bind)) return false;
    if (!ExecBound(__func__, "delete from friend2friendgroup where friendgroup=?", bind)) {
      return false;
    }
  }
  return true;
}

}  // namespace imcore
