// The live class end to end, joined late and again: `lantrel-peer` with its demo teacher in a
// process of its own, the client's core with its live window in this process (as
// live_class_test.cc sets them up). A student who joins a class that has run for a minute, or
// joins again after the class has ended, finds the class's state and the teacher's picture at
// once, without the class's past lived again (no class-over box, the teacher's view placed
// once), and leaves at once, also right after joining.
//
// Each case runs in a process of its own (the facade and the SDKs are process-wide objects).

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <optional>
#include <sstream>
#include <string>

#include "client/Main/Live/LiveWindowController.h"
#include "client/Main/Live/LiveWindowWidget.h"
#include "client/Main/View/LiveView/CoursewareWidget.h"
#include "client/RoomInfo.h"
#include "platform/tests/support/RaceLane.h"
#include "tests/e2e/support/LiveClassRig.h"

// A namespace of its own: the unity build compiles this file together with live_class_test.cc.
namespace live_rejoin {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using lantrel::e2e::classC201AsHomeMakesIt;
using lantrel::e2e::every;
using lantrel::e2e::LiveClassFixture;

class LiveClassRejoinTest : public LiveClassFixture {
 protected:
  void start(const std::map<std::string, std::string>& peerSettings = {}) {
    LiveClassFixture::start(peerSettings, "/tmp/e2e_live_rejoin");
  }

  // Until the peer's output holds `text` (the demo teacher writes there too), bounded.
  bool peerSays(const std::string& text, std::chrono::milliseconds timeout) {
    return client_->pump(
        timeout, every(200ms, [&] { return peer_->output().find(text) != std::string::npos; }));
  }

  // Opens c-201's live window; true once the join succeeded (the waiting panel gone).
  bool join() {
    client_->openLiveWindow(classC201AsHomeMakesIt(studentID_, sig_));
    lantrel::LiveWindowWidget* w = client_->window();
    const bool joined =
        client_->pump(30s, [w] { return w->waitingView && w->waitingView->isHidden(); });
    joinedAt_ = Clock::now();
    return joined;
  }

  // How long the teacher's picture took from the join, or nothing within `timeout`.
  std::optional<std::chrono::milliseconds> pictureAfterJoin(std::chrono::milliseconds timeout) {
    if (!client_->pump(timeout, every(100ms, [&] { return showsTheBars(); }))) return {};
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - joinedAt_);
  }

  // Watches the window for `span`: whether a class-over came, and each teacher's view placed
  // (a view object seen in a camera container that was not there at the previous look).
  struct Watch {
    bool classOver = false;
    int placements = 0;
  };
  Watch watch(std::chrono::milliseconds span) {
    Watch w;
    kivra::KivraRenderViewForMac* last = nullptr;
    client_->pump(span, [&] {
      w.classOver = w.classOver || client_->controller()->leaving();
      kivra::KivraRenderViewForMac* now = teacherView();
      if (now != nullptr && now != last) ++w.placements;
      last = now;
      return false;
    });
    return w;
  }

  // Closes the window as its close button does: the time until the home window is back, and
  // how long the threads it ran on were kept from a CPU meanwhile.
  Left leave() { return leaveTheClass(); }

  Clock::time_point joinedAt_;
};

// Whether the courseware page shows (its picture loaded into the board).
bool showsThePage(lantrel::LiveWindowWidget* w) {
  lantrel::CoursewareWidget* board = w->coursewareWidget();
  return board != nullptr && board->pageView() != nullptr && board->pageView()->isVisible() &&
         !board->pageView()->pixmap().isNull();
}

