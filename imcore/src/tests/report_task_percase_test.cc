/*
 * Drives reporting end to end: events enter through the core, wait as rows in SQLite, go to a
 * scripted service in batches of up to twenty and are deleted once it accepts them. Start has to
 * run before a test adds events or rows. Tests choose the service's answer through mode_, run the
 * main loop until a condition holds, and then compare the table, the received requests and the
 * log. Where the database cannot be used, items are sent singly instead.
 */
#include <sqlite3.h>

#include <atomic>
#include <filesystem>

#include "imcore/src/core_parts.h"
#include "imcore/src/link/qr_proto.h"
#include "imcore/src/link/qr_task.h"
#include "imcore/src/tasks/timer_queue.h"
#include "imcore/src/tests/support/fake_msg_parts.h"
#include "imcore/src/tests/support/im_service_peer.h"
#include "imcore/src/tests/support/store_fixture.h"
#include "platform/MainLoop.h"
#include "proto/imcore/sdk_stat.pb.h"

namespace imcore {
namespace {

using testing::ImServicePeer;
using testing::ScriptedReply;
using testing::SharedEnv;
using testing::StoreTest;

constexpr const char* kCmd = "imopenstat.report";

class ReportTaskTest : public StoreTest {
 protected:
  // kHold leaves a request unanswered until the test calls FailHeld, which keeps its batch in
  // flight.
  enum Mode { kSucceed, kFail, kHold };

  void SetUp() override {
    ASSERT_FALSE(home_.path().empty());
    setenv("LANTREL_HOME", home_.path().c_str(), 1);
    data_ = home_.path() + "/data";
    std::filesystem::create_directories(data_);
    UserParts::Update([](UserParts& p) {
      // Static because each message manager made by the factory receives its address, long after
      // this lambda has returned.
      static testing::Calls calls;
      p.msg_manager = [](const std::string&) {
        return std::make_shared<testing::RecordingMsgManager>(&calls, false);
      };
    });
    InstallCoreParts();
    // The mode is read for each request, so a test can change the answer between two batches.
    peer_.Register(kCmd, [this](const std::string& body) {
      switch (mode_.load()) {
        case kSucceed:
          return ImServicePeer::Reply("ok");
        case kFail:
          return ImServicePeer::Failure(500, "busy");
        default:
          return ScriptedReply{ScriptedReply::Kind::kNoAnswer, "", 0, ""};
      }
    });
    peer_.Serve(*SharedEnv());
    // With this clock, time moves only when a test advances it, which makes the report times and
    // the timer exact.
    IMCoreCtx::GetInstance().SetClockForTesting(&clock_);
  }
  void TearDown() override {
    if (HasFailure() && log_) {
      // Other threads may still be logging, so the lines are read under the lock.
      std::lock_guard<std::mutex> lock(log_->mu);
      for (const auto& l : log_->lines) std::fprintf(stderr, "log: %s\n", l.c_str());
    }
    if (db_) sqlite3_close(db_);
    StoreTest::TearDown();
    // Fails whatever kHold left waiting, since the environment is shared and not owned by the
    // fixture.
    SharedEnv()->FailHeld(-1, "end");
    UserParts::ResetForTesting();
  }

