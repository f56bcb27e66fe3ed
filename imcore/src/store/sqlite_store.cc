#include "imcore/src/store/sqlite_store.h"

#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "imcore/src/ctx.h"
#include "imcore/src/friendship/friend_profile.h"
#include "imcore/src/groups/group_info.h"
#include "imcore/src/imcore_user_impl.h"
#include "imcore/src/messages/msg.h"
#include "imcore/src/messages/msg_caches.h"
#include "imcore/src/messages/msg_settings.h"
#include "imcore/src/messages/session.h"
#include "imcore/src/store/proto_utils.h"
#include "imcore/src/store/sqlite_store_detail.h"
#include "imcore/src/utils.h"
#include "platform/Clock.h"

namespace imcore {

using namespace store_detail;

namespace {

constexpr int64_t kSqlStoreBusyStepMs = 100;
constexpr int kSqlStoreCorrupt = SQLITE_CORRUPT;  // 11
constexpr int kSqlStoreNotADb = SQLITE_NOTADB;    // 26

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

std::mutex& MsgStoreFactoryMutex() {
  static std::mutex* mu = new std::mutex;
  return *mu;
}
MsgStoreFactory& MsgStoreFactorySlot() {
  static MsgStoreFactory* f = new MsgStoreFactory;
  return *f;
}

}  // namespace

StmtGuard::~StmtGuard() {
  if (*stmt_) sqlite3_finalize(*stmt_);
  *stmt_ = nullptr;
}

SqliteMsgStore::SqliteMsgStore() = default;

SqliteMsgStore::~SqliteMsgStore() {
  std::lock_guard<std::mutex> lock(mu_);
  if (db_) sqlite3_close_v2(db_);
  db_ = nullptr;
}

int SqliteMsgStore::Open(const std::string& identifier, const std::string& path) {
  std::lock_guard<std::mutex> lock(mu_);
  identifier_ = identifier;
  busy_limit_ms_ = MsgSettings::Get().store_busy_limit_ms;
  int rc = sqlite3_open(path.c_str(), &db_);
  if (rc != SQLITE_OK) {
    IMLOG(kLogError, "ERROR: sqlite db open failed: %d", rc);
    return rc;
  }
  sqlite3_busy_handler(db_, &SqliteMsgStore::busy_callback, this);
  for (const auto& table : kSqlStoreTables) {
    char* err = nullptr;
    rc = sqlite3_exec(db_, table[1], nullptr, nullptr, &err);
    if (rc != SQLITE_OK) {
      IMLOG(kLogError, "ERROR: create %s table failed: %d, err=%s", table[0], rc, err ? err : "");
      sqlite3_free(err);
      return rc;
    }
  }
  char* err = nullptr;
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
  int rc = sqlite3_exec(db_, "ALTER TABLE session ADD content BLOB", nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    IMLOG(kLogError, "ERROR: add content column failed: %d, err=%s", rc, err ? err : "");
    sqlite3_free(err);
    return rc;
  }
  IMLOG(kLogInfo, "Add content column for session table succes");
  return SQLITE_OK;
}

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
  if (!db) return nullptr;
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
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
  return ReadOptionText(__func__, key, value, found);
}

bool SqliteMsgStore::WriteOption(const std::string& key, const std::string& value) {
  std::lock_guard<std::mutex> lock(mu_);
  return ExecBound(__func__, kSqlWriteOption, [&](sqlite3_stmt* s) {
    BindStoreText(s, 1, key);
    BindStoreText(s, 2, value);
  });
}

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
    bool ok = WriteOption(prefix + tag, tag);
    IMLOG_FN(kLogDebug, fn, "%s: ret=%d, tag:%s", fn, ok, tag.c_str());
    if (!ok) return false;
  }
  return true;
}

bool SqliteMsgStore::ReadTags(const char* fn, const char* sql, std::vector<std::string>& tags) {
  std::lock_guard<std::mutex> lock(mu_);
  return ForEachRow(fn, sql, nullptr, [&](sqlite3_stmt* s) {
           std::string tag = StoreColumnBytes(s, 0);
           IMLOG_FN(kLogDebug, fn, "%s, tag:%s", fn, tag.c_str());
           tags.push_back(std::move(tag));
           return true;
         }) == Rows::kDone;
}

// ---- choosing the file ----

void SetMsgStoreFactoryForTesting(MsgStoreFactory factory) {
  std::lock_guard<std::mutex> lock(MsgStoreFactoryMutex());
  MsgStoreFactorySlot() = std::move(factory);
}

namespace {

std::shared_ptr<SqliteMsgStore> MakeMsgStore() {
  MsgStoreFactory factory;
  {
    std::lock_guard<std::mutex> lock(MsgStoreFactoryMutex());
    factory = MsgStoreFactorySlot();
  }
  if (factory) return factory();
  return std::make_shared<SqliteMsgStore>();
}

bool DamagedStoreCode(int rc) { return rc == kSqlStoreCorrupt || rc == kSqlStoreNotADb; }

// Opens `path`; a damaged file is moved to `backup` and opened once more, empty.
std::shared_ptr<SqliteMsgStore> OpenOrMoveAside(const std::string& identifier,
                                                const std::string& path, const std::string& backup,
                                                int rc) {
  if (!DamagedStoreCode(rc)) {
    IMLOG(kLogError, "open db fail: code %d, files left in place", rc);
    return nullptr;
  }
  if (std::rename(path.c_str(), backup.c_str()) != 0) {
    IMLOG(kLogError, "open db fail: cannot rename it to %s", backup.c_str());
    return nullptr;
  }
  IMLOG(kLogError, "open db fail: rename it to %s", backup.c_str());
  // The damaged file's log and index go with it: a stale log beside a new file would be
  // replayed into it.
  for (const char* companion : {"-wal", "-shm"}) {
    std::rename((path + companion).c_str(), (backup + companion).c_str());
  }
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
    int rc = store->Open(identifier, v4);
    if (rc == 0) return store;
    store.reset();  // closes the connection before the file moves
    if (rc != SQLITE_CANTOPEN) return OpenOrMoveAside(identifier, v4, v4_backup, rc);
  }
  auto store = MakeMsgStore();
  int rc = store->Open(identifier, v5);
  if (rc == 0) return store;
  store.reset();
  return OpenOrMoveAside(identifier, v5, v5_backup, rc);
}

}  // namespace imcore
