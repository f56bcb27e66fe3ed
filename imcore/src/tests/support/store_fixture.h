#pragma once
// Ground of the local message store's tests: a temporary LANTREL_HOME with a data folder, the
// core started on it with a manual clock and a captured log, and small builders of sessions and
// messages. Every statement a test runs itself goes through a second connection of its own.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "imcore/src/ctx.h"
#include "imcore/src/groups/group_info.h"
#include "imcore/src/messages/msg.h"
#include "imcore/src/messages/session.h"
#include "imcore/src/store/sqlite_store.h"
#include "imcore/src/tests/support/core_login.h"
#include "imcore/src/tests/support/log_capture.h"
#include "imcore/src/tests/support/test_util.h"
#include "platform/Clock.h"

namespace imcore::testing {

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(home_.path().empty());
    setenv("LANTREL_HOME", home_.path().c_str(), 1);
    data_ = home_.path() + "/data";
    std::filesystem::create_directories(data_);
    IMCoreCtx& ctx = IMCoreCtx::GetInstance();
    ctx.SetClockForTesting(&clock_);
    ctx.InitTarsk("", data_, SharedEnv(), "2.5.4", "10421.10420");
    log_ = CaptureLog();
  }
  void TearDown() override {
    SetMsgStoreFactoryForTesting(nullptr);
    IMCoreCtx::GetInstance().Shutdown();
    IMCoreCtx::GetInstance().SetClockForTesting(nullptr);
  }

  std::shared_ptr<SqliteMsgStore> OpenStore(const std::string& id = "alice") {
    return OpenUserMsgStore(data_, id);
  }
  std::string Path(const std::string& name) const { return data_ + "/" + name; }

  // A connection of the test's own to `file` in the data folder.
  sqlite3* Connect(const std::string& file) {
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(Path(file).c_str(), &db), SQLITE_OK);
    return db;
  }
  static int64_t Scalar(sqlite3* db, const std::string& sql) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) return -1;
    int64_t v = sqlite3_step(stmt) == SQLITE_ROW ? sqlite3_column_int64(stmt, 0) : -1;
    sqlite3_finalize(stmt);
    return v;
  }
  static std::string Text(sqlite3* db, const std::string& sql) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) return "<prepare>";
    std::string v = "<none>";
    if (sqlite3_step(stmt) == SQLITE_ROW) {
      const void* p = sqlite3_column_blob(stmt, 0);
      v.assign(p ? static_cast<const char*>(p) : "",
               static_cast<size_t>(sqlite3_column_bytes(stmt, 0)));
    }
    sqlite3_finalize(stmt);
    return v;
  }
  static int Exec(sqlite3* db, const std::string& sql) {
    return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
  }

  static SessionPtr MakeSession(int32_t type, const std::string& sid) {
    pb::Session record;
    record.set_type(type);
    record.set_sid(sid);
    return std::make_shared<SessionNode>("alice", record);
  }
  static MsgNode MakeMsg(const SessionPtr& session, uint64_t seq, uint64_t rand, int64_t time,
                         bool is_self = false, int32_t status = 2) {
    pb::Msg record;
    record.set_seq(seq);
    record.set_rand(rand);
    record.set_server_time(time);
    record.set_client_time(time);
    record.set_is_self(is_self);
    record.set_status(status);
    record.add_elems()->mutable_text_elem()->set_text("m" + std::to_string(seq));
    return MsgNode(record, session);
  }

  TempDir home_;
  std::string data_;
  platform::ManualClock clock_{1'700'000'000'000};
  std::shared_ptr<LogLines> log_;
};

// The store of "alice" opened, with a connection of the test's own to its file.
class OpenedStoreTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    store_ = OpenStore("alice");
    ASSERT_TRUE(store_);
    db_ = Connect("alice_v4.msgstore");
  }
  void TearDown() override {
    sqlite3_close(db_);
    store_.reset();
    StoreTest::TearDown();
  }

  std::shared_ptr<SqliteMsgStore> store_;
  sqlite3* db_ = nullptr;
};

}  // namespace imcore::testing