  // Starts the core on `data` (the data folder unless given) and logs alice in.
  void Start(const std::string& data = "", bool login = true) {
    IMCoreCtx::GetInstance().InitTarsk("", data.empty() ? data_ : data, SharedEnv(), "2.5.4",
                                       "10421.10420");
    log_ = testing::CaptureLog();
    if (login) {
      // A failed login returns from Start only, leaving db_ null while the test goes on.
      ASSERT_TRUE(testing::LoginReady("alice", "1001"));
    }
    // With another data path there is no connection, so such tests must not call Rows().
    if (data.empty()) db_ = Connect("report_v5.msgstore");
  }
  // Numbering restarts at 100 on every call: AddEvents(19) followed by AddEvents(1) gives 100 to
  // 118 and then 100 again.
  void AddEvents(int n) {
    for (int i = 0; i < n; ++i) {
      SdkReportItem item;
      item.event_id = 100 + i;
      item.code = i;
      item.desc = "ev" + std::to_string(i);
      item.start_ms = 1000;
      item.end_ms = 1000 + static_cast<uint64_t>(i);
      IMCoreCtx::GetInstance().AddEvent(item);
    }
  }
  // Rows written straight into the table, as a previous run would have left them.
  void InsertRows(int n) {
    // Writing past the store starts no batch, so tests can place twenty rows or more and choose
    // the moment of the first Report().
    StatBuilder builder;
    for (int i = 0; i < n; ++i) {
      sdk_stat::EvtItem evt;
      SdkReportItem item;
      item.event_id = 500 + i;
      builder.BuildLocalEvt(std::string(12, static_cast<char>(i + 1)), 1, item, &evt);
      std::string blob = evt.SerializeAsString();
      sqlite3_stmt* stmt = nullptr;
      ASSERT_EQ(sqlite3_prepare_v2(db_, "insert into report(type, msg) values (0, ?)", -1, &stmt,
                                   nullptr),
                SQLITE_OK);
      // The length is passed because the blob may contain zero bytes, and SQLITE_TRANSIENT makes
      // SQLite take its own copy.
      sqlite3_bind_blob(stmt, 1, blob.data(), static_cast<int>(blob.size()), SQLITE_TRANSIENT);
      ASSERT_EQ(sqlite3_step(stmt), SQLITE_DONE);
      sqlite3_finalize(stmt);
    }
  }
  // Runs the main loop, where the scripted environment delivers its answers, until `pred`.
  static bool Until(const std::function<bool()>& pred) {
    return platform::MainLoop::instance().runUntil(pred, std::chrono::seconds(30));
  }
  // Counts over the test's own connection, so a row shows up only after the store has committed
  // it.
  int64_t Rows() { return Scalar(db_, "select count(*) from report"); }
  std::vector<sdk_stat::ReqBody> Requests() {
    std::vector<sdk_stat::ReqBody> out;
    for (const auto& b : peer_.Bodies(kCmd)) {
      sdk_stat::ReqBody req;
      // A body that does not parse is recorded as a failure but still added, keeping indexes in
      // line with the order of arrival.
      EXPECT_TRUE(req.ParseFromString(b));
      out.push_back(req);
    }
    return out;
  }
  size_t RequestCount() { return peer_.Bodies(kCmd).size(); }
  // Counts matching lines, so a repeated event can be awaited by number where Contains would
  // already be true.
  size_t LogCount(const std::string& part) {
    std::lock_guard<std::mutex> lock(log_->mu);
    return static_cast<size_t>(
        std::count_if(log_->lines.begin(), log_->lines.end(),
                      [&](const std::string& l) { return l.find(part) != std::string::npos; }));
  }

