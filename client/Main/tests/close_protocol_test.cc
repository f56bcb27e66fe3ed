// The window-close protocol: which window's close ends the application as the student moves
// from the login window to the home window, logs out and signs in again.

#include <gtest/gtest.h>

#include "client/Main/App/AppDelegate.h"
#include "client/Main/Home/HomeWindowController.h"
#include "client/Main/Login/MainWindowController.h"
#include "client/Main/tests/ClientMainFakes.h"

namespace lantrel {
namespace {

using fakes::Harness;

class CloseProtocolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    delegate_ = std::make_unique<AppDelegate>(*h_.context);
    delegate_->applicationDidFinishLaunching();
    login_ = h_.views->logins.at(0);
    h_.awaitAnswered(h_.standIn->adminServer(), 1);  // the version check
  }
  void TearDown() override { delegate_.reset(); }

  // Posts a window's close and lets the notification arrive.
  void closeWindow(WindowId id) {
    h_.center.post(kWindowWillCloseNotification, platform::Value(id));
    h_.settle();
  }
  void signIn() {
    login_->userName = "13800138000";
    login_->password = "secret-pass";
    const size_t homes = h_.views->homes.size();
    delegate_->mainWindowController()->loginAction();
    ASSERT_TRUE(h_.runUntil([&] { return h_.views->homes.size() > homes; }));
    ASSERT_TRUE(h_.runUntil([&] { return h_.views->homes.back()->reloads > 0; }));
  }
  int terminated() const { return h_.app.terminateCountForTesting(); }
  size_t observers(const char* name) { return h_.center.observerCountForTesting(name); }

  Harness h_;
  std::unique_ptr<AppDelegate> delegate_;
  std::shared_ptr<fakes::LoginLog> login_;
};

TEST_F(CloseProtocolTest, TheObservingLoginWindowEndsTheApplicationOnce) {
  closeWindow(login_->id + 555);  // another window (an alert, say)
  EXPECT_EQ(terminated(), 0);
  closeWindow(login_->id);
  EXPECT_EQ(terminated(), 1);
  EXPECT_EQ(observers(kWindowWillCloseNotification), 1u);
}

TEST_F(CloseProtocolTest, HandOverToHomeAndBackAfterLogout) {
  signIn();
  auto home = h_.views->homes.back();
  HomeWindowController* controller = delegate_->mainWindowController()->mainWindowController();
  ASSERT_NE(controller, nullptr);
  // The hidden login window no longer ends the application; the home window does.
  closeWindow(login_->id);
  EXPECT_EQ(terminated(), 0);
  closeWindow(home->id);
  EXPECT_EQ(terminated(), 1);
  EXPECT_EQ(observers(kWindowWillCloseNotification), 1u);
  EXPECT_EQ(observers(kHomeWindowControllerNotification), 1u);

  // The live window hands the duty back several times: still one observer each.
  for (int i = 0; i < 3; ++i) h_.center.post(kHomeWindowControllerNotification, kAppCloseId);
  h_.settle();
  EXPECT_EQ(observers(kHomeWindowControllerNotification), 1u);
  EXPECT_EQ(observers(kWindowWillCloseNotification), 1u);

  // Logout: the home window closes without ending anything; the login window takes over.
  controller->returnAction();
  h_.settle();
  EXPECT_TRUE(home->closed);
  EXPECT_EQ(terminated(), 1);
  EXPECT_TRUE(login_->key);
  EXPECT_TRUE(login_->visible);
  EXPECT_EQ(observers(kHomeWindowControllerNotification), 0u);
  closeWindow(home->id);
  EXPECT_EQ(terminated(), 1);
  closeWindow(login_->id);
  EXPECT_EQ(terminated(), 2);

  // Signing in again: a new home window with one observer of each kind.
  signIn();
  EXPECT_EQ(observers(kHomeWindowControllerNotification), 1u);
  EXPECT_EQ(observers(kWindowWillCloseNotification), 1u);
  closeWindow(login_->id);
  EXPECT_EQ(terminated(), 2);
  closeWindow(h_.views->homes.back()->id);
  EXPECT_EQ(terminated(), 3);
}