// A minute into the lesson, on the session's first join (the class's latest messages hold its
// commands, ClassTeacher among them): the courseware page shows within 3 s of the join, the
// chat holds the class's latest lines, each with its sender, the teacher's picture shows within
// 3 s, and nothing of the past ends the class while the student watches.
TEST_F(LiveClassRejoinTest, AJoinAMinuteIntoTheClassShowsThePictureAtOnce) {
  start();
  ASSERT_TRUE(peerSays("in room", 60s)) << peer_->output();
  client_->pump(60s);
  ASSERT_NO_FATAL_FAILURE(signIn());
  ASSERT_TRUE(join());
  lantrel::LiveWindowWidget* w = client_->window();
  // In the race lane how soon the page and the picture come is printed, not judged.
  const bool page =
      client_->pump(platform_test::kRealTimeJudged ? 3s : 30s, [&] { return showsThePage(w); });
  std::printf(
      "the page %lld ms after the join\n",
      static_cast<long long>(
          std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - joinedAt_).count()));
  EXPECT_TRUE(page) << "no page 3 s after the join";
  const std::string chat = w->chatText();
  EXPECT_NE(chat.find("王老师: 请跟我读：Apple"), std::string::npos) << chat;
  EXPECT_NE(chat.find("李助教: 请大家打开麦克风"), std::string::npos) << "the assistant: " << chat;
  std::istringstream lines(chat);
  for (std::string line; std::getline(lines, line);) {
    EXPECT_TRUE(line.rfind("王老师: ", 0) == 0 || line.rfind("李助教: ", 0) == 0)
        << "a line without its sender: " << chat;
  }
  const auto picture = pictureAfterJoin(platform_test::kRealTimeJudged ? 10s : 60s);
  ASSERT_TRUE(picture) << "no picture of the teacher";
  std::printf("the picture %lld ms after the join\n", static_cast<long long>(picture->count()));
  if (platform_test::kRealTimeJudged) EXPECT_LE(*picture, 3s);
  EXPECT_FALSE(watch(10s).classOver);
}

// The class ends (the teacher's class length of one minute is up) after the student left it;
// the student joins again: the class's past, its class-over among it, shows no box, and the
// teacher's view is placed once and shows the picture. The stand-in answers each join's first
// poll of the class's group (the class's latest messages) 3 s late, so the past reaches the
// window after the join's success, as it may on a loaded machine.
TEST_F(LiveClassRejoinTest, JoiningAgainAfterTheEndShowsNoBoxAndPlacesTheViewOnce) {
  start({{"LANTREL_SETTING_PEER_CLASS_MINUTES", "1"},
         {"LANTREL_SETTING_PEER_FIRST_POLL_DELAY_MS", "3000"}});
  ASSERT_TRUE(peerSays("in room", 60s)) << peer_->output();
  ASSERT_NO_FATAL_FAILURE(signIn());
  ASSERT_TRUE(join());
  ASSERT_TRUE(pictureAfterJoin(30s)) << "no picture at the first join";
  leave();
  ASSERT_TRUE(peerSays("the class length is up", 120s)) << peer_->output();
  client_->pump(3s);  // the goodbye and the class-over reach the class's messages
  ASSERT_NO_FATAL_FAILURE(signIn());
  ASSERT_TRUE(join()) << "the second join did not enter the room";
  // From the join: the placement that shows the picture is the only one.
  const Watch seen = watch(10s);
  EXPECT_TRUE(showsTheBars()) << "no picture at the second join";
  EXPECT_FALSE(seen.classOver) << "the past class-over ended the class";
  EXPECT_EQ(seen.placements, 1) << "the teacher's view was placed more than once, or never";
  EXPECT_NE(client_->window()->chatText().find("下课了，再见"), std::string::npos)
      << "the class's last words are in the transcript: " << client_->window()->chatText();
}

// Leaving takes less than a second: right after the join, while the class's latest messages
// come in (and the first drawing of the teacher's view holds the main loop up), and again some
// seconds into the class.
TEST_F(LiveClassRejoinTest, LeavesAtOnceAlsoRightAfterJoining) {
  start();
  ASSERT_TRUE(peerSays("in room", 60s)) << peer_->output();
  client_->pump(30s);  // a class with a past
  ASSERT_NO_FATAL_FAILURE(signIn());
  ASSERT_TRUE(join());
  // Less the time the leave's threads waited for a CPU: a busy machine is no slow leave.
  const Left first = leave();
  if (platform_test::kRealTimeJudged) {
    EXPECT_LT(first.tookLessStarved(), 1s)
        << "right after joining: " << first.took.count() << " ms; " << first.waits;
  }
  ASSERT_NO_FATAL_FAILURE(signIn());
  ASSERT_TRUE(join());
  ASSERT_TRUE(pictureAfterJoin(20s));
  client_->pump(5s);
  const Left second = leave();
  if (platform_test::kRealTimeJudged) {
    EXPECT_LT(second.tookLessStarved(), 1s)
        << "in class: " << second.took.count() << " ms; " << second.waits;
  }
}

}  // namespace
}  // namespace live_rejoin
