/*
 * Keeps one user's messages, conversations, options, friends and groups in a SQLite database
 * behind a single connection. `OpenUserMsgStore` picks the file and moves a damaged one aside;
 * `Open` then prepares tables, WAL mode and the busy handler. Data methods hand SQL and a binder
 * to `ExecStep` or `ForEachRow`, which prepare, run and finalize the statement. Those two and
 * helpers such as `MarkRead` or `WriteProfile` expect `mu_` to be held already. The mutex is not
 * recursive, so a method that locks must not be called under it.
 */
#include "imcore/src/sqlite_store.h"

#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "imcore/src/ctx.h"
#include "imcore/src/friend_profile.h"
#include "imcore/src/group_info.h"
#include "imcore/src/imcore_user_impl.h"
#include "imcore/src/msg.h"
#include "imcore/src/msg_caches.h"
#include "imcore/src/msg_settings.h"
#include "imcore/src/proto_utils.h"
#include "imcore/src/session.h"
#include "imcore/src/sqlite_store_detail.h"
#include "imcore/src/utils.h"
#include "platform/Clock.h"

namespace imcore {

using namespace store_detail;

namespace {

constexpr int64_t kSqlStoreBusyStepMs = 100;
constexpr int kSqlStoreCorrupt = SQLITE_CORRUPT;  // 11
constexpr int kSqlStoreNotADb = SQLITE_NOTADB;    // 26

// Each entry is a table name, used for logging, and the statement that creates it. `IF NOT EXISTS`
// leaves an older table as it is, which is why a new column also needs a step in
// `UpgradeForOpenDB`. The six-column UNIQUE of `message` is the identity of a message that lookups
// and `UpdateSeq` build on.
constexpr const char* kSqlStoreTables[][2] = {
    {"session",
     "CREATE TABLE IF NOT EXISTS session(id INTEGER PRIMARY KEY AUTOINCREMENT, type INTEGER, "
     "sid VARCHAR(255), msg_unread INTEGER, active_time INTEGER, content BLOB, "
     "UNIQUE(type, sid))"},
    {"message",
     "CREATE TABLE IF NOT EXISTS message(id INTEGER PRIMARY KEY AUTOINCREMENT, type INTEGER, "
     "sid VARCHAR(255), time INTEGER, is_self BOOLEAN, is_read BOOLEAN, status INTEGER, "
     "seq UNSIGNED BIG INT, rand UNSIGNED BIG INT, flag UNSIGNED BIG INT, sender VARCHAR(255), "
     "content BLOB, UNIQUE(type, sid, seq, rand, time, is_self))"},
    {"option", "CREATE TABLE IF NOT EXISTS option(name VARCHAR(255) PRIMARY KEY, value BLOB)"},
    {"friend", "CREATE TABLE IF NOT EXISTS friend(identifier VARCHAR(255) PRIMARY KEY, info BLOB)"},
    {"userprofile",
     "CREATE TABLE IF NOT EXISTS userprofile(identifier VARCHAR(255) PRIMARY KEY, profile BLOB)"},
    {"friendgroup",
     "CREATE TABLE IF NOT EXISTS friendgroup(id INTEGER PRIMARY KEY AUTOINCREMENT, "
     "name VARCHAR(255), info BLOB, UNIQUE(name))"},
    {"friend2friendgroup",
     "CREATE TABLE IF NOT EXISTS friend2friendgroup(id INTEGER PRIMARY KEY AUTOINCREMENT, "
     "friend VARCHAR(255), friendgroup VARCHAR(255), UNIQUE(friend,friendgroup))"},
    {"groupinfo",
     "CREATE TABLE IF NOT EXISTS groupinfo(groupid VARCHAR(255) PRIMARY KEY, groupinfo BLOB)"},
};

// Created on first use and not deleted, so it can still be locked while static objects are
// destroyed at exit.
std::mutex& MsgStoreFactoryMutex() {
  static std::mutex* mu = new std::mutex;
  return *mu;
}
MsgStoreFactory& MsgStoreFactorySlot() {
  static MsgStoreFactory* f = new MsgStoreFactory;
  return *f;
}

}  // namespace

// The guard keeps the address of the caller's pointer and finalizes what it holds when the scope
// ends. That covers a loop left early, whose unfinished statement would otherwise keep its read
// open. A null pointer, left by a failed prepare, is skipped.
StmtGuard::~StmtGuard() {
  if (*stmt_) sqlite3_finalize(*stmt_);
  *stmt_ = nullptr;
}

SqliteMsgStore::SqliteMsgStore() = default;

SqliteMsgStore::~SqliteMsgStore() {
  std::lock_guard<std::mutex> lock(mu_);
  // `sqlite3_open` normally gives a connection even when it fails, so this also closes one after
  // an unsuccessful `Open`. The file is moved aside only after this has run.
  if (db_) sqlite3_close_v2(db_);
  db_ = nullptr;
}

int SqliteMsgStore::Open(const std::string& identifier, const std::string& path) {
  std::lock_guard<std::mutex> lock(mu_);
  identifier_ = identifier;
  // Read once per `Open`: a later change of the setting reaches only stores opened after it.
  busy_limit_ms_ = MsgSettings::Get().store_busy_limit_ms;
  // With its default flags SQLite creates a missing file, so a new user's store comes into being
  // here.
  int rc = sqlite3_open(path.c_str(), &db_);
  if (rc != SQLITE_OK) {
    IMLOG(kLogError, "ERROR: sqlite db open failed: %d", rc);
    return rc;
  }
  // Installed before the first statement, so that creating the tables already waits for a lock
  // held by another connection. SQLite keeps the raw `this`; the destructor closes the connection
  // before the object goes.
  sqlite3_busy_handler(db_, &SqliteMsgStore::busy_callback, this);
  for (const auto& table : kSqlStoreTables) {
    char* err = nullptr;
    // SQLite reads the file lazily, so a damaged file often shows up at this first statement
    // rather than in `sqlite3_open`. The code is returned unchanged because `DamagedStoreCode`
    // decides by it whether the file is moved.
    rc = sqlite3_exec(db_, table[1], nullptr, nullptr, &err);
    if (rc != SQLITE_OK) {
      IMLOG(kLogError, "ERROR: create %s table failed: %d, err=%s", table[0], rc, err ? err : "");
      sqlite3_free(err);
      return rc;
    }
  }
  char* err = nullptr;
  // In WAL mode SQLite keeps "-wal" and "-shm" files beside the database. `OpenOrMoveAside` has to
  // move them along with it.
  rc = sqlite3_exec(db_, "PRAGMA journal_mode=WAL;", nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    IMLOG(kLogError, "ERROR: set journal_mode=WAL failed: %d, err=%s", rc, err ? err : "");
    sqlite3_free(err);
    return rc;
  }
  rc = UpgradeForOpenDB();
  if (rc != SQLITE_OK) {
    IMLOG(kLogError, "ERROR: Upgrade database failed: %d", rc);
    return rc;
  }
  return SQLITE_OK;
}

int SqliteMsgStore::UpgradeForOpenDB() {
  bool has_content = false;
  // Column 1 of `table_info` is the column's name. `Open` holds `mu_` during this call, so the
  // query must not lock.
  ForEachRow(__func__, "PRAGMA table_info(session)", nullptr, [&](sqlite3_stmt* stmt) {
    std::string name = StoreColumnBytes(stmt, 1);
    IMLOG(kLogDebug, "colName :%s", name.c_str());
    if (name == "content") has_content = true;
    return true;
  });
  if (has_content) {
    IMLOG(kLogInfo, "session table has been update before");
    return SQLITE_OK;
  }
  IMLOG(kLogInfo, "has no content col in session table, has to add on col");
  char* err = nullptr;
  // Rows that exist already get NULL in the added column. The check above is needed because SQLite
  // rejects adding a column that is already there.
  int rc = sqlite3_exec(db_, "ALTER TABLE session ADD content BLOB", nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    IMLOG(kLogError, "ERROR: add content column failed: %d, err=%s", rc, err ? err : "");
    sqlite3_free(err);
    return rc;
  }
  IMLOG(kLogInfo, "Add content column for session table succes");
  return SQLITE_OK;
}

// SQLite calls this while a lock is held elsewhere; 0 gives up and the statement fails as busy, 1
// tries again. With a limit of 250, counts 0, 1 and 2 sleep and count 3 stops, so the wait is 300
// ms: the limit is rounded up to whole steps. Data methods hold `mu_` meanwhile, so other threads
// using this store wait as well.
int SqliteMsgStore::busy_callback(void* store, int count) {
  auto* self = static_cast<SqliteMsgStore*>(store);
  // `count` steps of 100 ms were waited already.
  if (static_cast<int64_t>(count) * kSqlStoreBusyStepMs >= self->busy_limit_ms_) {
    IMLOG(kLogError, "database still locked after %lld ms, giving up",
          static_cast<long long>(static_cast<int64_t>(count) * kSqlStoreBusyStepMs));
    return 0;
  }
  usleep(static_cast<useconds_t>(kSqlStoreBusyStepMs * 1000));
  IMLOG(kLogWarn, "warning: database is locked");
  return 1;
}

// ---- statements ----

namespace {

// Prepares `sql` on `db`; null (logged) when it does not prepare.
sqlite3_stmt* PrepareStoreStatement(sqlite3* db, const char* fn, const char* sql) {
  // A store without a connection ends here without a log line. `ForEachRow` turns the null into
  // `kNotPrepared` and `ExecStep` into `SQLITE_ERROR`.
  if (!db) return nullptr;
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  // The length -1 reads the text up to its NUL. Only the first statement is compiled; `tail`
  // points at what was left over and helps to locate a syntax error in the log.
  int rc = sqlite3_prepare_v2(db, sql, -1, &stmt, &tail);
  if (rc != SQLITE_OK) {
    IMLOG_FN(kLogError, fn, "ERROR: SQL prepare failed: rc=%d, %s -> %s", rc, sql,
             tail ? tail : "");
    if (stmt) sqlite3_finalize(stmt);
    return nullptr;
  }
  return stmt;
}

}  // namespace

// Calls `row` for each result row until it returns false. `kStopped` therefore means that a
// callback ended the loop, which single-row lookups use as "found", and `kDone` means that the
// rows ran out. After `kStepFailed` the rows already delivered stay with the caller. An empty
// binder is allowed for SQL without placeholders.
SqliteMsgStore::Rows SqliteMsgStore::ForEachRow(const char* fn, const char* sql, const Binder& bind,
                                                const std::function<bool(sqlite3_stmt*)>& row) {
  sqlite3_stmt* stmt = PrepareStoreStatement(db_, fn, sql);
  StmtGuard guard(&stmt);
  if (!stmt) return Rows::kNotPrepared;
  if (bind) bind(stmt);
  int rc;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    if (!row(stmt)) return Rows::kStopped;
  }
  if (rc != SQLITE_DONE) {
    IMLOG_FN(kLogError, fn, "ERROR: SQL step failed: rc=%d, %s", rc, sql);
    return Rows::kStepFailed;
  }
  return Rows::kDone;
}

