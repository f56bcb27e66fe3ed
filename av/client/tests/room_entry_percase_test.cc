// Room entry on the real context: the server list over the relay double and the application
// peer, the room-engine and device doubles, the order of what the engine is asked, the node
// path, the role's camera and audio settings, every failure (always after the call, state 0,
// and a retry that enters), and the refusals that answer at once and change nothing. Then the
// same context on the room engine's own session against the loopback room server: entry and
// exit, the connection the room keeps, a switch, the engine's failures, the reply's members and
// linked rooms.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "MediaEngine/MediaEngine/MediaEngineModule.h"
#include "MediaEngine/include/IMultiMediaEngine.h"
#include "av/client/AVSdkVersionInfo.h"
#include "av/client/AVUtil.h"
#include "av/client/OpenLogic/OpenIdManager.h"
#include "av/client/data_report/node_report/AVQualityReport.h"
#include "av/client/room_multi/AVRoomMultiImpl.h"
#include "av/client/room_multi/AVRoomMultiInfoImpl.h"
#include "av/client/tests/support/RoomFixture.h"
#include "av/engine/Include/AVGSessionBridge.h"
#include "av/engine/Session/AVGTeardown.h"
#include "platform/ComponentRegistry.h"
#include "tests/peer/detail/ProtoWire.h"
#include "tests/peer/room/RoomBodies.h"
#include "tests/peer/room/RoomServer.h"

namespace {

using avclient_test::FakeCoreSession;
using avclient_test::FakeRoleCtrl;
using avclient_test::RoomFixture;
using morvane::av::AVConfigValue;
using morvane::av::AVContext;
using peer::avapp::AvAppServerList;

using RoomEntry = RoomFixture;

// A role "student": video 640 × 480 without "fps", audio with or without "au_scheme"; scene 3.
void ReStudentRole(FakeRoleCtrl& ctrl, bool auScheme) {
  AVConfigValue role = AVConfigValue(morvane::av::AVConfigValueType_Object);
  role["role"] = "student";
  role["type"] = 2;
  role["video"]["format_fix_width"] = 640;
  role["video"]["format_fix_height"] = 480;
  role["audio"]["sample_rate"] = 48000;
  if (auScheme) role["audio"]["au_scheme"] = 5;
  ctrl.roles["student"] = role;
  ctrl.defaultRole = "student";
  ctrl.config["data"]["scheme"] = 3;
}

TEST_F(RoomEntry, SuccessAsksTheEngineInOrderAndAppliesTheRole) {
  roles_ = [](FakeRoleCtrl& c) { ReStudentRole(c, false); };
  TearDown();  // start again: the engine control carries the role
  SetUp();
  AVContext::EnterParam p = Param();
  p.control_role = "student";
  EXPECT_EQ(Enter(p), "enter 0");
  EXPECT_FALSE(delegate_->insideCall[0]);
  EXPECT_EQ(ctx_->GetRoomState(), 2);

  auto lines = engine_.log->Lines();
  auto indexOf = [&](const std::string& l) {
    for (std::size_t i = 0; i < lines.size(); ++i)
      if (lines[i] == l) return static_cast<int>(i);
    return -1;
  };
  const std::vector<std::string> order = {
      "SetAudioCategory 0 0", "SetIsDegreeFixed 0", "SetTorvelScene 3", "SetTorvelRoleType 2",
      "SetBackGroundMusicMode 0", "InitAV", "audio enum", "video enum", "audio param",
      "video param", "udt param", "Request 0 0 0 1234", "SetCheckParam 400 3",
      "SetUserListParam 20000 3", "camera 3 15", "video render device", "output 0", "mic 0",
      "speaker 0", "output 1", "delegate enter 0"};
  int last = -1;
  for (const std::string& l : order) {
    const int at = indexOf(l);
    EXPECT_GT(at, last) << l;
    last = at;
  }
  const std::vector<std::string> streams = {"video start 1", "video start 2", "video subhd 1",
                                            "video subset 2", "video subenc start",
                                            "video subdec start"};
  last = -1;
  for (const std::string& l : streams) {
    EXPECT_GT(indexOf(l), last) << l;
    last = indexOf(l);
  }

  FakeCoreSession* session = engine_.sessions->last;
  ASSERT_EQ(session->servers.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    const auto* ip = reinterpret_cast<const std::uint8_t*>(&session->servers[i].ip);
    EXPECT_EQ(ip[0], 127);
    EXPECT_EQ(ip[3], 1);
    EXPECT_EQ(session->servers[i].port, 9000 + i);
    EXPECT_EQ(session->servers[i].isTcp, 1);
  }
  EXPECT_EQ(session->ability.flags, 0x1000u);
  EXPECT_EQ(session->ability.cPeer, 1);  // net type 2 → access type 1 → class 1
  EXPECT_EQ(session->ability.strClientVersion, morvane::av::GetSDKVersionString());
  EXPECT_EQ(session->auth, std::string("\x01\x02\x03\x04\x05", 5));  // the reply's buffer
  ASSERT_TRUE(session->udt.has_value());
  EXPECT_EQ(session->udt->dwSwitch, 1);

  const std::vector<std::uint32_t> nodes = {10000, 10100, 10101, 10102, 10200, 10300, 10400,
                                            10500, 10600, 10700, 10800, 10900, 11000, 19999};
  EXPECT_EQ(NodesOf(10000), nodes);
  EXPECT_EQ(ctx_->Stop(), morvane::av::AV_ERR_ROOM_NOT_EXITED);

  // A later switch carries the reply buffer and the room id in its app packet.
  ctx_->SwitchRoom(delegate_, 99);
  ASSERT_TRUE(WaitCalls(2));
  EXPECT_EQ(delegate_->calls[1], "switch 0");
  auto records = app_->serverList().records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1].packet.access, std::string("\x01\x02\x03\x04\x05", 5));
  EXPECT_EQ(records[1].packet.roomId, 5678u);
  EXPECT_EQ(records[1].request.Element(3), std::string("\x00\x00\x00\x63", 4));
}

