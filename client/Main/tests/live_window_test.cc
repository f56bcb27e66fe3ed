// The live classroom window: loading, the student list, joining with its re-joins and
// heartbeat on the manual clock, listeners, visibility, and the three leave sequences.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "client/ClientSettings.h"
#include "client/Main/App/AppDelegate.h"
#include "client/Main/tests/LiveTestRig.h"
#include "platform/Settings.h"

namespace lantrel {
namespace {

using fakes::LiveRig;
using Steps = std::vector<std::string>;

struct Visibility {
  bool hud, icon, waiting, message, panels;
};

void expectVisibility(LiveRig& rig, const Visibility& v, const char* moment) {
  EXPECT_EQ(rig.log->hud, v.hud) << moment;
  EXPECT_EQ(rig.log->isShown(LiveElement::kIconImage), v.icon) << moment;
  EXPECT_EQ(rig.log->isShown(LiveElement::kWaiting), v.waiting) << moment;
  EXPECT_EQ(rig.log->isShown(LiveElement::kMessage), v.message) << moment;
  EXPECT_EQ(rig.log->isShown(LiveElement::kFunction), v.panels) << moment;
  EXPECT_EQ(rig.log->isShown(LiveElement::kColorSet), v.panels) << moment;
}

TEST(LiveWindowTest, LoadRequestsStudentsAndJoinsWithTheStudentOption) {
  LiveRig rig;
  rig.open();
  EXPECT_EQ(rig.log->title, "学生上课直播");
  EXPECT_EQ(rig.log->classLabel, "班级:三年级英语");
  ASSERT_NE(rig.log->courseware, nullptr);
  expectVisibility(rig, {true, false, true, false, false}, "after loading");
  // The window listens from the join's success on.
  ASSERT_EQ(rig.port().calls, (std::vector<std::string>{"joinRoom 1234"}));
  const RoomOption& option = rig.port().joinOptions[0];
  EXPECT_EQ(option.controlRole, "SDefault");
  EXPECT_EQ(option.authBits, 190u);
  EXPECT_FALSE(option.autoCamera);
  EXPECT_FALSE(option.autoMic);
  EXPECT_TRUE(option.autoSpeaker);  // the host preset's
  EXPECT_EQ(option.videoRecvMode, 0);
  EXPECT_EQ(option.screenRecvMode, 0);
  EXPECT_EQ(option.memberStatusListener.lock().get(),
            static_cast<LiveRoomListener*>(rig.live.get()));
  EXPECT_EQ(option.firstFrameListener.lock().get(), static_cast<LiveRoomListener*>(rig.live.get()));

  ASSERT_TRUE(rig.h.runUntil([&] { return rig.live->studentInfoDic().has_value(); }));
  EXPECT_EQ(fakes::Harness::lastInfo(rig.h.standIn->apiServer()), "c-live");
  const PersonDictionary& students = *rig.live->studentInfoDic();
  ASSERT_EQ(students.size(), 2u);  // the element that is no dictionary is skipped
  EXPECT_EQ(students.at("20001").at("studentName"), "王小明二");  // the later duplicate
  EXPECT_EQ(students.at("20002").at("studentName"), "Lucy");
}

TEST(LiveWindowTest, JoinSuccessSwitchesDevicesInstallsListenersAndAnnounces) {
  for (std::int64_t openCamera : {1, 0}) {
    LiveRig rig;
    rig.room.openCamera = openCamera;
    rig.openJoined();
    std::vector<std::string> expected = {"joinRoom 1234"};
    if (openCamera == 1) expected.push_back("enableCamera 0 0");
    for (const char* c : {"enableMic 0", "setMessageListener", "setUserStatusListener",
                          "installVideoForwarding", "sendGroup LiveCommand_ImReady__3"}) {
      expected.push_back(c);
    }
    // The camera's off answer takes the student's own view away.
    if (openCamera == 1) expected.push_back("removeRenderViewFor 10086 1");
    EXPECT_EQ(rig.port().calls, expected) << "openCamera " << openCamera;
    EXPECT_EQ(rig.live->isJoinRoom(), 2);
    expectVisibility(rig, {false, false, false, true, true}, "join succeeded");
    EXPECT_EQ(rig.port().messageListener.lock().get(),
              static_cast<LiveMessageListener*>(rig.live.get()));
    EXPECT_EQ(rig.port().userStatusListener.lock().get(),
              static_cast<LiveUserStatusListener*>(rig.live.get()));

    rig.h.advanceMs(2999);
    EXPECT_EQ(rig.port().count("enableScreenShare"), 0u);
    rig.h.advanceMs(1);
    EXPECT_EQ(rig.port().count("enableScreenShare 0"), 1u);
    rig.h.advanceMs(10000);
    EXPECT_EQ(rig.port().count("enableScreenShare"), 1u);
  }
}

TEST(LiveWindowTest, FailedJoinsRetryEveryFiveSecondsThenOneHeartbeat) {
  LiveRig rig;
  rig.port().joinOutcomes = {false, false, true};
  rig.openJoined();
  EXPECT_EQ(rig.live->isJoinRoom(), 1);
  expectVisibility(rig, {false, true, true, false, true}, "join failed");
  rig.h.advanceMs(4999);
  EXPECT_EQ(rig.port().count("joinRoom"), 1u);
  rig.h.advanceMs(1);
  EXPECT_EQ(rig.port().count("joinRoom"), 2u);  // +5 s
  rig.h.advanceMs(5000);
  EXPECT_EQ(rig.port().count("joinRoom"), 3u);  // +10 s, succeeds
  EXPECT_EQ(rig.live->isJoinRoom(), 2);
  rig.h.advanceMs(30000);
  EXPECT_EQ(rig.port().count("joinRoom"), 3u);
  EXPECT_EQ(rig.port().count("enableScreenShare"), 1u);
  EXPECT_EQ(rig.port().count("sendGroup LiveCommand_ImReady__3"), 1u);
}

// A room lost mid-class is said in the notice and joined again 5 s later, then every 5 s while
// the joins fail; the join that succeeds asks for the teacher's camera again, and the notice
// says the teacher is away until the teacher's camera is seen on, which places it anew. The
// teacher's camera going off and on does the same in the room; other members change nothing.
// Once leaving, a loss is not answered.
TEST(LiveWindowTest, ALostRoomOrTeacherIsSaidAndTheClassComesBack) {
  LiveRig rig;
  rig.openJoined();
  auto listener = rig.port().joinOptions[0].roomDisconnectListener.lock();
  ASSERT_EQ(listener.get(), static_cast<LiveRoomDisconnectListener*>(rig.live.get()));
  EXPECT_EQ(rig.log->notice, "");

  rig.port().joinOutcomes = {false, true};
  listener->onRoomDisconnect(10005);
  EXPECT_EQ(rig.log->notice, LiveWindowController::kRoomLostNotice);
  EXPECT_TRUE(rig.live->roomLost());
  rig.h.advanceMs(4999);
  EXPECT_EQ(rig.port().count("joinRoom"), 1u);
  rig.h.advanceMs(1);
  EXPECT_EQ(rig.port().count("joinRoom"), 2u) << "+5 s";
  EXPECT_EQ(rig.log->notice, LiveWindowController::kRoomLostNotice) << "the join failed";
  const size_t before = rig.port().calls.size();
  rig.h.advanceMs(5000);
  EXPECT_EQ(rig.port().count("joinRoom"), 3u) << "+10 s, succeeds";
  EXPECT_EQ(rig.live->isJoinRoom(), 2);
  EXPECT_FALSE(rig.live->roomLost());
  EXPECT_EQ(rig.log->notice, LiveWindowController::kTeacherAwayNotice) << "not seen yet";
  const auto since = rig.callsSince(before);
  EXPECT_NE(std::find(since.begin(), since.end(), "addRenderAt t1 1"), since.end())
      << "the teacher's camera asked for again";
  rig.h.advanceMs(30000);
  EXPECT_EQ(rig.port().count("joinRoom"), 3u);
  size_t placed = rig.port().count("addRenderAt t1 1");
  rig.live->onEndpointsUpdateInfo(kEventCameraOn, {{"t1", true, false}});
  EXPECT_EQ(rig.log->notice, "");
  EXPECT_EQ(rig.port().count("addRenderAt t1 1"), placed + 1) << "asked for once it is there";

  placed = rig.port().count("addRenderAt t1 1");
  rig.live->onEndpointsUpdateInfo(kEventCameraOff, {{"t1", false, false}});
  EXPECT_EQ(rig.log->notice, LiveWindowController::kTeacherAwayNotice);
  rig.live->onEndpointsUpdateInfo(kEventCameraOn, {{"a1", true, false}});
  EXPECT_EQ(rig.log->notice, LiveWindowController::kTeacherAwayNotice) << "another member";
  rig.live->onEndpointsUpdateInfo(kEventCameraOn, {{"t1", true, false}});
  EXPECT_EQ(rig.log->notice, "");
  EXPECT_EQ(rig.port().count("addRenderAt t1 1"), placed + 1);
  rig.live->onEndpointsUpdateInfo(kEventCameraOn, {{"t1", true, false}});
  EXPECT_EQ(rig.port().count("addRenderAt t1 1"), placed + 1) << "only after it went away";

  rig.live->destroy();
  rig.h.settle();
  listener->onRoomDisconnect(10005);
  rig.h.advanceMs(20000);
  EXPECT_EQ(rig.port().count("joinRoom"), 3u);
  EXPECT_EQ(rig.log->notice, "");
}

// The teacher's picture is marked as standing still with the room up once no new frame of the
// teacher's camera came for two checks (none before the first frame), and unmarked when frames
// move again; while the room is lost it is marked, and the board and the chat stay on screen
// under the notice until the room is entered again and the teacher's picture moves.
TEST(LiveWindowTest, AStandingPictureIsMarked) {
  LiveRig rig;
  rig.openJoined();
  rig.fromTeacher("LiveCommand_Courseware_4|3|https://h/p.png|4|3");
  rig.fromTeacher("同学们好");
  rig.live->onEndpointsUpdateInfo(kEventCameraOn, {{"t1", true, false}});
  ASSERT_TRUE(rig.port().getRenderView("t1", kSrcTypeCamera));
  std::uint64_t& frames =
      rig.port().frames[fakes::RecordingLiveServices::key("t1", kSrcTypeCamera)];
  const auto frozen = [&] {
    EXPECT_TRUE(rig.log->stillPicture.empty() || rig.log->stillPicture == "t1") << "the teacher's";
    return !rig.log->stillPicture.empty();
  };
  const auto moving = [&](int seconds) {
    for (int i = 0; i < seconds; ++i) {
      frames += 15;
      rig.h.advanceMs(LiveWindowController::kPictureCheckMs);
    }
  };
  rig.h.advanceMs(5 * LiveWindowController::kPictureCheckMs);
  EXPECT_FALSE(frozen()) << "no frame yet";
  moving(3);
  EXPECT_FALSE(frozen());
  rig.h.advanceMs(LiveWindowController::kPictureCheckMs);
  EXPECT_FALSE(frozen()) << "one check without a frame";
  rig.h.advanceMs(LiveWindowController::kPictureCheckMs);
  EXPECT_TRUE(frozen()) << "a stalled stream with the room up";
  EXPECT_EQ(rig.log->notice, "");
  moving(1);
  EXPECT_FALSE(frozen());

  const std::string chat = rig.log->chat;
  rig.port().joinOutcomes = {false, true};
  rig.live->onRoomDisconnect(10005);
  moving(1);
  EXPECT_TRUE(frozen()) << "the room lost";
  rig.h.advanceMs(LiveWindowController::kReJoinMs);
  ASSERT_EQ(rig.port().count("joinRoom"), 2u);
  EXPECT_TRUE(rig.live->roomLost()) << "the first attempt failed";
  EXPECT_TRUE(frozen());
  EXPECT_TRUE(rig.log->isShown(LiveElement::kMessage));
  EXPECT_FALSE(rig.log->isShown(LiveElement::kWaiting));
  EXPECT_EQ(rig.live->coursewareView()->pageUrl(), "https://h/p.png");
  EXPECT_EQ(rig.log->chat, chat);
  rig.h.advanceMs(LiveWindowController::kReJoinMs);
  EXPECT_FALSE(rig.live->roomLost());
  EXPECT_TRUE(frozen()) << "the teacher not seen yet";
  rig.live->onEndpointsUpdateInfo(kEventCameraOn, {{"t1", true, false}});
  moving(2);
  EXPECT_FALSE(frozen());
  EXPECT_EQ(rig.live->coursewareView()->pageUrl(), "https://h/p.png");
}

TEST(LiveWindowTest, FirstFrameShowsTheChat) {
  LiveRig rig;
  rig.port().joinOutcomes = {false};
  rig.openJoined();
  rig.live->onFirstFrameRecved(640, 480, "t1", kSrcTypeCamera);
  expectVisibility(rig, {false, false, false, true, true}, "first remote frame");
}

TEST(LiveWindowTest, CloseSendsQuitRoomThenLeaves) {
  LiveRig rig;
  rig.openJoined();
  int handOvers = 0;
  rig.h.center.addObserver(kHomeWindowControllerNotification, [&](const platform::Value& v) {
    handOvers += v.asString() && *v.asString() == kAppCloseId;
  });
  const size_t from = rig.port().calls.size();
  rig.live->window().close();
  rig.h.settle();
  EXPECT_EQ(rig.live->leaveStepsForTesting(), (Steps{"T", "C", "V", "Q", "O", "N", "H"}));
  EXPECT_EQ(rig.callsSince(from),
            (std::vector<std::string>{
                "sendC2C t1 LiveCommand_QuitRoom", "enableCamera 0 0", "removeAllRenderViews",
                "quitRoom", "removeRenderViewFor 10086 1", "afterAnswers 2000", "logout"}));
  EXPECT_EQ(handOvers, 1);
  EXPECT_EQ(rig.homeBacks, 1);
  rig.h.advanceMs(10000);
  EXPECT_EQ(rig.port().count("enableScreenShare"), 0u);  // the heartbeat was cancelled
}

TEST(LiveWindowTest, CloseWhileRejoiningStopsTheAttemptsAndLogsOutAfterAFailedQuit) {
  LiveRig rig;
  rig.port().joinOutcomes = {false, false, false};
  rig.port().failing.insert("quitRoom");
  rig.openJoined();
  rig.live->window().close();
  rig.h.settle();
  rig.h.advanceMs(60000);
  EXPECT_EQ(rig.port().count("joinRoom"), 1u);
  EXPECT_EQ(rig.port().count("logout"), 1u);
}

// The leave's logout waits for the class's late answers (the room's quit, or the quit text to
// the teacher) until they come or the bound passes. It belongs to the class's own sign-in: once
// the student has begun to sign in again meanwhile (entering a class again), the session is the
// new class's and stays logged in after the bound and the late answers.
TEST(LiveWindowTest, ALeavesLateLogoutIsLeftOutOnceANewSignInBegan) {
  const struct Row {
    const char* late;
    bool signInMeanwhile;
    size_t logouts;
  } rows[] = {
      {"quitRoom", false, 1},
      {"quitRoom", true, 0},
      {"sendC2C", false, 1},
      {"sendC2C", true, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.late) + (row.signInMeanwhile ? " then a sign-in" : ""));
    LiveRig rig;
    const std::int64_t bound = platform::Settings::getInt(kSettingEndAnswersWaitMs);
    rig.openJoined();
    fakes::FakeLiveServices& port = *rig.h.live;
    port.holding = {row.late};
    rig.live->window().close();
    rig.h.settle();
    EXPECT_EQ(port.count("logout"), 0u) << "logged out before the late answer";
    int signedIn = 0;
    if (row.signInMeanwhile) {
      port.kivraLogin(
          "10086", "sig-2", [&] { ++signedIn; },
          [](const std::string&, std::int32_t, const std::string&) { ADD_FAILURE(); });
      rig.h.settle();
      EXPECT_EQ(signedIn, 1);
    }
    rig.h.advanceMs(bound + 1);
    port.releaseAnswers();
    rig.h.settle();
    rig.h.advanceMs(bound + 1);
    EXPECT_EQ(port.count("afterAnswers"), 1u) << "the room's quit answered its caller";
    EXPECT_EQ(port.count("logout"), row.logouts);
    EXPECT_EQ(signedIn, row.signInMeanwhile ? 1 : 0);
  }
}

// A leave that is part of the application's end logs out once the end stops waiting for the
// class's answers, a late one still out.
TEST(LiveWindowTest, TheEndsLeaveLogsOutWhenTheEndStopsWaiting) {
  LiveRig rig;
  rig.openJoined();
  fakes::FakeLiveServices& port = *rig.h.live;
  port.holding = {"sendC2C"};
  AppDelegate delegate(*rig.h.context);
  bool left = false;
  rig.live->leaveForQuit([&] { left = true; });
  rig.h.settle();
  ASSERT_TRUE(left);
  EXPECT_EQ(port.count("logout"), 0u) << "logged out before the teacher's text was answered";
  const size_t from = port.calls.size();
  delegate.applicationWillTerminate(std::chrono::milliseconds(1234));
  EXPECT_EQ(rig.callsSince(from), (std::vector<std::string>{"awaitAnswers 1234", "logout"}));
  port.releaseAnswers();
  rig.h.settle();
  EXPECT_EQ(port.count("logout"), 1u);
}

TEST(LiveWindowTest, OtherWindowsClosingDoNotLeave) {
  LiveRig rig;
  rig.openJoined();
  rig.h.center.post(kWindowWillCloseNotification, platform::Value(std::int64_t{424242}));
  rig.h.settle();
  EXPECT_TRUE(rig.live->leaveStepsForTesting().empty());
  EXPECT_FALSE(rig.live->leaving());
}

TEST(LiveWindowTest, ForceOfflineQuitsShowsTheSheetThenLeaves) {
  LiveRig rig;
  rig.openJoined();
  const size_t from = rig.port().calls.size();
  rig.live->onForceOffline();
  rig.h.settle();
  EXPECT_EQ(rig.callsSince(from), std::vector<std::string>{"quitRoom"});
  ASSERT_EQ(rig.log->sheets.size(), 1u);
  EXPECT_EQ(rig.log->sheets[0].message, "您的账户在其他终端上登录，您的连接中断！");
  EXPECT_EQ(rig.log->sheets[0].button, "确定");
  EXPECT_TRUE(rig.log->sheets[0].critical);
  // A second force offline or a class over during the sequence does nothing.
  rig.live->onForceOffline();
  rig.live->destroy1();
  rig.h.settle();
  EXPECT_EQ(rig.log->sheets.size(), 1u);
  rig.log->sheets[0].done();
  rig.h.settle();
  EXPECT_EQ(rig.live->leaveStepsForTesting(), (Steps{"T", "C", "V", "Q", "O", "N", "W", "H"}));
  EXPECT_EQ(rig.log->events, (std::vector<std::string>{"close", "home"}));
  EXPECT_EQ(rig.port().count("quitRoom"), 2u);
  EXPECT_EQ(rig.port().count("logout"), 1u);
  // The logout follows the second quit.
  EXPECT_EQ(rig.port().calls.back(), "logout");
  EXPECT_EQ(rig.port().count("sendC2C"), 0u);  // the closing here sends no quit text
}

TEST(LiveWindowTest, ClassOverShowsTheSheetThenLeaves) {
  LiveRig rig;
  rig.openJoined();
  rig.fromTeacher("LiveCommand_ClassIsOver");
  ASSERT_EQ(rig.log->sheets.size(), 1u);
  EXPECT_EQ(rig.log->sheets[0].message, "课程已结束！");
  EXPECT_EQ(rig.log->sheets[0].button, "好的");
  EXPECT_FALSE(rig.log->sheets[0].critical) << "the class's normal end is no error";
  rig.fromTeacher("LiveCommand_ClassIsOver");
  rig.live->onForceOffline();
  EXPECT_EQ(rig.log->sheets.size(), 1u);
  EXPECT_EQ(rig.port().count("quitRoom"), 0u);
  rig.log->sheets[0].done();
  rig.h.settle();
  EXPECT_EQ(rig.live->leaveStepsForTesting(), (Steps{"O", "T", "C", "V", "O", "N", "H", "Q", "W"}));
  EXPECT_EQ(rig.log->events, (std::vector<std::string>{"home", "close"}));
  EXPECT_EQ(rig.port().count("quitRoom"), 1u);
  EXPECT_EQ(rig.port().count("logout"), 1u);
  EXPECT_EQ(rig.port().count("sendC2C"), 0u);
}

// The application's quit leaves as the close button does, or as the sheet's button when one
// is up, and hears of it once the steps ran, on a later turn; the sheet's button pressed after
// that leaves nothing twice.
TEST(LiveWindowTest, TheApplicationsQuitLeavesAsTheWindowsOwnWayOut) {
  struct Row {
    const char* name;
    const char* teacherSays;  // a command before the quit ("": none)
    bool forceOffline;
    Steps steps;
    std::vector<std::string> events;
  };
  const Row rows[] = {
      {"in class", "", false, {"T", "C", "V", "Q", "O", "N", "H"}, {"close", "home"}},
      {"the class is over",
       "LiveCommand_ClassIsOver",
       false,
       {"O", "T", "C", "V", "O", "N", "H", "Q", "W"},
       {"home", "close"}},
      {"forced offline", "", true, {"T", "C", "V", "Q", "O", "N", "W", "H"}, {"close", "home"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    LiveRig rig;
    rig.openJoined();
    if (*row.teacherSays) rig.fromTeacher(row.teacherSays);
    if (row.forceOffline) rig.live->onForceOffline();
    rig.h.settle();
    const size_t from = rig.port().calls.size();
    int left = 0;
    rig.live->leaveForQuit([&] { ++left; });
    EXPECT_EQ(left, 0) << "answered on a later turn";
    rig.h.settle();
    EXPECT_EQ(left, 1);
    EXPECT_EQ(rig.live->leaveStepsForTesting(), row.steps);
    EXPECT_EQ(rig.log->events, row.events);
    const std::vector<std::string> calls = rig.callsSince(from);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "sendC2C t1 LiveCommand_QuitRoom"),
              *row.teacherSays || row.forceOffline ? 0 : 1);
    EXPECT_EQ(rig.port().count("quitRoom"), row.forceOffline ? 2u : 1u);
    // Its sheet's button, pressed late, and a second quit leave nothing again.
    for (auto& sheet : rig.log->sheets) sheet.done();
    rig.live->leaveForQuit([&] { ++left; });
    rig.h.settle();
    EXPECT_EQ(left, 2);
    EXPECT_EQ(rig.live->leaveStepsForTesting(), row.steps);
    EXPECT_EQ(rig.port().count("logout"), 1u);
  }
}

TEST(LiveWindowTest, LeavingTakesTheTeachersScreenViewThenAllViews) {
  for (const char* teacher : {"t1", ""}) {
    LiveRig rig;
    rig.room.teacherID = teacher;
    rig.openJoined();
    rig.live->showScreenRenderViewWithIdentifier("t1");
    rig.live->showTeacherCameraWithTeacherID("t1", false);
    auto screen = rig.port().getRenderView("t1", kSrcTypeScreen);
    ASSERT_TRUE(screen);
    rig.live->destroy();
    EXPECT_TRUE(rig.port().renderViews.empty()) << teacher;
    EXPECT_TRUE(rig.log->placed.empty()) << teacher;
    EXPECT_EQ(rig.port().count("removeAllRenderViews"), 1u);
  }
}

// Destroying a view (its native surface and OpenGL context) takes long: on leaving, the views
// leave the window at once and are destroyed only after the home window is back, or with the
// controller when that goes first.
TEST(LiveWindowTest, LeftViewsAreDestroyedAfterTheHomeWindowIsBack) {
  for (const bool controllerGoesFirst : {false, true}) {
    LiveRig rig;
    rig.openJoined();
    rig.live->showScreenRenderViewWithIdentifier("t1");
    rig.live->showTeacherCameraWithTeacherID("t1", false);
    std::weak_ptr<RenderView> screen = rig.port().getRenderView("t1", kSrcTypeScreen);
    std::weak_ptr<RenderView> camera = rig.port().getRenderView("t1", kSrcTypeCamera);
    ASSERT_FALSE(screen.expired());
    ASSERT_FALSE(camera.expired());
    rig.live->window().close();
    rig.h.settle();
    EXPECT_EQ(rig.homeBacks, 1) << controllerGoesFirst;
    EXPECT_TRUE(rig.log->placed.empty()) << controllerGoesFirst;
    EXPECT_FALSE(screen.expired()) << controllerGoesFirst;
    EXPECT_FALSE(camera.expired()) << controllerGoesFirst;
    if (controllerGoesFirst) {
      rig.live.reset();
    } else {
      rig.h.advanceMs(LiveWindowController::kReleaseLeftViewsMs - 1);
      EXPECT_FALSE(camera.expired());
      rig.h.advanceMs(1);
    }
    EXPECT_TRUE(screen.expired()) << controllerGoesFirst;
    EXPECT_TRUE(camera.expired()) << controllerGoesFirst;
  }
}

TEST(LiveWindowTest, FullScreenFlag) {
  LiveRig rig;
  rig.openJoined();
  rig.live->windowDidEnterFullScreen();
  EXPECT_TRUE(rig.live->isFullScreen());
  rig.live->windowDidResize();
  EXPECT_FALSE(rig.live->isFullScreen());
}

}  // namespace
}  // namespace lantrel