// Runs a statement that yields no rows: one step has to end in `SQLITE_DONE`, and a result row
// would be logged as a failure. `quiet` names one further code that is expected; it is returned
// like the others but not logged.
int SqliteMsgStore::ExecStep(const char* fn, const char* sql, const Binder& bind, int quiet) {
  sqlite3_stmt* stmt = PrepareStoreStatement(db_, fn, sql);
  StmtGuard guard(&stmt);
  if (!stmt) return SQLITE_ERROR;
  if (bind) bind(stmt);
  int rc = sqlite3_step(stmt);
  if (rc != SQLITE_DONE && rc != quiet) {
    IMLOG_FN(kLogError, fn, "ERROR: SQL step failed: rc=%d, %s", rc, sql);
  }
  return rc;
}

bool SqliteMsgStore::ExecBound(const char* fn, const char* sql, const Binder& bind) {
  return ExecStep(fn, sql, bind) == SQLITE_DONE;
}

// ---- options ----

bool SqliteMsgStore::ReadOptionText(const char* fn, const std::string& key, std::string& value,
                                    bool& found) {
  // Outputs are reset first, so nothing of an earlier read survives. A key that is not stored is a
  // success with `found` false; only a failed prepare or step gives false. The callback stops
  // after one row because the name is the table's primary key.
  found = false;
  value.clear();
  Rows end = ForEachRow(
      fn, kSqlReadOption, [&](sqlite3_stmt* s) { BindStoreText(s, 1, key); },
      [&](sqlite3_stmt* s) {
        value = StoreColumnBytes(s, 0);
        found = true;
        return false;
      });
  return end == Rows::kDone || end == Rows::kStopped;
}

bool SqliteMsgStore::ReadOption(const std::string& key, std::string& value) {
  std::lock_guard<std::mutex> lock(mu_);
  bool found = false;
  // `found` is dropped, so a missing key and a stored empty text look alike to the caller: true
  // with an empty value.
  return ReadOptionText(__func__, key, value, found);
}

bool SqliteMsgStore::WriteOption(const std::string& key, const std::string& value) {
  std::lock_guard<std::mutex> lock(mu_);
  return ExecBound(__func__, kSqlWriteOption, [&](sqlite3_stmt* s) {
    BindStoreText(s, 1, key);
    BindStoreText(s, 2, value);
  });
}

// Unlike `ReadOption`, this treats a key that was never written as a failure. `value` is left
// untouched in that case, so the caller's default survives. The lock covers only the query, not
// the parsing.
bool SqliteMsgStore::ReadOptionNumber(const char* key, uint64_t& value) {
  std::string text;
  bool found = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!ReadOptionText(__func__, key, text, found)) return false;
  }
  if (!found) {
    IMLOG(kLogError, "read option %s failed: not stored", key);
    return false;
  }
  value = ParseStoreDecimal(text);
  IMLOG(kLogDebug, "read option %s=%llu", key, static_cast<unsigned long long>(value));
  return true;
}

bool SqliteMsgStore::WriteOptionNumber(const char* key, uint64_t value) {
  bool ok = WriteOption(key, UInt64ToString(value));
  IMLOG(kLogDebug, "write option %s: ret=%d value=%llu", key, ok,
        static_cast<unsigned long long>(value));
  return ok;
}

bool SqliteMsgStore::WriteTags(const char* fn, const char* prefix,
                               const std::vector<std::string>& tags) {
  for (const auto& tag : tags) {
    // `WriteOption` locks for each tag, so this method must run without `mu_`. The tag is stored
    // both in the key and as the value, which lets `ReadTags` return values without cutting off
    // the prefix. If one write fails, the tags before it remain stored.
    bool ok = WriteOption(prefix + tag, tag);
    IMLOG_FN(kLogDebug, fn, "%s: ret=%d, tag:%s", fn, ok, tag.c_str());
    if (!ok) return false;
  }
  return true;
}

bool SqliteMsgStore::ReadTags(const char* fn, const char* sql, std::vector<std::string>& tags) {
  std::lock_guard<std::mutex> lock(mu_);
  // Tags are appended without clearing the vector, and those read before a failing step stay in it
  // although the result is false.
  return ForEachRow(fn, sql, nullptr, [&](sqlite3_stmt* s) {
           std::string tag = StoreColumnBytes(s, 0);
           IMLOG_FN(kLogDebug, fn, "%s, tag:%s", fn, tag.c_str());
           tags.push_back(std::move(tag));
           return true;
         }) == Rows::kDone;
}

// ---- sessions and messages ----

namespace {

// The record of a message row (kMsgColumns); false when the content does not parse.
bool ReadMsgRow(sqlite3_stmt* stmt, pb::Msg* msg, const char* fn) {
  int64_t time = sqlite3_column_int64(stmt, 0);
  // The table has a single time column, so both times get it and `MsgTime` gives back the stored
  // value. Whether it came from the client or the server is not kept.
  msg->set_client_time(time);
  msg->set_server_time(time);
  msg->set_is_self(sqlite3_column_int64(stmt, 1) != 0);
  msg->set_is_read(sqlite3_column_int64(stmt, 2) != 0);
  msg->set_status(sqlite3_column_int(stmt, 3));
  // Only the low 32 bits are taken: a stored 4294967301 (2^32 + 5) is read as 5.
  msg->set_seq(static_cast<uint64_t>(sqlite3_column_int64(stmt, 4)) & 0xFFFFFFFFull);
  msg->set_rand(static_cast<uint64_t>(sqlite3_column_int64(stmt, 5)));
  msg->set_flag(static_cast<uint64_t>(sqlite3_column_int64(stmt, 6)));
  std::string content = StoreColumnBytes(stmt, 7);
  pb::ElemValue value;
  // By now the plain columns have been copied, so after a false result the record is half filled.
  // Both callers drop it.
  if (!value.ParseFromArray(content.data(), static_cast<int>(content.size()))) {
    IMLOG_FN(kLogError, fn, "ERROR: ElemValue ParseFromArray failed, len=%d",
             static_cast<int>(content.size()));
    return false;
  }
  for (const auto& e : value.elems()) *msg->add_elems() = e;
  msg->set_custom_int(value.custom_int());
  msg->set_custom_data(value.custom_data());
  if (value.has_sender_profile()) msg->mutable_sender_profile()->MergeFrom(value.sender_profile());
  if (value.has_sender_member_info()) {
    msg->mutable_sender_member_info()->MergeFrom(value.sender_member_info());
  }
  // NULL and an empty text both leave the sender unset.
  if (sqlite3_column_type(stmt, 8) != SQLITE_NULL) {
    std::string sender = StoreColumnBytes(stmt, 8);
    if (!sender.empty()) msg->set_sender(sender);
  }
  return true;
}

// The duplicate rule of a page: both the user's own with equal rand and seq and times at most
// 10 s apart, or time, rand and seq all equal.
bool SameStoredMsg(const MsgNode& a, const MsgNode& b) {
  // For the user's own messages with equal rand and seq, times 100 and 108 are one message and 100
  // and 111 are two. For messages from others even 100 and 101 are two. The subtraction always
  // takes the smaller from the larger, so the gap is not negative.
  int64_t ta = a.MsgTime(), tb = b.MsgTime();
  if (a.record().rand() != b.record().rand() || a.record().seq() != b.record().seq()) return false;
  if (a.record().is_self() && b.record().is_self() && (ta > tb ? ta - tb : tb - ta) <= 10)
    return true;
  return ta == tb;
}

}  // namespace

