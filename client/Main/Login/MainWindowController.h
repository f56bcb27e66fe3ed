#pragma once
// The login window: the student's user name and password, signed in against the web API
// ("User/Login"); on success the records are stored and the home window opens. While it observes
// window closes, closing this window ends the application.
//
// One sign-in at a time: a press while a request is in flight sends nothing. What is saved after
// a successful sign-in is what was sent. The saved user name lives in the user defaults
// ("SAVEUSERNAME"); the saved password only in the keychain (service: the bundle identifier,
// account "SAVEPASSWORD"), never in the defaults file.
//
// States: idle → signing in (overlay, one request) → idle, or → hidden (home window open) →
// shown again on logout.
//
// Main thread (asserted).

#include <memory>
#include <string>

#include "client/Main/App/AppWindowController.h"
#include "client/Main/App/Views.h"
#include "platform/NotificationCenter.h"

namespace platform {
class Value;
}

namespace lantrel {

struct AppContext;
class HomeWindowController;

class MainWindowController : public AppWindowController {
 public:
  static constexpr const char* kSaveUserNameKey = "SAVEUSERNAME";
  static constexpr const char* kSavePasswordKey = "SAVEPASSWORD";
  static constexpr const char* kAlertButton = "好";
  static constexpr const char* kEmptyUserNameAlert = "用户名为空!";
  static constexpr const char* kEmptyPasswordAlert = "密码为空!";

  MainWindowController(AppContext& context, std::unique_ptr<LoginView> view);
  ~MainWindowController() override;
  MainWindowController(const MainWindowController&) = delete;
  MainWindowController& operator=(const MainWindowController&) = delete;

  void windowDidLoad() override;
  void initUI();

  // The check boxes' action: the left one chooses whether the user name is saved, the right one
  // the password.
  void changeSaveState(bool leftCheckBox, bool on);
  void loginAction();
  // Opens the home window and hides this one.
  void pushAction();

  LoginView& window() { return *view_; }
  HomeWindowController* mainWindowController() { return home_.get(); }
  bool isSaveUserName() const { return isSaveUserName_; }
  bool isSavePassword() const { return isSavePassword_; }

 private:
  void loginReply(bool success, const platform::Value& reply, const std::string& userName,
                  const std::string& password);
  void savePassword(const std::string& password);

  AppContext& context_;
  std::unique_ptr<LoginView> view_;
  std::unique_ptr<HomeWindowController> home_;
  bool isSaveUserName_ = true;
  bool isSavePassword_ = true;
  bool signingIn_ = false;
  platform::NotificationCenter::Token handOverObserver_ = 0;
};

}  // namespace lantrel
