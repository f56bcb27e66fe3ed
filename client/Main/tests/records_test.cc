// The lesson records window controller against the web API's loopback stand-in, with a fake
// view and a player factory over scripted items: the request, every kind of reply, the row
// texts, playing and leaving.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "client/ClientSettings.h"
#include "client/HttpManager.h"
#include "client/Main/App/AppContext.h"
#include "client/Main/Player/VideoPlayWindowController.h"
#include "client/Main/Records/LessonRecordWindowController.h"
#include "client/Main/tests/PlayerFakes.h"
#include "client/Tool.h"
#include "client/UserModel.h"
#include "client/WebApi.h"
#include "kivra/KivraLogManager.h"
#include "platform/Clock.h"
#include "platform/Defaults.h"
#include "platform/Http.h"
#include "platform/MainLoop.h"
#include "platform/NotificationCenter.h"
#include "platform/Paths.h"
#include "platform/Settings.h"
#include "platform/Value.h"
#include "tests/peer/HttpServer.h"
#include "tests/peer/webapi/WebApiStandIn.h"

namespace lantrel {
namespace {

using playerfakes::CallLog;
using playerfakes::FakeLessonRecordView;
using playerfakes::FakeVideoPlayView;
using playerfakes::ScriptedMediaItem;
using std::chrono::seconds;

constexpr WindowId kRecordsWindow = 11;
// makePlayer() numbers players upwards from here, 100 then 101, so a test can name a given
// player's window in a close notification.
constexpr WindowId kFirstPlayerWindow = 100;
constexpr WindowId kHomeWindow = 1;
// 2026-07-01 12:00 local time is "today" for the second fixture recording.
constexpr const char* kFixtureToday = "2026-07-01 12:00:00";

// Reads the text as local time and returns milliseconds since the epoch. mktime() gives seconds,
// hence the factor of 1000.
std::int64_t localWallMs(const char* text) {
  std::tm t{};
  strptime(text, "%Y-%m-%d %H:%M:%S", &t);
  // strptime() does not fill this field; -1 makes mktime() work out for itself whether summer time
  // applies on that date.
  t.tm_isdst = -1;
  return static_cast<std::int64_t>(std::mktime(&t)) * 1000;
}

// Runs the real controller, WebApi and HttpManager against the loopback server, while the windows
// and media items are fakes. The fakes and the home callback write to one shared log_, which is
// how the tests check order across windows. A test calls open(), waits with loaded(), then reads
// the controller, view_ or log_.
class RecordsWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run side by side out of each other's folder, which
    // TearDown() deletes.
    dir_ = std::filesystem::temp_directory_path() /
           ("client_main_records_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    ::setenv("LANTREL_HOME", (dir_ / "home").c_str(), 1);  // the log files
    standIn_ = std::make_unique<peer::WebApiStandIn>(peer::WebApiStandIn::Options{});
    // A fatal failure here ends SetUp() and skips the test body, but TearDown() still runs; the
    // pointers not yet filled are null and resetting them does nothing.
    ASSERT_TRUE(standIn_->ok()) << standIn_->error();
    registerClientSettings();
    // The server has to be up first, since its address is known only then. TearDown() drops this
    // override so that it does not reach later tests.
    platform::Settings::set(kSettingApiBaseUrl, standIn_->apiBaseUrl());
    platform::HttpClient::Options httpOptions;
    httpOptions.extraCaFile = peer::testCaFile();
    client_ = std::make_unique<platform::HttpClient>(httpOptions);
    loop_.setMainThread();
    center_.setMainLoop(&loop_);
    http_ = std::make_unique<HttpManager>(*client_, loop_);
    api_ = std::make_unique<WebApi>(*http_);
    defaults_ = std::make_unique<platform::Defaults>((dir_ / "defaults.json").string());
    UserModel user;
    // Shows up as the second half of the request's info text, as in "c-201|10086".
    user.studentID = "10086";
    Tool::saveUseModelWithUserModel(user, *defaults_);
    clock_.setWallMs(localWallMs(kFixtureToday));
  }