bool SqliteMsgStore::ReadSessions(std::vector<SessionPtr>& sessions) {
  std::lock_guard<std::mutex> lock(mu_);
  // A failing step ends the list where it is: the sessions read so far stand.
  return ForEachRow(__func__, kSqlReadSessions, nullptr, [&](sqlite3_stmt* stmt) {
           pb::Session record;
           record.set_type(sqlite3_column_int(stmt, 0));
           record.set_sid(StoreColumnBytes(stmt, 1));
           record.set_msg_unread(static_cast<uint32_t>(sqlite3_column_int64(stmt, 2)));
           record.set_active_time(sqlite3_column_int64(stmt, 3));
           std::string content = StoreColumnBytes(stmt, 4);
           // A conversation whose content does not parse is logged and still listed, so its unread
           // count and active time are not lost with the draft.
           if (!record.mutable_content()->ParseFromArray(content.data(),
                                                         static_cast<int>(content.size()))) {
             IMLOG(kLogError, "ERROR: SessionContent ParseFromArray failed, len=%d",
                   static_cast<int>(content.size()));
           }
           sessions.push_back(std::make_shared<SessionNode>(identifier_, record));
           return true;
         }) != Rows::kNotPrepared;
}

bool SqliteMsgStore::WriteSession(const SessionPtr& session) {
  std::lock_guard<std::mutex> lock(mu_);
  return WriteSessionImpl(session);
}

// Expects `mu_` to be held. `WriteSession` takes it just for this call, while `WriteMsg` already
// has it and would deadlock by calling the public method.
bool SqliteMsgStore::WriteSessionImpl(const SessionPtr& session) {
  if (!session) return false;
  // An ignored conversation is reported as written although no row is made, so callers do not
  // treat it as an error.
  if (IgnoredSession(session->type(), session->sid())) return true;
  if (!db_) return false;
  // Read under the node's lock (store lock, then node lock): drafts change on the main loop.
  session->Modify([](pb::Session& r) { r.mutable_content(); });
  // The snapshot takes count, time and content from one moment, and serializing the copy does not
  // keep the node locked.
  const pb::Session record = session->Snapshot();
  std::string content;
  if (!record.content().SerializeToString(&content)) {
    IMLOG(kLogError, "ERROR: SessionContent SerializeToString failed");
    return false;
  }
  return ExecBound(__func__, kSqlWriteSession, [&](sqlite3_stmt* s) {
    sqlite3_bind_int(s, 1, session->type());
    BindStoreText(s, 2, session->sid());
    sqlite3_bind_int64(s, 3, record.msg_unread());
    sqlite3_bind_int64(s, 4, record.active_time());
    BindStoreBlob(s, 5, content);
  });
}

// Reads one page next to `start`: older messages come newest first, newer ones oldest first.
// Groups are ordered by seq, with time and rand deciding between equal values, other conversations
// by time and then rand. Results are appended to `msgs`. A page can be shorter than `count`
// although more rows exist, since the limit applies before unreadable rows and duplicates are
// dropped.
bool SqliteMsgStore::ReadMsgs(const SessionPtr& session, uint32_t count, std::vector<MsgPtr>& msgs,
                              const MsgNode* start, bool older) {
  if (!session) return false;
  if (IgnoredSession(session->type(), session->sid())) return true;
  // Without a start the older direction begins at the newest message, but the newer direction has
  // nothing to begin from.
  if (!start && !older) return false;
  const bool group = session->type() == 2;
  // The comparisons are strict, so the start itself is not matched. For a group start with seq 10,
  // time 50 and rand 3, rows with seq 9 match, as do seq 10 with time 49, and seq 10 with time 50
  // and rand 2.
  std::string where =
      group ? "where type=? and sid=? and (seq<? or (seq=? and time<?) or (seq=? and time=? and "
              "rand<?)) order by seq desc, rand desc limit %u"
            : "where type=? and sid=? and (time<? or (time=? and rand<?)) order by time desc, "
              "rand desc limit %u";
  if (!older) {
    // The newer direction is made from the same text by turning each "<" into ">" and each "desc"
    // into "asc". The conditions must therefore use neither for anything else. The column list is
    // added only afterwards and is not affected.
    for (char& c : where) {
      if (c == '<') c = '>';
    }
    for (size_t pos; (pos = where.find("desc")) != std::string::npos;) {
      where.replace(pos, 4, "asc");
    }
  }
  std::string sql = std::string(kMsgColumns) + where;
  char limit[16];
  // A 32-bit number has at most 10 digits, so 16 bytes are enough. The first "%u" in the whole
  // text is replaced, so `kMsgColumns` must not contain one.
  snprintf(limit, sizeof(limit), "%u", count);
  sql.replace(sql.find("%u"), 2, limit);

  auto bind = [&](sqlite3_stmt* stmt) {
    sqlite3_bind_int(stmt, 1, session->type());
    BindStoreText(stmt, 2, session->sid());
    if (group) {
      // These defaults lie at the top of the range. Rows with a smaller seq match the first
      // comparison, and a row with seq 4294967295 itself still matches through its smaller time.
      int64_t seq = 4294967295ll, time = INT64_MAX, rand = 0;
      if (start) {
        seq = static_cast<int64_t>(start->record().seq());
        time = start->MsgTime();
        rand = static_cast<int64_t>(start->record().rand());
      } else {
        IMLOG(kLogError, "ReadMsgs for group: last == nullptr, use max seq");
      }
      // Placeholders are filled by position, so a value that the condition compares several times
      // is bound once for each "?": seq at 3, 4 and 6, time at 5 and 7.
      sqlite3_bind_int64(stmt, 3, seq);
      sqlite3_bind_int64(stmt, 4, seq);
      sqlite3_bind_int64(stmt, 5, time);
      sqlite3_bind_int64(stmt, 6, seq);
      sqlite3_bind_int64(stmt, 7, time);
      sqlite3_bind_int64(stmt, 8, rand);
    } else {
      int64_t time = INT64_MAX, rand = 4294967295ll;
      if (start) {
        time = start->MsgTime();
        rand = static_cast<int64_t>(start->record().rand());
      } else {
        IMLOG(kLogError, "ReadMsgs: no start message given, use max time");
      }
      sqlite3_bind_int64(stmt, 3, time);
      sqlite3_bind_int64(stmt, 4, time);
      sqlite3_bind_int64(stmt, 5, rand);
    }
  };
  // Kept messages, the start first; a page is at most `count` long, so a scan is cheap.
  std::vector<MsgPtr> seen;
  // Putting the start in the list filters out a stored twin of it. If the user's own start has
  // time 100 and a row has the same seq and rand with time 95, the query returns that row and
  // `SameStoredMsg` drops it.
  if (start) seen.push_back(std::make_shared<MsgNode>(*start));
  std::lock_guard<std::mutex> lock(mu_);
  return ForEachRow(__func__, sql.c_str(), bind, [&](sqlite3_stmt* stmt) {
           pb::Msg record;
           // Returning true skips just this row; one message with unreadable content does not end
           // the page.
           if (!ReadMsgRow(stmt, &record, "ReadMsgs")) return true;
           auto node = std::make_shared<MsgNode>(record, session);
           for (const auto& m : seen) {
             if (SameStoredMsg(*m, *node)) return true;
           }
           seen.push_back(node);
           msgs.push_back(node);
           return true;
         }) != Rows::kNotPrepared;
}

