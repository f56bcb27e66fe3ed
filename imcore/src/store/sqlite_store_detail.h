#pragma once
// What the files of `SqliteMsgStore` share: the statements more than one operation runs, the
// option keys of the marks, and the binding and column helpers. Included only by the store's
// own .cc files.

#include <sqlite3.h>

#include <cstdint>
#include <string>

#include "imcore/src/ctx.h"

namespace imcore {
namespace store_detail {

// The statements, by what they do. Every value from outside is bound (`?`).
inline constexpr const char* kSqlReadOption = "select value from option where name=?";
inline constexpr const char* kSqlWriteOption = "INSERT OR REPLACE INTO option VALUES (?, ?)";
inline constexpr const char* kSqlDeleteOption = "delete from option where name=?";
inline constexpr const char* kSqlDeleteOption2 = "delete from option where name=? or name=?";
inline constexpr const char* kSqlReadSessions =
    "select type, sid, msg_unread, active_time , content from session";
inline constexpr const char* kSqlWriteSession =
    "INSERT OR REPLACE INTO session(type, sid, msg_unread, active_time, content) "
    "values(?, ?, ?, ?, ?)";
inline constexpr const char* kSqlWriteUnread =
    "UPDATE session SET msg_unread=? where type=? and sid=?";
inline constexpr const char* kSqlDeleteSession = "delete from session where type=? and sid=?";
// The columns `ReadMsgRow` reads, in its order; a message query appends its where clause.
inline constexpr const char* kMsgColumns =
    "select time, is_self, is_read, status, seq, rand, flag, content, sender from message ";
// One message by its whole key, bound by `BindMsgKey`.
inline constexpr const char* kSqlMsgKeyWhere =
    "where type=? and sid=? and seq=? and rand=? and time=? and is_self=?";
inline constexpr const char* kSqlDeleteMsgByKey =
    "delete from message where type=? and sid=? and seq=? and rand=? and time=? and is_self=?";
inline constexpr const char* kSqlWriteMsg =
    "INSERT OR REPLACE INTO message(type, sid, time, is_self, is_read, status, seq, rand, "
    "flag, content, sender) values(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
inline constexpr const char* kSqlUpdateSeq =
    "UPDATE message SET seq=?, status=?, time=? WHERE type=? and sid=? and time=? and "
    "is_self=? and seq=? and rand=?";
inline constexpr const char* kSqlMarkRead =
    "UPDATE message SET is_read=1 where type=? and sid=? and time<=? and is_read=0";
inline constexpr const char* kSqlCountUnread =
    "select count(*) from message where type=? and sid=? and is_read=0 and is_self=0 and "
    "status=2";
inline constexpr const char* kSqlDeleteOneMsg =
    "delete from message where type=? and sid=? and seq=? and rand=?";
inline constexpr const char* kSqlDeleteGroupMsgs =
    "delete from message where type=2 and sid=? and seq>=? and seq<=?";
inline constexpr const char* kSqlDeleteC2CRange =
    "delete from message where type=1 and sid=? and (time>? or (time=? and rand>=?)) and "
    "(time<? or (time=? and rand<=?))";
inline constexpr const char* kSqlDeleteSystemRange =
    "delete from message where type=3 and sid=? and (time>? or (time=? and rand>=?)) and "
    "(time<? or (time=? and rand<=?))";
inline constexpr const char* kSqlWriteFriend =
    "INSERT OR REPLACE INTO friend (identifier) VALUES (?)";
inline constexpr const char* kSqlWriteProfile = "INSERT OR REPLACE INTO userprofile VALUES (?,?)";

// Option keys of the marks: the prefix, then the group or peer id.
inline constexpr const char* kStoreKeyLatest = "GCookie_Latest_";
inline constexpr const char* kStoreKeyReaded = "GCookie_Readed_";
inline constexpr const char* kStoreKeyC2CSeq = "GCookie_C2CSeq_";
inline constexpr const char* kStoreKeyC2CRpt = "GCookie_C2CRpt_";
inline constexpr size_t kMarkPrefixLen = 15;
inline constexpr const char* kFriendCustomPrefix = "GFriend_Custom_";

inline void BindStoreText(sqlite3_stmt* stmt, int index, const std::string& text) {
  sqlite3_bind_text(stmt, index, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
}

inline void BindStoreBlob(sqlite3_stmt* stmt, int index, const std::string& blob) {
  sqlite3_bind_blob(stmt, index, blob.data(), static_cast<int>(blob.size()), SQLITE_STATIC);
}

inline std::string StoreColumnBytes(sqlite3_stmt* stmt, int col) {
  const void* data = sqlite3_column_blob(stmt, col);
  int len = sqlite3_column_bytes(stmt, col);
  if (!data || len <= 0) return std::string();
  return std::string(static_cast<const char*>(data), static_cast<size_t>(len));
}

// Leading decimal digits as an unsigned 64-bit number (saturating); 0 when there are none.
inline uint64_t ParseStoreDecimal(const std::string& text) {
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') break;
    uint64_t digit = static_cast<uint64_t>(c - '0');
    if (v > (UINT64_MAX - digit) / 10) return UINT64_MAX;
    v = v * 10 + digit;
  }
  return v;
}

inline bool IgnoredSession(int32_t type, const std::string& sid) {
  return IMCoreCtx::GetInstance().CheckIngoreStoreSession(type, sid);
}

}  // namespace store_detail
}  // namespace imcore
