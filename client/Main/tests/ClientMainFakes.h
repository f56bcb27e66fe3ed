/*
 * Lets controller tests run without Qt windows or a real server. Each fake view writes into a log
 * held by shared_ptr, which the factory keeps too, so a test can read it after the controller has
 * destroyed the view. Callbacks such as alert answers and window closings are stored for the test
 * to call. Harness builds the collaborators in dependency order, joins them in an AppContext and
 * takes them down in its destructor. Controllers built on that context have to be gone before the
 * harness is.
 */
#pragma once
// Fakes of the windows' collaborators and one harness that wires a controller to them: views
// that record what they were told, the port to the live-room facade answering from a script, a
// window factory that records, the web-API stand-in in process (User/ over plain HTTP unless
// asked for HTTPS), a main loop on a manual clock, a private notification centre and temporary
// defaults and keychain files.

#include <gtest/gtest.h>
#include <unistd.h>

#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/ClientSettings.h"
#include "client/HttpManager.h"
#include "client/Live/LiveServices.h"
#include "client/Main/App/AppContext.h"
#include "client/Main/App/Application.h"
#include "client/Main/App/Views.h"
#include "client/Main/App/WindowFactory.h"
#include "client/Main/tests/LiveFakes.h"
#include "client/RoomInfo.h"
#include "client/StringScramble.h"
#include "client/WebApi.h"
#include "platform/Clock.h"
#include "platform/Defaults.h"
#include "platform/Http.h"
#include "platform/Keychain.h"
#include "platform/MainLoop.h"
#include "platform/NotificationCenter.h"
#include "platform/Settings.h"
#include "tests/peer/HttpServer.h"
#include "tests/peer/webapi/WebApiStandIn.h"

namespace lantrel::fakes {

// An alert as the controller asked for it. `done` isn't called by the fake: the test calls it to
// play the user's click, and it may be empty.
struct Alert {
  std::string message;
  std::string button;
  bool sheet = false;
  std::function<void()> done;
};

// What every fake window records.
struct WindowLog {
  WindowId id = 0;
  bool visible = false;
  bool key = false;
  bool closed = false;
  int hudShown = 0;
  bool hud = false;
  std::vector<Alert> alerts;
};

// One sequence for every kind of fake window, so no two share an id.
// A class the live window tests open: teacher t1 teaching room 1234.
inline RoomInfo liveRoom(const std::string& classId) {
  RoomInfo room;
  room.classRoomID = 1234;
  room.classID = classId;
  room.identifier = "10086";
  room.teacherID = "t1";
  room.classTeacherIDs = {"t1"};
  return room;
}

// A free inline function has one static for the whole program. As a static member of the
// FakeWindow template, the counter would exist once per Base, and a login and a home window could
// both get 1000.
inline WindowId nextFakeWindowId() {
  static WindowId next = 1000;
  return next++;
}

// Implements the window part of the view interface given as Base, so the login and home fakes add
// just their own calls.
template <class Base>
class FakeWindow : public Base {
 public:
  FakeWindow(platform::NotificationCenter& center, std::shared_ptr<WindowLog> log)
      : center_(center), log_(std::move(log)) {
    log_->id = nextFakeWindowId();
  }
  WindowId windowId() const override { return log_->id; }
  void center() override {}
  void orderFront() override { log_->visible = true; }
  // `key` records that the window was once made key: orderOut and close leave it set.
  void makeKeyAndOrderFront() override {
    log_->visible = true;
    log_->key = true;
  }
  void orderOut() override { log_->visible = false; }
  // Posts the same notification as the real window, with the id from the log, so observers can
  // tell which window closed. The log is updated first. Each call posts again, even on a closed
  // window.
  void close() override {
    log_->visible = false;
    log_->closed = true;
    center_.post(kWindowWillCloseNotification, platform::Value(log_->id));
  }
  // `hud` is the present state, while hudShown counts the calls, so a test can tell one showing
  // from a hide and a second showing.
  void showHUD() override {
    log_->hud = true;
    ++log_->hudShown;
  }
  void hiddenHUD() override { log_->hud = false; }
  void showAlert(const std::string& message, const std::string& button,
                 std::function<void()> done) override {
    log_->alerts.push_back({message, button, false, std::move(done)});
  }