namespace {

// Binds the six key columns of a message row (type, sid, seq, rand, time, is_self) as 1 to 6.
void BindMsgKey(sqlite3_stmt* s, int32_t type, const std::string& sid, uint64_t seq, uint64_t rand,
                uint64_t time, bool is_self) {
  sqlite3_bind_int(s, 1, type);
  BindStoreText(s, 2, sid);
  // The casts keep the bit pattern. A rand of 2^63 or more is stored as a negative number, and the
  // cast back in `ReadMsgRow` restores it, so equality tests still work.
  sqlite3_bind_int64(s, 3, static_cast<int64_t>(seq));
  sqlite3_bind_int64(s, 4, static_cast<int64_t>(rand));
  sqlite3_bind_int64(s, 5, static_cast<int64_t>(time));
  sqlite3_bind_int(s, 6, is_self ? 1 : 0);
}

}  // namespace

// Looks a message up by all six key columns. Null stands for several cases that the caller cannot
// tell apart: no or an ignored conversation, no such row, content that does not parse, or a failed
// query.
MsgPtr SqliteMsgStore::FindMessage(const SessionPtr& session, uint64_t seq, uint64_t rand,
                                   uint64_t time, bool is_self) {
  if (!session) return nullptr;
  if (IgnoredSession(session->type(), session->sid())) return nullptr;
  std::lock_guard<std::mutex> lock(mu_);
  const std::string sql = std::string(kMsgColumns) + kSqlMsgKeyWhere;
  MsgPtr found;
  ForEachRow(
      __func__, sql.c_str(),
      [&](sqlite3_stmt* s) {
        BindMsgKey(s, session->type(), session->sid(), seq, rand, time, is_self);
      },
      [&](sqlite3_stmt* s) {
        pb::Msg record;
        if (ReadMsgRow(s, &record, "FindMessage"))
          found = std::make_shared<MsgNode>(record, session);
        // One row is enough, since the table's UNIQUE covers the same six columns.
        return false;
      });
  return found;
}

bool SqliteMsgStore::WriteMsg(MsgNode& msg) {
  const SessionPtr& session = msg.session();
  if (!session) return false;
  if (IgnoredSession(session->type(), session->sid())) return true;
  std::lock_guard<std::mutex> lock(mu_);
  // The conversation row is written first and under the same lock, so a message is not stored when
  // its conversation could not be.
  if (!WriteSessionImpl(session)) {
    IMLOG(kLogError, "ERROR: update session error");
    return false;
  }
  pb::ElemValue value;
  // The blob holds what has no column of its own. `ReadMsgRow` unpacks the same fields, so a field
  // added here has to be read there as well.
  for (const auto& e : msg.record().elems()) *value.add_elems() = e;
  value.set_custom_int(msg.record().custom_int());
  value.set_custom_data(msg.record().custom_data());
  if (msg.record().has_sender_profile())
    *value.mutable_sender_profile() = msg.record().sender_profile();
  if (msg.record().has_sender_member_info()) {
    *value.mutable_sender_member_info() = msg.record().sender_member_info();
  }
  std::string content;
  if (!value.SerializeToString(&content)) {
    IMLOG(kLogError, "ERROR: ElemValue SerializeToString failed");
    return false;
  }
  return ExecBound(__func__, kSqlWriteMsg, [&](sqlite3_stmt* s) {
    sqlite3_bind_int(s, 1, session->type());
    BindStoreText(s, 2, session->sid());
    // Until the server gives a time this is the client's, and it is part of the row's key. That is
    // why `UpdateSeq` looks for the row by client time and old sequence.
    sqlite3_bind_int64(s, 3, msg.MsgTime());
    sqlite3_bind_int(s, 4, msg.record().is_self() ? 1 : 0);
    sqlite3_bind_int(s, 5, msg.record().is_read() ? 1 : 0);
    sqlite3_bind_int(s, 6, msg.record().status());
    sqlite3_bind_int64(s, 7, static_cast<int64_t>(msg.record().seq()));
    sqlite3_bind_int64(s, 8, static_cast<int64_t>(msg.record().rand()));
    sqlite3_bind_int64(s, 9, static_cast<int64_t>(msg.record().flag()));
    BindStoreBlob(s, 10, content);
    BindStoreText(s, 11, msg.record().sender());
  });
}

// Moves a stored message from its local key to the one the server gave. `msg` must already carry
// the new seq, status and server time, while `old_seq` and the client time find the row. If a row
// with seq 8 and server time 102 is already stored and the local one has seq 0 and time 100, the
// update breaks the UNIQUE rule. The local row is then deleted, so one row remains.
bool SqliteMsgStore::UpdateSeq(MsgNode& msg, uint64_t old_seq) {
  const SessionPtr& session = msg.session();
  if (!session) {
    IMLOG(kLogError, "ERROR: session invalid");
    return false;
  }
  if (IgnoredSession(session->type(), session->sid())) return true;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!db_) return false;
    // The constraint code is passed as `quiet` because a collision is an expected outcome that is
    // handled below, not an error to log.
    int rc = ExecStep(
        __func__, kSqlUpdateSeq,
        [&](sqlite3_stmt* s) {
          sqlite3_bind_int64(s, 1, static_cast<int64_t>(msg.record().seq()));
          sqlite3_bind_int(s, 2, msg.record().status());
          sqlite3_bind_int64(s, 3, msg.record().server_time());
          sqlite3_bind_int(s, 4, session->type());
          BindStoreText(s, 5, session->sid());
          sqlite3_bind_int64(s, 6, msg.record().client_time());
          sqlite3_bind_int(s, 7, msg.record().is_self() ? 1 : 0);
          sqlite3_bind_int64(s, 8, static_cast<int64_t>(old_seq));
          sqlite3_bind_int64(s, 9, static_cast<int64_t>(msg.record().rand()));
        },
        SQLITE_CONSTRAINT);
    if (rc == SQLITE_DONE) return true;
    // Other failures end here, so the local row is deleted only when a collision shows that its
    // successor is stored.
    if (rc != SQLITE_CONSTRAINT) return false;
  }
  // A row with the new key exists already: the local row goes.
  std::lock_guard<std::mutex> lock(mu_);
  return ExecBound(__func__, kSqlDeleteMsgByKey, [&](sqlite3_stmt* s) {
    BindMsgKey(s, session->type(), session->sid(), old_seq, msg.record().rand(),
               static_cast<uint64_t>(msg.record().client_time()), msg.record().is_self());
  });
}

// Marks messages up to `time` as read and then counts what is still unread. The caller holds
// `mu_`, so no write through this store can come between the two statements. `unread` is set only
// if the count was read.
bool SqliteMsgStore::MarkRead(const char* fn, int32_t type, const std::string& sid, uint32_t time,
                              int32_t& unread) {
  auto bind_session = [&](sqlite3_stmt* s) {
    sqlite3_bind_int(s, 1, type);
    BindStoreText(s, 2, sid);
  };
  if (!ExecBound(fn, kSqlMarkRead, [&](sqlite3_stmt* s) {
        bind_session(s);
        sqlite3_bind_int64(s, 3, time);
      })) {
    return false;
  }
  // The callback stops at the count's row, so `kStopped` is the success here; `kDone` would mean
  // that no row came.
  if (ForEachRow(fn, kSqlCountUnread, bind_session, [&](sqlite3_stmt* s) {
        unread = sqlite3_column_int(s, 0);
        return false;
      }) != Rows::kStopped) {
    IMLOG_FN(kLogError, fn, "ERROR: SQL step not SQLITE_ROW: %s", kSqlCountUnread);
    return false;
  }
  return true;
}

// Expects `mu_` to be held. The count comes first, because the binder fills the placeholders in
// that order.
bool SqliteMsgStore::WriteUnread(const char* fn, int32_t unread, int32_t type,
                                 const std::string& sid) {
  return ExecBound(fn, kSqlWriteUnread, [&](sqlite3_stmt* s) {
    sqlite3_bind_int(s, 1, unread);
    sqlite3_bind_int(s, 2, type);
    BindStoreText(s, 3, sid);
  });
}

bool SqliteMsgStore::ReportReaded(MsgNode& msg) {
  const SessionPtr& session = msg.session();
  if (!session) {
    IMLOG(kLogError, "ERROR: session invalid");
    return false;
  }
  // The narrowing keeps seconds up to 4294967295, which is the range of the overload's `time`.
  return ReportReaded(session, static_cast<uint32_t>(msg.MsgTime()));
}