  void TearDown() override {
    // The controller goes first because it refers to the API, defaults, loop and notification
    // center. Work still queued on the loop then runs while those exist, and the API, HttpManager
    // and HttpClient follow in reverse order of construction, each built on the next.
    records_.reset();
    loop_.runPending();
    standIn_->stop();
    api_.reset();
    http_.reset();
    client_.reset();
    platform::Settings::clearOverrides();
    std::filesystem::remove_all(dir_);
  }

  // Builds a window controller for one class and loads it. Tests that open a second window reset
  // records_ first; otherwise the assignment would construct the new controller while the old one
  // was still alive.
  void open(const std::string& classID) {
    auto view = std::make_unique<FakeLessonRecordView>(kRecordsWindow, center_, log_);
    // Kept before ownership moves to the controller, so view_ is valid only as long as that
    // controller keeps its view.
    view_ = view.get();
    LessonRecordWindowController::Services services{
        *api_, *defaults_, loop_, center_,
        [this](std::function<void()> closed) { return makePlayer(std::move(closed)); }};
    records_ = std::make_unique<LessonRecordWindowController>(std::move(services), std::move(view),
                                                              classID, [this] {
                                                                // Counted and logged: the count shows that home
                                                                // comes back once, the log shows where that falls
                                                                // among the window calls.
                                                                ++homeBack_;
                                                                log_.push_back("home.back");
                                                              });
    records_->windowDidLoad();
  }

  // The factory handed to the controller. It keeps plain pointers to the view and the item while
  // the player owns both; entries are not removed when a player goes, so tests read only those of
  // a player that is still open.
  std::unique_ptr<VideoPlayWindowController> makePlayer(std::function<void()> closed) {
    auto view =
        std::make_unique<FakeVideoPlayView>(kFirstPlayerWindow + playersMade_, center_, log_);
    playerViews_.push_back(view.get());
    ++playersMade_;
    return std::make_unique<VideoPlayWindowController>(
        loop_, center_, std::move(view),
        [this](const std::string& url) -> std::unique_ptr<MediaItem> {
          auto item = std::make_unique<ScriptedMediaItem>(loop_, url, log_);
          items_.push_back(item.get());
          return item;
        },
        std::move(closed));
  }

  // Waits for the view's reload count, which is a sign that a reply was accepted. A rejected reply
  // causes no reload, so tests of failures wait on the server's request count instead.
  bool loaded(size_t reloads = 1) {
    return loop_.runUntil([&] { return view_->reloads >= static_cast<int>(reloads); }, seconds(20));
  }

  // The condition never holds, so the loop runs for the whole 30 ms. Used before checks that
  // something did not happen, to give stray work a chance to show.
  void settle() {
    loop_.runUntil([] { return false; }, std::chrono::milliseconds(30));
  }

  // The info field of each class video request, in the order received; requests to other paths are
  // left out.
  std::vector<std::string> infosSent() const {
    std::vector<std::string> infos;
    for (const auto& r : standIn_->apiServer().requests()) {
      if (r.path == "/Tolvan30/User/GetClassVideo") infos.push_back(r.formFields()["info"]);
    }
    return infos;
  }

