// The room's AV state with its 15-second resend, the share right, the state marks in the quality
// statistics, the audio-data issue and the CPU figures' clamp, over the room-engine double.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "MediaEngine/utils/ga_cpu_monitor.h"
#include "av/client/Proxy/AVContextParts.h"
#include "av/client/room_multi/AVRoomMultiImpl.h"
#include "av/client/tests/support/RoomFixture.h"
#include "platform/ComponentRegistry.h"

namespace {

using avclient_test::RoomFixture;
using morvane::av::AVRoomMultiImpl;

// Drives a room entered over the engine double and compares what reaches the double, the log and a
// recording statistics object. Tests set the double's next answer, call the room, then let queued
// work through with Settle, because answers and delegate calls come later than the call that
// causes them. Advance moves the clock by hand, so resends can be checked to the millisecond. The
// clamp table needs no room and calls the static function directly.
class AsStatistics : public morvane::av::AVQualityStatistics {
 public:
  void SetReportMode(std::int32_t) override {}
  void MarkAVState(std::uint32_t mark) override { marks.push_back(mark); }
  std::vector<std::uint32_t> marks;
};

// Figures are hundredths of a percent, so 10000 is 100 %. The system cap has to come before the
// subtraction: 12000/12000 gives 10000 - 2000 = 8000, whereas subtracting first would leave the
// application at 10000.
TEST(AvStateCpu, ClampTable) {
  struct Row {
    std::uint16_t app, sys, wantApp, wantSys;
  };
  const Row rows[] = {
      {1500, 3000, 1500, 3000},    // plain figures
      {4000, 3000, 3000, 3000},    // the application never above the system
      {12000, 9000, 7000, 9000},   // application over 100 %: system − 20 %
      {12000, 1000, 1000, 1000},   // system − 20 % wraps (u16), then lowered to the system
      {12000, 12000, 8000, 10000}, // both over: 80 % and 100 %
      {500, 15000, 500, 10000},    // system capped
      {65436, 65436, 8000, 10000}, // both readings failed (-1 %)
      {65436, 2500, 500, 2500},    // the application reading failed
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.app) + "/" + std::to_string(r.sys));
    std::uint16_t app = r.app;
    std::uint16_t sys = r.sys;
    AVRoomMultiImpl::ClampCpuRate(&app, &sys);
    EXPECT_EQ(app, r.wantApp);
    EXPECT_EQ(sys, r.wantSys);
  }
}

class AvState : public RoomFixture {
 protected:
  void SetUp() override {
    // Registered before the base SetUp and Enter, so the recorder is already there under its name
    // when the room is made.
    platform::ComponentRegistry::instance().put<morvane::av::AVQualityStatistics>(
        morvane::av::kAVQualityStatisticsName, stats_);
    RoomFixture::SetUp();
    ASSERT_EQ(Enter(Param()), "enter 0");
    room_ = ctx_->GetRoomMultiForTesting();
    logic_ = engine_.sessions->last->room;
  }
  void TearDown() override {
    RoomFixture::TearDown();
    platform::ComponentRegistry::instance().remove(morvane::av::kAVQualityStatisticsName);
  }
  void Advance(std::int64_t ms) {
    // Work already queued goes through before the clock moves, so timers it starts count from the
    // present time; the second pair carries out what the move has made due.
    Settle();
    avbase_test::WorkerSync();
    main_->advanceMs(ms);
    avbase_test::WorkerSync();
    Settle();
  }
  int Sent(const std::string& line) const {
    int n = 0;
    for (const std::string& c : logic_->avCalls) n += c == line;
    return n;
  }

  std::shared_ptr<AsStatistics> stats_ = std::make_shared<AsStatistics>();
  AVRoomMultiImpl* room_ = nullptr;
  avclient_test::FakeRoomLogic* logic_ = nullptr;
};

TEST_F(AvState, State3HeldFortySecondsIsSentAt0_15And30) {
  room_->ChangeAVState(3);
  room_->ChangeAVState(3);  // the same state: only logged
  EXPECT_EQ(Sent("avstate 3"), 1);
  EXPECT_TRUE(room_->HasAVStateTimerForTesting());
  Advance(14999);
  EXPECT_EQ(Sent("avstate 3"), 1);
  Advance(1);
  EXPECT_EQ(Sent("avstate 3"), 2);
  Advance(15000);
  EXPECT_EQ(Sent("avstate 3"), 3);
  // The total is now 40000 ms; a fourth sending would be due at 45000.
  Advance(10000);
  EXPECT_EQ(Sent("avstate 3"), 3);
  EXPECT_EQ(room_->GetAVState(), 3);
  // Each successful answer marked the sending state.
  EXPECT_EQ(stats_->marks, (std::vector<std::uint32_t>{10700, 10700, 10700}));
  EXPECT_EQ(engine_.log->Starting("video avstate").front(), "video avstate 1");
}