bool SqliteMsgStore::ReportReaded(const SessionPtr& session, uint32_t time) {
  if (!session) {
    IMLOG(kLogError, "ERROR: session invalid");
    return false;
  }
  if (IgnoredSession(session->type(), session->sid())) return true;
  std::lock_guard<std::mutex> lock(mu_);
  if (!db_) return false;
  int32_t unread = 0;
  // The count is taken from the database instead of being lowered step by step, so reporting the
  // same time twice gives the same result. If marking fails, neither the node nor the conversation
  // row is changed.
  if (!MarkRead(__func__, session->type(), session->sid(), time, unread)) return false;
  // The record is shared with every thread that holds the conversation: write it under the
  // node's lock, as every other writer does (lock order: the store's mutex, then the node's).
  // Nothing is called out while it is held.
  session->Modify([unread](pb::Session& r) { r.set_msg_unread(static_cast<uint32_t>(unread)); });
  return WriteUnread(__func__, unread, session->type(), session->sid());
}

// Does the work of `ReportReaded` for a caller that has only type and sid. Instead of a node it
// corrects the cached record, when the user has a message manager.
bool SqliteMsgStore::DBReportReaded(const std::string& sid, int32_t type, uint32_t time) {
  if (IgnoredSession(type, sid)) return true;
  // Looked up before the store's mutex is taken: no user lock is ever taken under it.
  std::shared_ptr<IMsgManager> manager =
      IMCoreCtx::GetInstance().GetUserImp(identifier_)->GetMsgManager();
  std::lock_guard<std::mutex> lock(mu_);
  if (!db_) return false;
  int32_t unread = 0;
  if (!MarkRead(__func__, type, sid, time, unread)) return false;
  // Lock order: the store's mutex (held), then the session cache's.
  if (manager) {
    // A conversation that is not cached makes `Modify` return false, which is ignored: its row is
    // still updated below.
    manager->GetSessionCache().Modify(
        type, sid, [unread](pb::Session& s) { s.set_msg_unread(static_cast<uint32_t>(unread)); });
  }
  return WriteUnread(__func__, unread, type, sid);
}

bool SqliteMsgStore::UpdateUnreadNum(const SessionPtr& session) {
  if (!session) return false;
  if (IgnoredSession(session->type(), session->sid())) return true;
  std::lock_guard<std::mutex> lock(mu_);
  // Read under the node's lock (store lock, then node lock), so that of two updates the later
  // read is the one written last.
  const uint32_t unread = session->Snapshot().msg_unread();
  // Only the unread count is written; active time and draft content in the row stay as they are.
  return WriteUnread(__func__, static_cast<int32_t>(unread), session->type(), session->sid());
}

bool SqliteMsgStore::DeleteSession(int32_t type, const std::string& sid) {
  IMLOG(kLogDebug, "delete session type:%d, sid:%s", type, sid.c_str());
  std::lock_guard<std::mutex> lock(mu_);
  // Deleting a conversation that has no row also succeeds. If the statement fails, the marks are
  // kept, so the conversation does not lose its read positions while its row remains.
  if (!ExecBound(__func__, kSqlDeleteSession, [&](sqlite3_stmt* s) {
        sqlite3_bind_int(s, 1, type);
        BindStoreText(s, 2, sid);
      })) {
    return false;
  }
  DeleteSessionMarks(type, sid);
  return true;
}

// Removes the options that remember how far a conversation was received and read. Groups, type 2,
// have a latest and a read key, removed in one statement; other types have a read time and a
// receipt key, removed one by one. Failures are logged by `ExecStep` but not reported to the
// caller.
void SqliteMsgStore::DeleteSessionMarks(int32_t type, const std::string& sid) {
  if (type == 2) {
    std::string latest = kStoreKeyLatest + sid, readed = kStoreKeyReaded + sid;
    ExecBound("DeleteGroupMsgSeq", kSqlDeleteOption2, [&](sqlite3_stmt* s) {
      BindStoreText(s, 1, latest);
      BindStoreText(s, 2, readed);
    });
    return;
  }
  std::string seq = kStoreKeyC2CSeq + sid, rpt = kStoreKeyC2CRpt + sid;
  ExecBound("DeleteC2CMsgSeq", kSqlDeleteOption,
            [&](sqlite3_stmt* s) { BindStoreText(s, 1, seq); });
  if (ExecBound("DeleteC2CReceiptSeq", kSqlDeleteOption,
                [&](sqlite3_stmt* s) { BindStoreText(s, 1, rpt); })) {
    IMLOG_FN(kLogDebug, "DeleteC2CReceiptSeq", "delete c2c receipt: sid=%s", sid.c_str());
  }
}

bool SqliteMsgStore::DeleteGroupMsgs(const std::string& group_id, uint32_t first_seq,
                                     uint32_t last_seq) {
  std::lock_guard<std::mutex> lock(mu_);
  return ExecBound(__func__, kSqlDeleteGroupMsgs, [&](sqlite3_stmt* s) {
    BindStoreText(s, 1, group_id);
    // Bound as 64 bits because a 32-bit bind would turn a sequence above 2147483647 into a
    // negative number.
    sqlite3_bind_int64(s, 2, first_seq);
    sqlite3_bind_int64(s, 3, last_seq);
  });
}

bool SqliteMsgStore::DeleteOneMsg(int32_t type, const std::string& sid, const MsgNode& msg) {
  std::lock_guard<std::mutex> lock(mu_);
  // The binder supplies seq and rand but neither time nor `is_self`, so a message is found even if
  // its stored time differs from the one in `msg`.
  return ExecBound(__func__, kSqlDeleteOneMsg, [&](sqlite3_stmt* s) {
    sqlite3_bind_int(s, 1, type);
    BindStoreText(s, 2, sid);
    sqlite3_bind_int64(s, 3, static_cast<int64_t>(msg.record().seq()));
    sqlite3_bind_int64(s, 4, static_cast<int64_t>(msg.record().rand()));
  });
}

namespace {

// Binds a conversation and the (time, rand) range of the range deletes as 1 to 7.
void BindMsgRange(sqlite3_stmt* s, const std::string& sid, uint32_t from_time, uint32_t from_rand,
                  uint32_t to_time, uint32_t to_rand) {
  BindStoreText(s, 1, sid);
  // Both times are bound twice in a row because the statement uses each at two placeholders, once
  // more than the rand values. The order here has to follow the text of both range deletes.
  sqlite3_bind_int64(s, 2, from_time);
  sqlite3_bind_int64(s, 3, from_time);
  sqlite3_bind_int64(s, 4, from_rand);
  sqlite3_bind_int64(s, 5, to_time);
  sqlite3_bind_int64(s, 6, to_time);
  sqlite3_bind_int64(s, 7, to_rand);
}

}  // namespace

bool SqliteMsgStore::DeleteC2CMsgs(const std::string& peer_id, uint32_t from_time,
                                   uint32_t from_rand, uint32_t to_time, uint32_t to_rand) {
  std::lock_guard<std::mutex> lock(mu_);
  return ExecBound(__func__, kSqlDeleteC2CRange, [&](sqlite3_stmt* s) {
    BindMsgRange(s, peer_id, from_time, from_rand, to_time, to_rand);
  });
}

bool SqliteMsgStore::DeleteSystemMsgs(const std::string& sid, uint32_t from_time,
                                      uint32_t from_rand, uint32_t to_time, uint32_t to_rand) {
  std::lock_guard<std::mutex> lock(mu_);
  return ExecBound(__func__, kSqlDeleteSystemRange, [&](sqlite3_stmt* s) {
    BindMsgRange(s, sid, from_time, from_rand, to_time, to_rand);
  });
}

bool SqliteMsgStore::FixStorage() {
  std::lock_guard<std::mutex> lock(mu_);
  // Turns each message with status 1 into status 3, the value session.cc uses for a failed send,
  // across all conversations. It does not look at age, so a message that is stored with status 1
  // before this runs is changed as well. Finding nothing to change is a success.
  return ExecBound(__func__, "UPDATE message SET status=3 where status=1", nullptr);
}

