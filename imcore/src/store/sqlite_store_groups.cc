// The message store's joined groups: their records, flags and custom tags.
#include <sqlite3.h>

#include "imcore/src/ctx.h"
#include "imcore/src/groups/group_info.h"
#include "imcore/src/store/proto_utils.h"
#include "imcore/src/store/sqlite_store.h"
#include "imcore/src/store/sqlite_store_detail.h"
#include "imcore/src/utils.h"

namespace imcore {

using namespace store_detail;

// ---- group information ----

bool SqliteMsgStore::ReadGroupInfos(const std::vector<std::string>& group_ids,
                                    std::vector<GroupCacheInfo>& infos) {
  // Infos come back in the order of `group_ids`; when one is missing, those read before it stay in
  // `infos`.
  std::lock_guard<std::mutex> lock(mu_);
  const char* sql = "select groupinfo from groupinfo where groupid=?";
  for (const auto& id : group_ids) {
    // Every asked group must be stored.
    if (ForEachRow(
            __func__, sql, [&](sqlite3_stmt* s) { BindStoreText(s, 1, id); },
            [&](sqlite3_stmt* s) {
              IMLOG(kLogDebug, "ReadGroupInfos, groupid:%s", id.c_str());
              infos.push_back(ParseLocalGroupInfoPB(StoreColumnBytes(s, 0)));
              // One row per id is enough. Stopping gives Rows::kStopped, which is how the check
              // below tells a stored group from a missing one, where the loop runs out of rows.
              return false;
            }) != Rows::kStopped) {
      IMLOG(kLogError, "ERROR: SQL step found no row: %s", sql);
      return false;
    }
  }
  return true;
}

bool SqliteMsgStore::ReadGroupInfosAll(
    std::map<std::string, std::shared_ptr<GroupCacheInfo>>& infos) {
  std::lock_guard<std::mutex> lock(mu_);
  Rows end = ForEachRow(__func__, "select groupinfo from groupinfo", nullptr, [&](sqlite3_stmt* s) {
    auto info = std::make_shared<GroupCacheInfo>(ParseLocalGroupInfoPB(StoreColumnBytes(s, 0)));
    // Copied before the pointer is moved. The key is the id inside the record, not the `groupid`
    // column, and `emplace` leaves an entry that the map already holds.
    std::string id = info->detail.group_id;
    infos.emplace(id, std::move(info));
    return true;
  });
  if (end == Rows::kNotPrepared) return false;
  IMLOG(kLogDebug, "ReadGroupInfosAll, total %d", static_cast<int>(infos.size()));
  // A failing step returns false too, but the groups read before it stay in the map.
  return end == Rows::kDone;
}

bool SqliteMsgStore::WriteGroupInfos(const std::vector<GroupCacheInfo>& infos) {
  std::lock_guard<std::mutex> lock(mu_);
  for (const auto& info : infos) {
    const std::string& id = info.detail.group_id;
    // Type 2 is the group conversation, as in the message queries. An ignored group is passed over
    // without failing the batch, and the rest are still written.
    if (IgnoredSession(2, id)) continue;
    std::string blob = BuildLocalGroupInfoPB(info);
    if (!ExecBound(__func__, "insert or replace into groupinfo(groupid,groupinfo) values (?,?)",
                   [&](sqlite3_stmt* s) {
                     BindStoreText(s, 1, id);
                     BindStoreText(s, 2, blob);
                   })) {
      return false;
    }
    IMLOG(kLogDebug, "WriteGroupInfos, groupid:%s", id.c_str());
  }
  return true;
}

bool SqliteMsgStore::DeleteGroupInfos(const std::vector<std::string>& group_ids) {
  std::lock_guard<std::mutex> lock(mu_);
  // Ids without a row match nothing and count as deleted.
  for (const auto& id : group_ids) {
    if (!ExecBound(__func__, "delete from groupinfo where groupid=?",
                   [&](sqlite3_stmt* s) { BindStoreText(s, 1, id); })) {
      return false;
    }
    IMLOG(kLogDebug, "delete group info %s", id.c_str());
  }
  return true;
}

// Empties the records only; the group flags and tags live in `option` and go with
// ClearGroupInfoSettings.
bool SqliteMsgStore::ClearGroupInfos() {
  IMLOG(kLogDebug, "groupinfo clear up...");
  std::lock_guard<std::mutex> lock(mu_);
  return ExecBound(__func__, "delete from groupinfo", nullptr);
}

namespace {

// The flags options of the group and member records, logged in hexadecimal.
constexpr const char* kGroupInfoFlagsKey = "GGroupInfoFlags";
// Starts with `GMemberInfo`, so the `GGroupInfo%` delete in ClearGroupInfoSettings leaves it
// alone.
constexpr const char* kMemberInfoFlagsKey = "GMemberInfoFlags";

}  // namespace

bool SqliteMsgStore::WriteGroupInfoFlags(uint64_t flags) {
  bool ok = WriteOption(kGroupInfoFlagsKey, UInt64ToString(flags));
  // `%llx` needs an unsigned long long, and uint64_t is another type on some platforms, hence the
  // cast. Flags of 10 are logged as 0xa.
  IMLOG(kLogDebug, "WriteGroupInfoFlags: ret=%d, flags=0x%llx", ok,
        static_cast<unsigned long long>(flags));
  return ok;
}

bool SqliteMsgStore::ReadGroupInfoFlags(uint64_t& flags) {
  if (!ReadOptionNumber(kGroupInfoFlagsKey, flags)) {
    IMLOG(kLogError, "ReadGroupInfoFlags failed");
    return false;
  }
  IMLOG(kLogDebug, "ReadGroupInfoFlags: flags=0x%llx", static_cast<unsigned long long>(flags));
  return true;
}

bool SqliteMsgStore::WriteMemberInfoFlags(uint64_t flags) {
  bool ok = WriteOption(kMemberInfoFlagsKey, UInt64ToString(flags));
  IMLOG(kLogDebug, "WriteMemberInfoFlags: ret=%d, flags=0x%llx", ok,
        static_cast<unsigned long long>(flags));
  return ok;
}

bool SqliteMsgStore::ReadMemberInfoFlags(uint64_t& flags) {
  if (!ReadOptionNumber(kMemberInfoFlagsKey, flags)) {
    IMLOG(kLogError, "ReadMemberInfoFlags failed");
    return false;
  }
  IMLOG(kLogDebug, "ReadMemberInfoFlags: flags=0x%llx", static_cast<unsigned long long>(flags));
  return true;
}

bool SqliteMsgStore::WriteGroupInfoCustomTags(const std::vector<std::string>& tags) {
  // The prefix has to match the pattern in ReadGroupInfoCustomTags, and it has to start with
  // `GGroupInfo` for ClearGroupInfoSettings to remove the tags.
  return WriteTags(__func__, "GGroupInfoCustomTag_", tags);
}

bool SqliteMsgStore::ReadGroupInfoCustomTags(std::vector<std::string>& tags) {
  return ReadTags(__func__, "select value from option where name like 'GGroupInfoCustomTag_%'",
                  tags);
}

bool SqliteMsgStore::ClearGroupInfoSettings() {
  IMLOG(kLogDebug, "groupinfosettings clear up...");
  std::lock_guard<std::mutex> lock(mu_);
  // This one pattern covers both `GGroupInfoFlags` and the `GGroupInfoCustomTag_` names, so a new
  // option whose name starts with `GGroupInfo` is wiped here as well. Stored group records are not
  // touched.
  return ExecBound(__func__, "delete from option where name like 'GGroupInfo%'", nullptr);
}

bool SqliteMsgStore::WriteMemberInfoCustomTags(const std::vector<std::string>& tags) {
  // ReadMemberInfoCustomTags selects by this same prefix; change both together.
  // ClearGroupInfoSettings does not reach these rows.
  return WriteTags(__func__, "GMemberInfoCustomTag_", tags);
}

bool SqliteMsgStore::ReadMemberInfoCustomTags(std::vector<std::string>& tags) {
  return ReadTags(__func__, "select value from option where name like 'GMemberInfoCustomTag_%'",
                  tags);
}

}  // namespace imcore
