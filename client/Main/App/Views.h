#pragma once
// What the window controllers ask of their windows. The program's windows are Qt widgets
// (Login/LoginWindow, Home/HomeWindow); tests drive the controllers through fakes.
//
// A view never decides anything: it shows what its controller gives it and hands every user
// action to the controller. Main thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace lantrel {

class MainWindowController;
class HomeWindowController;

// Identifies a window in the window-will-close notification (its object).
using WindowId = std::int64_t;

// Posted on the default notification centre when a window is about to close; the object is the
// closing window's id.
inline constexpr const char* kWindowWillCloseNotification = "NSWindowWillCloseNotification";
// The window hand-over notifications and their object.
inline constexpr const char* kMainWindowControllerNotification = "MainWindowControllerNotification";
inline constexpr const char* kHomeWindowControllerNotification = "HomeWindowControllerNotification";
inline constexpr const char* kAppCloseId = "APP_CLOSE_ID";

class WindowView {
 public:
  virtual ~WindowView() = default;

  virtual WindowId windowId() const = 0;
  virtual void center() = 0;
  virtual void orderFront() = 0;
  virtual void makeKeyAndOrderFront() = 0;
  // Hides the window (it stays alive).
  virtual void orderOut() = 0;
  // Closes the window: posts the window-will-close notification with `windowId()`.
  virtual void close() = 0;

  // The dimming busy overlay with its spinner.
  virtual void showHUD() = 0;
  virtual void hiddenHUD() = 0;

  // A critical alert with one button, modal for the application; `done` runs once, after the
  // button is pressed.
  virtual void showAlert(const std::string& message, const std::string& button,
                         std::function<void()> done) = 0;
};

class LoginView : public WindowView {
 public:
  virtual void setController(MainWindowController* controller) = 0;
  // Styling: skin colours and pictures, titles, both check boxes checked.
  virtual void initUI() = 0;
  virtual std::string userNameText() const = 0;
  virtual std::string passwordText() const = 0;
  virtual void setUserNameText(const std::string& text) = 0;
  virtual void setPasswordText(const std::string& text) = 0;
  // As `showAlert`, as a sheet attached to this window.
  virtual void showSheet(const std::string& message, const std::string& button,
                         std::function<void()> done) = 0;
};

// One class row of the home window's list.
struct ClassRow {
  std::string timeText;  // "今天 19:00", "暂无课程安排" ...
  std::string name;
};

class HomeView : public WindowView {
 public:
  virtual void setController(HomeWindowController* controller) = 0;
  virtual void initUI() = 0;
  virtual void setUserName(const std::string& text) = 0;
  virtual void setVersion(const std::string& text) = 0;
  // Loads the student's photo (the logo stays while it loads, and when it cannot be loaded).
  virtual void setPhotoUrl(const std::string& url) = 0;
  virtual void setLogoutTitle(const std::string& text) = 0;
  // 0: current classes, 1: finished classes; the selected tab's title takes the accent colour.
  virtual void setSelectedTab(int classType) = 0;
  // The list: one row per class, or the single empty-list row when `rows` is empty. Row i's
  // join button calls joinRoom(i), its recordings button recordAction(i).
  virtual void reloadTable(const std::vector<ClassRow>& rows) = 0;
};

class ViewFactory {
 public:
  virtual ~ViewFactory() = default;
  virtual std::unique_ptr<LoginView> makeLoginView() = 0;
  virtual std::unique_ptr<HomeView> makeHomeView() = 0;
};

}  // namespace lantrel