TEST_F(CloseProtocolTest, EnteringAClassHandsTheDutyToTheLiveWindow) {
  signIn();
  HomeWindowController* home = delegate_->mainWindowController()->mainWindowController();
  auto homeLog = h_.views->homes.back();
  home->joinRoom(0);
  ASSERT_TRUE(h_.runUntil([&] { return !h_.windows.lives.empty(); }));
  EXPECT_FALSE(homeLog->visible);
  closeWindow(homeLog->id);
  EXPECT_EQ(terminated(), 0);
  // The live window leaves the class and returns: home observes again.
  h_.center.post(kHomeWindowControllerNotification, kAppCloseId);
  h_.settle();
  closeWindow(homeLog->id);
  EXPECT_EQ(terminated(), 1);
}

// The home window closed while the join's login is answered: the answer runs before the close's
// notification arrives, and enters no class, so the notification still finds the observer.
TEST_F(CloseProtocolTest, AHomeWindowClosedBeforeTheJoinsAnswerRanEndsTheApplication) {
  signIn();
  HomeWindowController* home = delegate_->mainWindowController()->mainWindowController();
  auto homeLog = h_.views->homes.back();
  h_.live->holdAnswers = true;
  home->joinRoom(0);
  ASSERT_TRUE(h_.runUntil([&] { return !h_.live->held.empty(); }));
  // As the Qt window closes: told at once, then its notification on a later turn.
  home->windowWillClose();
  h_.center.post(kWindowWillCloseNotification, platform::Value(homeLog->id));
  h_.live->release();
  h_.settle();
  EXPECT_TRUE(h_.windows.lives.empty());
  EXPECT_EQ(terminated(), 1);
}

// The home window's close that comes once the class opened (the window hidden for it meanwhile)
// was sent while it showed: the class is left as for a quit, then the application ends.
TEST_F(CloseProtocolTest, AHomeWindowClosedAsTheClassOpenedLeavesTheClassAndEnds) {
  signIn();
  HomeWindowController* home = delegate_->mainWindowController()->mainWindowController();
  auto homeLog = h_.views->homes.back();
  home->joinRoom(0);
  ASSERT_TRUE(h_.runUntil([&] { return !h_.windows.lives.empty(); }));
  ASSERT_FALSE(homeLog->visible);
  home->windowWillClose();
  closeWindow(homeLog->id);
  ASSERT_EQ(h_.windows.liveLeftForQuit.size(), 1u);
  EXPECT_EQ(terminated(), 0);
  home->windowWillClose();  // once: a second close while it leaves asks nothing more
  EXPECT_EQ(h_.windows.liveLeftForQuit.size(), 1u);
  h_.windows.liveLeftForQuit[0]();
  EXPECT_EQ(terminated(), 1);
}

// A quit signal ends the application once; in class, only after the live window has left.
TEST_F(CloseProtocolTest, AQuitSignalEndsTheApplicationAfterTheClassIsLeft) {
  delegate_->quitOnSignal("SIGTERM");
  h_.settle();
  EXPECT_EQ(terminated(), 1);
  delegate_->quitOnSignal("SIGINT");
  h_.settle();
  EXPECT_EQ(terminated(), 1);
}

TEST_F(CloseProtocolTest, AQuitSignalInClassWaitsForTheLiveWindowsLeave) {
  signIn();
  delegate_->mainWindowController()->mainWindowController()->joinRoom(0);
  ASSERT_TRUE(h_.runUntil([&] { return !h_.windows.lives.empty(); }));
  delegate_->quitOnSignal("SIGTERM");
  h_.settle();
  ASSERT_EQ(h_.windows.liveLeftForQuit.size(), 1u);
  EXPECT_EQ(terminated(), 0);
  h_.windows.liveLeftForQuit[0]();
  EXPECT_EQ(terminated(), 1);
}

// Once the application ends, what answers meanwhile enters no class: the join's signature signs
// nobody in. The end then awaits the port's answers within the bound it is given.
TEST_F(CloseProtocolTest, WhileTheApplicationEndsAJoinEntersNoClass) {
  signIn();
  delegate_->mainWindowController()->mainWindowController()->joinRoom(0);
  h_.app.terminate();  // the signature is still on its way
  h_.settle();
  ASSERT_TRUE(h_.runUntil([&] { return !h_.views->homes.back()->hud; }));
  EXPECT_TRUE(h_.live->logins.empty());
  EXPECT_TRUE(h_.windows.lives.empty());
  h_.live->unansweredAtEnd = {"quitRoom"};
  delegate_->applicationWillTerminate(std::chrono::milliseconds(1234));
  EXPECT_EQ(h_.live->calls.back(), "awaitAnswers 1234");
}

}  // namespace
}  // namespace lantrel