TEST_F(RoomEntry, RoleAudioSchemeSetsTheCategory) {
  for (bool auScheme : {true, false}) {
    SCOPED_TRACE(auScheme);
    roles_ = [auScheme](FakeRoleCtrl& c) { ReStudentRole(c, auScheme); };
    TearDown();
    SetUp();
    engine_.log->Clear();
    AVContext::EnterParam p = Param();
    p.control_role = "student";
    ASSERT_EQ(Enter(p), "enter 0");
    EXPECT_EQ(engine_.log->Starting("SetAudioCategory"),
              std::vector<std::string>{auScheme ? "SetAudioCategory 5 0" : "SetAudioCategory 0 0"});
  }
}

struct EntryFailure {
  const char* name;
  std::function<void(RoomEntry&)> script;
  const char* line;
};

TEST_F(RoomEntry, EveryFailureComesAfterTheCallEndsInStateZeroAndARetryEnters) {
  auto reply = [](auto edit) {
    return [edit](RoomEntry& t) {
      AvAppServerList::Script s = t.app_->serverList().script();
      edit(s);
      t.app_->serverList().SetScript(s);
    };
  };
  std::string composed;
  morvane::av::ErrorBase::ServerErrorToSdkError(-14, "(0x109_0x10A)", "denied", &composed);
  const EntryFailure rows[] = {
      {"relay time-out on every send", [](RoomEntry& t) { t.relay_->errorCode = 6012; },
       "enter 10004 tips(im_code=6012)"},
      {"result 75, no servers", reply([](auto& s) { s.result = 75, s.servers = {}; }),
       "enter 10006 free flow signature failed"},
      {"76 with a text", reply([](auto& s) { s.result = 76, s.text = "nope", s.servers = {}; }),
       "enter 10004 nope"},
      {"zero servers, no text", reply([](auto& s) { s.servers = {}; }),
       "enter 10004 server response error"},
      {"error result, empty body", reply([](auto& s) { s.result = 9, s.emptyBody = true; }),
       "enter 10004 ORLET decode fail"},
      {"request not sent",
       [](RoomEntry& t) {
         t.engine_.sessions->script = [](FakeCoreSession& s) { s.sendRequest = false; };
       },
       "enter 10005 send request failed"},
      {"reply time-out",
       [](RoomEntry& t) {
         t.engine_.sessions->script = [](FakeCoreSession& s) { s.reply.result = 7; };
       },
       "enter 1005 request timeout"},
      {"failed exchange, no record",
       [](RoomEntry& t) {
         t.engine_.sessions->script = [](FakeCoreSession& s) { s.reply.result = -1; };
       },
       "enter 10005 connect room server failed"},
      {"failed exchange, record without a code",
       [](RoomEntry& t) {
         t.engine_.sessions->script = [](FakeCoreSession& s) {
           s.reply.result = -1;
           s.reply.record = morvane::av::AVGReplyRecord{0, "ignored"};
         };
       },
       "enter 10005 unknown error"},
      {"return code -14",
       [](RoomEntry& t) {
         t.engine_.sessions->script = [](FakeCoreSession& s) {
           s.reply.record = morvane::av::AVGReplyRecord{-14, "denied"};
         };
       },
       nullptr},
      {"audio enumeration 7", [](RoomEntry& t) { t.engine_.devices->audioCode = 7; },
       "enter 1 Enum audio device failed"},
      {"video enumeration 7", [](RoomEntry& t) { t.engine_.devices->videoCode = 7; },
       "enter 1 Enum video device failed"},
      {"no engine",
       [](RoomEntry&) {
         platform::ComponentRegistry::instance().remove(morvane::av::kAVGSessionFactoryName);
       },
       "enter 1 InitZURUVCore failed"},
  };
  for (const EntryFailure& row : rows) {
    SCOPED_TRACE(row.name);
    TearDown();
    SetUp();
    row.script(*this);
    const std::string expected =
        row.line != nullptr ? std::string(row.line) : "enter 10005 " + composed;
    EXPECT_EQ(Enter(Param()), expected);
    ASSERT_EQ(delegate_->insideCall.size(), 1u);
    EXPECT_FALSE(delegate_->insideCall[0]);
    Settle();
    EXPECT_EQ(ctx_->GetRoomState(), 0);
    EXPECT_EQ(delegate_->calls.size(), 1u);
    if (row.line == nullptr) {
      EXPECT_EQ(partsFakes_.recorder->ResultOf(10000, 11000), 10003);
    }
    if (std::string(row.name) == "reply time-out") {
      EXPECT_EQ(engine_.log->Starting("Close").back(), "Close 2");
    } else if (std::string(row.name).rfind("failed exchange", 0) == 0) {
      EXPECT_EQ(engine_.log->Starting("Close").back(), "Close 3");
    }
    // A retry with everything answering enters.
    TearDown();
    SetUp();
    EXPECT_EQ(Enter(Param()), "enter 0");
  }
}

