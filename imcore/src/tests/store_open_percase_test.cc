#include <sqlite3.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "imcore/src/tests/support/store_fixture.h"
#include "platform/Settings.h"

namespace imcore {
namespace {

namespace fs = std::filesystem;
using testing::StoreTest;
using testing::WaitFor;

using StoreOpen = StoreTest;

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(StoreOpen, EmptyFileGainsTheEightTablesAsDeclaredInWalMode) {
  auto store = OpenStore("alice");
  ASSERT_TRUE(store);
  sqlite3* db = Connect("alice_v4.msgstore");
  const struct {
    const char* name;
    const char* sql;
  } kTables[] = {
      {"session",
       "CREATE TABLE session(id INTEGER PRIMARY KEY AUTOINCREMENT, type INTEGER, sid "
       "VARCHAR(255), msg_unread INTEGER, active_time INTEGER, content BLOB, UNIQUE(type, sid))"},
      {"message",
       "CREATE TABLE message(id INTEGER PRIMARY KEY AUTOINCREMENT, type INTEGER, sid "
       "VARCHAR(255), time INTEGER, is_self BOOLEAN, is_read BOOLEAN, status INTEGER, seq "
       "UNSIGNED BIG INT, rand UNSIGNED BIG INT, flag UNSIGNED BIG INT, sender VARCHAR(255), "
       "content BLOB, UNIQUE(type, sid, seq, rand, time, is_self))"},
      {"option", "CREATE TABLE option(name VARCHAR(255) PRIMARY KEY, value BLOB)"},
      {"friend", "CREATE TABLE friend(identifier VARCHAR(255) PRIMARY KEY, info BLOB)"},
      {"userprofile",
       "CREATE TABLE userprofile(identifier VARCHAR(255) PRIMARY KEY, profile BLOB)"},
      {"friendgroup",
       "CREATE TABLE friendgroup(id INTEGER PRIMARY KEY AUTOINCREMENT, name VARCHAR(255), info "
       "BLOB, UNIQUE(name))"},
      {"friend2friendgroup",
       "CREATE TABLE friend2friendgroup(id INTEGER PRIMARY KEY AUTOINCREMENT, friend "
       "VARCHAR(255), friendgroup VARCHAR(255), UNIQUE(friend,friendgroup))"},
      {"groupinfo", "CREATE TABLE groupinfo(groupid VARCHAR(255) PRIMARY KEY, groupinfo BLOB)"},
  };
  for (const auto& t : kTables) {
    EXPECT_EQ(Text(db, std::string("select sql from sqlite_master where type='table' and name='") +
                           t.name + "'"),
              t.sql)
        << t.name;
  }
  EXPECT_EQ(Scalar(db,
                   "select count(*) from sqlite_master where type='table' and name not like "
                   "'sqlite_%'"),
            8);
  EXPECT_EQ(Text(db, "PRAGMA journal_mode"), "wal");
  sqlite3_close(db);

  // Reopening keeps every row.
  ASSERT_TRUE(store->WriteOption("k", "v"));
  store.reset();
  store = OpenStore("alice");
  ASSERT_TRUE(store);
  std::string v;
  EXPECT_TRUE(store->ReadOption("k", v));
  EXPECT_EQ(v, "v");
}

TEST_F(StoreOpen, OldSessionTableGainsContentOnce) {
  sqlite3* db = Connect("bob_v4.msgstore");
  ASSERT_EQ(Exec(db,
                 "CREATE TABLE session(id INTEGER PRIMARY KEY AUTOINCREMENT, type INTEGER, sid "
                 "VARCHAR(255), msg_unread INTEGER, active_time INTEGER, UNIQUE(type, sid));"
                 "INSERT INTO session(type, sid, msg_unread, active_time) VALUES (1, 'x', 3, 9)"),
            SQLITE_OK);
  sqlite3_close(db);

  auto store = OpenStore("bob");
  ASSERT_TRUE(store);
  ASSERT_TRUE(log_->WaitContains("Add content column for session table succes"));
  std::vector<SessionPtr> sessions;
  ASSERT_TRUE(store->ReadSessions(sessions));
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0]->record().msg_unread(), 3u);
  store.reset();

