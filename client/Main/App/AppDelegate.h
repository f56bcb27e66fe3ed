#pragma once
// Starts the client: initialises the live-room facade with the platform application id and
// account type (settings "client.sdk_app_id", "client.account_type"), opens the login window and
// asks the web API for the current version; an offer opens the update sheet on the login window,
// and dismissing it opens the download address.
//
// The address comes over plain HTTP, so only an absolute http or https address with a host is
// offered; anything else is logged and shows nothing.
//
// Lives for the process; main thread (asserted).

#include <chrono>
#include <memory>
#include <string>

#include "platform/ThreadChecker.h"

namespace lantrel {

struct AppContext;
class MainWindowController;

class AppDelegate {
 public:
  static constexpr const char* kUpdateButton = "立即更新";

  explicit AppDelegate(AppContext& context);
  ~AppDelegate();
  AppDelegate(const AppDelegate&) = delete;
  AppDelegate& operator=(const AppDelegate&) = delete;

  void applicationDidFinishLaunching();
  void checkUpdate();
  void updateMessageWithUrl(const std::string& url, const std::string& version);
  // Selects the "en" language folder; nothing calls it at launch.
  void initLanguage();
  // After the event loop ended, however the quit came: lets what the facade was asked finish
  // (a class's leave: the room's quit, the group quit, the teacher's text, the logout; a quit
  // that waited behind the class's entry), running the main loop for at most `within`, and logs
  // the requests left unanswered then. No new live window opens meanwhile.
  void applicationWillTerminate(std::chrono::milliseconds within);
  // A quit signal (SIGTERM, SIGINT, SIGHUP, named by `signal`): the client ends as the student
  // would end it from its windows: a class in progress is left as the live window's close
  // button leaves it, then the application terminates, as closing the home window then does.
  // Once; later calls do nothing.
  void quitOnSignal(const std::string& signal);
  // The X display went away (`display`): the same quit, said in one warning line. Once, as a
  // quit signal's (either one counts).
  void quitOnDisplayLoss(const std::string& display);
  // The process's exit status after the display's loss.
  static constexpr int kDisplayLostExitStatus = 3;

  MainWindowController* mainWindowController() { return mainWindowController_.get(); }

  // "有新版本：v<version> 需要更新!"
  static std::string updateMessage(const std::string& version);
  // An absolute http or https address with a host, and nothing the desktop's handler could
  // misread (blanks, control characters).
  static bool isDownloadAddress(const std::string& url);

 private:
  // Leaves the class under way and terminates; once (the callers look at `quitting_` first).
  void quit();

  AppContext& context_;
  std::unique_ptr<MainWindowController> mainWindowController_;
  bool quitting_ = false;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  platform::ThreadChecker mainChecker_;
};

}  // namespace lantrel