// The room's own checks before it sends: outside a started context 1201, unless the engine's room
// state answers; a session gone is 1201 before the engine is asked.
TEST(RoomEntryChecks, TheRoomRefusesBeforeSendingAndTheEngineStateWins) {
  avbase_test::TestMainThread::get();
  struct Row {
    const char* name;
    std::uint32_t engineState;
    bool sessionGone;
    const char* line;
  };
  const Row rows[] = {
      {"context not started", 0, false, "enter 1201 room not exist"},
      {"request under way", 1, false, "enter 1001 repetitive operation"},
      {"in the room", 3, false, "enter 1003 just in the state"},
      {"engine busy", 4, false, "enter 1002 exclusive operation"},
      {"session gone", 3, true, "enter 1201 room not exist"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto log = std::make_shared<avclient_test::CallLog>();
    auto* mgr = new morvane::av::CAVGSessionSinkAdapterMgr;
    auto* session = new FakeCoreSession(mgr, log);
    session->room->state = row.engineState;
    auto* info = new morvane::av::AVRoomMultiInfoImpl(AVContext::EnterParam());
    auto* delegate = new avclient_test::RecordingCoreDelegate(log);
    auto* room = new morvane::av::AVRoomMultiImpl(info, nullptr, nullptr, session, delegate);
    if (row.sessionGone) {
      session->Release();
      session = nullptr;
    }
    room->EnterRoom();
    EXPECT_EQ(delegate->calls, std::vector<std::string>{row.line});
    EXPECT_TRUE(log->Starting("Request").empty());
    room->Release();
    delegate->Release();
    info->Release();
    if (session != nullptr) session->Release();
    mgr->Release();
  }
}

// The stay's statistics begin with the entry (the application record, mark 2, the first frame's
// wait when camera video comes by itself, the role) and a failed entry ends them with a report;
// the receive status starts afresh at each entry for what comes automatically.
TEST_F(RoomEntry, TheStaysStatisticsBeginAtTheEntryAndAFailureReportsThem) {
  roles_ = [](FakeRoleCtrl& c) { ReStudentRole(c, false); };
  TearDown();
  SetUp();
  auto stats = std::make_shared<avclient_test::RecordingQualityStatistics>();
  platform::ComponentRegistry::instance().put<morvane::av::AVQualityStatistics>(
      morvane::av::kAVQualityStatisticsName, stats);
  auto* quality = morvane::av::AVQualityReport::GetInstance();
  const std::string appInfo =
      "appinfo 1400012345 student " + std::to_string(morvane::av::GetSelfTinyId()) + " 1400012345";

  AVContext::EnterParam p = Param();
  p.control_role = "student";
  p.video_recv_mode = 1;
  ASSERT_EQ(Enter(p), "enter 0");
  EXPECT_EQ(stats->Lines(),
            (std::vector<std::string>{appInfo, "mark 2", "firstrecv", "role 3 2 0", "enter"}));
  EXPECT_EQ(quality->GetRecvPkgStatus(0), 1);
  EXPECT_EQ(quality->GetRecvPkgStatus(1), 1);
  EXPECT_EQ(quality->GetRecvPkgStatus(2), 0);
  ASSERT_EQ(ctx_->ExitRoom(), 0);
  Settle();

  // Screen video only; the request is not sent: the entry fails and its stay is reported.
  stats->Clear();
  engine_.sessions->script = [](FakeCoreSession& s) { s.sendRequest = false; };
  p.control_role.clear();
  p.video_recv_mode = 0;
  p.screen_recv_mode = 1;
  ASSERT_EQ(Enter(p), "enter 10005 send request failed");
  EXPECT_EQ(stats->Lines(),
            (std::vector<std::string>{appInfo, "mark 2", "enter", "exit", "mark 2", "report"}));
  EXPECT_EQ(quality->GetRecvPkgStatus(0), 0);
  EXPECT_EQ(quality->GetRecvPkgStatus(2), 1);
  platform::ComponentRegistry::instance().remove(morvane::av::kAVQualityStatisticsName);
}

TEST_F(RoomEntry, AudioEnumerationAnswering1003GoesOn) {
  engine_.devices->audioCode = 1003;
  EXPECT_EQ(Enter(Param()), "enter 0");
  EXPECT_EQ(partsFakes_.recorder->ResultOf(10000, 10600), 1003);
}

TEST_F(RoomEntry, RefusalsAnswerAtOnceAndChangeNothing) {
  // Off the main thread: 1007, inside the call.
  std::thread([this] {
    delegate_->inCall = true;
    ctx_->EnterRoom(delegate_, Param());
    delegate_->inCall = false;
  }).join();
  ASSERT_EQ(delegate_->calls.size(), 1u);
  EXPECT_EQ(delegate_->calls[0], "enter 1007 not on the main thread");
  EXPECT_TRUE(delegate_->insideCall[0]);
  EXPECT_EQ(ctx_->GetRoomState(), 0);

  // A second entry while the first runs: 1001 at once, the first goes on.
  delegate_->inCall = true;
  ctx_->EnterRoom(delegate_, Param());
  ctx_->EnterRoom(delegate_, Param());
  delegate_->inCall = false;
  ASSERT_EQ(delegate_->calls.size(), 2u);
  EXPECT_EQ(delegate_->calls[1], "enter 1001 repetitive operation");
  EXPECT_TRUE(delegate_->insideCall[1]);
  ASSERT_TRUE(WaitCalls(3));
  EXPECT_EQ(delegate_->calls[2], "enter 0");
  // In the room: 1003.
  ctx_->EnterRoom(delegate_, Param());
  EXPECT_EQ(delegate_->calls.back(), "enter 1003 just in the state");
  EXPECT_EQ(ctx_->GetRoomState(), 2);

  // Not started: 1101.
  ctx_->ExitRoom();
  Settle();
  ctx_->Stop();
  ctx_->EnterRoom(delegate_, Param());
  EXPECT_EQ(delegate_->calls.back(), "enter 1101 AVContext did not start");
}

TEST_F(RoomEntry, OverridesReplaceTheEnterParametersAndTheLastResultIsKept) {
  ctx_->SetAuthType(9);
  ctx_->SetBussType(5);
  ctx_->SetExtraData(std::string("\x00\x63\x00\x01\x07", 5));
  auto s = app_->serverList().script();
  s.result = 76;
  s.text = "nope";
  s.servers = {};
  app_->serverList().SetScript(s);
  EXPECT_EQ(Enter(Param()), "enter 10004 nope");
  EXPECT_EQ(ctx_->GetLastEnterServerErrorCode(), 76);
  EXPECT_EQ(ctx_->GetLastEnterServerRetMessage(), "nope");
  auto records = app_->serverList().records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].request.relationType, 9);
  EXPECT_EQ(records[0].request.Element(2), std::string("\x00\x00\x04\xd2", 4));
  EXPECT_FALSE(records[0].request.Element(3).has_value());
  EXPECT_EQ(records[0].request.Element(4), std::string("\x05", 1));
  EXPECT_EQ(records[0].request.Element(99), std::string("\x07", 1));
}

