/*
 * Carries the client from launch to exit. Launch starts the facade, shows the login window and
 * asks for the current version, whose reply may later put the update sheet on that window. A
 * signal or a lost display both run through quit(), which leaves a class under way before the
 * application terminates; applicationWillTerminate then waits a bounded time for outstanding
 * answers. Callbacks that may run late hold `alive_` weakly and do nothing once the delegate is
 * gone.
 */
#include "client/Main/App/AppDelegate.h"

#include <limits>
#include <vector>

#include "client/ClientSettings.h"
#include "client/Config/LanguageHelper.h"
#include "client/Live/LiveServices.h"
#include "client/Main/App/AppContext.h"
#include "client/Main/App/Application.h"
#include "client/Main/App/WindowFactory.h"
#include "client/Main/Login/MainWindowController.h"
#include "client/WebApi.h"
#include "platform/MainLoop.h"
#include "platform/Settings.h"

namespace lantrel {

namespace {

// Narrows a 64-bit setting without wrapping: 2147483648, one above the 32-bit maximum, is logged
// and becomes 0, where a bare cast would give -2147483648.
std::int32_t settingInt32(const char* name) {
  const std::int64_t value = platform::Settings::getInt(name);
  if (value < std::numeric_limits<std::int32_t>::min() ||
      value > std::numeric_limits<std::int32_t>::max()) {
    clientLog(std::string(name) + " is not a 32-bit number; 0 is used");
    return 0;
  }
  return static_cast<std::int32_t>(value);
}

}  // namespace

AppDelegate::AppDelegate(AppContext& context) : context_(context), mainChecker_(context.loop) {}

// Defined here because the header only forward-declares MainWindowController, and unique_ptr needs
// the complete type to delete it.
AppDelegate::~AppDelegate() = default;

void AppDelegate::applicationDidFinishLaunching() {
  LANTREL_DCHECK_ON(mainChecker_);
  // Comes before the two settings are read for initSdk below.
  registerClientSettings();
  // The result is not examined: later facade calls fail in their own way.
  const std::int32_t code =
      context_.live.initSdk(settingInt32(kSettingSdkAppId), settingInt32(kSettingAccountType));
  // A failure is only logged: the login window still opens and the version is still asked for.
  if (code != 0) clientLog("the live-room facade did not start: " + std::to_string(code));
  mainWindowController_ =
      std::make_unique<MainWindowController>(context_, context_.views.makeLoginView());
  mainWindowController_->showWindow();
  checkUpdate();
}

void AppDelegate::quitOnSignal(const std::string& signal) {
  LANTREL_DCHECK_ON(mainChecker_);
  if (quitting_) return;
  clientLog(kClientLogInfo, "quit asked by " + signal + ": the client leaves its class and ends");
  quit();
}

void AppDelegate::quitOnDisplayLoss(const std::string& display) {
  LANTREL_DCHECK_ON(mainChecker_);
  if (quitting_) return;
  clientLog(kClientLogWarning, "the X display " + display +
                                   " went away: the client leaves its class and ends (status " +
                                   std::to_string(kDisplayLostExitStatus) + ")");
  quit();
}

void AppDelegate::quit() {
  // Set before the class is left, because leaving may take several turns of the loop and a second
  // signal in that time must return at the callers' check.
  quitting_ = true;
  std::weak_ptr<int> alive = alive_;
  auto terminate = [this, alive] {
    if (alive.lock()) context_.app.terminate();
  };
  // A false result means there is no leave to wait for, so the application terminates at once;
  // otherwise `terminate` is handed over to run when the leave is done.
  if (!context_.windows.leaveLiveWindowForQuit(terminate)) terminate();
}

void AppDelegate::applicationWillTerminate(std::chrono::milliseconds within) {
  LANTREL_DCHECK_ON(mainChecker_);
  const std::vector<std::string> unanswered = context_.live.awaitAnswers(within);
  if (unanswered.empty()) return;
  std::string names;
  // The separator goes before each name but the first, giving "a, b".
  for (const std::string& name : unanswered) names += (names.empty() ? "" : ", ") + name;
  clientLog(kClientLogWarning, "the client ends with requests unanswered after " +
                                   std::to_string(within.count()) + " ms: " + names);
}

void AppDelegate::checkUpdate() {
  LANTREL_DCHECK_ON(mainChecker_);
  std::weak_ptr<int> alive = alive_;
  // The success flag is ignored: whether there is an offer depends on what productVersionFromReply
  // finds in the reply.
  context_.api.getProductVersion([this, alive](bool, const platform::Value& reply) {
    if (!alive.lock()) return;
    const auto offer = WebApi::productVersionFromReply(reply);
    if (!offer) return;
    // Tested before the sheet is shown, since updateMessageWithUrl takes the address as it is
    // given.
    if (!isDownloadAddress(offer->downloadURL)) {
      clientLog("the version offer's download address is not an http(s) address; ignored");
      return;
    }
    updateMessageWithUrl(offer->downloadURL, offer->version);
  });
}

std::string AppDelegate::updateMessage(const std::string& version) {
  return "有新版本：v" + version + " 需要更新!";
}

void AppDelegate::updateMessageWithUrl(const std::string& url, const std::string& version) {
  LANTREL_DCHECK_ON(mainChecker_);
  if (!mainWindowController_) return;
  std::weak_ptr<int> alive = alive_;
  mainWindowController_->window().showSheet(updateMessage(version), kUpdateButton,
                                            [this, alive, url] {
                                              if (alive.lock() && context_.openURL) {
                                                context_.openURL(url);
                                              }
                                            });
}

void AppDelegate::initLanguage() {
  LANTREL_DCHECK_ON(mainChecker_);
  LanguageHelper::shareInstance().initUserLanguage();
  LanguageHelper::shareInstance().setLanguageWithLangeuage("en");
}

bool AppDelegate::isDownloadAddress(const std::string& url) {
  size_t rest = 0;
  for (const char* s : {"http://", "https://"}) {
    const std::string prefix(s);
    if (url.size() >= prefix.size()) {
      bool same = true;
      for (size_t i = 0; i < prefix.size(); ++i) {
        // Lowers ASCII capitals only, so the scheme matches in any case and independently of the
        // locale.
        const char c = url[i] >= 'A' && url[i] <= 'Z' ? static_cast<char>(url[i] + 32) : url[i];
        same = same && c == prefix[i];
      }
      if (same) rest = prefix.size();
    }
  }
  if (rest == 0) return false;
  // Unsigned, so that bytes from 0x80 up pass; as signed chars they would be negative and fall
  // under the 0x20 test.
  for (unsigned char c : url) {
    if (c <= 0x20 || c == 0x7f) return false;
  }
  const size_t hostEnd = url.find_first_of("/?#", rest);
  std::string authority =
      url.substr(rest, hostEnd == std::string::npos ? std::string::npos : hostEnd - rest);
  const size_t at = authority.rfind('@');
  if (at != std::string::npos) authority = authority.substr(at + 1);
  const size_t colon = authority.rfind(':');
  const std::string host =
      authority.substr(0, colon == std::string::npos ? authority.size() : colon);
  return !host.empty() && host != "[]";
}

}  // namespace lantrel
