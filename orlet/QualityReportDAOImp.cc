#include "orlet/QualityReportDAOImp.h"

#include <sqlite3.h>

#include "orlet/OMCustomLogger.h"
#include "platform/Paths.h"
#include "platform/StringFormat.h"

namespace orlet {

namespace {

constexpr const char* kCreate =
    "CREATE TABLE IF NOT EXISTS REPORTS(ID INTEGER PRIMARY KEY AUTOINCREMENT, DATA TEXT)";
constexpr const char* kInsert = "INSERT INTO REPORTS (DATA) VALUES(?)";

}  // namespace

QualityReportDAOImp& QualityReportDAOImp::sharedInstance() {
  static QualityReportDAOImp* store =
      new QualityReportDAOImp(platform::Paths::join(platform::Paths::dataDir(), kFileName));
  return *store;
}

QualityReportDAOImp::QualityReportDAOImp(std::string path) : path_(std::move(path)) {}

QualityReportDAOImp::~QualityReportDAOImp() { closeForTesting(); }

int QualityReportDAOImp::openLocked() {
  if (db_) return 0;
  const size_t slash = path_.rfind('/');
  if (slash != std::string::npos && slash > 0) platform::Paths::makeDirs(path_.substr(0, slash));
  sqlite3* db = nullptr;
  if (sqlite3_open(path_.c_str(), &db) != SQLITE_OK) {
    VixLogf(1, "quality report db open failed: %s", db ? sqlite3_errmsg(db) : "no memory");
    sqlite3_close(db);
    return -1;
  }
  if (sqlite3_exec(db, kCreate, nullptr, nullptr, nullptr) != SQLITE_OK) {
    VixLogf(1, "quality report table create failed: %s", sqlite3_errmsg(db));
    sqlite3_close(db);
    return -1;
  }
  db_ = db;
  ++opens_;
  return 0;
}

int QualityReportDAOImp::openDB() {
  std::lock_guard<std::mutex> lock(mu_);
  return openLocked();
}

int QualityReportDAOImp::addItem(const QualityReportItem& item) {
  std::lock_guard<std::mutex> lock(mu_);
  if (openLocked() != 0) return -1;
  if (!insert_ && sqlite3_prepare_v2(db_, kInsert, -1, &insert_, nullptr) != SQLITE_OK) {
    insert_ = nullptr;
    return -1;
  }
  // A zero-length blob is still a blob (not NULL): give SQLite a valid pointer.
  static const char kEmpty = 0;
  sqlite3_bind_blob(insert_, 1, item.data.empty() ? &kEmpty : item.data.data(),
                    static_cast<int>(item.data.size()), SQLITE_STATIC);
  const int rc = sqlite3_step(insert_);
  // Ready for the next row, and no pointer into `item` kept past this call.
  sqlite3_reset(insert_);
  sqlite3_clear_bindings(insert_);
  return rc == SQLITE_DONE ? 0 : -1;
}

std::vector<QualityReportItem> QualityReportDAOImp::fetchBatchItems(int32_t batch) {
  std::vector<QualityReportItem> items;
  std::lock_guard<std::mutex> lock(mu_);
  if (openLocked() != 0) return items;
  items.reserve(10);
  const std::string sql = platform::stringFormat(0, "SELECT ID,DATA FROM REPORTS LIMIT %d", batch);
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) return items;
  while (sqlite3_step(st) == SQLITE_ROW) {
    QualityReportItem it;
    it.key = sqlite3_column_int64(st, 0);
    const void* blob = sqlite3_column_blob(st, 1);
    const int n = sqlite3_column_bytes(st, 1);
    if (blob && n > 0) it.data.assign(static_cast<const char*>(blob), static_cast<size_t>(n));
    items.push_back(std::move(it));
  }
  sqlite3_finalize(st);
  return items;
}

int QualityReportDAOImp::deleteItem(const QualityReportItem& item) {
  std::lock_guard<std::mutex> lock(mu_);
  if (openLocked() != 0) return -1;
  const std::string sql = platform::stringFormat(0, "DELETE FROM REPORTS WHERE ID=%lld",
                                                 static_cast<long long>(item.key));
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) return -1;
  const int rc = sqlite3_step(st);
  sqlite3_finalize(st);
  return rc == SQLITE_DONE ? 0 : -1;
}

int QualityReportDAOImp::openCountForTesting() const {
  std::lock_guard<std::mutex> lock(mu_);
  return opens_;
}

void QualityReportDAOImp::closeForTesting() {
  std::lock_guard<std::mutex> lock(mu_);
  sqlite3_finalize(insert_);  // a no-op on nullptr
  insert_ = nullptr;
  if (db_) sqlite3_close(db_);
  db_ = nullptr;
}

}  // namespace orlet
