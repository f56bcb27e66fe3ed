// Storage: one quality-report row through QualityReportDAOImp against the same INSERT prepared
// once on a bare SQLite connection, each on its own file in a temporary folder, with SQLite's
// default journal and sync settings on both, so on a disk the sync of each row dominates. The
// folder is made under TMPDIR (default /tmp); on a memory file system the row's own cost shows.

#include <sqlite3.h>
#include <stdlib.h>

#include <cstdint>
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

// The same INSERT prepared once on a bare connection.
class BareStore {
 public:
  explicit BareStore(const std::string& path) {
    ok_ = sqlite3_open(path.c_str(), &db_) == SQLITE_OK &&
          sqlite3_exec(db_,
                       "CREATE TABLE IF NOT EXISTS REPORTS(ID INTEGER PRIMARY KEY AUTOINCREMENT, "
                       "DATA TEXT)",
                       nullptr, nullptr, nullptr) == SQLITE_OK &&
          sqlite3_prepare_v2(db_, "INSERT INTO REPORTS (DATA) VALUES(?)", -1, &st_, nullptr) ==
              SQLITE_OK;
  }
  ~BareStore() {
    sqlite3_finalize(st_);
    sqlite3_close(db_);
  }
  BareStore(const BareStore&) = delete;
  BareStore& operator=(const BareStore&) = delete;

  bool ok() const { return ok_; }
  bool Insert(const std::string& row) {
    sqlite3_bind_blob(st_, 1, row.data(), static_cast<int>(row.size()), SQLITE_STATIC);
    const bool done = sqlite3_step(st_) == SQLITE_DONE;
    sqlite3_reset(st_);
    return done;
  }

 private:
  sqlite3* db_ = nullptr;
  sqlite3_stmt* st_ = nullptr;
  bool ok_ = false;
};

void report_insert_sqlite(benchmark::State& state) {
  TempFolder dir;
  BareStore bare(dir.file("bare.db"));
  if (!dir.ok() || !bare.ok()) {
    state.SkipWithError("bare store did not open");
    return;
  }
  for (auto _ : state) {
    if (!bare.Insert(kRow)) {
      state.SkipWithError("insert failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

// The disk's sync time drifts by more than the two stores differ, so each iteration stores one
// row through each (in alternating order) and the case reports both medians.
void report_insert_dao(benchmark::State& state) {
  TempFolder dir;
  orlet::QualityReportDAOImp store(dir.file(orlet::QualityReportDAOImp::kFileName));
  BareStore bare(dir.file("bare.db"));
  if (!dir.ok() || store.openDB() != 0 || !bare.ok()) {
    state.SkipWithError("store did not open");
    return;
  }
  orlet::QualityReportItem item;
  item.data = kRow;
  bench::LatencySamples samples(state);
  bench::LatencySamples bareSamples(state, false);
  bool storeFirst = true;
  for (auto _ : state) {
    std::int64_t t0 = 0, t1 = 0, t2 = 0;
    bool ok;
    if (storeFirst) {
      t0 = bench::NowNs();
      ok = store.addItem(item) == 0;
      t1 = bench::NowNs();
      ok = bare.Insert(kRow) && ok;
      t2 = bench::NowNs();
      samples.Add(t1 - t0);
      bareSamples.Add(t2 - t1);
    } else {
      t0 = bench::NowNs();
      ok = bare.Insert(kRow);
      t1 = bench::NowNs();
      ok = store.addItem(item) == 0 && ok;
      t2 = bench::NowNs();
      bareSamples.Add(t1 - t0);
      samples.Add(t2 - t1);
    }
    storeFirst = !storeFirst;
    if (!ok) {
      state.SkipWithError("insert failed");
      break;
    }
  }
  samples.Report();
  bench::InterleavedAnchor(state, samples, bareSamples);
  state.SetItemsProcessed(state.iterations());
  bench::Versus(state, "report_insert_sqlite", false);
  bench::Goal(state, 1.05);
}

// Each row waits for the disk: run long enough that a few slow syncs do not decide the time.
BENCHMARK(report_insert_sqlite)->UseRealTime()->MinTime(2.0)->Unit(benchmark::kMicrosecond);
BENCHMARK(report_insert_dao)->Iterations(100)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