// The context on the room engine's own session, media engine and room logic in place of the
// doubles, against the loopback room server the application peer names (one TCP server). Every
// time-out runs on the test's clock.
class RealRoomEntry : public RoomFixture {
 public:
  void SetUp() override {
    RoomFixture::SetUp();
    server_ = std::make_unique<peer::room::RoomServer>();
    ASSERT_TRUE(server_->ok());
    UseRealSessionAt(*server_);
  }
  void TearDown() override {
    RoomFixture::TearDown();
    server_.reset();
    platform::ComponentRegistry::instance().put<morvane::av::IMultiMediaEngineFactory>(
        morvane::av::kMultiMediaEngineFactoryName, nullptr);
  }
  // Enters with `param`, the clock moving 10 ms at a time, until the entry's answer (room
  // events such as a failed connect may come before it).
  std::string EnterOnClock(const AVContext::EnterParam& param) {
    delegate_->inCall = true;
    ctx_->EnterRoom(delegate_, param);
    delegate_->inCall = false;
    if (!RunClockUntil([&] { return EnterAnswers().size() == 1; })) return "no answer";
    return delegate_->calls[EnterAnswers()[0]];
  }
  // The places of the delegate's entry answers.
  std::vector<std::size_t> EnterAnswers() const {
    std::vector<std::size_t> at;
    for (std::size_t i = 0; i < delegate_->calls.size(); ++i) {
      if (delegate_->calls[i].rfind("enter ", 0) == 0) at.push_back(i);
    }
    return at;
  }
  // With `syncWorker` every step waits for the worker's due timers, so they run at the time
  // they fell due rather than at a later step (for checks of a timer's period).
  bool RunClockUntil(const std::function<bool()>& done, bool syncWorker = false) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      relay_->Flush();
      main_->advanceMs(10);
      if (syncWorker) avbase_test::WorkerSync();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  std::unique_ptr<peer::room::RoomServer> server_;
};