  std::filesystem::path dir_;
  platform::ManualClock clock_;
  platform::MainLoop loop_{clock_};
  platform::NotificationCenter center_;
  std::unique_ptr<peer::WebApiStandIn> standIn_;
  std::unique_ptr<platform::HttpClient> client_;
  std::unique_ptr<HttpManager> http_;
  std::unique_ptr<WebApi> api_;
  std::unique_ptr<platform::Defaults> defaults_;
  CallLog log_;
  FakeLessonRecordView* view_ = nullptr;
  std::vector<FakeVideoPlayView*> playerViews_;
  std::vector<ScriptedMediaItem*> items_;
  int playersMade_ = 0;
  int homeBack_ = 0;
  // Declared last so that it is destroyed before the members it refers to, even if TearDown() did
  // not get to it.
  std::unique_ptr<LessonRecordWindowController> records_;
};

TEST_F(RecordsWindowTest, OneRequestPerWindowWithClassAndStudent) {
  open("c-201");
  EXPECT_EQ(log_, (CallLog{"records.initUI", "records.configTableView"}));
  ASSERT_TRUE(loaded());
  // A second, unwanted request would have time to arrive before the count is taken.
  settle();
  EXPECT_EQ(infosSent(), std::vector<std::string>{"c-201|10086"});
  EXPECT_EQ(std::count(log_.begin(), log_.end(), "records.showHUD"), 0);  // no overlay

  records_.reset();
  // Clears the first window's request, so the list below holds only what the second window sent.
  standIn_->apiServer().clearRequests();
  // An empty class id is still sent, leaving nothing before the bar; the reply is accepted and the
  // list has no rows.
  open("");
  ASSERT_TRUE(loaded());
  EXPECT_EQ(infosSent(), std::vector<std::string>{"|10086"});
  EXPECT_TRUE(view_->rows.empty());
}

TEST_F(RecordsWindowTest, RepliesFillOrKeepTheList) {
  open("c-201");
  ASSERT_TRUE(loaded());
  // The element that is not an object is left out; "className" fills classNameTxt.
  ASSERT_EQ(records_->dataArray().size(), 4u);
  EXPECT_EQ(records_->dataArray()[0].classNameTxt, "二年级英语");
  EXPECT_EQ(records_->dataArray()[3].classNameTxt, "");
  ASSERT_EQ(view_->rows.size(), 4u);
  EXPECT_EQ(view_->rows[0].indexText, "1");
  EXPECT_EQ(view_->rows[3].indexText, "4");
  // The clock was set to 2026-07-01 in SetUp(), so a recording from that date reads as today
  // rather than as a month and day.
  EXPECT_EQ(view_->rows[1].classNameText, "今天 19:00  Colours");

  // Replies that change nothing.
  struct Bad {
    const char* name;
    bool success;
    const char* json;
  };
  // The failed request carries a well-formed empty list: if the success flag were not looked at,
  // the four rows would be wiped. The second case wraps the same content in an array, so the
  // outermost type has to be checked as well.
  const Bad bad[] = {
      {"failed request", false, R"({"result": {"classVideo": []}})"},
      {"not a dictionary", true, R"([{"result": {"classVideo": []}}])"},
      {"no result", true, R"({"errorCode": ""})"},
      {"no classVideo", true, R"({"result": {"classes": []}})"},
      {"classVideo not an array", true, R"({"result": {"classVideo": {"0": {}}}})"},
      {"classVideo a text", true, R"({"result": {"classVideo": "none"}})"},
  };
  for (const Bad& b : bad) {
    platform::Value reply;
    ASSERT_TRUE(platform::Value::fromJson(b.json, &reply)) << b.name;
    // Called directly, without the server; the reload count stays at the 1 left by the first load.
    records_->classRecordReply(b.success, reply);
    EXPECT_EQ(records_->dataArray().size(), 4u) << b.name;
    EXPECT_EQ(view_->reloads, 1) << b.name;
  }

  // A failed request through the stand-in keeps the rows too.
  records_.reset();
  peer::HttpFaults fault;
  fault.status = 500;
  standIn_->apiServer().setFaults(fault);
  open("c-201");
  // Request one came from the window opened at the top of the test, request two from this one.
  // loaded() would not do, as a failed reply brings no reload.
  ASSERT_TRUE(loop_.runUntil([&] { return standIn_->apiServer().requestCount() >= 2; }));
  settle();
  // This controller is new and had no rows, so keeping the list means that it stays empty and the
  // view is not reloaded.
  EXPECT_EQ(view_->reloads, 0);
  EXPECT_TRUE(records_->dataArray().empty());

  // An empty array empties the list and shows nothing in its place.
  standIn_->apiServer().clearFaults();
  records_->classRecordReply(
      true, platform::Value(platform::ValueMap{
                {"result", platform::ValueMap{{"classVideo", platform::ValueList{}}}}}));
  // The reload is what tells this reply from the ignored ones: an empty array is a valid answer, a
  // missing one is not.
  EXPECT_EQ(view_->reloads, 1);
  EXPECT_TRUE(view_->rows.empty());
  records_.reset();
  open("c-101");
  ASSERT_TRUE(loaded());
  EXPECT_TRUE(view_->rows.empty());
  EXPECT_TRUE(records_->dataArray().empty());
}

TEST_F(RecordsWindowTest, RowTextsOverTheFourNameCases) {
  struct Row {
    const char* start;
    const char* course;
    const char* lesson;
    const char* className;
    const char* text;
  };
  // A course name wins and is joined to the lesson by an underscore, even when the lesson is empty
  // ("Unit 1_"). Without a course the lesson is used alone, then the class name. With no name at
  // all the text ends after the time, without trailing blanks. A start such as "2026-07", which
  // lacks day and time, gives the no-schedule text in place of the time.
  const Row rows[] = {
      {"2026-07-01 19:00:00", "Unit 1", "Hello", "二年级英语", "今天 19:00  Unit 1_Hello"},
      {"2026-07-01 19:00:00", "Unit 1", "", "", "今天 19:00  Unit 1_"},
      {"2026-06-30 08:05:00", "", "Hello", "二年级英语", "06-30 08:05  Hello"},
      {"2026-06-30 08:05:00", "", "", "二年级英语", "06-30 08:05  二年级英语"},
      {"2026-06-30 08:05:00", "", "", "", "06-30 08:05"},
      {"2026-07", "", "", "二年级英语", "暂无课程安排  二年级英语"},
      {"2026-07", "", "", "", "暂无课程安排"},
  };
  const std::int64_t now = localWallMs(kFixtureToday);
  for (const Row& r : rows) {
    ClassVideo video;
    video.startTime = r.start;
    video.courseName = r.course;
    video.lessonName = r.lesson;
    video.classNameTxt = r.className;
    EXPECT_EQ(LessonRecordWindowController::rowText(video, now), r.text)
        << r.start << "|" << r.course << "|" << r.lesson << "|" << r.className;
  }
}

TEST_F(RecordsWindowTest, ARowPlaysItsRecordingOnePlayerAtATime) {
  open("c-201");
  ASSERT_TRUE(loaded());
  // Drops the entries from loading, so the checks below see only what starting the player logged.
  log_.clear();
  records_->beginPlay(2);
  ASSERT_NE(records_->videoPlayVC(), nullptr);
  ASSERT_EQ(items_.size(), 1u);
  EXPECT_EQ(items_[0]->url, "ftp://127.0.0.1/lesson.mp4");
  EXPECT_EQ(records_->videoPlayVC()->videoUrl(), records_->dataArray()[2].videoUrl);
  // The last entry is the list being hidden, and the player's orderFront is found before it: the
  // player comes up first and the list goes away after.
  EXPECT_EQ(log_.back(), "records.orderOut");
  EXPECT_NE(std::find(log_.begin(), log_.end(), "player.orderFront"), log_.end());

  // While a player is open, rows do nothing; a row past the end never does.
  records_->beginPlay(0);
  records_->beginPlay(99);
  EXPECT_EQ(playersMade_, 1);

  // The player closes: this window comes back and a row opens a new player.
  center_.post(kWindowWillCloseNotification, platform::Value(kFirstPlayerWindow));
  ASSERT_TRUE(loop_.runUntil([&] { return records_->videoPlayVC() == nullptr; }));
  EXPECT_NE(std::find(log_.begin(), log_.end(), "records.makeKeyAndOrderFront"), log_.end());
  // Closing a player returns to the records window, not to home.
  EXPECT_EQ(homeBack_, 0);
  settle();
  records_->beginPlay(0);
  ASSERT_EQ(items_.size(), 2u);
  EXPECT_EQ(items_[1]->url, standIn_->apiServer().baseUrl() + "/Videos/lesson.mp4");

  // A failed item: the sheet, then the records window again.
  items_[1]->scriptStatus(MediaItem::kStatusFailed);
  ASSERT_TRUE(playerViews_[1]->sheetDone);
  // Copied because calling it closes the player, and the view that holds the original may be
  // destroyed during the call.
  auto done = playerViews_[1]->sheetDone;
  done();
  EXPECT_EQ(records_->videoPlayVC(), nullptr);
  EXPECT_EQ(log_.back(), "player.close");
  settle();
  EXPECT_EQ(homeBack_, 0);
  // A failed item must not leave the controller thinking that a player is still open: this row
  // makes the third one.
  records_->beginPlay(1);
  EXPECT_EQ(playersMade_, 3);
}

TEST_F(RecordsWindowTest, LeavingByButtonOrCloseHandsBackToHome) {
  // "取消": home comes back, the window closes, its own will-close finds no observer.
  open("c-201");
  ASSERT_TRUE(loaded());
  log_.clear();
  records_->cancelAction();
  // Home is brought back before this window closes; the whole log is compared, so an extra call
  // would fail too.
  EXPECT_EQ(log_, (CallLog{"home.back", "records.close"}));
  settle();
  EXPECT_EQ(homeBack_, 1);

  // Another window's close changes nothing; the window's own close hands back once.
  records_.reset();
  homeBack_ = 0;
  open("c-201");
  ASSERT_TRUE(loaded());
  center_.post(kWindowWillCloseNotification, platform::Value(kHomeWindow));
  // A notification without a window id must be ignored just like one for another window.
  center_.post(kWindowWillCloseNotification, platform::Value());
  settle();
  EXPECT_EQ(homeBack_, 0);
  center_.post(kWindowWillCloseNotification, platform::Value(kRecordsWindow));
  // The repeated notice checks that the hand-back happens once only, not once per notification.
  center_.post(kWindowWillCloseNotification, platform::Value(kRecordsWindow));
  settle();
  EXPECT_EQ(homeBack_, 1);
}

// Each recording of a reply is traced to the log file; the terminal shows the reply only when
// "platform.console_log_level" asks for debug lines.
TEST_F(RecordsWindowTest, ReplyTracesGoToTheLogFileNotTheTerminal) {
  kivra::KivraLogManager& logs = kivra::KivraLogManager::shareInstance();
  logs.initLogSettings(true, (dir_ / "logs").string());
  open("c-201");
  ASSERT_TRUE(loaded());
  struct Case {
    const char* consoleLevel;
    bool onTerminal;
  } cases[] = {{"", false}, {"warning", false}, {"error", false}, {"info", false}, {"debug", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.consoleLevel);
    // The log file grows from round to round, so each level needs its own marker. The first one,
    // "lesson-trace-", is the beginning of all the others, but it is searched for before they are
    // written.
    const std::string marker = std::string("lesson-trace-") + c.consoleLevel;
    platform::Value reply;
    ASSERT_TRUE(platform::Value::fromJson(
        R"({"result": {"classVideo": [{"lessonID": ")" + marker + R"("}]}})", &reply));
    if (*c.consoleLevel) platform::Settings::set("platform.console_log_level", c.consoleLevel);
    // Capture covers just this one call and ends before the checks, so messages from failing
    // checks still reach the terminal.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    records_->classRecordReply(true, reply);
    const std::string terminal =
        testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    EXPECT_EQ(terminal.find(marker) != std::string::npos, c.onTerminal) << terminal;
    std::string file;
    ASSERT_TRUE(platform::Paths::readFile(
        platform::Paths::join(logs.getLogPath(), kivra::KivraLogManager::logFileName()), &file));
    const size_t at = file.find(marker);
    ASSERT_NE(at, std::string::npos);
    const size_t lineStart = file.rfind('\n', at) + 1;  // npos + 1: the first line
    // The text between the start of the line and the marker must hold the debug tag, which shows
    // that the reply was traced at debug level and on a single line.
    EXPECT_NE(file.substr(lineStart, at - lineStart).find("][lantrel][D]classVideo {"),
              std::string::npos)
        << file.substr(lineStart, at - lineStart);
  }
  EXPECT_EQ(consoleLogLevel(), kClientLogDebug);
}

}  // namespace
}  // namespace lantrel
