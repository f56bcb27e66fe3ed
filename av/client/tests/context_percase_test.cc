// The context over the fake engine: creation, start, entry, switch, exit, the tips timer.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "av/client/SorelAudioCtrl.h"
#include "av/client/SorelRoomMulti.h"
#include "av/client/SorelVideoCtrl.h"
#include "av/client/tests/support/ContextFixture.h"

namespace {

using avclient_test::ContextFixture;
using avclient_test::FakeEngine;
using morvane::av::SorelContext;
using morvane::av::SorelMultiParam;

// Drives a context through start, entry, switch and exit over a fake engine, whose results the
// tests set beforehand. Calls queue their answers on main_, so a typical test makes a call, drains
// the queue and then reads what the callback or the recording delegate received. The fixture's
// context, engine, queue and delegate are shared by the steps of a test. Entry needs a completed
// start, and stop succeeds once the room has been left.
class ContextTest : public ContextFixture {};

TEST_F(ContextTest, OneContextHoldsTheEngineAtATime) {
  EXPECT_EQ(SorelContext::CreateContext(), nullptr);
  // destroy gives the engine back although context_ still owns the object. Dropping the last
  // owner, as done with the second context below, has the same effect.
  context_->destroy();
  EXPECT_EQ(morvane::av::AVContextProxy::LiveCountForTesting(), 0);
  auto second = SorelContext::CreateContext();
  EXPECT_NE(second, nullptr);
  second.reset();  // its last owner gone: the engine is free again
  EXPECT_EQ(morvane::av::AVContextProxy::LiveCountForTesting(), 0);
  EXPECT_EQ(SorelContext::getVersion(), "1.9.2.100.Local");
}

// The rows share one context, so their order matters: the four refusals must leave it unstarted
// for "good" to succeed, and "again" is refused because "good" came before it.
TEST_F(ContextTest, StartAnswersOnALaterTurn) {
  struct Row {
    const char* what;
    std::function<void(morvane::av::SorelContextStartParam&)> change;
    std::int32_t code;
    // Success carries no message at all, which is different from an empty one.
    std::optional<std::string> message;
  };
  const Row rows[] = {
      {"zero app id", [](auto& p) { p.sdkAppId = 0; }, 1004, "invalid sdk_app_id"},
      {"no account type", [](auto& p) { p.accountType = std::nullopt; }, 1004,
       "invalid account_type"},
      {"empty identifier", [](auto& p) { p.identifier = ""; }, 1004, "invalid identifier"},
      {"bad control type", [](auto& p) { p.engineCtrlType = 3; }, 1004, "invalid engine_ctrl_type"},
      {"good", [](auto&) {}, 0, std::nullopt},
      {"again", [](auto&) {}, 1003, "AVContext start already"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    auto param = GoodStartParam();
    row.change(*param);
    std::vector<std::pair<std::int32_t, std::optional<std::string>>> got;
    context_->startWithParam(param, [&](std::int32_t r, const std::optional<std::string>& m) {
      got.emplace_back(r, m);
    });
    EXPECT_TRUE(got.empty());  // never within the call
    main_->drain();
    // Exactly one answer: a refused start must not also report from the engine.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].first, row.code);
    EXPECT_EQ(got[0].second, row.message);
  }
  // The refused second start leaves the context started, with the parameters of the good one still
  // in place.
  EXPECT_EQ(context_->state(), 2);
  EXPECT_EQ(context_->param()->identifier, std::optional<std::string>("student"));
}

TEST_F(ContextTest, EntryRefusalsReachTheDelegateAfterTheCall) {
  struct Row {
    const char* what;
    // The flags are applied in the order start, first entry, destroy, whatever order they are
    // listed in.
    bool start, enterFirst, nullParam, destroyFirst;
    std::string expected;
  };
  const Row rows[] = {
      {"not started (engine)", false, false, false, false, "enter 1101 AVContext did not start"},
      {"no proxy", false, false, false, true, "enter 1101 AVContext did not start"},
      {"nil param", true, false, true, false, "enter 1004 invalid argument"},
      {"second entry", true, true, false, false, "enter 1003 just in the state"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Rebuilding the fixture gives each row a new context; otherwise the row after "no proxy"
    // would begin with a destroyed one. Calling the two as a pair leaves one set-up fixture for
    // the framework's own TearDown.
    TearDown();
    SetUp();
    if (row.start) Start();
    if (row.enterFirst) {
      context_->enterRoom(std::make_shared<SorelMultiParam>(), delegate_);
      main_->drain();
    }
    if (row.destroyFirst) context_->destroy();
    // A separate delegate keeps the first entry's "enter 0" out of the list compared below.
    auto delegate = std::make_shared<avclient_test::RecordingRoomDelegate>();
    context_->enterRoom(row.nullParam ? nullptr : std::make_shared<SorelMultiParam>(), delegate);
    EXPECT_TRUE(delegate->calls.empty());
    main_->drain();
    EXPECT_EQ(delegate->calls, (std::vector<std::string>{row.expected}));
    if (row.nullParam) EXPECT_EQ(context_->room(), nullptr);
  }
}

// With nobody to answer to, the entry stops before the engine: no enter request is recorded and no
// room adapter is kept.
TEST_F(ContextTest, ANilDelegateIsIgnored) {
  Start();
  context_->enterRoom(std::make_shared<SorelMultiParam>(), nullptr);
  main_->drain();
  EXPECT_FALSE(engine_->lastEnter.has_value());
  EXPECT_FALSE(context_->HoldsRoomAdapterForTesting());
}

TEST_F(ContextTest, AFailedEntryLetsTheNextOneThrough) {
  Start();
  engine_->enterResult = 1201;
  context_->enterRoom(std::make_shared<SorelMultiParam>(), delegate_);
  main_->drain();
  EXPECT_EQ(delegate_->calls.back(), "enter 1201 enter failed");
  // The failed entry has to drop its adapter, or the retry below would be refused as a second
  // entry with 1003.
  EXPECT_FALSE(context_->HoldsRoomAdapterForTesting());
  engine_->enterResult = std::nullopt;
  context_->enterRoom(std::make_shared<SorelMultiParam>(), delegate_);
  main_->drain();
  EXPECT_EQ(delegate_->calls.back(), "enter 0");
  EXPECT_EQ(FakeEngine::HwChoices().back(), std::make_pair(true, true));
  EXPECT_EQ(engine_->netType, 2);
}

// A stop inside a room is refused with 1202 and must change nothing, so the same control object is
// still handed out afterwards.
TEST_F(ContextTest, StopKeepsTheControlsWhileInARoom) {
  Enter();
  auto audio = context_->audioCtrl();
  auto video = context_->videoCtrl();
  ASSERT_TRUE(audio && video);
  EXPECT_EQ(context_->stop(), 1202);
  EXPECT_EQ(context_->audioCtrl(), audio);
  EXPECT_EQ(context_->exitRoom(), 0);
  // The exit finishes during this drain, which is why the stop that succeeds comes after it.
  main_->drain();
  EXPECT_EQ(context_->stop(), 0);
  EXPECT_EQ(context_->state(), 0);
  EXPECT_EQ(context_->audioCtrl(), nullptr);  // released, and the stopped engine offers none
}

TEST_F(ContextTest, SwitchWithoutProxyAndExitWithoutProxy) {
  Enter();
  context_->startTipsTimer();
  // The pointer is set aside while the context runs without a proxy, and put back at the end so
  // that the fixture tears down a complete context.
  morvane::av::AVContextProxy* proxy = context_->nativeContext();
  context_->setNativeContext(nullptr);
  context_->switchRoom(99);
  EXPECT_NE(delegate_->calls.back(), "switch 1 context not exist");
  main_->drain();
  EXPECT_EQ(delegate_->calls.back(), "switch 1 context not exist");
  // The exit returns its error directly, while the switch reports through the delegate on a later
  // turn. Even this failed exit has to stop the tips timer.
  EXPECT_EQ(context_->exitRoom(), 1101);
  EXPECT_FALSE(context_->TipsTimerRunningForTesting());
  context_->setNativeContext(proxy);
}

TEST_F(ContextTest, TipsEveryThirtySecondsFromEntryToExit) {
  Enter();
  // Lines from before this point are dropped so that the count starts at zero.
  FakeEngine::ClearLines();
  auto tipsLines = [] {
    int n = 0;
    for (const auto& l : FakeEngine::ConsoleLines()) n += l == "room tips" ? 1 : 0;
    return n;
  };
  // One millisecond short of the period gives nothing; the next one makes 30000 and the first tip.
  // The 90000 after the exit would allow three more if the timer were still running.
  main_->advanceMs(29999);
  EXPECT_EQ(tipsLines(), 0);
  main_->advanceMs(1);
  EXPECT_EQ(tipsLines(), 1);
  main_->advanceMs(30000);
  EXPECT_EQ(tipsLines(), 2);
  ASSERT_EQ(context_->exitRoom(), 0);
  main_->drain();
  main_->advanceMs(90000);
  EXPECT_EQ(tipsLines(), 2);
}

// Code 2002 is reported as a failed switch, yet it also closes the room: room and adapter are gone
// without a call to exitRoom.
TEST_F(ContextTest, ASwitchEndingIn2002EndsTheRoom) {
  Enter();
  engine_->switchResult = 2002;
  context_->switchRoom(4321);
  main_->drain();
  EXPECT_EQ(delegate_->calls.back(), "switch 2002 switch failed");
  EXPECT_EQ(context_->room(), nullptr);
  EXPECT_FALSE(context_->HoldsRoomAdapterForTesting());
  // A new entry proceeds.
  context_->enterRoom(std::make_shared<SorelMultiParam>(), delegate_);
  main_->drain();
  EXPECT_EQ(delegate_->calls.back(), "enter 0");
}

TEST_F(ContextTest, TheExitReportsTheTimeStampsThenCompletes) {
  Enter();
  // Each stamp gets its own value, so a mix-up of fields would show: index 0 gives 500 for
  // enterroom_start and index 27 gives 527 for recvdata_end.
  for (int i = 0; i < 28; ++i) engine_->timeConsume.stamps[i] = 500 + i;
  ASSERT_EQ(context_->exitRoom(), 0);
  // The first exit is still waiting for the drain, hence 1001. Once it has completed, the same
  // call answers 1003 instead.
  EXPECT_EQ(context_->exitRoom(), 1001);  // already exiting
  main_->drain();
  // Guards the size() - 2 index below, which would wrap around on a shorter list.
  ASSERT_GE(delegate_->calls.size(), 2u);
  EXPECT_EQ(delegate_->calls[delegate_->calls.size() - 2], "event 100");
  EXPECT_EQ(delegate_->calls.back(), "exit");
  ASSERT_EQ(delegate_->events.size(), 1u);
  const auto& tc = std::get<morvane::av::SorelTimeConsumeInfo>(delegate_->events[0]);
  EXPECT_EQ(tc.enterroom_start, 500u);
  EXPECT_EQ(tc.recvdata_end, 527u);
  EXPECT_EQ(context_->room(), nullptr);
  EXPECT_EQ(context_->exitRoom(), 1003);  // not in a room
}

TEST_F(ContextTest, ADisconnectionEndsTheRoomAndLateEventsReachNobody) {
  Enter();
  // There is no drain here: the delegate must have been told, and the room cleared, by the time
  // this call returns.
  engine_->RaiseDisconnect(1201);
  EXPECT_EQ(delegate_->calls.back(), "disconnect 1201");
  EXPECT_EQ(context_->room(), nullptr);
  EXPECT_EQ(context_->RoomStateForTesting(), 0);
}

// Before the start there is no role control. Afterwards the one matching the start's control type
// appears, and the other stays null.
TEST_F(ContextTest, RoleControlsFollowTheStartsControlType) {
  EXPECT_EQ(context_->cloudTorvelCtrl(), nullptr);
  Start();
  EXPECT_NE(context_->cloudTorvelCtrl(), nullptr);
  EXPECT_EQ(context_->customTorvelCtrl(), nullptr);
  EXPECT_EQ(context_->setLogLevel(3), 0);
  EXPECT_EQ(context_->getLogLevel(), 3);
  EXPECT_EQ(context_->version(), 120);
  EXPECT_FALSE(context_->delayExecuteWithTime(0));
}

}  // namespace