// Entered in protobuf mode with the server list's reply buffer as the key; the room keeps the
// connection's own address and connect record, and its quality record carries the connection;
// leaving quits the room on the server.
TEST_F(RealRoomEntry, EntersKeepsTheConnectionAndLeaves) {
  EXPECT_EQ(Enter(Param()), "enter 0");
  EXPECT_EQ(ctx_->GetRoomState(), 2);
  std::vector<std::uint16_t> subs;
  for (const auto& r : server_->requests()) subs.push_back(r.sub);
  ASSERT_FALSE(subs.empty());
  EXPECT_EQ(subs.front(), 0x109) << "a protobuf room request first";
  EXPECT_EQ(server_->requests().front().key, std::string("\x01\x02\x03\x04\x05", 5))
      << "the server list's reply buffer authenticates";
  EXPECT_EQ(server_->roomMembers(5678).size(), 1u);

  morvane::av::AVRoomMultiImpl* room = ctx_->GetRoomMultiForTesting();
  ASSERT_NE(room, nullptr);
  std::uint32_t ip = 0;
  std::uint16_t port = 0;
  room->GetLocalAddress(&ip, &port);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(&ip);
  EXPECT_EQ((std::vector<int>{bytes[0], bytes[1], bytes[2], bytes[3]}),
            (std::vector<int>{127, 0, 0, 1}));
  EXPECT_NE(port, 0);
  EXPECT_NE(port, server_->tcpPort());
  std::uint8_t flags[4] = {9, 9, 9, 9};
  room->GetConnectionFlags(flags);
  EXPECT_EQ((std::vector<int>{flags[0], flags[1], flags[2], flags[3]}),
            (std::vector<int>{1, 1, 0, 0}));
  morvane::av::AVRoomQualityParam quality;
  ASSERT_TRUE(room->GetQualityParam(&quality));
  EXPECT_EQ(quality.interface_ip, 0x7F000001u);
  EXPECT_EQ(quality.interface_port, server_->tcpPort());
  EXPECT_EQ(quality.client_ip, 0x7F000001u);
  EXPECT_EQ(quality.is_tcp, 1);
  // The period of the last hello sent (the room's member events come meanwhile).
  ASSERT_TRUE(RunClockUntil(
      [&] { return room->GetQualityParam(&quality) && quality.tick_count_end != 0; },
      /*syncWorker=*/true));
  // Two seconds, give or take the clock's 10-ms steps.
  EXPECT_GE(quality.tick_count_end - quality.tick_count_begin, 2000u);
  EXPECT_LE(quality.tick_count_end - quality.tick_count_begin, 2050u);

  const std::size_t before = delegate_->calls.size();
  ctx_->ExitRoom();
  ASSERT_TRUE(WaitCalls(before + 1));
  EXPECT_EQ(delegate_->calls.back(), "exit");
  EXPECT_EQ(ctx_->GetRoomState(), 0);
  EXPECT_TRUE(main_->runUntil([&] { return server_->roomMembers(5678).empty(); }))
      << "the server heard the quit";
}

