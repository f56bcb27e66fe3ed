// Leaving and switching rooms on the real context over the room-engine doubles: the exit's
// order (device flags released first, room event 100, then the delegate's exit), its reasons,
// refusals and the exit the room itself refuses; the switch's outcomes and what becomes of the
// relation id; the room's statistics.

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "av/client/AVSdkVersionInfo.h"
#include "av/client/AVUtil.h"
#include "av/client/Proxy/AVServices.h"
#include "av/client/data_report/AVStatsReport.h"
#include "av/client/data_report/node_report/AVQualityReport.h"
#include "av/client/room_multi/AVRoomMultiImpl.h"
#include "av/client/room_multi/AVRoomMultiInfoImpl.h"
#include "av/client/tests/support/RoomFixture.h"
#include "av/engine/Include/AVQualityServices.h"
#include "av/engine/QualityStatistics/AVGQualityStatistics.h"
#include "av/engine/QualityStatistics/TwoSecondReport.h"
#include "platform/ComponentRegistry.h"
#include "proto/mediaengine/quality_report_VER195.pb.h"

namespace {

using avclient_test::FakeCoreSession;
using avclient_test::FakeRoomReply;
using avclient_test::RoomFixture;
using morvane::av::AVContext;

using RoomExitSwitch = RoomFixture;

// The index of the first line equal to `line`, or -1.
int EsIndex(const std::vector<std::string>& lines, const std::string& line) {
  // A missing line gives -1, so an order check built on this needs a presence check for the line
  // expected to come later. Lines are matched whole, and a repeated line yields its first
  // position.
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (lines[i] == line) return static_cast<int>(i);
  return -1;
}

TEST_F(RoomExitSwitch, ExitReleasesDeviceFlagsFirstThenReportsEvent100AndTheExit) {
  // Entering leaves one line in the delegate's calls, which is why the exit's own lines start at
  // index 1 in this test and the ones below.
  ASSERT_EQ(Enter(Param()), "enter 0");
  // Stop is refused while the context is in a room. The same call at the end of this test returns
  // 0, once the exit has brought the state back to 0.
  EXPECT_EQ(ctx_->Stop(), morvane::av::AV_ERR_ROOM_NOT_EXITED);
  engine_.log->Clear();
  // The flag brackets the call so the delegate can note which answers arrive while ExitRoom is
  // still on the stack. The count of 1 checked afterwards is the enter answer alone, so the event
  // and the exit must come later, from the main loop.
  delegate_->inCall = true;
  EXPECT_EQ(ctx_->ExitRoom(), 0);
  delegate_->inCall = false;
  EXPECT_EQ(delegate_->calls.size(), 1u);  // nothing inside the call
  ASSERT_TRUE(WaitCalls(3));
  EXPECT_EQ(delegate_->calls[1], "event 100 1");
  EXPECT_EQ(delegate_->calls[2], "exit");
  const auto lines = engine_.log->Lines();
  const int audioFlags = EsIndex(lines, "audio release flags");
  const int videoFlags = EsIndex(lines, "video release flags");
  const int exit = EsIndex(lines, "delegate exit");
  // Both flag lines must be present before their positions are compared, because an absent line
  // would be -1 and pass as earlier than the exit. An absent "delegate exit" needs no such check:
  // -1 cannot exceed an index of 0 or more, so the comparisons fail.
  ASSERT_GE(audioFlags, 0);
  ASSERT_GE(videoFlags, 0);
  EXPECT_LT(audioFlags, exit);
  EXPECT_LT(videoFlags, exit);
  // The expected log order is the session's close, then the audio flags, then the delegate's exit.
  EXPECT_LT(EsIndex(lines, "Close 0"), audioFlags);
  EXPECT_GE(EsIndex(lines, "audio uninit"), 0);
  EXPECT_GE(EsIndex(lines, "video stop 1"), 0);
  EXPECT_EQ(ctx_->GetRoomState(), 0);
  const std::vector<std::uint32_t> nodes = {40000, 40100, 40200, 40300, 40400,
                                            40500, 40600, 40700, 40800, 49999};
  // The vectors are compared whole, so an added, missing or reordered node fails the test, not
  // just a wrong value.
  EXPECT_EQ(NodesOf(40000), nodes);
  EXPECT_EQ(ctx_->Stop(), 0);
}

TEST_F(RoomExitSwitch, TheRoomsOwnExitReasonsReachTheDelegate) {
  struct Row {
    std::int32_t reason;
    const char* close;
    const char* line;
  };
  // The close code is not the reason itself: 1005 and 10003 both close with 2, and the delegate's
  // line alone tells them apart. Reason 0 is reported as a plain exit, the same line the context's
  // own exit gives.
  const Row rows[] = {
      {0, "Close 0", "exit"},
      {1005, "Close 2", "disconnect 1005 waiting timeout, please check your network"},
      {10003, "Close 2", "disconnect 10003 server response error"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.reason);
    // The fixture is rebuilt by hand for each row, since gtest sets it up once per test. The fixed
    // indexes 1 and 2 below rely on the delegate starting with no calls. Tearing down first leaves
    // one live setup at the end for gtest's own TearDown.
    TearDown();
    SetUp();
    ASSERT_EQ(Enter(Param()), "enter 0");
    engine_.log->Clear();
    morvane::av::AVRoomMultiImpl* room = ctx_->GetRoomMultiForTesting();
    ASSERT_NE(room, nullptr);
    EXPECT_EQ(room->ExitRoom(row.reason), 0);
    ASSERT_TRUE(WaitCalls(3));
    EXPECT_EQ(delegate_->calls[1], "event 100 1");
    EXPECT_EQ(delegate_->calls[2], row.line);
    // Comparing the full list also proves that the session was closed exactly once.
    EXPECT_EQ(engine_.log->Starting("Close"), std::vector<std::string>{row.close});
    EXPECT_EQ(ctx_->GetRoomState(), 0);
    // A second completion finds state 0 and does nothing.
    ctx_->OnExitRoomComplete();
    // Pending work has to run before the count is read again, or a callback that was merely queued
    // would go unnoticed.
    Settle();
    EXPECT_EQ(delegate_->calls.size(), 3u);
  }
}

TEST_F(RoomExitSwitch, ExitRefusalsAndTheExitsThatFinishWithoutTheRoom) {
  EXPECT_EQ(ctx_->ExitRoom(), morvane::av::AV_ERR_HAS_IN_THE_STATE);  // no room
  std::int32_t offMain = 0;
  // The join comes before offMain is read, so there is no race on it. With no room present the
  // main thread was just told AV_ERR_HAS_IN_THE_STATE, so the different answer here shows that the
  // thread check takes precedence over the state check.
  std::thread([&] { offMain = ctx_->ExitRoom(); }).join();
  EXPECT_EQ(offMain, morvane::av::AV_ERR_NOT_ON_MAIN_THREAD);

  // The room refuses its exit (engine state 4): the context finishes the exit itself.
  ASSERT_EQ(Enter(Param()), "enter 0");
  engine_.sessions->last->room->state = 4;
  EXPECT_EQ(ctx_->ExitRoom(), 0);
  // The main loop has not run between the two calls, so the first exit is still pending and the
  // second is turned away as a repeat. WaitCalls must stay below this line: once the exit
  // completes, the state is 0 and a different refusal would be due.
  EXPECT_EQ(ctx_->ExitRoom(), morvane::av::AV_ERR_REPETITIVE_OPERATION);  // exiting
  ASSERT_TRUE(WaitCalls(3));
  EXPECT_EQ(delegate_->calls[1], "event 100 1");
  EXPECT_EQ(delegate_->calls[2], "exit");
  EXPECT_EQ(ctx_->GetRoomState(), 0);
  EXPECT_FALSE(engine_.log->Starting("video uninit").empty());

  // Exit while still entering (the room's reply held): state 0, the late reply is dropped.
  engine_.sessions->script = [](FakeCoreSession& s) { s.reply.hold = true; };
  delegate_->inCall = true;
  ctx_->EnterRoom(delegate_, Param());
  delegate_->inCall = false;
  // The log is not cleared in this test, so the first entry's "Request" line is still there and
  // the second one marks this entry's request as sent. State 1 confirms that the entry is still
  // unanswered when the exit is made.
  ASSERT_TRUE(main_->runUntil([&] {
    Settle();
    return !engine_.log->Starting("Request").empty() && ctx_->GetRoomState() == 1 &&
           engine_.log->Starting("Request").size() == 2;
  }));
  FakeCoreSession* session = engine_.sessions->last;
  // The extra reference keeps the session usable after the exit lets go of it, so that the held
  // reply can still be delivered below. It is paired with the Release after the last check.
  session->AddRef();
  EXPECT_EQ(ctx_->ExitRoom(), 0);
  // Three calls remain from the first stay (enter, event, exit), and leaving during the entry adds
  // two more, the last of them the exit at index 4.
  ASSERT_TRUE(WaitCalls(5));
  EXPECT_EQ(delegate_->calls[4], "exit");
  // An accepted reply would add an enter line or move the state away from 0. The count staying at
  // 5 and the state at 0 show that it had no effect.
  session->AnswerHeld(FakeRoomReply{});
  Settle();
  EXPECT_EQ(delegate_->calls.size(), 5u);
  EXPECT_EQ(ctx_->GetRoomState(), 0);
  session->Release();

  // Exit before the server list answered: no room object yet, the exit completes at once.
  app_->serverList().SetScript([] {
    peer::avapp::AvAppServerList::Script s;
    s.silent = true;
    return s;
  }());
  ctx_->EnterRoom(delegate_, Param());
  EXPECT_EQ(ctx_->ExitRoom(), 0);
  // There is no wait here on purpose: the exit line must already be present when ExitRoom returns,
  // unlike in the cases above, where it comes through the main loop.
  EXPECT_EQ(delegate_->calls.back(), "exit");
  EXPECT_EQ(ctx_->GetRoomState(), 0);
}

TEST_F(RoomExitSwitch, SwitchOutcomesAndTheRelationId) {
  // Each script runs after the entry and before the switch, so it can reach the live session. A
  // null line means the expected text is built from the converted server error. In the rows, 99 is
  // the id asked for and 1234 the one held before: a failure that keeps the old room keeps 1234,
  // except when new authority was passed, where the id is already 99.
  struct Row {
    const char* name;
    bool withAuthority;
    std::function<void(RoomExitSwitch&)> script;
    const char* line;
    std::int32_t state;
    std::uint32_t relationId;
    const char* close = nullptr;  // how a lost room's session was closed
  };
  std::string lost;
  // The expected message comes from the same conversion the library offers, so the row for the
  // failed reply checks that the text is passed through and does not copy its wording.
  morvane::av::ErrorBase::ServerErrorToSdkError(-4, "(0x109_0x10A)", "unknown error", &lost);
  const Row rows[] = {
      {"switched", false, [](RoomExitSwitch&) {}, "switch 0", 2, 99},
      {"server list fails", false,
       [](RoomExitSwitch& t) {
         auto s = t.app_->serverList().script();
         s.result = 76, s.servers = {};
         t.app_->serverList().SetScript(s);
       },
       "switch 2001 not try new and stay in old room", 2, 1234},
      {"server list fails, new authority", true,
       [](RoomExitSwitch& t) {
         auto s = t.app_->serverList().script();
         s.result = 76, s.servers = {};
         t.app_->serverList().SetScript(s);
       },
       "switch 2001 not try new and stay in old room", 2, 99},
      {"switch not sent", false,
       [](RoomExitSwitch& t) { t.engine_.sessions->last->sendSwitch = false; },
       "switch 2001 not try new and stay in old room", 2, 1234},
      {"switch reply fails", false,
       [](RoomExitSwitch& t) {
         FakeRoomReply r;
         // A reply of -1 loses the room: state 0 and a close with 10001. The reply of 7 in the
         // next row also loses it, but is treated as a timeout and closes with 1005. Both reach
         // the delegate as 2002, so the message and the close code are what separate them.
         r.result = -1;
         t.engine_.sessions->last->switchReply = r;
       },
       nullptr, 0, 99, "Close 10001"},
      {"switch reply times out", false,
       [](RoomExitSwitch& t) {
         FakeRoomReply r;
         r.result = 7;
         t.engine_.sessions->last->switchReply = r;
       },
       "switch 2002 waiting timeout, please check your network", 0, 99, "Close 1005"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TearDown();
    SetUp();
    ASSERT_EQ(Enter(Param()), "enter 0");
    // The order matters: sessions->last is this row's session only once the entry is done, and
    // clearing the log afterwards keeps just the lines the switch causes.
    row.script(*this);
    engine_.log->Clear();
    delegate_->inCall = true;
    if (row.withAuthority) {
      ctx_->SwitchRoom(delegate_, 99, 7, "new");
    } else {
      ctx_->SwitchRoom(delegate_, 99);
    }
    delegate_->inCall = false;
    ASSERT_TRUE(WaitCalls(2));
    // Index 1 is the switch's answer, and it must arrive after SwitchRoom has returned, for
    // failures as well as for success.
    EXPECT_FALSE(delegate_->insideCall[1]);
    EXPECT_EQ(delegate_->calls[1], row.line != nullptr ? std::string(row.line)
                                                       : "switch 2002 " + lost);
    EXPECT_EQ(ctx_->GetRoomState(), row.state);
    // The room information must still be available in the rows that end in state 0, because the
    // relation id is read from it after the room is lost.
    ASSERT_NE(ctx_->GetRoomInfo(), nullptr);
    EXPECT_EQ(ctx_->GetRoomInfo()->GetRelationId(), row.relationId);
    if (row.close != nullptr) {
      EXPECT_EQ(engine_.log->Starting("Close"), std::vector<std::string>{row.close});
    }
  }
}

// An exit while the switch request is out goes as from the room; the switch's late reply reaches
// nobody.
TEST_F(RoomExitSwitch, AnExitDuringASwitchLeavesTheRoom) {
  ASSERT_EQ(Enter(Param()), "enter 0");
  FakeCoreSession* session = engine_.sessions->last;
  session->AddRef();
  // The hold is set after the entry has been answered, so it catches the switch's reply and not
  // the enter reply.
  session->reply.hold = true;
  ctx_->SwitchRoom(delegate_, 99);
  // The exit has to fall while the request is out. Waiting for the logged "SwitchRoom" ensures
  // that the switch has got as far as the session, with its reply held there.
  ASSERT_TRUE(main_->runUntil([&] {
    Settle();
    return !engine_.log->Starting("SwitchRoom").empty();
  }));
  ASSERT_TRUE(ctx_->GetRoomMultiForTesting()->IsSwitchingForTesting());
  EXPECT_EQ(ctx_->GetRoomState(), 4);
  EXPECT_EQ(ctx_->ExitRoom(), 0);
  ASSERT_TRUE(WaitCalls(3));
  EXPECT_EQ(delegate_->calls[1], "event 100 1");
  EXPECT_EQ(delegate_->calls[2], "exit");
  EXPECT_EQ(ctx_->GetRoomState(), 0);
  session->AnswerHeld(FakeRoomReply{});
  Settle();
  EXPECT_EQ(delegate_->calls.size(), 3u);
  session->Release();
}

// The room's own address and connection record follow the room logic at each enter and switch
// reply.
TEST_F(RoomExitSwitch, EachReplyRefreshesTheConnectionFigures) {
  ASSERT_EQ(Enter(Param()), "enter 0");
  morvane::av::AVRoomMultiImpl* room = ctx_->GetRoomMultiForTesting();
  // Gives the address, port and four flags as one string, so a single comparison covers the lot.
  // For 0x0100007f it reads "16777343:4321 1 1 0 2". It keeps the room pointer from before the
  // switch, so the test also relies on a successful switch reusing the same room object.
  auto figures = [room] {
    std::uint32_t ip = 0;
    std::uint16_t port = 0;
    std::uint8_t flags[4] = {};
    room->GetLocalAddress(&ip, &port);
    room->GetConnectionFlags(flags);
    std::string text = std::to_string(ip) + ":" + std::to_string(port);
    for (std::uint8_t f : flags) text += " " + std::to_string(f);
    return text;
  };
  EXPECT_EQ(figures(), std::to_string(0x0100007fu) + ":4321 1 1 0 2");
  FakeCoreSession* session = engine_.sessions->last;
  // Changing the double directly does not touch the copy the room holds. The next check must
  // therefore still show the old figures, and the new address with flags 0 and 3 appears only
  // after the switch is answered.
  session->room->localIp = 0x0200000a;
  session->room->connectionFlags[0] = 0;
  session->room->connectionFlags[3] = 3;
  EXPECT_EQ(figures(), std::to_string(0x0100007fu) + ":4321 1 1 0 2");  // kept until a reply
  ctx_->SwitchRoom(delegate_, 99);
  ASSERT_TRUE(WaitCalls(2));
  ASSERT_EQ(delegate_->calls[1], "switch 0");
  EXPECT_EQ(figures(), std::to_string(0x0200000au) + ":4321 0 1 0 3");
}

TEST_F(RoomExitSwitch, SwitchRefusedOutsideARoomAnswersAfterTheCall) {
  delegate_->inCall = true;
  ctx_->SwitchRoom(delegate_, 99);
  delegate_->inCall = false;
  // The refusal is already certain inside the call, yet it is delivered from the main loop, so a
  // caller can rely on not being called back before SwitchRoom returns.
  EXPECT_TRUE(delegate_->calls.empty());
  ASSERT_TRUE(WaitCalls(1));
  EXPECT_EQ(delegate_->calls[0], "switch 1201 room not exist");
  EXPECT_EQ(ctx_->GetRoomState(), 0);
}

// Counts the saves, so that the test can tie one save to each exit. The directory is ignored and
// nothing is written.
class EsTwoSecondReport : public morvane::av::AVTwoSecondReport {
 public:
  void SetDir(const std::string&) override {}
  void SaveData() override { ++saves; }
  int saves = 0;
};

// Every exit of the stay, the context's and the room's own, records how the stay ended before
// the statistics report is filled.
TEST_F(RoomExitSwitch, EveryExitFillsTheStaysReportWithHowTheStayEnded) {
  auto& registry = platform::ComponentRegistry::instance();
  auto twoSecond = std::make_shared<EsTwoSecondReport>();
  // The registry is shared by the whole process, so the double is removed at the end of the test;
  // otherwise later tests would find it. The test keeps its own pointer to read the counter.
  registry.put<morvane::av::AVTwoSecondReport>(morvane::av::kAVTwoSecondReportName, twoSecond);
  struct Row {
    const char* name;
    std::int32_t reason;  // -1: the context's exit
    std::uint32_t exitType;
  };
  const Row rows[] = {
      {"the context's exit", -1, 0},
      {"lost connection", 1005, 1},
      {"refused by the server", 10003, 2},
  };
  int exits = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_EQ(Enter(Param()), "enter 0");
    // The fixture is not rebuilt between rows, so calls pile up. In the first row before is 1 and
    // the wait is for 3; in the second it is 4 and the wait is for 6.
    const std::size_t before = delegate_->calls.size();
    if (row.reason < 0) {
      EXPECT_EQ(ctx_->ExitRoom(), 0);
    } else {
      EXPECT_EQ(ctx_->GetRoomMultiForTesting()->ExitRoom(row.reason), 0);
    }
    ++exits;
    ASSERT_TRUE(WaitCalls(before + 2));
    morvane::av::MainQualityReportPB* report = ctx_->GetStatsReportForTesting()->GetReport();
    ASSERT_NE(report, nullptr);
    const auto& room = report->room_info();
    EXPECT_EQ(room.value5(), row.exitType);
    EXPECT_TRUE(room.has_value7());
    EXPECT_GE(room.value7(), room.value6());
    EXPECT_EQ(room.value3(), 1u);  // entered
    EXPECT_EQ(report->basic_info().value2(), 4u);
    EXPECT_EQ(twoSecond->saves, exits);
    EXPECT_EQ(ctx_->GetRoomState(), 0);
  }
  registry.remove(morvane::av::kAVTwoSecondReportName);
}

// The exit completes the stay's statistics once: its end, the mark by its result, the time the
// exit took (none for a disconnect the room raised), the SDK version, the report. With no video
// bit rate measured the session works its figures out first. A lost switch ends the stay too.
TEST_F(RoomExitSwitch, TheExitCompletesTheStaysStatisticsOnce) {
  auto stats = std::make_shared<avclient_test::RecordingQualityStatistics>();
  // The four averages start at zero, which makes the first exit ask the session for its video
  // figures. Setting index 1 to 300 further down is what suppresses that request.
  stats->averages = std::make_shared<std::array<std::uint64_t, 4>>();
  platform::ComponentRegistry::instance().put<morvane::av::AVQualityStatistics>(
      morvane::av::kAVQualityStatisticsName, stats);
  const std::string version = "version " + std::to_string(morvane::av::GetSDKVersionNumber());

  ASSERT_EQ(Enter(Param()), "enter 0");
  stats->Clear();
  engine_.log->Clear();
  EXPECT_EQ(ctx_->ExitRoom(), 0);
  ASSERT_TRUE(WaitCalls(3));
  EXPECT_EQ(stats->Lines(),
            (std::vector<std::string>{"exit", "mark 1", "duration 0", version, "report"}));
  EXPECT_EQ(engine_.log->Starting("UpdateVideoStat").size(), 1u);
  ctx_->OnExitRoomComplete();  // a late second completion reports nothing
  Settle();
  EXPECT_EQ(stats->Lines().size(), 5u);

  // A disconnect the room raises, long after the last exit began: no exit time of its own.
  main_->clock().advanceMs(5000);
  (*stats->averages)[1] = 300;  // video was received
  ASSERT_EQ(Enter(Param()), "enter 0");
  stats->Clear();
  engine_.log->Clear();
  EXPECT_EQ(ctx_->GetRoomMultiForTesting()->ExitRoom(1005), 0);
  ASSERT_TRUE(WaitCalls(6));
  EXPECT_EQ(stats->Lines(),
            (std::vector<std::string>{"exit", "mark 2", "duration 0", version, "report"}));
  EXPECT_TRUE(engine_.log->Starting("UpdateVideoStat").empty());

  // A switch begins the statistics afresh; losing the room reports them.
  ASSERT_EQ(Enter(Param()), "enter 0");
  FakeRoomReply lost;
  lost.result = -1;
  engine_.sessions->last->switchReply = lost;
  stats->Clear();
  ctx_->SwitchRoom(delegate_, 99);
  // The two finished stays left six calls and the third entry added a seventh, so the switch's
  // answer is the eighth, at index 7.
  ASSERT_TRUE(WaitCalls(8));
  EXPECT_EQ(delegate_->calls[7].rfind("switch 2002", 0), 0u);
  const std::vector<std::string> lines = stats->Lines();
  // Five lines are the least for which the first two and the last three do not overlap. What lies
  // between them is left open, as the switch may record more.
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(lines[0].rfind("appinfo ", 0), 0u);
  EXPECT_EQ(lines[1], "mark 2");
  EXPECT_EQ(std::vector<std::string>(lines.end() - 3, lines.end()),
            (std::vector<std::string>{"exit", "mark 2", "report"}));
  platform::ComponentRegistry::instance().remove(morvane::av::kAVQualityStatisticsName);
}

// Over the engine's own statistics: an exit after a stay without video bit rates asks the
// session for its video figures, one with them does not; the quality report keeps the stay's
// entry and exit times (a failed entry both at its end).
TEST_F(RoomExitSwitch, TheEnginesStatisticsDecideTheVideoUpdateAndTheReportKeepsTheTimes) {
  morvane::av::RegisterAVQualityServices();
  morvane::av::AVQualityReport* quality = morvane::av::AVQualityReport::GetInstance();
  // The quality report keeps whole seconds, so the test clock is cut down the same way. The 5000
  // ms advanced below then become a difference of exactly 5.
  auto seconds = [this] {
    return static_cast<std::uint32_t>(main_->clock().wallMs() / 1000);
  };
  ASSERT_EQ(Enter(Param()), "enter 0");
  EXPECT_EQ(quality->GetEnterTime(), seconds());
  main_->clock().advanceMs(5000);
  engine_.log->Clear();
  EXPECT_EQ(ctx_->ExitRoom(), 0);
  ASSERT_TRUE(WaitCalls(3));
  EXPECT_EQ(engine_.log->Starting("UpdateVideoStat").size(), 1u);
  EXPECT_EQ(quality->GetExitTime(), seconds());
  EXPECT_EQ(quality->GetExitTime() - quality->GetEnterTime(), 5u);

  ASSERT_EQ(Enter(Param()), "enter 0");
  morvane::av::AVGQualityStatistics* stats = nullptr;
  ASSERT_TRUE(morvane::av::AVGQualityStatistics::GetInstance(&stats));
  // One sample is enough to give the stay a video bit rate, so the exit no longer asks the session
  // for video figures. The instance obtained above carries a reference, which is released right
  // after use.
  stats->AddVideoSample(0, 250, false);  // video was received
  stats->Release();
  engine_.log->Clear();
  EXPECT_EQ(ctx_->ExitRoom(), 0);
  ASSERT_TRUE(WaitCalls(6));
  EXPECT_TRUE(engine_.log->Starting("UpdateVideoStat").empty());

  // Moving the clock on makes the failed entry's time differ from those of the last stay, so
  // leftover values could not pass the two checks below.
  main_->clock().advanceMs(3000);
  engine_.sessions->script = [](FakeCoreSession& s) { s.reply.result = 7; };
  EXPECT_EQ(Enter(Param()), "enter 1005 request timeout");
  EXPECT_EQ(quality->GetEnterTime(), seconds());
  EXPECT_EQ(quality->GetExitTime(), seconds());
  platform::ComponentRegistry::instance().remove(morvane::av::kAVQualityStatisticsName);
}

class EsStatistics : public morvane::av::AVQualityStatistics {
 public:
  void SetReportMode(std::int32_t) override {}
  // Hands out the stored words unchanged and reports success each time, so a refusal or a zeroed
  // value in the test comes from the room's own handling.
  bool ReadRoomStatistics(std::uint32_t values[16]) override {
    for (int i = 0; i < 16; ++i) values[i] = stored[i];
    return true;
  }
  std::uint32_t stored[16] = {};
};

TEST_F(RoomExitSwitch, StatisticsAnswerOnlyPlausibleEvaluationsAndZeroWhatIsNot) {
  auto stats = std::make_shared<EsStatistics>();
  platform::ComponentRegistry::instance().put<morvane::av::AVQualityStatistics>(
      morvane::av::kAVQualityStatisticsName, stats);
  ASSERT_EQ(Enter(Param()), "enter 0");
  morvane::av::AVRoomMultiImpl* room = ctx_->GetRoomMultiForTesting();
  ASSERT_NE(room, nullptr);
  struct Row {
    const char* name;
    std::uint32_t audioEva, videoEva, counter14, counter15;
    bool ok;
    std::uint32_t audio0, video7, out14, out15;
  };
  // An audio evaluation of 50 refuses the whole answer. A zero evaluation blanks just its own
  // side: with video 0, slot 7 reads 0 although 9 is stored. The counters are limited separately:
  // 100001 becomes 0 while 100000 is kept.
  const Row rows[] = {
      {"audio 50, video 0", 50, 0, 0, 0, false, 0, 0, 0, 0},
      {"audio 10, video 0", 10, 0, 5, 6, true, 3, 0, 5, 6},
      {"audio 0, video 20", 0, 20, 5, 6, true, 0, 9, 5, 6},
      {"counters above 100,000", 10, 20, 100001, 100000, true, 3, 9, 0, 100000},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Slots 0 to 6 are stored multiplied by 256 and come back divided by it, so 768 is read as 3
    // and an evaluation of 10 is stored as 2560. The video slots from 7 on are stored plain, and
    // their 9 comes back as 9.
    for (int i = 0; i <= 5; ++i) stats->stored[i] = 3 * 256;
    stats->stored[6] = row.audioEva * 256;
    for (int i = 7; i <= 12; ++i) stats->stored[i] = 9;
    stats->stored[13] = row.videoEva;
    stats->stored[14] = row.counter14;
    stats->stored[15] = row.counter15;
    morvane::av::AVRoomStatisticsParam out;
    ASSERT_EQ(room->GetStatisticsParam(&out), row.ok);
    if (!row.ok) continue;
    EXPECT_EQ(out.values[0], row.audio0);
    EXPECT_EQ(out.values[7], row.video7);
    EXPECT_EQ(out.values[14], row.out14);
    EXPECT_EQ(out.values[15], row.out15);
  }
  platform::ComponentRegistry::instance().remove(morvane::av::kAVQualityStatisticsName);
}

}  // namespace
