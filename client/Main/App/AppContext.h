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

// A line on stderr, "lantrel: <text>" (the client keeps no log file of its own).
void clientLog(const std::string& text);

}  // namespace lantrel