// Holds the teardown thread with a job queued before an exit's, as a slow audio engine holds it
// (bounded: released after 20 s at most).
class HeldTeardown {
 public:
  HeldTeardown() : state_(std::make_shared<State>()) {
    morvane::av::CAVGTeardown::Instance().Run("a held job", [state = state_] {
      std::unique_lock<std::mutex> lock(state->mutex);
      state->changed.wait_for(lock, std::chrono::seconds(20), [&] { return state->released; });
    });
  }
  ~HeldTeardown() { Release(); }
  void Release() {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->released = true;
    state_->changed.notify_all();
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    bool released = false;
  };
  std::shared_ptr<State> state_;
};

// An entry made while the last room's engine is still being torn down waits for that teardown,
// the main loop going on, and then enters.
TEST_F(RealRoomEntry, AnEntryDuringTheLastRoomsTeardownWaitsForItThenEnters) {
  ASSERT_EQ(Enter(Param()), "enter 0");
  HeldTeardown held;
  const std::size_t before = delegate_->calls.size();
  ctx_->ExitRoom();
  ASSERT_TRUE(WaitCalls(before + 1));
  EXPECT_EQ(delegate_->calls.back(), "exit");

  ctx_->EnterRoom(delegate_, Param());
  int turns = 0;
  RunClockUntil([&] { return ++turns > 50; });  // half a second on the test's clock
  EXPECT_EQ(EnterAnswers().size(), 1u) << "the entry went on during the teardown";
  EXPECT_EQ(ctx_->GetRoomMultiForTesting(), nullptr) << "a room was made during the teardown";

  held.Release();
  ASSERT_TRUE(RunClockUntil([&] { return EnterAnswers().size() == 2; }));
  EXPECT_EQ(delegate_->calls[EnterAnswers()[1]], "enter 0");
  EXPECT_EQ(ctx_->GetRoomState(), 2);
  EXPECT_EQ(server_->roomMembers(5678).size(), 1u);
}