bool SqliteMsgStore::ReadMsgsRecentTime(std::vector<RecentMsgKey>& keys, uint32_t seconds) {
  keys.clear();
  // At time 1000000 with 600 seconds, messages later than 999400 are read. The subtraction is
  // unsigned, so `seconds` must not exceed the current time.
  uint64_t since =
      static_cast<uint64_t>(IMCoreCtx::GetInstance().GetTime()) - static_cast<uint64_t>(seconds);
  char sql[256];
  // Only a number is put into the text, so nothing needs quoting, and even with its 20 digits the
  // statement stays well below 256 bytes.
  snprintf(sql, sizeof(sql),
           "select type, sid, status, time, seq, is_self, rand from message where status != 1 "
           "and status != 3 and time > %llu and type != 2",
           static_cast<unsigned long long>(since));
  std::lock_guard<std::mutex> lock(mu_);
  return ForEachRow(__func__, sql, nullptr, [&](sqlite3_stmt* stmt) {
           RecentMsgKey key;
           // The column numbers follow the select list above, which is not in the order of the
           // struct's members; change both together.
           key.type = sqlite3_column_int(stmt, 0);
           key.sid = StoreColumnBytes(stmt, 1);
           key.status = sqlite3_column_int(stmt, 2);
           key.time = sqlite3_column_int(stmt, 3);
           key.seq = static_cast<uint64_t>(sqlite3_column_int64(stmt, 4));
           key.is_self = sqlite3_column_int64(stmt, 5) != 0;
           key.rand = static_cast<uint64_t>(sqlite3_column_int64(stmt, 6));
           keys.push_back(std::move(key));
           return true;
         }) != Rows::kNotPrepared;
}

// True means "do not store again": an ignored conversation is reported as existing, where
// `FindMessage` would give null. A failed query gives false, the same as a missing row. No content
// is parsed, so a row with unreadable content still counts as present.
bool SqliteMsgStore::CheckMessageExist(int32_t type, const std::string& sid, uint64_t seq,
                                       uint64_t rand, uint64_t time, bool is_self) {
  if (IgnoredSession(type, sid)) return true;
  std::lock_guard<std::mutex> lock(mu_);
  const std::string sql = std::string("select * from message ") + kSqlMsgKeyWhere;
  return ForEachRow(
             __func__, sql.c_str(),
             [&](sqlite3_stmt* s) { BindMsgKey(s, type, sid, seq, rand, time, is_self); },
             [](sqlite3_stmt*) { return false; }) == Rows::kStopped;
}

// ---- message marks ----

bool SqliteMsgStore::ReadAllMsgSeq(GroupSeqCache& group_seqs, C2CReadTimeCache& c2c_read_times,
                                   C2CReceiptCache& c2c_receipts) {
  std::lock_guard<std::mutex> lock(mu_);
  // Tested before the caches are cleared, so a store without a connection leaves the values in
  // memory as they are.
  if (!db_) return false;
  group_seqs.Clear();
  c2c_read_times.Clear();
  return ForEachRow(__func__, "select name, value from option", nullptr, [&](sqlite3_stmt* stmt) {
           std::string key = StoreColumnBytes(stmt, 0);
           // Only the four mark families count: a custom tag or key of another
           // family never reaches the caches, whatever its letters.
           if (key.size() < kMarkPrefixLen) return true;
           // The four families have prefixes of one length, so a single cut separates family and
           // id. A key that consists of a prefix alone gives an empty id.
           std::string prefix = key.substr(0, kMarkPrefixLen);
           std::string id = key.substr(kMarkPrefixLen);
           uint32_t value = static_cast<uint32_t>(ParseStoreDecimal(StoreColumnBytes(stmt, 1)));
           if (prefix == kStoreKeyLatest) {
             // Latest and read are two option rows that meet in one pair. `Update` creates the
             // pair with zeros and each row sets its own half, so the order of the rows does not
             // matter.
             group_seqs.Update(id, [value](GroupSeqCache::Pair& p) { p.latest = value; });
           } else if (prefix == kStoreKeyReaded) {
             group_seqs.Update(id, [value](GroupSeqCache::Pair& p) { p.read = value; });
           } else if (prefix == kStoreKeyC2CSeq) {
             // A stored 0 removes the peer from the cache instead of adding it, and two values for
             // one peer would leave the larger.
             c2c_read_times.Update(id, value);
           } else if (prefix == kStoreKeyC2CRpt) {
             IMLOG(kLogDebug, "c2c receipt seq: sid=%s seq=%u", id.c_str(), value);
             c2c_receipts.Update(id, value);
           }
           return true;
         }) != Rows::kNotPrepared;
}

bool SqliteMsgStore::ReadGroupMsgLatestSeq(const std::string& group_id, uint64_t& seq) {
  // An ignored group gives true without touching `seq`, so the caller should set it beforehand.
  if (IgnoredSession(2, group_id)) return true;
  std::string value;
  if (!ReadOption(kStoreKeyLatest + group_id, value)) {
    IMLOG(kLogError, "ReadGroupSeq failed");
    return false;
  }
  // A key that was never written is no failure here: `ReadOption` answers true with an empty text,
  // and that text is parsed.
  seq = ParseStoreDecimal(value);
  IMLOG(kLogDebug, "ReadGroupSeq: group=%s seq=%llu", group_id.c_str(),
        static_cast<unsigned long long>(seq));
  return true;
}

bool SqliteMsgStore::WriteSessionNumber(int32_t type, const std::string& prefix,
                                        const std::string& sid, uint64_t value, const char* what,
                                        const char* sid_name, const char* value_name) {
  // `type` serves only this test and is not part of the key. The prefix has to keep groups and
  // peers apart, since a group and a peer may have the same id.
  if (IgnoredSession(type, sid)) return true;
  bool ok = WriteOption(prefix + sid, UInt64ToString(value));
  IMLOG(kLogDebug, "%s: ret=%d %s=%s %s=%llu", what, ok, sid_name, sid.c_str(), value_name,
        static_cast<unsigned long long>(value));
  return ok;
}

bool SqliteMsgStore::WriteGroupMsgLatestSeq(const std::string& group_id, uint64_t seq) {
  return WriteSessionNumber(2, kStoreKeyLatest, group_id, seq, "WriteGroupSeq", "group", "seq");
}

bool SqliteMsgStore::WriteGroupMsgReadedSeq(const std::string& group_id, uint64_t seq) {
  return WriteSessionNumber(2, kStoreKeyReaded, group_id, seq, "WriteGroupReadedSeq", "group",
                            "seq");
}

bool SqliteMsgStore::WriteC2CMsgSeq(const std::string& peer_id, uint64_t time) {
  return WriteSessionNumber(1, kStoreKeyC2CSeq, peer_id, time, "WriteC2CMsgSeq", "sid", "time");
}

bool SqliteMsgStore::WriteC2CReceipt(const std::string& peer_id, uint64_t time) {
  return WriteSessionNumber(1, kStoreKeyC2CRpt, peer_id, time, "WriteC2CReceipt", "sid", "time");
}

// ---- friends and profiles ----

bool SqliteMsgStore::ReadFriendListLatestTime(uint64_t& value) {
  // Read and write of a value must use the same literal. Changing it in a later build would leave
  // numbers already stored under the old name unread.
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
  // Stored as text, and only exactly "true" counts; any other stored text reads as false. A
  // missing option has already returned false above, with `value` unchanged.
  value = text == "true";
  IMLOG(kLogDebug, "ReadFriendConsistency: %s", value ? "true" : "false");
  return true;
}

bool SqliteMsgStore::WriteFriendConsistency(bool value) {
  bool ok = WriteOption("GFriend_Profile_Consistency", value ? "true" : "false");
  IMLOG(kLogDebug, "WriteFriendConsistency: ret=%d value=%s", ok, value ? "true" : "false");
  return ok;
}

bool SqliteMsgStore::ReadFriendCustom(std::set<std::string>& keys) {
  std::lock_guard<std::mutex> lock(mu_);
  // The 15 has to equal the length of `kFriendCustomPrefix`, or no name would match. The
  // comparison is exact, whereas in a LIKE pattern an underscore would match any character.
  return ForEachRow(
             __func__, "select value from option where substr(name,1,15)=?",
             [](sqlite3_stmt* s) {
               // `SQLITE_STATIC` tells SQLite not to copy the text. That is allowed because the
               // prefix outlives the statement.
               sqlite3_bind_text(s, 1, kFriendCustomPrefix, -1, SQLITE_STATIC);
             },
             [&](sqlite3_stmt* s) {
               std::string key = StoreColumnBytes(s, 0);
               IMLOG(kLogInfo, "ReadFriendCustom: key=%s", key.c_str());
               keys.insert(std::move(key));
               return true;
             }) == Rows::kDone;
}