 protected:
  platform::NotificationCenter& center_;
  std::shared_ptr<WindowLog> log_;
};

// userName and password stand for the text fields in both directions: a test writes them to play
// typing, and the controller reads or overwrites them through the view.
struct LoginLog : WindowLog {
  MainWindowController* controller = nullptr;
  std::string userName;
  std::string password;
  int initUI = 0;
};

class FakeLoginView : public FakeWindow<LoginView> {
 public:
  // The base gets a copy of the pointer and the member takes the original, so both refer to one
  // log. Moving it into the base would leave login_ null.
  FakeLoginView(platform::NotificationCenter& center, std::shared_ptr<LoginLog> log)
      : FakeWindow(center, log), login_(std::move(log)) {}
  void setController(MainWindowController* c) override { login_->controller = c; }
  void initUI() override { ++login_->initUI; }
  std::string userNameText() const override { return login_->userName; }
  std::string passwordText() const override { return login_->password; }
  void setUserNameText(const std::string& t) override { login_->userName = t; }
  void setPasswordText(const std::string& t) override { login_->password = t; }
  void showSheet(const std::string& message, const std::string& button,
                 std::function<void()> done) override {
    // Sheets land in the same list as plain alerts, in order of appearance; the `sheet` flag tells
    // them apart.
    login_->alerts.push_back({message, button, true, std::move(done)});
  }

 private:
  std::shared_ptr<LoginLog> login_;
};

struct HomeLog : WindowLog {
  HomeWindowController* controller = nullptr;
  std::string userName;
  std::string version;
  std::string photoUrl;
  std::string logoutTitle;
  // -1 until the controller selects a tab, so tab 0 can be told from no selection.
  int selectedTab = -1;
  int reloads = 0;
  std::vector<ClassRow> rows;
};

class FakeHomeView : public FakeWindow<HomeView> {
 public:
  FakeHomeView(platform::NotificationCenter& center, std::shared_ptr<HomeLog> log)
      : FakeWindow(center, log), home_(std::move(log)) {}
  void setController(HomeWindowController* c) override { home_->controller = c; }
  void initUI() override {}
  void setUserName(const std::string& t) override { home_->userName = t; }
  void setVersion(const std::string& t) override { home_->version = t; }
  void setPhotoUrl(const std::string& url) override { home_->photoUrl = url; }
  void setLogoutTitle(const std::string& t) override { home_->logoutTitle = t; }
  void setSelectedTab(int tab) override { home_->selectedTab = tab; }
  void reloadTable(const std::vector<ClassRow>& rows) override {
    // The count shows a reload even when the rows are the same as before.
    ++home_->reloads;
    home_->rows = rows;
  }

 private:
  std::shared_ptr<HomeLog> home_;
};

// Logs are kept in the order the views were made, so back() is the newest one's; a test that logs
// out and in again finds a second entry in `logins`.
class FakeViewFactory : public ViewFactory {
 public:
  explicit FakeViewFactory(platform::NotificationCenter& center) : center_(center) {}
  std::unique_ptr<LoginView> makeLoginView() override {
    logins.push_back(std::make_shared<LoginLog>());
    return std::make_unique<FakeLoginView>(center_, logins.back());
  }
  std::unique_ptr<HomeView> makeHomeView() override {
    homes.push_back(std::make_shared<HomeLog>());
    return std::make_unique<FakeHomeView>(center_, homes.back());
  }
  std::vector<std::shared_ptr<LoginLog>> logins;
  std::vector<std::shared_ptr<HomeLog>> homes;

