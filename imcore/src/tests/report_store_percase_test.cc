/*
 * Runs the SQLite report table through adding, reading and deleting, then inspects the file over a
 * second connection. The steps of the first test share one store and build on each other: each
 * expected id depends on the rows added before it, including deleted ones. The second test covers
 * a store whose file cannot be opened.
 */
#include <sqlite3.h>

#include "imcore/src/store/qr_store.h"
#include "imcore/src/tests/support/store_fixture.h"

namespace imcore {
namespace {

using testing::StoreTest;

class ReportStoreTest : public StoreTest {
 protected:
  std::vector<int32_t> Ids(SqliteReportStore& store, uint32_t limit) {
    std::vector<ReportInfo> rows;
    // A failed read is recorded without stopping the test, and the ids of whatever rows arrived
    // are returned.
    EXPECT_TRUE(store.ReadReportInfos(limit, rows));
    std::vector<int32_t> ids;
    for (const auto& r : rows) ids.push_back(r.id);
    return ids;
  }
};

TEST_F(ReportStoreTest, RowsComeBackOldestFirstAndIdsAreNeverReused) {
  SqliteReportStore store;
  ASSERT_TRUE(store.Open(Path("report_v5.msgstore")));
  EXPECT_TRUE(Ids(store, 20).empty());
  // Ids start at 1, so item0 gets id 1 and item24 gets id 25.
  for (int i = 0; i < 25; ++i) ASSERT_TRUE(store.AddReportInfo(0, "item" + std::to_string(i)));
  std::vector<int32_t> first20;
  for (int32_t i = 1; i <= 20; ++i) first20.push_back(i);
  EXPECT_EQ(Ids(store, 20), first20);

  // Rows added while a batch is out survive its deletion.
  ASSERT_TRUE(store.AddReportInfo(0, "late"));
  // The bound is inclusive: 20 removes ids 1 to 20 and leaves 21 to 25, plus "late" as 26.
  ASSERT_TRUE(store.DeleteReportInfosBefore(20));
  EXPECT_EQ(Ids(store, 20), (std::vector<int32_t>{21, 22, 23, 24, 25, 26}));
  ASSERT_TRUE(store.DeleteReportInfosBefore(26));
  // The table is empty here, yet the new row gets 27 because AUTOINCREMENT does not go back to ids
  // already given out.
  ASSERT_TRUE(store.AddReportInfo(1, "after"));
  EXPECT_EQ(Ids(store, 20), (std::vector<int32_t>{27}));
  ASSERT_TRUE(store.DeleteReportInfo(27));
  EXPECT_TRUE(Ids(store, 20).empty());

  // Zero bytes survive; the type comes back.
  const std::string bytes("\0a\0\xff", 4);
  ASSERT_TRUE(store.AddReportInfo(1, bytes));
  std::vector<ReportInfo> rows;
  ASSERT_TRUE(store.ReadReportInfos(1, rows));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].id, 28);
  EXPECT_EQ(rows[0].type, 1);
  EXPECT_EQ(rows[0].msg, bytes);

  sqlite3* db = Connect("report_v5.msgstore");
  EXPECT_EQ(Text(db, "PRAGMA journal_mode"), "wal");
  // SQLite keeps the text of the CREATE statement, so even a change in its spacing fails this
  // comparison.
  EXPECT_EQ(Text(db, "select sql from sqlite_master where name='report'"),
            "CREATE TABLE report(id INTEGER PRIMARY KEY AUTOINCREMENT, type INTEGER, msg BLOB)");
  sqlite3_close(db);
}

TEST_F(ReportStoreTest, AnUnusableFileFailsOpenAndEveryRowOperation) {
  // The data folder path names a file: nothing can be created under it.
  std::string file = Path("plain");
  FILE* f = fopen(file.c_str(), "w");
  ASSERT_TRUE(f);
  fclose(f);
  SqliteReportStore store;
  EXPECT_FALSE(store.Open(file + "/report_v5.msgstore"));
  std::vector<ReportInfo> rows;
  EXPECT_FALSE(store.AddReportInfo(0, "x"));
  EXPECT_FALSE(store.ReadReportInfos(20, rows));
  EXPECT_FALSE(store.DeleteReportInfosBefore(1));
  // 14 is SQLITE_CANTOPEN. The row operations above must return false after the failed open.
  EXPECT_TRUE(log_->WaitContains("ERROR: sqlite db open failed: 14"));
}

}  // namespace
}  // namespace imcore