// A wait belongs to the entry that began it: an entry left during its wait resumes nothing when
// the teardown ends, and the entry after it is answered by its own outcome.
TEST_F(RealRoomEntry, AWaitLeftBehindResumesNothingAndTheNextEntryEnters) {
  ASSERT_EQ(Enter(Param()), "enter 0");
  HeldTeardown held;
  std::size_t before = delegate_->calls.size();
  ctx_->ExitRoom();
  ASSERT_TRUE(WaitCalls(before + 1));

  ctx_->EnterRoom(delegate_, Param());
  int turns = 0;
  RunClockUntil([&] { return ++turns > 50; });
  ASSERT_EQ(EnterAnswers().size(), 1u) << "the second entry waits";
  before = delegate_->calls.size();
  EXPECT_EQ(ctx_->ExitRoom(), 0) << "left during its wait";
  ASSERT_TRUE(WaitCalls(before + 1));
  EXPECT_EQ(delegate_->calls.back(), "exit");
  EXPECT_EQ(ctx_->GetRoomState(), 0);

  ctx_->EnterRoom(delegate_, Param());
  turns = 0;
  RunClockUntil([&] { return ++turns > 50; });
  EXPECT_EQ(EnterAnswers().size(), 1u) << "the third entry waits too";

  held.Release();
  ASSERT_TRUE(RunClockUntil([&] { return EnterAnswers().size() >= 2; }));
  turns = 0;
  RunClockUntil([&] { return ++turns > 50; });  // what the abandoned wait could still start
  ASSERT_EQ(EnterAnswers().size(), 2u);
  EXPECT_EQ(delegate_->calls[EnterAnswers()[1]], "enter 0");
  EXPECT_EQ(ctx_->GetRoomState(), 2);
  EXPECT_EQ(server_->roomMembers(5678).size(), 1u);
  std::size_t requests = 0;
  for (const auto& r : server_->requests()) requests += r.sub == 0x109 ? 1 : 0;
  EXPECT_EQ(requests, 2u) << "one room request per entry that reached the room";
}

// A switch leaves the first room on the server and enters the next through a new room logic.
TEST_F(RealRoomEntry, SwitchMovesTheMemberToTheNextRoom) {
  ASSERT_EQ(Enter(Param()), "enter 0");
  server_->setDefaultRoom(6789);
  ctx_->SwitchRoom(delegate_, 99);
  ASSERT_TRUE(WaitCalls(2));
  EXPECT_EQ(delegate_->calls[1], "switch 0");
  EXPECT_TRUE(main_->runUntil([&] { return server_->roomMembers(5678).empty(); }))
      << "the first room heard the quit";
  EXPECT_EQ(server_->roomMembers(6789).size(), 1u);
  std::size_t requests = 0;
  for (const auto& r : server_->requests()) requests += r.sub == 0x109 ? 1 : 0;
  EXPECT_EQ(requests, 2u);
}

