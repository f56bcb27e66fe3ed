#pragma once
// The collaborators every window controller is given: the web API, the user defaults and
// keychain, the main loop (and its clock), the notification centre, the port to the live-room
// facade, the window and view factories, the URL opener and the application. All borrowed; they
// outlive the controllers. Main thread.

#include <functional>
#include <string>

namespace platform {
class Defaults;
class Keychain;
class MainLoop;
class NotificationCenter;
}  // namespace platform

namespace lantrel {

class Application;
class LiveServices;
class ViewFactory;
class WebApi;
class WindowFactory;

struct AppContext {
  WebApi& api;
  platform::Defaults& defaults;
  platform::Keychain& keychain;
  platform::MainLoop& loop;
  platform::NotificationCenter& center;
  LiveServices& live;
  WindowFactory& windows;
  ViewFactory& views;
  Application& app;
  // Opens an address with the desktop's default handler.
  std::function<void(const std::string& url)> openURL;
};

// Levels of the terminal and of the client's log lines, as the facade's log numbers them.
enum ClientLogLevel {
  kClientLogError = 1,
  kClientLogWarning = 2,
  kClientLogInfo = 3,
  kClientLogDebug = 4
};
// What the terminal gets: the setting "platform.console_log_level" ("error", "warning", "info",
// "debug"; anything else counts as "warning").
int consoleLogLevel();
// A warning of the client: into the facade's daily log file in the cache folder under the tag
// "lantrel", and on stderr as "lantrel: <text>" when the terminal takes warnings.
void clientLog(const std::string& text);
// The same at another level (traces of replies are kClientLogDebug: never on a quiet terminal).
void clientLog(int level, const std::string& text);

}  // namespace lantrel
