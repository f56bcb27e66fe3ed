#pragma once
// A small SQLite store of quality-report bodies whose sending failed, kept until a resend
// succeeds. File "vix_database_quallity_report.db" in the data folder; one table:
//   REPORTS(ID INTEGER PRIMARY KEY AUTOINCREMENT, DATA TEXT)   DATA bound and read as a blob
// The connection opens lazily on first use and stays open; so does the insert statement, which
// is prepared on the first `addItem` and finalised before the connection closes.
//
// Thread safety: every operation under one mutex (the open check included, so two threads'
// first use opens once).

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace orlet {

struct QualityReportItem {
  int64_t key = 0;
  std::string data;  // bytes
};

class QualityReportDAOImp {
 public:
  static constexpr const char* kFileName = "vix_database_quallity_report.db";

  static QualityReportDAOImp& sharedInstance();
  // A store on another file (tests).
  explicit QualityReportDAOImp(std::string path);
  ~QualityReportDAOImp();
  QualityReportDAOImp(const QualityReportDAOImp&) = delete;
  QualityReportDAOImp& operator=(const QualityReportDAOImp&) = delete;

  int openDB();
  int addItem(const QualityReportItem& item);  // stores `data`; `key` is ignored
  std::vector<QualityReportItem> fetchBatchItems(int32_t batch);
  int deleteItem(const QualityReportItem& item);

  const std::string& path() const { return path_; }
  int openCountForTesting() const;
  void closeForTesting();

 private:
  int openLocked();

  const std::string path_;
  mutable std::mutex mu_;
  sqlite3* db_ = nullptr;           // guarded by mu_
  sqlite3_stmt* insert_ = nullptr;  // guarded by mu_; belongs to db_
  int opens_ = 0;                   // guarded by mu_
};

}  // namespace orlet