 private:
  platform::NotificationCenter& center_;
};

// Answers each login from `outcomes` (front first; empty: success), on the loop; the room,
// dispatcher and messaging operations record (LiveFakes.h).
class FakeLiveServices : public RecordingLiveServices {
 public:
  // The default is a success; module and code matter only when `ok` is false.
  struct Outcome {
    bool ok = true;
    std::string module;
    std::int32_t code = 0;
  };
  explicit FakeLiveServices(platform::MainLoop& loop) : RecordingLiveServices(loop), loop_(loop) {}
  std::int32_t initSdk(std::int32_t appId, std::int32_t accountType) override {
    inits.push_back({appId, accountType});
    // The hook runs after the call is recorded and before initResult is read, so it can still
    // change the answer.
    if (onInit) onInit();
    return initResult;
  }
  void kivraLogin(const std::string& identifier, const std::string& sig, Success succ,
                  Failure failed) override {
    logins.push_back({identifier, sig});
    // The outcome is fixed when the login is made, not when it is answered. With one failure
    // queued, the first login fails and the second, finding the queue empty, succeeds.
    Outcome outcome;
    if (!outcomes.empty()) {
      outcome = outcomes.front();
      outcomes.pop_front();
    }
    if (holdAnswers) {
      // Captured by copy, since the answer runs after this call has returned and its locals are
      // gone.
      held.push_back([=] {
        if (outcome.ok)
          succ();
        else
          failed(outcome.module, outcome.code, "failed");
      });
      return;
    }
    // Posted rather than called directly, so the caller has returned from kivraLogin before its
    // answer arrives.
    loop_.post([=] {
      if (outcome.ok) {
        succ();
      } else {
        failed(outcome.module, outcome.code, "failed");
      }
    });
  }
  // Counts logins asked for, including failed and still held ones.
  std::uint64_t signIns() const override { return logins.size(); }
  // Answers the held logins now.
  void release() {
    // The list is moved out before the answers run, because an answer may log in again and add to
    // `held` during the loop. Such a new login waits for the next release.
    auto answers = std::move(held);
    held.clear();
    for (auto& a : answers) a();
  }

  std::vector<std::pair<std::int32_t, std::int32_t>> inits;
  std::vector<std::pair<std::string, std::string>> logins;
  std::deque<Outcome> outcomes;
  std::int32_t initResult = 0;
  std::function<void()> onInit;
  bool holdAnswers = false;
  std::vector<std::function<void()>> held;

 private:
  platform::MainLoop& loop_;
};

class FakeWindowFactory : public WindowFactory {
 public:
  bool openLiveWindow(const RoomInfo& room, std::int64_t openCamera,
                      std::function<void()> backHome) override {
    // The request is recorded and its callback kept even when `opens` is false and the opening is
    // refused. Just the latest callback is held; a second opening replaces it.
    lives.push_back({room, openCamera});
    liveBackHome = std::move(backHome);
    return opens;
  }
  bool openRecordWindow(const std::string& classID, const std::string& className,
                        std::function<void()> closed) override {
    records.push_back(classID);
    recordNames.push_back(className);
    recordClosed = std::move(closed);
    return opens;
  }
  // The live window a test opened stays in class until its leave is answered by hand.
  bool leaveLiveWindowForQuit(std::function<void()> left) override {
    // False means there is nothing to leave. `lives` isn't emptied here, so once a window has been
    // opened each call is recorded and answered true.
    if (lives.empty()) return false;
    liveLeftForQuit.push_back(std::move(left));
    return true;
  }
  bool opens = true;
  std::vector<std::function<void()>> liveLeftForQuit;
  std::vector<std::pair<RoomInfo, std::int64_t>> lives;
  std::vector<std::string> records;
  std::vector<std::string> recordNames;
  std::function<void()> recordClosed;
  std::function<void()> liveBackHome;
};

// Everything a controller needs, wired to the stand-in. Construct on the test thread (the main
// thread); drive with `runUntil` / `advance`.
class Harness {
 public:
  explicit Harness(bool https = false, const std::string& tag = "client_main") {
    // The process id separates test programs running side by side, and the counter separates
    // harnesses within one program.
    root_ = std::filesystem::temp_directory_path() /
            (tag + "_" + std::to_string(::getpid()) + "_" + std::to_string(counter()++));
    // A process id can come round again, so leftovers of an earlier run are cleared first.
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_);
    ::setenv("LANTREL_HOME", (root_ / "home").c_str(), 1);
    peer::WebApiStandIn::Options options;
    options.scramble = [](const std::string& t) { return String::scramble(t); };
    options.unscramble = [](const std::string& t) { return String::unscramble(t); };
    options.plainApi = !https;
    standIn = std::make_unique<peer::WebApiStandIn>(std::move(options));
    registerClientSettings();
    platform::Settings::set(kSettingApiBaseUrl, standIn->apiBaseUrl());
    platform::Settings::set(kSettingAdminBaseUrl, standIn->adminBaseUrl());
    platform::HttpClient::Options httpOptions;
    httpOptions.extraCaFile = peer::testCaFile();
    http = std::make_unique<platform::HttpClient>(httpOptions);
    loop = std::make_unique<platform::MainLoop>(clock);
    loop->setMainThread();
    // The centre outlives no loop by itself here: it keeps being pointed at this one until the
    // destructor passes null.
    center.setMainLoop(loop.get());
    manager = std::make_unique<HttpManager>(*http, *loop);
    api = std::make_unique<WebApi>(*manager);
    defaults = std::make_unique<platform::Defaults>((root_ / "defaults.json").string());
    keychain = std::make_unique<platform::Keychain>((root_ / "keychain.json").string());
    views = std::make_unique<FakeViewFactory>(center);
    live = std::make_unique<FakeLiveServices>(*loop);
    // Comes last because it is wired to the members above. The lambda captures `this`, so a
    // harness must stay where it was built.
    context = std::make_unique<AppContext>(
        AppContext{*api, *defaults, *keychain, *loop, center, *live, windows, *views, app,
                   [this](const std::string& url) { opened.push_back(url); }});
  }