  store = OpenStore("bob");
  ASSERT_TRUE(store);
  EXPECT_TRUE(log_->WaitContains("session table has been update before"));
  db = Connect("bob_v4.msgstore");
  EXPECT_EQ(Scalar(db, "select count(*) from pragma_table_info('session') where name='content'"),
            1);
  sqlite3_close(db);
}

TEST_F(StoreOpen, FileChoiceOnTheRealFileSystem) {
  const std::string backup = "ab_v4.backup_1700000000";
  // First choice is a directory: SQLite cannot open it at all, the hexadecimal name is used.
  fs::create_directories(Path("ab_v4.msgstore"));
  auto store = OpenStore("ab");
  ASSERT_TRUE(store);
  EXPECT_TRUE(store->WriteOption("k", "v"));
  EXPECT_TRUE(fs::is_regular_file(Path("6162_v5.msgstore")));
  store.reset();
  fs::remove_all(Path("ab_v4.msgstore"));
  fs::remove(Path("6162_v5.msgstore"));

  // A garbage first choice is moved to its backup name and an empty store takes its place.
  const std::string garbage(4096, 'g');
  WriteFile(Path("ab_v4.msgstore"), garbage);
  store = OpenStore("ab");
  ASSERT_TRUE(store);
  EXPECT_EQ(ReadFile(Path(backup)), garbage);
  EXPECT_TRUE(log_->WaitContains("open db fail: rename it to " + Path(backup)));
  std::string v = "x";
  EXPECT_TRUE(store->ReadOption("k", v));
  EXPECT_EQ(v, "");
  store.reset();

  // The backup name is a non-empty directory: the move fails and no store is opened; the
  // damaged file stays where it was.
  fs::remove(Path(backup));
  fs::create_directories(Path(backup) + "/keep");
  WriteFile(Path("ab_v4.msgstore"), garbage);
  EXPECT_FALSE(OpenStore("ab"));
  EXPECT_EQ(ReadFile(Path("ab_v4.msgstore")), garbage);
  EXPECT_TRUE(fs::is_directory(Path(backup) + "/keep"));
}

TEST_F(StoreOpen, IdentifierWithSlashOrNulUsesTheHexNameInsideTheDataFolder) {
  const struct {
    std::string id;
    std::string file;
  } kCases[] = {
      {"../evil", "2e2e2f6576696c_v5.msgstore"},
      {"a/b", "612f62_v5.msgstore"},
      {std::string("a\0b", 3), "610062_v5.msgstore"},
  };
  for (const auto& c : kCases) {
    auto store = OpenStore(c.id);
    ASSERT_TRUE(store) << c.file;
    EXPECT_TRUE(fs::is_regular_file(Path(c.file))) << c.file;
  }
  EXPECT_FALSE(fs::exists(home_.path() + "/evil_v4.msgstore"));
  EXPECT_FALSE(fs::exists(Path("a")));
  for (const auto& e : fs::recursive_directory_iterator(home_.path())) {
    if (e.path().filename().string().find("msgstore") == std::string::npos) continue;
    EXPECT_EQ(e.path().parent_path().string(), data_) << e.path();
  }
}

// A store whose `Open` answers scripted codes (the real open never runs) and records the paths it
// was given.
struct OpenScript {
  std::vector<int> codes;
  std::vector<std::string> paths;
};

class ScriptedStore final : public SqliteMsgStore {
 public:
  explicit ScriptedStore(OpenScript* script) : script_(script) {}
  int Open(const std::string& identifier, const std::string& path) override {
    size_t n = script_->paths.size();
    script_->paths.push_back(path);
    // 0 answers ready without touching the file, so the old content stays to be compared.
    return n < script_->codes.size() ? script_->codes[n] : 0;
  }

 private:
  OpenScript* script_;
};

