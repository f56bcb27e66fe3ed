#pragma once
// What the two windows whose closing ends the application (login and home) do alike: loading
// on first show, the window's HUD, and the observer that ends the application when it sees the
// window's own close.
//
// Main thread (asserted); the derived controller asserts on the same checker and hands out the
// same liveness token.

#include <memory>

#include "platform/NotificationCenter.h"
#include "platform/ThreadChecker.h"

namespace platform {
class Value;
}

namespace lantrel {

struct AppContext;
class WindowView;

class AppWindowController {
 public:
  AppWindowController(const AppWindowController&) = delete;
  AppWindowController& operator=(const AppWindowController&) = delete;

  // Loads the window on first use (windowDidLoad), centres it and orders it front.
  void showWindow();
  virtual void windowDidLoad() = 0;

  void showHUD();
  void hiddenHUD();
  // Ends the application when `windowId` is this window's.
  void closeWindowWithNotification(const platform::Value& windowId);
  // Stops and restarts the observation of window closes (never observes twice).
  void addCloseWindowNotification();
  void removeCloseWindowNotification();
  // The window's own close, told by the window at once (its notification comes on a later
  // turn). A close that came while it ends the application keeps that meaning: a step run before
  // its notification arrives (a class's entry, which stops the observation) asks closeCame().
  void windowWillClose();
  bool closeCame() const { return closeCame_; }

 protected:
  // `window` outlives this object's use of it: the derived controller owns it.
  AppWindowController(AppContext& context, WindowView& window);
  virtual ~AppWindowController();

  // Replies, timers and notifications hold it weakly: none arrives after the controller is gone.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  platform::ThreadChecker mainChecker_;

 private:
  AppContext& appContext_;
  WindowView& window_;
  platform::NotificationCenter::Token closeObserver_ = 0;
  bool closeCame_ = false;
  bool loaded_ = false;
};

}  // namespace lantrel