  ~Harness() {
    // The server stops first, then the API layers go from the top down, each before what it was
    // built on. The loop runs once more after that, so work still queued is done while the loop
    // and the centre exist.
    standIn->stop();
    api.reset();
    manager.reset();
    http.reset();
    loop->runPending();
    center.setMainLoop(nullptr);
    platform::Settings::clearOverrides();
    std::filesystem::remove_all(root_);
  }

  bool runUntil(const std::function<bool()>& pred) {
    return loop->runUntil(pred, std::chrono::seconds(30));
  }
  // Lets posted work (notifications, answers already queued) run.
  void settle() {
    // One piece of work may post the next, so a single pass may not reach the end of a chain. Five
    // passes cover the short chains used here; a longer one needs another call.
    for (int i = 0; i < 5; ++i) loop->runPending();
  }
  void advanceMs(std::int64_t ms) {
    // The clock moves in one jump before the loop runs, so timers that fall due within `ms` are
    // found late together, not one by one at their own times.
    clock.advanceMs(ms);
    settle();
  }
  // Waits until `server` wrote its replies to `count` requests and then for one more round trip
  // through the same HTTP client, so that those replies have been handed to the loop and run.
  // (Waiting only for the requests lets the probe's reply overtake a slower handler's.)
  void awaitAnswered(peer::HttpServer& server, size_t count) {
    // A failed ASSERT only leaves this function, not the test that called it; the caller has to
    // check for a fatal failure if it must stop too.
    ASSERT_TRUE(server.waitForRequests(count));
    ASSERT_TRUE(server.waitForFinished(count));
    bool done = false;
    platform::HttpRequest probe;
    // The handler ignores the result, so an error reply to this path serves as well as a success.
    probe.url = server.baseUrl() + "/quiet-probe";
    platform::MainLoop* l = loop.get();
    http->send(
        std::move(probe), [l](std::function<void()> f) { l->post(std::move(f)); },
        [&done](platform::HttpResult) { done = true; });
    ASSERT_TRUE(runUntil([&] { return done; }));
    settle();
  }
  // The "info" of the last POST the server recorded.
  static std::string lastInfo(peer::HttpServer& server) {
    auto requests = server.requests();
    for (auto it = requests.rbegin(); it != requests.rend(); ++it) {
      // Looks no further than the newest POST; without one the result is empty.
      if (it->method == "POST") return it->formFields()["info"];
    }
    return std::string();
  }

  // Declared before the loop built on it, so it is destroyed after the loop.
  platform::ManualClock clock{platform::Clock::real().wallMs()};  // the fixtures' "today"
  std::unique_ptr<peer::WebApiStandIn> standIn;
  std::unique_ptr<platform::HttpClient> http;
  std::unique_ptr<platform::MainLoop> loop;
  platform::NotificationCenter center;
  std::unique_ptr<HttpManager> manager;
  std::unique_ptr<WebApi> api;
  std::unique_ptr<platform::Defaults> defaults;
  std::unique_ptr<platform::Keychain> keychain;
  std::unique_ptr<FakeViewFactory> views;
  std::unique_ptr<FakeLiveServices> live;
  FakeWindowFactory windows;
  // Where main.cc passes the call that quits Qt, a test passes none.
  Application app{nullptr};
  // Links the client asked to open, recorded in place of starting a browser.
  std::vector<std::string> opened;
  std::unique_ptr<AppContext> context;

 private:
  static int& counter() {
    static int n = 0;
    return n;
  }
  std::filesystem::path root_;
};

}  // namespace lantrel::fakes
