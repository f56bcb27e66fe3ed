// The live window controller: the three ways of leaving the class and their steps.

#include <algorithm>
#include <cassert>
#include <chrono>
#include <cstdint>
#include <string>
#include <utility>

#include "client/ClientSettings.h"
#include "client/Live/LiveServices.h"
#include "client/Main/App/AppContext.h"
#include "client/Main/Live/LiveWindowController.h"
#include "client/Main/Live/LiveWindowControllerDetail.h"
#include "client/Main/Live/kivraCommand.h"
#include "platform/MainLoop.h"
#include "platform/Settings.h"
#include "platform/Value.h"

namespace lantrel {

namespace cmd = kivraCommand;
using live_window::ignoreFailure;

void LiveWindowController::stepT() {
  leaveSteps_.push_back("T");
  cancel(heartTimer_);
  cancel(reConnectTimer_);
  cancel(pictureTimer_);
}

void LiveWindowController::stepC() {
  leaveSteps_.push_back("C");
  openCameraWithIsOpen(false);
}

void LiveWindowController::stepV() {
  leaveSteps_.push_back("V");
  placedCameras_.clear();
  if (!roomInfo_.teacherID.empty()) {
    RenderViewManager::shareInstance(context_.live, *view_)
        ->removeScreenRenderViewWithIdentifier(roomInfo_.teacherID);
  }
  // Hidden now, destroyed later: the home window comes back first.
  auto views = RenderViewManager::shareInstance(context_.live, *view_)->releaseManager();
  leftViews_.insert(leftViews_.end(), views.begin(), views.end());
  arm(releaseViewsTimer_, kReleaseLeftViewsMs, &LiveWindowController::releaseLeftViews);
}

void LiveWindowController::releaseLeftViews() {
  LANTREL_DCHECK_ON(mainChecker_);
  leftViews_.clear();
}

void LiveWindowController::stepQ() {
  leaveSteps_.push_back("Q");
  // The logout follows the quit's answer and then the answers of the class's other requests
  // still out (the teacher's text, a chat text), or their bound; also when the window is gone by
  // then. A logout sooner would answer a text the teacher got "not logged in".
  // It ends this class's sign-in only: once the student has begun to sign in again (entering a
  // class before those answers came), the session is the new class's. That sign-in takes the
  // same user's session over, or ends another user's before its own; one that fails leaves the
  // session signed in, in no room, for the next sign-in or the application's end.
  LiveServices* live = &context_.live;
  const std::uint64_t signIn = live->signIns();
  const std::chrono::milliseconds bound(
      std::max<std::int64_t>(0, platform::Settings::getInt(kSettingEndAnswersWaitMs)));
  auto logout = [live, bound, signIn] {
    live->afterAnswers(bound, [live, signIn] {
      if (live->signIns() != signIn) {
        clientLog(kClientLogInfo,
                  "a new sign-in began before the left class's answers came: "
                  "its session is not logged out");
        return;
      }
      live->logout([] {}, [](std::int32_t, const std::string&) {});
    });
  };
  live->quitRoom(logout,
                 [logout](const std::string&, std::int32_t, const std::string&) { logout(); });
}

void LiveWindowController::stepO() {
  leaveSteps_.push_back("O");
  if (closeObserver_ != 0) context_.center.removeObserver(closeObserver_);
  closeObserver_ = 0;
}

void LiveWindowController::stepN() {
  leaveSteps_.push_back("N");
  context_.center.post(kHomeWindowControllerNotification, kAppCloseId);
}

void LiveWindowController::stepH() {
  leaveSteps_.push_back("H");
  if (backHome_) backHome_();
}

void LiveWindowController::stepW() {
  leaveSteps_.push_back("W");
  view_->close();
}

void LiveWindowController::runSteps(std::string_view order) {
  for (const char step : order) {
    switch (step) {
      case 'T':
        stepT();
        break;
      case 'C':
        stepC();
        break;
      case 'V':
        stepV();
        break;
      case 'Q':
        stepQ();
        break;
      case 'O':
        stepO();
        break;
      case 'N':
        stepN();
        break;
      case 'H':
        stepH();
        break;
      case 'W':
        stepW();
        break;
      default:
        assert(false && "no such leave step");
        break;
    }
  }
}

void LiveWindowController::closeWindowWithNotification(const platform::Value& windowId) {
  LANTREL_DCHECK_ON(mainChecker_);
  const std::int64_t* id = windowId.asInt();
  if (!id || *id != view_->windowId() || leaving_) return;
  sendC2CTextMessageWithUserID(roomInfo_.teacherID, cmd::kQuitRoom, nullptr);
  destroy();
}

void LiveWindowController::destroy() {
  LANTREL_DCHECK_ON(mainChecker_);
  if (leaving_) return;
  leaving_ = true;
  runSteps("TCVQONH");
}

void LiveWindowController::onForceOffline() {
  LANTREL_DCHECK_ON(mainChecker_);
  if (leaving_) return;
  leaving_ = true;
  context_.live.quitRoom([] {}, ignoreFailure);
  showLeaveSheet(kForceOfflineText, kForceOfflineButton, true, "TCVQONWH");
}

void LiveWindowController::destroy1() {
  LANTREL_DCHECK_ON(mainChecker_);
  if (leaving_) return;
  leaving_ = true;
  // The class ending is news, not a failure: no error icon.
  showLeaveSheet(kClassOverText, kClassOverButton, false, "OTCVONHQW");
}

void LiveWindowController::showLeaveSheet(const char* text, const char* button, bool critical,
                                          std::string steps) {
  sheetSteps_ = std::move(steps);
  std::weak_ptr<int> alive = alive_;
  view_->showSheet(text, button, critical, [this, alive] {
    if (alive.lock()) answerLeaveSheet();
  });
}

void LiveWindowController::answerLeaveSheet() {
  // Once: by its button, or by the application's quit before it.
  if (sheetSteps_.empty()) return;
  const std::string steps = std::exchange(sheetSteps_, std::string());
  runSteps(steps);
}

void LiveWindowController::leaveForQuit(std::function<void()> left) {
  LANTREL_DCHECK_ON(mainChecker_);
  if (!leaving_) {
    // As the close button: the window closes, then the class is left.
    view_->close();
    closeWindowWithNotification(platform::Value(view_->windowId()));
  } else {
    answerLeaveSheet();  // nothing when its steps ran before
  }
  // Every way out runs its steps at once: `left` follows on a later turn, after what they posted
  // (the home window's hand-over).
  context_.loop.post(std::move(left));
}

void LiveWindowController::destroySDK() {
  LANTREL_DCHECK_ON(mainChecker_);
  context_.live.logout([] {}, [](std::int32_t, const std::string&) {});
}

}  // namespace lantrel
