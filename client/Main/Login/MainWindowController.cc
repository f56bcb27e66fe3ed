/*
 * Runs the sign-in from the filled form to the home window. windowDidLoad prepares the view and
 * the close observer; loginAction checks the fields and sends one request, whose reply comes to
 * loginReply, which stores what was asked for and calls pushAction. The signingIn_ flag spans the
 * time from request to reply. The observer that ends the application on a close is taken down
 * while the home window is up and put back on the hand-over notification.
 */
#include "client/Main/Login/MainWindowController.h"

#include "client/BundleInfo.h"
#include "client/Main/App/AppContext.h"
#include "client/Main/App/Application.h"
#include "client/Main/Home/HomeWindowController.h"
#include "client/Tool.h"
#include "client/WebApi.h"
#include "platform/Defaults.h"
#include "platform/Keychain.h"
#include "platform/MainLoop.h"

namespace lantrel {

// The base class takes a reference to the view before view_ takes ownership; bases are initialised
// first, so the pointer has not been moved from yet.
MainWindowController::MainWindowController(AppContext& context, std::unique_ptr<LoginView> view)
    : AppWindowController(context, *view), context_(context), view_(std::move(view)) {
  view_->setController(this);
}

MainWindowController::~MainWindowController() {
  // The home controller was given a reference to this object, so it goes first, while everything
  // here still exists.
  home_.reset();
  removeCloseWindowNotification();
  if (handOverObserver_ != 0) context_.center.removeObserver(handOverObserver_);
  // The view outlives this body as a member, and its widgets must not call a half-destroyed
  // controller.
  view_->setController(nullptr);
}

void MainWindowController::windowDidLoad() {
  LANTREL_DCHECK_ON(mainChecker_);
  initUI();
  addCloseWindowNotification();
  // Zero means not registered, so loading the window twice does not add a second observer.
  if (handOverObserver_ == 0) {
    std::weak_ptr<int> alive = alive_;
    handOverObserver_ = context_.center.addObserver(kMainWindowControllerNotification,
                                                    [this, alive](const platform::Value&) {
                                                      if (alive.lock())
                                                        addCloseWindowNotification();
                                                    });
  }
}

void MainWindowController::initUI() {
  LANTREL_DCHECK_ON(mainChecker_);
  view_->initUI();
  const platform::Value name = context_.defaults.get(kSaveUserNameKey);
  if (const std::string* text = name.asString()) view_->setUserNameText(*text);
  std::vector<std::uint8_t> password;
  // Any result other than kOk, such as no saved entry, leaves the password field as it is.
  if (context_.keychain.get(bundle::kIdentifier, kSavePasswordKey, &password) ==
      platform::Keychain::kOk) {
    view_->setPasswordText(std::string(password.begin(), password.end()));
  }
}

void MainWindowController::changeSaveState(bool leftCheckBox, bool on) {
  LANTREL_DCHECK_ON(mainChecker_);
  (leftCheckBox ? isSaveUserName_ : isSavePassword_) = on;
}

void MainWindowController::loginAction() {
  LANTREL_DCHECK_ON(mainChecker_);
  // The flag is cleared only in loginReply, so further presses are dropped until the answer
  // arrives.
  if (signingIn_) return;
  const std::string userName = view_->userNameText();
  const std::string password = view_->passwordText();
  if (userName.empty()) {
    view_->showAlert(kEmptyUserNameAlert, kAlertButton, [] {});
    return;
  }
  if (password.empty()) {
    view_->showAlert(kEmptyPasswordAlert, kAlertButton, [] {});
    return;
  }
  showHUD();
  signingIn_ = true;
  std::weak_ptr<int> alive = alive_;
  // The credentials travel with the callback because the fields can be edited before the reply
  // comes; saving must use what the server accepted. The weak token drops a reply that arrives
  // after the controller is gone.
  context_.api.login(userName, password,
                     [this, alive, userName, password](bool success, const platform::Value& reply) {
                       if (alive.lock()) loginReply(success, reply, userName, password);
                     });
}

void MainWindowController::savePassword(const std::string& password) {
  // The defaults file never holds the password; drop one an older client may have left there.
  context_.defaults.remove(kSavePasswordKey);
  if (isSavePassword_) {
    context_.keychain.set(bundle::kIdentifier, kSavePasswordKey,
                          std::vector<std::uint8_t>(password.begin(), password.end()));
  } else {
    // Unticking the box also deletes a password kept from an earlier sign-in.
    context_.keychain.remove(bundle::kIdentifier, kSavePasswordKey);
  }
}

void MainWindowController::loginReply(bool success, const platform::Value& reply,
                                      const std::string& userName, const std::string& password) {
  // Cleared before any return below, so a refused sign-in can be tried again.
  signingIn_ = false;
  hiddenHUD();
  LoginReply read = WebApi::readLoginReply(success, reply);
  // A failed request alerts too: pressing without any answer would look like a hang.
  if (read.code != LoginCode::kSignedIn) {
    view_->showAlert(loginCodeEntry(read.code).alert, kAlertButton, [] {});
    return;
  }
  if (isSaveUserName_) {
    context_.defaults.set(kSaveUserNameKey, userName);
  } else {
    context_.defaults.remove(kSaveUserNameKey);
  }
  savePassword(password);
  context_.defaults.synchronize();
  // An accepted sign-in without both records has its credentials saved but opens no home window.
  if (!read.user || !read.organization) return;
  read.user->isLogin = true;
  Tool::saveUseModelWithUserModel(*read.user, context_.defaults);
  Tool::saveOrganizationModelWithOrganizationInfo(*read.organization, context_.defaults);
  pushAction();
}

void MainWindowController::pushAction() {
  LANTREL_DCHECK_ON(mainChecker_);
  // Must come before this window is hidden, or a window close while the home window is up would
  // end the application.
  removeCloseWindowNotification();
  // Destroys an old home controller before the new one is built; the assignment alone would let
  // both exist for a moment.
  home_.reset();
  home_ = std::make_unique<HomeWindowController>(context_, context_.views.makeHomeView(), *this);
  home_->showWindow();
  view_->orderOut();
}

}  // namespace lantrel