  ImServicePeer peer_;
  // Atomic because the service handler reads it while the test changes it.
  std::atomic<int> mode_{kSucceed};
  sqlite3* db_ = nullptr;
};

TEST_F(ReportTaskTest, TwentyItemsMakeOneBatchWithTheItemsAndBothVersions) {
  Start();
  AddEvents(19);
  ASSERT_TRUE(Until([&] { return Rows() == 19; }));
  // Nineteen rows only wait; the twentieth triggers the batch without a call to Report().
  EXPECT_EQ(RequestCount(), 0u);
  AddEvents(1);
  ASSERT_TRUE(Until([&] { return RequestCount() == 1; }));
  ASSERT_TRUE(Until([&] { return Rows() == 0; }));
  auto req = Requests()[0];
  EXPECT_EQ(req.sdk_version(), "2.5.4");
  EXPECT_EQ(req.build_version(), "10421.10420");
  ASSERT_EQ(req.evt_items_size(), 20);
  std::set<std::string> uids;
  for (int i = 0; i < 20; ++i) {
    sdk_stat::EvtItem evt;
    ASSERT_TRUE(evt.ParseFromString(req.evt_items(i)));
    // The last item comes from the second AddEvents call, so its id is 100 and not 119.
    EXPECT_EQ(evt.event_id(), static_cast<uint32_t>(100 + (i < 19 ? i : 0))) << i;
    EXPECT_EQ(evt.report_time(), 1700000000u);
    ASSERT_EQ(evt.report_uid().size(), 12u);
    // Seconds 1,700,000,000 big-endian, then the random part.
    EXPECT_EQ(evt.report_uid().substr(0, 8), std::string("\x00\x00\x00\x00\x65\x53\xf1\x00", 8));
    uids.insert(evt.report_uid());
  }
  // The clock stands still, so all the ids share their first eight bytes and can differ only in
  // the last four.
  EXPECT_EQ(uids.size(), 20u);
  // The next batch found nothing.
  EXPECT_TRUE(Until([&] { return log_->Contains("nothing to report,return"); }));
}

// One Report() drains 45 rows as 20, 20 and 5. A chain that has started also sends a short last
// batch, though five rows alone would not trigger one.
TEST_F(ReportTaskTest, WaitingRowsGoOutInBatchesEachStartedByThePreviousSuccess) {
  Start();
  InsertRows(45);
  IMCoreCtx::GetInstance().Report();
  ASSERT_TRUE(Until([&] { return Rows() == 0; }));
  ASSERT_TRUE(Until([&] { return log_->Contains("nothing to report,return"); }));
  auto reqs = Requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].evt_items_size(), 20);
  EXPECT_EQ(reqs[1].evt_items_size(), 20);
  EXPECT_EQ(reqs[2].evt_items_size(), 5);
  sdk_stat::EvtItem last;
  ASSERT_TRUE(last.ParseFromString(reqs[2].evt_items(4)));
  // The fifth item of the third batch is row 45, inserted with i = 44, hence 500 + 44.
  EXPECT_EQ(last.event_id(), 544u);
}

TEST_F(ReportTaskTest, AFailedBatchIsResentWithTheSameRowsAndTwoTriggersSendOnce) {
  Start();
  InsertRows(20);
  mode_ = kFail;
  IMCoreCtx::GetInstance().Report();
  ASSERT_TRUE(Until([&] { return RequestCount() == 1; }));
  // Arrival at the service is not enough: until the failure is handled the batch counts as in
  // flight, and the next trigger would send nothing.
  ASSERT_TRUE(Until([&] { return LogCount("resp fail err:busy") == 1; }));
  IMCoreCtx::GetInstance().Report();
  ASSERT_TRUE(Until([&] { return LogCount("resp fail err:busy") == 2; }));
  auto reqs = Requests();
  EXPECT_EQ(reqs[0].SerializeAsString(), reqs[1].SerializeAsString());
  EXPECT_EQ(Rows(), 20);

  // Held: the second trigger finds the batch in flight.
  mode_ = kHold;
  IMCoreCtx::GetInstance().Report();
  ASSERT_TRUE(Until([&] { return RequestCount() == 3; }));
  IMCoreCtx::GetInstance().Report();
  // Every trigger logs this line even when it sends nothing: two failed batches, the held one and
  // this attempt make four, while the requests stay at three.
  ASSERT_TRUE(Until([&] { return LogCount("begin report event") == 4; }));
  EXPECT_EQ(RequestCount(), 3u);
  // Its failure clears the mark: the next trigger sends again.
  mode_ = kSucceed;
  SharedEnv()->FailHeld(501, "late");
  IMCoreCtx::GetInstance().Report();
  ASSERT_TRUE(Until([&] { return Rows() == 0; }));
  EXPECT_EQ(RequestCount(), 4u);
}

// Three rows are too few to fill a batch, so only the timer can send them. The second round shows
// that it fires again after another full interval.
TEST_F(ReportTaskTest, TheTimerSendsWaitingRowsEveryThirtyMinutes) {
  Start();
  AddEvents(3);
  ASSERT_TRUE(Until([&] { return Rows() == 3; }));
  clock_.advanceMs(ReportTask::kReportIntervalMs - 1);
  // Waiting for the queue to go idle makes the zero meaningful; otherwise the timer might simply
  // not have run yet.
  ASSERT_TRUE(IMCoreCtx::GetInstance().TimerQueueForTesting()->WaitIdleForTesting());
  EXPECT_EQ(RequestCount(), 0u);
  clock_.advanceMs(1);
  ASSERT_TRUE(Until([&] { return Rows() == 0; }));
  EXPECT_EQ(RequestCount(), 1u);
  AddEvents(1);
  ASSERT_TRUE(Until([&] { return Rows() == 1; }));
  clock_.advanceMs(ReportTask::kReportIntervalMs);
  ASSERT_TRUE(Until([&] { return Rows() == 0; }));
  EXPECT_EQ(RequestCount(), 2u);
}