TEST_F(AvState, ThreeThenOneDropsTheTimerAndATimeOutResends) {
  room_->ChangeAVState(3);
  ASSERT_TRUE(room_->HasAVStateTimerForTesting());
  Settle();
  logic_->avStateResult = 2;  // the next answer is a time-out
  room_->ChangeAVState(1);
  // Set back before Settle, so that only the first request for state 1 times out and its resend
  // succeeds. The Settle before the 2 was set likewise kept the time-out away from state 3.
  logic_->avStateResult = 0;
  EXPECT_FALSE(room_->HasAVStateTimerForTesting());
  Settle();
  EXPECT_EQ(logic_->avCalls,
            (std::vector<std::string>{"avstate 3", "avstate 1", "avstate 1"}));
  // Three requests leave two marks: 10700 for state 3 and 10600 for state 1, whose timed-out
  // answer adds none.
  EXPECT_EQ(stats_->marks, (std::vector<std::uint32_t>{10700, 10600}));
  Advance(20000);
  EXPECT_EQ(logic_->avCalls.size(), 3u);
  EXPECT_EQ(engine_.log->Starting("video avstate").back(), "video avstate 0");
}

// Result 0 alone does not earn a mark: the first two rows have it but lack a record or carry
// return code 4. The -1 row also shows that, unlike the time-out value 2, this failure is not
// resent.
TEST_F(AvState, AnswersThatMarkNothing) {
  struct Row {
    const char* name;
    std::int32_t result;
    std::optional<morvane::av::AVGReplyRecord> record;
  };
  const Row rows[] = {
      {"no record", 0, std::nullopt},
      {"return code", 0, morvane::av::AVGReplyRecord{4, "no"}},
      {"failed exchange", -1, morvane::av::AVGReplyRecord{4, "no"}},
  };
  // Raised before each call, giving 11, 12 and 13, because repeating the current state would send
  // nothing.
  std::int32_t state = 10;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    logic_->avStateResult = row.result;
    logic_->avStateRecord = row.record;
    const std::size_t before = logic_->avCalls.size();
    room_->ChangeAVState(++state);
    Settle();
    EXPECT_EQ(logic_->avCalls.size(), before + 1);  // no resend
  }
  EXPECT_TRUE(stats_->marks.empty());
}

TEST_F(AvState, ShareRightSubStates) {
  struct Row {
    std::int32_t sub;
    std::uint32_t type;
    const char* sent;  // empty: nothing sent
    const char* share;
    std::int32_t after;
  };
  const Row rows[] = {
      {1, 0, "share request 0", "video share 1", 2},
      {1, 5, "share request 5", "video share 1", 1},
      {2, 0, "share release 0", "video share 0", 2},
      {3, 0, "", "video share 0", 2},
  };
  // The rows share one room and build on each other: the release in the third row starts from the
  // 1 left by the second, so its 2 is a real change.
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.sub) + "/" + std::to_string(row.type));
    const std::size_t before = logic_->avCalls.size();
    const std::int32_t prior = room_->GetAVSubState();
    room_->ChangeAVSubState(row.sub, row.type);
    EXPECT_EQ(room_->GetAVSubState(), prior);  // only the answer changes it
    Settle();
    if (row.sent[0] != '\0') {
      ASSERT_EQ(logic_->avCalls.size(), before + 1);
      EXPECT_EQ(logic_->avCalls.back(), row.sent);
    } else {
      EXPECT_EQ(logic_->avCalls.size(), before);
    }
    EXPECT_EQ(engine_.log->Starting("video share").back(), row.share);
    EXPECT_EQ(room_->GetAVSubState(), row.after);
  }
  // A failed answer changes nothing.
  logic_->shareResult = -1;
  // The same request led to sub-state 1 in the second row, so staying at 2 is due to the failed
  // answer.
  room_->ChangeAVSubState(1, 5);
  Settle();
  EXPECT_EQ(room_->GetAVSubState(), 2);
}

TEST_F(AvState, AudioDataIssueTypeZeroOnly) {
  auto* session = engine_.sessions->last;
  session->RaiseOnThread([](morvane::av::IAVGSessionSink* s) { s->AudioLogic_OnDetectAudioDataIssue(1); });
  session->RaiseOnThread([](morvane::av::IAVGSessionSink* s) { s->AudioLogic_OnDetectAudioDataIssue(0); });
  EXPECT_EQ(delegate_->disableAudioIssues, 0);  // posted, not raised on the engine thread
  Settle();
  EXPECT_EQ(delegate_->disableAudioIssues, 1);
}

TEST_F(AvState, CpuQueryAnswersTheClampedFiguresOfTheMonitor) {
  std::uint32_t t = 0;
  // Starting values that match no expected result, so a figure left unwritten fails the checks.
  std::uint16_t app = 1, sys = 1;
  room_->CpuMonitorForTesting().SetProcRootForTesting("/nonexistent-proc-root");
  room_->RoomLogic_QueryCpuRate(&t, &app, &sys);
  // The system reading fails (-1 %, wrapped): capped at 100 %; the application figure (its
  // first reading answers 0 or fails too) stays within it.
  EXPECT_EQ(sys, 10000);
  // A reading of 0 passes the clamp unchanged, while a failed 65436 becomes 10000 - 2000 = 8000.
  EXPECT_TRUE(app == 0 || app == 8000) << app;
  EXPECT_NE(t, 0u);
}

// With the engine room in state 0 a new AV state is neither sent nor given a resend timer, and a
// share request is dropped too.
TEST_F(AvState, OutsideTheEngineRoomNothingIsSent) {
  logic_->state = 0;
  room_->ChangeAVState(3);
  room_->ChangeAVSubState(1, 0);
  EXPECT_TRUE(logic_->avCalls.empty());
  EXPECT_FALSE(room_->HasAVStateTimerForTesting());
  logic_->state = 3;
}

}  // namespace
