#pragma once
// The per-process report database "report_v5.msgstore": statistics items waiting to be sent.
//
// Table: report(id INTEGER PRIMARY KEY AUTOINCREMENT, type INTEGER, msg BLOB). Rows are
// appended, read oldest first and deleted after a successful send; AUTOINCREMENT keeps ids
// from ever being reused. type is 0 for every row the report task writes; msg is a serialised
// statistics item (qr_proto.h). The journal runs in WAL mode.
//
// Thread safety: any thread; one mutex (not recursive) serialises every statement. While
// another connection holds the file a statement waits in 100 ms steps for at most
// `imcore.store_busy_limit_ms` in all.

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

struct sqlite3;

namespace imcore {

struct ReportInfo {
  int32_t id = 0;
  int32_t type = 0;
  std::string msg;
};

class SqliteReportStore {
 public:
  SqliteReportStore();
  virtual ~SqliteReportStore();
  SqliteReportStore(const SqliteReportStore&) = delete;
  SqliteReportStore& operator=(const SqliteReportStore&) = delete;

  // Opens (creating when missing) the file, creates the table and turns on WAL. A store whose
  // open failed answers false to every row operation.
  bool Open(const std::string& path);

  virtual bool AddReportInfo(int32_t type, const std::string& msg);
  // Appends at most `limit` rows, oldest first.
  virtual bool ReadReportInfos(uint32_t limit, std::vector<ReportInfo>& infos);
  // Deletes every row up to and including `id`.
  virtual bool DeleteReportInfosBefore(uint32_t id);
  virtual bool DeleteReportInfo(uint32_t id);

 private:
  static int busy_callback(void* store, int count);
  bool ExecReport(const char* fn, const std::string& sql);

  sqlite3* db_ = nullptr;  // guarded by mu_
  std::mutex mu_;
  int64_t busy_limit_ms_ = 0;
};

}  // namespace imcore
