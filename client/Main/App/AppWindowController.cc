/*
 * Shared behaviour of a window whose closing ends the application. While the close observer is
 * registered, a notification carrying this window's id terminates the application; the window also
 * reports its close directly, which closeCame() remembers. A zero `closeObserver_` means nothing
 * is observed.
 */
#include "client/Main/App/AppWindowController.h"

#include "client/Main/App/AppContext.h"
#include "client/Main/App/Views.h"
#include "client/Main/App/WindowCloseObserver.h"
#include "platform/MainLoop.h"

namespace lantrel {

AppWindowController::AppWindowController(AppContext& context, WindowView& window)
    : mainChecker_(context.loop), appContext_(context), window_(window) {}

AppWindowController::~AppWindowController() { removeCloseWindowNotification(); }

void AppWindowController::showWindow() {
  LANTREL_DCHECK_ON(mainChecker_);
  if (!loaded_) {
    // Set before the call, so a showWindow() made from within windowDidLoad() doesn't load the
    // window again.
    loaded_ = true;
    windowDidLoad();
  }
  window_.center();
  window_.orderFront();
}

void AppWindowController::showHUD() {
  LANTREL_DCHECK_ON(mainChecker_);
  window_.showHUD();
}

void AppWindowController::hiddenHUD() {
  LANTREL_DCHECK_ON(mainChecker_);
  window_.hiddenHUD();
}

void AppWindowController::closeWindowWithNotification(const platform::Value& windowId) {
  LANTREL_DCHECK_ON(mainChecker_);
  terminateOnOwnWindowClose(appContext_.app, window_.windowId(), windowId);
}

void AppWindowController::addCloseWindowNotification() {
  LANTREL_DCHECK_ON(mainChecker_);
  // Drops an earlier observer first; its token would otherwise be overwritten and could no longer
  // be removed.
  removeCloseWindowNotification();
  closeObserver_ = addWindowCloseObserver(
      appContext_.center, alive_,
      [this](const platform::Value& windowId) { closeWindowWithNotification(windowId); });
}

void AppWindowController::windowWillClose() {
  LANTREL_DCHECK_ON(mainChecker_);
  // Recorded only while observing: once the observer is removed, a close no longer means the
  // application's end.
  if (closeObserver_ != 0) closeCame_ = true;
}

void AppWindowController::removeCloseWindowNotification() {
  removeWindowCloseObserver(appContext_.center, &closeObserver_);
}

}  // namespace lantrel