// What the engine answers ends the entry after the call, in state 0: the server's code and text
// composed as the SDK's, a silent server or none reachable as a time-out; a retry then enters.
TEST_F(RealRoomEntry, FailuresComeAfterTheCallEndInStateZeroAndARetryEnters) {
  std::string composed;
  morvane::av::ErrorBase::ServerErrorToSdkError(-14, "(0x109_0x10A)", "denied", &composed);
  struct Row {
    const char* name;
    std::function<void(peer::room::RoomServer&)> script;
    std::string line;
  };
  const Row rows[] = {
      {"refused with a code and a text",
       [](peer::room::RoomServer& s) {
         peer::room::RoomServer::Script refused;
         refused.result = static_cast<std::uint32_t>(-14);
         refused.message = "denied";
         refused.body = peer::room::RoomReplyBody(peer::room::RoomReply{});
         s.setScript(0x109, refused);
       },
       "enter 10005 " + composed},
      {"never answered",
       [](peer::room::RoomServer& s) {
         peer::room::RoomServer::Script silent;
         silent.neverAnswer = true;
         s.setScript(0x109, silent);
       },
       "enter 1005 request timeout"},
      {"no connection", [](peer::room::RoomServer& s) { s.setRefuseConnections(true); },
       "enter 1005 request timeout"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TearDown();
    SetUp();
    row.script(*server_);
    EXPECT_EQ(EnterOnClock(Param()), row.line);
    ASSERT_EQ(EnterAnswers().size(), 1u);
    EXPECT_FALSE(delegate_->insideCall[EnterAnswers()[0]]);
    Settle();
    EXPECT_EQ(ctx_->GetRoomState(), 0);
    EXPECT_EQ(EnterAnswers().size(), 1u);
    EXPECT_TRUE(server_->roomMembers(5678).empty());
    TearDown();
    SetUp();
    EXPECT_EQ(Enter(Param()), "enter 0");
  }
}

// With semi-automatic video the reply's members become the room's semi-automatic receive list.
TEST_F(RealRoomEntry, TheReplysMembersBecomeTheSemiAutomaticReceiveList) {
  peer::room::RoomReply reply;
  reply.roomId = 5678;
  reply.users = {{6006, 0x01, 0, 0, false}, {6007, 0x11, 0, 0, true}};
  peer::room::RoomServer::Script entered;
  entered.body = peer::room::RoomReplyBody(reply);
  server_->setScript(0x109, entered);
  AVContext::EnterParam p = Param();
  p.video_recv_mode = 1;
  ASSERT_EQ(Enter(p), "enter 0");
  EXPECT_EQ(ctx_->GetRoomMultiForTesting()->GetSemiAutoRecvTinyIdList(),
            (std::vector<std::uint64_t>{6006, 6007}));
}

class RreDone : public morvane::av::AVCallback {
 public:
  void OnComplete(std::int32_t code, const std::string& message) override {
    lines.push_back(std::to_string(code) + (message.empty() ? "" : " " + message));
  }
  std::vector<std::string> lines;
};

// Linking and unlinking travel to the server; its refusal's text reaches the link's caller.
TEST_F(RealRoomEntry, LinksAndUnlinksAreAnsweredByTheServer) {
  morvane::av::OpenIdManager* ids = nullptr;
  ASSERT_TRUE(morvane::av::OpenIdManager::GetInstance(&ids));
  ids->AddIdList({{6006, "known"}});
  ids->Release();
  ASSERT_EQ(Enter(Param()), "enter 0");
  morvane::av::AVRoomMultiImpl* room = ctx_->GetRoomMultiForTesting();
  struct Row {
    const char* name;
    bool link;
    std::uint32_t result;
    const char* message;
    const char* line;
  };
  const Row rows[] = {
      {"link ok", true, 0, "", "0"},
      {"link refused", true, 7, "room closed", "10001 room closed"},
      {"unlink refused", false, 7, "room closed", "10001 server response error"},
      {"unlink ok", false, 0, "", "0"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    peer::room::RoomServer::Script answer;
    answer.result = row.result;
    answer.message = row.message;
    answer.body = peer::detail::BytesField(row.link ? 22 : 23, "");
    server_->setScript(row.link ? 0x209 : 0x20B, answer);
    auto* done = new RreDone;
    if (row.link) {
      room->LinkRoom(88, "known", "auth", done);
    } else {
      room->UnlinkRoom(done);
    }
    EXPECT_TRUE(main_->runUntil([&] { return !done->lines.empty(); }));
    Settle();
    EXPECT_EQ(done->lines, std::vector<std::string>{row.line});
    done->Release();
  }
  std::vector<std::string> bodies;
  for (const auto& r : server_->requests()) {
    if (r.sub == 0x209) bodies.push_back(r.body);
  }
  const std::string link = peer::detail::BytesField(22, peer::detail::VarintField(1, 88) +
                                                            peer::detail::VarintField(2, 6006) +
                                                            peer::detail::BytesField(3, "auth"));
  EXPECT_EQ(bodies, (std::vector<std::string>{link, link}));
}

}  // namespace