// Replaces the whole set: the old keys go first, so an empty list simply clears it. Both steps
// share one lock, so a reader of this store does not see the gap between them. If an insert fails,
// the keys before it remain stored and the old ones are gone.
bool SqliteMsgStore::WriteFriendCustom(const std::vector<std::string>& keys) {
  std::lock_guard<std::mutex> lock(mu_);
  std::string prefix = kFriendCustomPrefix;
  if (!ExecBound(__func__, "delete from option where substr(name,1,15)=?",
                 [&](sqlite3_stmt* s) { BindStoreText(s, 1, prefix); })) {
    return false;
  }
  IMLOG(kLogInfo, "Delete FriendCustom keys succ");
  for (const auto& key : keys) {
    std::string name = prefix + key;
    IMLOG(kLogInfo, "WriteFriendCustom: custom=%s", key.c_str());
    // Uses the statement directly, since `WriteOption` would try to take `mu_` again.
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
  return ForEachRow(__func__,
                    "select friend.identifier, userprofile.profile from friend left join "
                    "userprofile on friend.identifier=userprofile.identifier",
                    nullptr, [&](sqlite3_stmt* stmt) {
                      std::string id = StoreColumnBytes(stmt, 0);
                      std::string blob = StoreColumnBytes(stmt, 1);
                      // The left join also returns friends without a profile row, and those arrive
                      // here with an empty blob. Such a friend ends the read with false instead of
                      // being left out silently; the friends read before it stay in the map.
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
                      // An identifier that is already in the map keeps its entry, so pass an empty
                      // map to get only stored values.
                      friends.emplace(id, std::move(profile));
                      return true;
                    }) == Rows::kDone;
}

bool SqliteMsgStore::WriteProfile(const char* fn, const FriendProfile& profile) {
  std::string blob;
  // Serialized before the statement runs, so a profile that cannot be built leaves the stored one
  // in place. The caller holds `mu_`.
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
  // Must come before the lock, because `ClearFriendList` takes the same mutex itself.
  if (!ClearFriendList()) return false;
  std::lock_guard<std::mutex> lock(mu_);
  for (const auto& f : friends) {
    IMLOG(kLogInfo, "WriteFriendList: identifier=%s", f.identifier.c_str());
    if (!ExecBound(__func__, kSqlWriteFriend,
                   [&](sqlite3_stmt* s) { BindStoreText(s, 1, f.identifier); })) {
      return false;
    }
  }
  // The second pass stores the profiles that `ReadFriendList` joins to the friend rows; it answers
  // false while a listed friend has none.
  for (const auto& f : friends) {
    if (!WriteProfile(__func__, f)) return false;
  }
  return true;
}

bool SqliteMsgStore::ClearFriendList() {
  IMLOG(kLogInfo, "begin ClearFriendList");
  std::lock_guard<std::mutex> lock(mu_);
  // Only the friend rows go. The profiles stay in `userprofile`, where `ReadUserProfiles` still
  // finds them.
  return ExecBound(__func__, "delete from friend", nullptr);
}

bool SqliteMsgStore::AddFriend(const FriendProfile& profile) {
  IMLOG(kLogInfo, "AddFriend: identifier=%s", profile.identifier.c_str());
  // The profile goes in first, so if it cannot be written no friend row is left without one.
  // `WriteUserProfiles` locks by itself and so has to finish before the lock below.
  if (!WriteUserProfiles({profile})) return false;
  std::lock_guard<std::mutex> lock(mu_);
  return ExecBound(__func__, kSqlWriteFriend,
                   [&](sqlite3_stmt* s) { BindStoreText(s, 1, profile.identifier); });
}

bool SqliteMsgStore::DeleteFriend(const std::string& identifier) {
  std::lock_guard<std::mutex> lock(mu_);
  return ExecBound(__func__, "delete from friend where identifier=?",
                   [&](sqlite3_stmt* s) { BindStoreText(s, 1, identifier); });
}

// Looks up each identifier in turn and appends what it finds. An identifier without a row is
// skipped and is no failure, so `profiles` can be shorter than `identifiers` and must not be
// matched to it by position.
bool SqliteMsgStore::ReadUserProfiles(const std::vector<std::string>& identifiers,
                                      std::vector<FriendProfile>& profiles) {
  std::lock_guard<std::mutex> lock(mu_);
  for (const auto& id : identifiers) {
    // The callback stops with false in every case, so the end code alone cannot tell an empty
    // profile from a good one. This flag carries the difference and makes the call fail.
    bool empty = false;
    Rows end = ForEachRow(
        __func__, "select identifier, profile from userprofile where identifier=?",
        [&](sqlite3_stmt* s) { BindStoreText(s, 1, id); },
        [&](sqlite3_stmt* s) {
          std::string blob = StoreColumnBytes(s, 1);
          if (blob.empty()) {
            IMLOG(kLogError, "ReadUserProfiles failed: empty profile|%s", id.c_str());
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
    // The first failure ends the loop; the profiles before it stay written.
    if (!WriteProfile(__func__, p)) return false;
  }
  return true;
}

bool SqliteMsgStore::DeleteUserProfiles(const std::vector<std::string>& identifiers) {
  std::lock_guard<std::mutex> lock(mu_);
  for (const auto& id : identifiers) {
    // An identifier without a row also succeeds, since the delete then simply affects nothing.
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
  return ForEachRow(__func__,
                    "select friendgroup.name, friend2friendgroup.friend from friendgroup left "
                    "join friend2friendgroup on friendgroup.name=friend2friendgroup.friendgroup",
                    nullptr, [&](sqlite3_stmt* stmt) {
                      std::string name = StoreColumnBytes(stmt, 0);
                      std::string friend_id = StoreColumnBytes(stmt, 1);
                      // The join gives one row per group and friend, so a name comes back several
                      // times. Group "a" with friends x and y and group "b" without friends give
                      // the rows (a, x), (a, y) and (b, NULL), which become two items.
                      auto it = groups.find(name);
                      if (it == groups.end()) {
                        it = groups.emplace(name, FriendGroupItem{}).first;
                        it->second.name = name;
                      }
                      IMLOG(kLogDebug, "read frd_grp : friend size = %d",
                            static_cast<int>(friend_id.size()));
                      // A group without friends has no name in this column; it stays in the result
                      // with an empty set.
                      if (!friend_id.empty()) it->second.friends.insert(friend_id);
                      return true;
                    }) == Rows::kDone;
}

// Expects `mu_` to be held. A link row stores the group's name and not its id, so links still fit
// when REPLACE gives the group row a new id. Repeating a friend in a group leaves one link because
// of the table's UNIQUE.
bool SqliteMsgStore::InsertFriendGroups(const char* fn,
                                        const std::vector<FriendGroupItem>& groups) {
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
  // Locks by itself, so it runs before `mu_` is taken here.
  if (!ClearFriendGroupList()) return false;
  std::lock_guard<std::mutex> lock(mu_);
  return InsertFriendGroups("WriteFriendGroupList", groups);
}

bool SqliteMsgStore::ClearFriendGroupList() {
  std::lock_guard<std::mutex> lock(mu_);
  IMLOG(kLogInfo, "begin ClearFriendGroup");
  // The two tables have no foreign key between them, so the links must be deleted by a statement
  // of their own.
  if (!ExecBound(__func__, "delete from friendgroup", nullptr)) return false;
  IMLOG(kLogInfo, "begin ClearFriend2FriendGroup");
  return ExecBound(__func__, "delete from friend2friendgroup", nullptr);
}

bool SqliteMsgStore::WriteFriendGroups(const std::vector<FriendGroupItem>& groups) {
  std::vector<std::string> names;
  for (const auto& g : groups) names.push_back(g.name);
  // Removing the named groups first also removes their old links. A group stored with x and y and
  // written again with x alone ends up with x; without this step y would remain. Groups that are
  // not named are untouched.
  DeleteFriendGroups(names);
  std::lock_guard<std::mutex> lock(mu_);
  return InsertFriendGroups("WriteFriendGroups", groups);
}

bool SqliteMsgStore::DeleteFriendGroups(const std::vector<std::string>& names) {
  std::lock_guard<std::mutex> lock(mu_);
  for (const auto& name : names) {
    // Both deletes have a single placeholder that takes the group's name, so one binder serves
    // them.
    auto bind = [&](sqlite3_stmt* s) { BindStoreText(s, 1, name); };
    if (!ExecBound(__func__, "delete from friendgroup where name=?", bind)) return false;
    if (!ExecBound(__func__, "delete from friend2friendgroup where friendgroup=?", bind)) {
      return false;
    }
  }
  return true;
}

// ---- group information ----

bool SqliteMsgStore::ReadGroupInfos(const std::vector<std::string>& group_ids,
                                    std::vector<GroupCacheInfo>& infos) {
  std::lock_guard<std::mutex> lock(mu_);
  const char* sql = "select groupinfo from groupinfo where groupid=?";
  for (const auto& id : group_ids) {
    // Every asked group must be stored.
    if (ForEachRow(
            __func__, sql, [&](sqlite3_stmt* s) { BindStoreText(s, 1, id); },
            [&](sqlite3_stmt* s) {
              IMLOG(kLogDebug, "ReadGroupInfos, groupid:%s", id.c_str());
              // One entry is added for each id in the order asked, so after success the infos line
              // up with `group_ids` if the vector was empty before. On failure it holds the groups
              // found up to then.
              infos.push_back(ParseLocalGroupInfoPB(StoreColumnBytes(s, 0)));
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
    // The id is copied out first because `info` is moved in the next call, and the order in which
    // arguments are evaluated is not fixed. The key comes from the parsed record, not from the
    // `groupid` column.
    std::string id = info->detail.group_id;
    // `emplace` does not overwrite, so a group that is already in the map keeps its present entry.
    infos.emplace(id, std::move(info));
    return true;
  });
  if (end == Rows::kNotPrepared) return false;
  IMLOG(kLogDebug, "ReadGroupInfosAll, total %d", static_cast<int>(infos.size()));
  // A step that fails midway gives false, with the groups read so far left in the map.
  return end == Rows::kDone;
}

bool SqliteMsgStore::WriteGroupInfos(const std::vector<GroupCacheInfo>& infos) {
  std::lock_guard<std::mutex> lock(mu_);
  for (const auto& info : infos) {
    const std::string& id = info.detail.group_id;
    // Ignored groups are passed over without making the call fail, so the result can be true
    // although not each given group has a row.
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
  for (const auto& id : group_ids) {
    if (!ExecBound(__func__, "delete from groupinfo where groupid=?",
                   [&](sqlite3_stmt* s) { BindStoreText(s, 1, id); })) {
      return false;
    }
    IMLOG(kLogDebug, "delete group info %s", id.c_str());
  }
  return true;
}

bool SqliteMsgStore::ClearGroupInfos() {
  IMLOG(kLogDebug, "groupinfo clear up...");
  std::lock_guard<std::mutex> lock(mu_);
  // Flags and custom tags are kept in `option` and survive this; `ClearGroupInfoSettings` removes
  // them.
  return ExecBound(__func__, "delete from groupinfo", nullptr);
}

namespace {

// The flags options of the group and member records, logged in hexadecimal.
constexpr const char* kGroupInfoFlagsKey = "GGroupInfoFlags";
constexpr const char* kMemberInfoFlagsKey = "GMemberInfoFlags";

}  // namespace

bool SqliteMsgStore::WriteGroupInfoFlags(uint64_t flags) {
  bool ok = WriteOption(kGroupInfoFlagsKey, UInt64ToString(flags));
  IMLOG(kLogDebug, "WriteGroupInfoFlags: ret=%d, flags=0x%llx", ok,
        static_cast<unsigned long long>(flags));
  return ok;
}

bool SqliteMsgStore::ReadGroupInfoFlags(uint64_t& flags) {
  // Flags that were never written count as a failure, and `flags` then keeps the caller's value.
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
  // A tag "level" is stored under "GGroupInfoCustomTag_level" with the value "level". Tags written
  // earlier are not removed, so a set that got smaller needs `ClearGroupInfoSettings` first.
  return WriteTags(__func__, "GGroupInfoCustomTag_", tags);
}

bool SqliteMsgStore::ReadGroupInfoCustomTags(std::vector<std::string>& tags) {
  return ReadTags(__func__, "select value from option where name like 'GGroupInfoCustomTag_%'",
                  tags);
}

bool SqliteMsgStore::ClearGroupInfoSettings() {
  IMLOG(kLogDebug, "groupinfosettings clear up...");
  std::lock_guard<std::mutex> lock(mu_);
  // The pattern covers the flags key as well as the custom tags, because both begin with
  // "GGroupInfo". The member settings begin with "GMemberInfo" and stay.
  return ExecBound(__func__, "delete from option where name like 'GGroupInfo%'", nullptr);
}

bool SqliteMsgStore::WriteMemberInfoCustomTags(const std::vector<std::string>& tags) {
  return WriteTags(__func__, "GMemberInfoCustomTag_", tags);
}

bool SqliteMsgStore::ReadMemberInfoCustomTags(std::vector<std::string>& tags) {
  return ReadTags(__func__, "select value from option where name like 'GMemberInfoCustomTag_%'",
                  tags);
}

// ---- choosing the file ----

void SetMsgStoreFactoryForTesting(MsgStoreFactory factory) {
  // An empty factory brings back the normal store, since `MakeMsgStore` tests for it.
  std::lock_guard<std::mutex> lock(MsgStoreFactoryMutex());
  MsgStoreFactorySlot() = std::move(factory);
}

namespace {

std::shared_ptr<SqliteMsgStore> MakeMsgStore() {
  MsgStoreFactory factory;
  {
    std::lock_guard<std::mutex> lock(MsgStoreFactoryMutex());
    // The factory is copied under the lock and called after it is released, so a factory that
    // itself sets another one does not deadlock.
    factory = MsgStoreFactorySlot();
  }
  if (factory) return factory();
  return std::make_shared<SqliteMsgStore>();
}

// Only these two codes say that the file's content is unusable. Others, such as a busy database or
// a full disk, can pass, and moving the file for them would cost the user the history.
bool DamagedStoreCode(int rc) { return rc == kSqlStoreCorrupt || rc == kSqlStoreNotADb; }

// Opens `path`; a damaged file is moved to `backup` and opened once more, empty.
std::shared_ptr<SqliteMsgStore> OpenOrMoveAside(const std::string& identifier,
                                                const std::string& path, const std::string& backup,
                                                int rc) {
  if (!DamagedStoreCode(rc)) {
    IMLOG(kLogError, "open db fail: code %d, files left in place", rc);
    return nullptr;
  }
  // Both names are in the same folder, so the file is renamed and not copied. The caller must have
  // closed its connection by now, or that connection would go on working on the moved file.
  if (std::rename(path.c_str(), backup.c_str()) != 0) {
    IMLOG(kLogError, "open db fail: cannot rename it to %s", backup.c_str());
    return nullptr;
  }
  IMLOG(kLogError, "open db fail: rename it to %s", backup.c_str());
  // The damaged file's log and index go with it: a stale log beside a new file would be
  // replayed into it.
  for (const char* companion : {"-wal", "-shm"}) {
    // A companion that does not exist makes the rename fail, which changes nothing, so the result
    // is not needed.
    std::rename((path + companion).c_str(), (backup + companion).c_str());
  }
  // A fresh store creates an empty database under the old name; nothing is copied back from the
  // backup. There is only this one retry, and a second failure gives null.
  auto store = MakeMsgStore();
  rc = store->Open(identifier, path);
  if (rc != 0) {
    IMLOG(kLogError, "open db fail again: %d", rc);
    return nullptr;
  }
  return store;
}

}  // namespace

std::shared_ptr<SqliteMsgStore> OpenUserMsgStore(const std::string& data_folder,
                                                 const std::string& identifier) {
  auto seconds = [] {
    return static_cast<unsigned>(IMCoreCtx::GetInstance().clock().wallMs() / 1000);
  };
  // The hexadecimal form has no character that is special in a path: the identifier "ab" becomes
  // "6162", and its file "6162_v5.msgstore".
  std::string hex = ToHexString(identifier.data(), identifier.size());
  std::string v5 = string_format("%s/%s_v5.msgstore", data_folder.c_str(), hex.c_str());
  std::string v5_backup =
      string_format("%s/%s_v5.backup_%u", data_folder.c_str(), hex.c_str(), seconds());
  // A "/" or NUL in the identifier would put the file outside the data folder (or cut its
  // name): such identifiers use the hexadecimal names only.
  bool plain_ok =
      identifier.find('/') == std::string::npos && identifier.find('\0') == std::string::npos;
  if (plain_ok) {
    std::string v4 = data_folder + "/" + identifier + "_v4.msgstore";
    std::string v4_backup =
        data_folder + "/" + identifier + string_format("_v4.backup_%u", seconds());
    auto store = MakeMsgStore();
    // The "_v4" file with the plain identifier comes first, and since opening creates a missing
    // file, it also serves new users. The "_v5" name is reached only when this file cannot be
    // opened or the identifier does not suit a file name.
    int rc = store->Open(identifier, v4);
    if (rc == 0) return store;
    store.reset();  // closes the connection before the file moves
    // Only "cannot open" leads on to the "_v5" file, for example when the file system refuses the
    // name. After another error the "_v4" file may still hold the user's messages, and going on
    // would show an empty store in its place.
    if (rc != SQLITE_CANTOPEN) return OpenOrMoveAside(identifier, v4, v4_backup, rc);
  }
  auto store = MakeMsgStore();
  int rc = store->Open(identifier, v5);
  if (rc == 0) return store;
  // Closes the connection before the file may be renamed. Here "cannot open" is not a damage code,
  // so it ends in null with the files left alone.
  store.reset();
  return OpenOrMoveAside(identifier, v5, v5_backup, rc);
}

}  // namespace imcore
