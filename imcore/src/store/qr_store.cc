#include "imcore/src/store/qr_store.h"

#include <sqlite3.h>
#include <unistd.h>

#include "imcore/src/ctx.h"
#include "imcore/src/messages/msg_settings.h"
#include "imcore/src/store/sqlite_store.h"
#include "imcore/src/utils.h"

namespace imcore {
namespace {

constexpr int64_t kReportBusyStepMs = 100;

const char* ReportTail(const char* tail) { return tail ? tail : ""; }

}  // namespace

SqliteReportStore::SqliteReportStore() = default;

SqliteReportStore::~SqliteReportStore() {
  if (db_) sqlite3_close_v2(db_);
  db_ = nullptr;
}

bool SqliteReportStore::Open(const std::string& path) {
  std::lock_guard<std::mutex> lock(mu_);
  busy_limit_ms_ = MsgSettings::Get().store_busy_limit_ms;
  sqlite3* db = nullptr;
  int rc = sqlite3_open(path.c_str(), &db);
  if (rc != SQLITE_OK) {
    IMLOG(kLogError, "ERROR: sqlite db open failed: %d", rc);
    sqlite3_close_v2(db);
    return false;
  }
  sqlite3_busy_handler(db, &SqliteReportStore::busy_callback, this);
  char* err = nullptr;
  rc = sqlite3_exec(db,
                    "CREATE TABLE IF NOT EXISTS report(id INTEGER PRIMARY KEY AUTOINCREMENT, "
                    "type INTEGER, msg BLOB)",
                    nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    IMLOG(kLogError, "ERROR: create report table failed: %d, err=%s", rc, err ? err : "");
    sqlite3_free(err);
    sqlite3_close_v2(db);
    return false;
  }
  rc = sqlite3_exec(db, "PRAGMA journal_mode=WAL;", nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    IMLOG(kLogError, "ERROR: set journal_mode=WAL failed: %d, err=%s", rc, err ? err : "");
    sqlite3_free(err);
    sqlite3_close_v2(db);
    return false;
  }
  if (db_) sqlite3_close_v2(db_);
  db_ = db;
  return true;
}

int SqliteReportStore::busy_callback(void* store, int count) {
  auto* self = static_cast<SqliteReportStore*>(store);
  if (static_cast<int64_t>(count) * kReportBusyStepMs >= self->busy_limit_ms_) {
    IMLOG(kLogError, "database still locked after %lld ms, giving up",
          static_cast<long long>(static_cast<int64_t>(count) * kReportBusyStepMs));
    return 0;
  }
  usleep(static_cast<useconds_t>(kReportBusyStepMs * 1000));
  IMLOG(kLogWarn, "warning: database is locked");
  return 1;
}

bool SqliteReportStore::AddReportInfo(int32_t type, const std::string& msg) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!db_) return false;
  const char* sql = "INSERT INTO report(type, msg) VALUES (?, ?)";
  sqlite3_stmt* stmt = nullptr;
  StmtGuard guard(&stmt);
  const char* tail = nullptr;
  if (sqlite3_prepare_v2(db_, sql, -1, &stmt, &tail) != SQLITE_OK) {
    IMLOG(kLogError, "ERROR: SQL prepare failed: %s -> %s", sql, ReportTail(tail));
    return false;
  }
  sqlite3_bind_int(stmt, 1, type);
  sqlite3_bind_blob(stmt, 2, msg.data(), static_cast<int>(msg.size()), SQLITE_STATIC);
  int rc = sqlite3_step(stmt);
  if (rc != SQLITE_DONE) {
    IMLOG(kLogError, "ERROR: SQL step failed: rc=%d, %s", rc, sql);
    return false;
  }
  return true;
}

bool SqliteReportStore::ReadReportInfos(uint32_t limit, std::vector<ReportInfo>& infos) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!db_) return false;
  std::string sql = string_format("select id,type,msg from report order by id limit %u", limit);
  sqlite3_stmt* stmt = nullptr;
  StmtGuard guard(&stmt);
  const char* tail = nullptr;
  if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, &tail) != SQLITE_OK) {
    IMLOG(kLogError, "ERROR: SQL prepare failed: %s -> %s", sql.c_str(), ReportTail(tail));
    return false;
  }
  int rc;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    ReportInfo info;
    info.id = sqlite3_column_int(stmt, 0);
    info.type = sqlite3_column_int(stmt, 1);
    const void* data = sqlite3_column_blob(stmt, 2);
    int len = sqlite3_column_bytes(stmt, 2);
    if (data && len > 0) info.msg.assign(static_cast<const char*>(data), static_cast<size_t>(len));
    infos.push_back(std::move(info));
  }
  if (rc != SQLITE_DONE) {
    IMLOG(kLogError, "ERROR: SQL step failed: rc=%d, %s", rc, sql.c_str());
    return false;
  }
  return true;
}

bool SqliteReportStore::DeleteReportInfosBefore(uint32_t id) {
  return ExecReport(__func__, string_format("delete from report where id<=%u", id));
}

bool SqliteReportStore::DeleteReportInfo(uint32_t id) {
  return ExecReport(__func__, string_format("delete from report where id=%u", id));
}

bool SqliteReportStore::ExecReport(const char* fn, const std::string& sql) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!db_) return false;
  sqlite3_stmt* stmt = nullptr;
  StmtGuard guard(&stmt);
  const char* tail = nullptr;
  int rc = sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, &tail);
  if (rc != SQLITE_OK) {
    IMLOG_FN(kLogError, fn, "ERROR: SQL prepare failed: rc=%d, %s->%s", rc, sql.c_str(),
             ReportTail(tail));
    return false;
  }
  rc = sqlite3_step(stmt);
  if (rc != SQLITE_DONE) {
    IMLOG_FN(kLogError, fn, "ERROR: SQL step failed: rc=%d, %s", rc, sql.c_str());
    return false;
  }
  return true;
}

}  // namespace imcore
