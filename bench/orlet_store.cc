// Storage: one quality-report row through QualityReportDAOImp against the same INSERT prepared
// once on a bare SQLite connection, each on its own file in a temporary folder, with SQLite's
// default journal and sync settings on both, so on a disk the sync of each row dominates. The
// folder is made under TMPDIR (default /tmp); on a memory file system the row's own cost shows.

#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "bench/BenchSupport.h"
#include "orlet/QualityReportDAOImp.h"

namespace {

const std::string kRow(300, 'q');  // about the size of one quality report

class TempFolder {
 public:
  TempFolder() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "lantrel_bench_XXXXXX").string();
    if (mkdtemp(pattern.data())) path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  bool ok() const { return !path_.empty(); }
  std::string file(const char* name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

void report_insert_sqlite(benchmark::State& state) {
  TempFolder dir;
  sqlite3* db = nullptr;
  sqlite3_stmt* st = nullptr;
  if (!dir.ok() || sqlite3_open(dir.file("bare.db").c_str(), &db) != SQLITE_OK ||
      sqlite3_exec(db,
                   "CREATE TABLE IF NOT EXISTS REPORTS(ID INTEGER PRIMARY KEY AUTOINCREMENT, "
                   "DATA TEXT)",
                   nullptr, nullptr, nullptr) != SQLITE_OK ||
      sqlite3_prepare_v2(db, "INSERT INTO REPORTS (DATA) VALUES(?)", -1, &st, nullptr) !=
          SQLITE_OK) {
    state.SkipWithError("bare store did not open");
    sqlite3_close(db);
    return;
  }
  for (auto _ : state) {
    sqlite3_bind_blob(st, 1, kRow.data(), static_cast<int>(kRow.size()), SQLITE_STATIC);
    if (sqlite3_step(st) != SQLITE_DONE) {
      state.SkipWithError("insert failed");
      break;
    }
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  state.SetItemsProcessed(state.iterations());
}

void report_insert_dao(benchmark::State& state) {
  TempFolder dir;
  orlet::QualityReportDAOImp store(dir.file(orlet::QualityReportDAOImp::kFileName));
  if (!dir.ok() || store.openDB() != 0) {
    state.SkipWithError("store did not open");
    return;
  }
  orlet::QualityReportItem item;
  item.data = kRow;
  for (auto _ : state) {
    if (store.addItem(item) != 0) {
      state.SkipWithError("addItem failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  bench::Versus(state, "report_insert_sqlite", false);
}

// Each row waits for the disk: run long enough that a few slow syncs do not decide the ratio.
BENCHMARK(report_insert_sqlite)->UseRealTime()->MinTime(2.0)->Unit(benchmark::kMicrosecond);
BENCHMARK(report_insert_dao)->UseRealTime()->MinTime(2.0)->Unit(benchmark::kMicrosecond);

}  // namespace