// Twenty events trigger a batch that fails before it reaches the service, and its rows remain.
// After a login, Report() delivers them.
TEST_F(ReportTaskTest, WithoutAUserBatchesFailWith6014AndRowsStay) {
  Start("", false);
  AddEvents(20);
  ASSERT_TRUE(Until([&] { return log_->Contains("code:6014"); }));
  EXPECT_EQ(Rows(), 20);
  EXPECT_EQ(RequestCount(), 0u);
  ASSERT_TRUE(testing::LoginReady("alice", "1001"));
  IMCoreCtx::GetInstance().Report();
  ASSERT_TRUE(Until([&] { return Rows() == 0; }));
}

TEST_F(ReportTaskTest, AnUnusableDatabaseSendsEachItemAloneAtOnce) {
  std::string file = Path("not-a-folder");
  FILE* f = fopen(file.c_str(), "w");
  ASSERT_TRUE(f);
  fclose(f);
  Start(file);
  AddEvents(3);
  DeviceId id;
  id.id4 = "idfa";
  IMCoreCtx::GetInstance().ReportStoreOp(id);
  IMCoreCtx::GetInstance().AddReportRecord({{1, {{0, 2}}}});
  // Three events, one device id and one statistics record make five requests, each with a single
  // item and no versions.
  ASSERT_TRUE(Until([&] { return RequestCount() == 5; }));
  for (const auto& req : Requests()) {
    EXPECT_EQ(req.evt_items_size(), 1);
    EXPECT_FALSE(req.has_sdk_version());
    EXPECT_FALSE(req.has_build_version());
  }
  IMCoreCtx::GetInstance().Report();
  EXPECT_TRUE(Until([&] { return log_->Contains("db is disabled"); }));
}

// The trigger refuses inserts while the database stays readable, so the event whose row was
// refused is sent alone.
TEST_F(ReportTaskTest, AFailedInsertDisablesTheStoreForGood) {
  Start();
  ASSERT_EQ(Exec(db_,
                 "CREATE TRIGGER no_rows BEFORE INSERT ON report BEGIN SELECT RAISE(ABORT, "
                 "'refused'); END;"),
            SQLITE_OK);
  AddEvents(1);
  ASSERT_TRUE(Until([&] { return RequestCount() == 1; }));
  EXPECT_TRUE(Until([&] { return log_->Contains("add report event error"); }));
  // Inserts would work again from here. The second event still goes out alone and leaves no row,
  // so one failure is enough to stop use of the table.
  ASSERT_EQ(Exec(db_, "DROP TRIGGER no_rows"), SQLITE_OK);
  AddEvents(1);
  ASSERT_TRUE(Until([&] { return RequestCount() == 2; }));
  EXPECT_EQ(Rows(), 0);
  for (const auto& req : Requests()) {
    EXPECT_EQ(req.evt_items_size(), 1);
    EXPECT_FALSE(req.has_sdk_version());
  }
}

TEST_F(ReportTaskTest, AnAnswerAfterTheTaskEndedOnlyLogs) {
  Start();
  InsertRows(20);
  mode_ = kHold;
  IMCoreCtx::GetInstance().Report();
  ASSERT_TRUE(Until([&] { return RequestCount() == 1; }));
  sqlite3_close(db_);
  // Cleared so that TearDown does not close the connection a second time.
  db_ = nullptr;
  IMCoreCtx::GetInstance().Shutdown();  // destroys the task with the batch in flight
  // The answer arrives when its task no longer exists and must not reach into it.
  SharedEnv()->FailHeld(500, "late");
  EXPECT_FALSE(IMCoreCtx::GetInstance().ReportStoreForTesting());
}

}  // namespace
}  // namespace imcore