TEST_F(StoreOpen, ScriptedOpenCodesMoveOnlyDamagedFiles) {
  const std::string v4 = "ab_v4.msgstore", v5 = "6162_v5.msgstore";
  const std::string v4b = "ab_v4.backup_1700000000", v5b = "6162_v5.backup_1700000000";
  const struct {
    const char* what;
    std::vector<int> codes;
    std::vector<std::string> paths;  // opened, in order
    bool ready;
    std::vector<std::string> moved;  // backup names that hold the old content
  } kCases[] = {
      {"14 then ok", {14, 0}, {v4, v5}, true, {}},
      {"corrupt", {11, 0}, {v4, v4}, true, {v4b}},
      {"not a database", {26, 0}, {v4, v4}, true, {v4b}},
      {"corrupt twice", {11, 11}, {v4, v4}, false, {v4b}},
      {"14 then corrupt", {14, 11, 0}, {v4, v5, v5}, true, {v5b}},
      {"14 then 14", {14, 14}, {v4, v5}, false, {}},
      {"I/O error", {10}, {v4}, false, {}},
      {"permission", {3}, {v4}, false, {}},
      {"14 then I/O error", {14, 10}, {v4, v5}, false, {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    for (const auto& e : fs::directory_iterator(data_)) fs::remove_all(e.path());
    WriteFile(Path(v4), "old v4");
    WriteFile(Path(v5), "old v5");
    OpenScript script{c.codes, {}};
    SetMsgStoreFactoryForTesting([&script] { return std::make_shared<ScriptedStore>(&script); });
    auto store = OpenStore("ab");
    EXPECT_EQ(static_cast<bool>(store), c.ready);
    std::vector<std::string> want;
    for (const auto& p : c.paths) want.push_back(Path(p));
    EXPECT_EQ(script.paths, want);
    for (const auto& m : c.moved) {
      EXPECT_EQ(ReadFile(Path(m)), m == v4b ? "old v4" : "old v5") << m;
    }
    if (c.moved.empty()) {
      EXPECT_EQ(ReadFile(Path(v4)), "old v4");
      EXPECT_EQ(ReadFile(Path(v5)), "old v5");
      EXPECT_FALSE(fs::exists(Path(v4b)));
      EXPECT_FALSE(fs::exists(Path(v5b)));
    }
  }
}

TEST_F(StoreOpen, BusyDatabaseWaitsInStepsUntilTheOtherConnectionCommits) {
  auto store = OpenStore("alice");
  ASSERT_TRUE(store);
  sqlite3* other = Connect("alice_v4.msgstore");
  ASSERT_EQ(Exec(other, "BEGIN EXCLUSIVE"), SQLITE_OK);
  auto warnings = [&] {
    std::lock_guard<std::mutex> lock(log_->mu);
    return std::count_if(log_->lines.begin(), log_->lines.end(), [](const std::string& l) {
      return l.find("warning: database is locked") != std::string::npos;
    });
  };
  std::atomic<int> result{-1};
  std::thread writer([&] { result = store->WriteOption("busy", "1") ? 1 : 0; });
  ASSERT_TRUE(WaitFor([&] { return warnings() >= 2; }, 60000));
  EXPECT_EQ(result.load(), -1) << "still waiting";
  ASSERT_EQ(Exec(other, "COMMIT"), SQLITE_OK);
  writer.join();
  EXPECT_EQ(result.load(), 1);
  sqlite3_close(other);
}

TEST_F(StoreOpen, BusyLimitFailsTheStatement) {
  platform::Settings::set("imcore.store_busy_limit_ms", "300");
  auto store = OpenStore("alice");
  ASSERT_TRUE(store);
  sqlite3* other = Connect("alice_v4.msgstore");
  ASSERT_EQ(Exec(other, "BEGIN EXCLUSIVE"), SQLITE_OK);
  EXPECT_FALSE(store->WriteOption("busy", "1"));
  EXPECT_TRUE(log_->WaitContains("ERROR: SQL step failed: rc=5"));
  ASSERT_EQ(Exec(other, "COMMIT"), SQLITE_OK);
  EXPECT_TRUE(store->WriteOption("busy", "1"));
  sqlite3_close(other);
  platform::Settings::clearOverrides();
}

}  // namespace
}  // namespace imcore
