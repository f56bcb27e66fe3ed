// The home window's controller: the tabs and the list, the join gate on the manual clock, the
// road into a class (signature, the facade's login, the room record), and logout.

#include <gtest/gtest.h>

#include <QFontInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QScrollBar>

#include "client/DeviceInfo.h"
#include "client/Main/Home/HomeWindow.h"
#include "client/Main/Home/HomeWindowController.h"
#include "client/Main/Login/MainWindowController.h"
#include "client/Main/View/ImageLoader.h"
#include "client/Main/View/SharedLook.h"
#include "client/Main/tests/ClientMainFakes.h"
#include "client/Main/tests/QtTestApp.h"
#include "client/OrganizationModel.h"
#include "client/StringScramble.h"
#include "client/Tool.h"
#include "client/UserModel.h"
#include "platform/Paths.h"

namespace lantrel {
namespace {

using fakes::Harness;

const std::string kGetClassPath = std::string(peer::WebApiStandIn::kApiPath) + "User/GetClass";
const std::string kSigPath = std::string(peer::WebApiStandIn::kAdminPath) + "GetMorvaneUserSig";
const char* kDemoSig = "eJyrVgrxCdYrSy1SslIyUqoFAC0qBao-10086";

size_t countPath(peer::HttpServer& server, const std::string& path) {
  size_t n = 0;
  for (const auto& r : server.requests()) n += r.path == path;
  return n;
}

class HomeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    login_ = std::make_unique<MainWindowController>(*h_.context, h_.views->makeLoginView());
    login_->showWindow();
    loginLog_ = h_.views->logins.back();
    loginLog_->userName = "13800138000";
    loginLog_->password = "secret-pass";
    login_->loginAction();
    ASSERT_TRUE(h_.runUntil([&] { return !h_.views->homes.empty(); }));
    view_ = h_.views->homes.back();
    home_ = login_->mainWindowController();
    ASSERT_TRUE(h_.runUntil([&] { return view_->reloads > 0; }));
    h_.settle();
  }
  void TearDown() override { login_.reset(); }

  // Replaces the class list with `classesJson` (the "classes" value).
  void serveClasses(const std::string& classesJson) {
    h_.standIn->apiServer().route(
        "POST", kGetClassPath, [classesJson](const peer::HttpRequestRecord&) {
          return peer::HttpReply::json(R"({"result": {"classes": )" + classesJson + "}}");
        });
  }
  void reloadAndAwait() {
    // Counted before the request leaves: the server may see it before this thread reads the count.
    const size_t before = h_.standIn->apiServer().requestCount();
    home_->refreshData();
    h_.awaitAnswered(h_.standIn->apiServer(), before + 1);
    ASSERT_TRUE(h_.runUntil([&] { return !view_->hud; }));
  }

  Harness h_;
  std::unique_ptr<MainWindowController> login_;
  std::shared_ptr<fakes::LoginLog> loginLog_;
  std::shared_ptr<fakes::HomeLog> view_;
  HomeWindowController* home_ = nullptr;
};

TEST_F(HomeTest, LoadShowsTheStudentAndTheCurrentTab) {
  EXPECT_EQ(view_->userName, "李雷");
  EXPECT_EQ(view_->version, DeviceInfo::getAppName() + " v" + DeviceInfo::getAppVersion());
  EXPECT_EQ(view_->photoUrl, h_.standIn->apiServer().baseUrl() + "/photos/10086.png");
  EXPECT_EQ(view_->logoutTitle, "退出系统");
  EXPECT_EQ(view_->selectedTab, 0);
  EXPECT_FALSE(view_->hud);
  EXPECT_EQ(Harness::lastInfo(h_.standIn->apiServer()), "org-1|10086|0|0|0|1000");
  // Today, tomorrow, (the live class c-201,) another day, no time.
  ASSERT_GE(view_->rows.size(), 6u);
  EXPECT_EQ(view_->rows[0].timeText, "今天 19:00");
  EXPECT_EQ(view_->rows[0].name, "三年级英语 A 班");
  EXPECT_EQ(view_->rows[1].timeText, "明天 18:30");
  EXPECT_EQ(view_->rows[3].timeText, "03-08 10:00");
  EXPECT_EQ(view_->rows[4].timeText, "暂无课程安排");

  home_->changeBookAction(1);
  EXPECT_EQ(view_->selectedTab, 1);
  EXPECT_EQ(home_->classType(), 1);
  ASSERT_TRUE(h_.runUntil([&] { return home_->dataArray().size() == 1; }));
  EXPECT_EQ(Harness::lastInfo(h_.standIn->apiServer()), "org-1|10086|1|0|0|1000");
  const size_t before = h_.standIn->apiServer().requestCount();
  home_->changeBookAction(1);  // the same tab again reloads it
  h_.awaitAnswered(h_.standIn->apiServer(), before + 1);
  EXPECT_EQ(Harness::lastInfo(h_.standIn->apiServer()), "org-1|10086|1|0|0|1000");
}

TEST_F(HomeTest, NameFallbacks) {
  struct Case {
    const char* studentName;
    const char* nickName;
    const char* shown;
  } cases[] = {{"Ann", "A", "Ann"}, {"", "A", "A"}, {"", "", "暂未设置"}};
  for (const Case& c : cases) {
    UserModel user = Tool::getUserModel(*h_.defaults);
    user.studentName = c.studentName;
    user.nickName = c.nickName;
    Tool::saveUseModelWithUserModel(user, *h_.defaults);
    home_->initData();
    EXPECT_EQ(view_->userName, c.shown);
  }
}

TEST_F(HomeTest, ListRepliesWithoutClassesAndFailures) {
  const size_t full = home_->dataArray().size();
  h_.standIn->apiServer().route("POST", kGetClassPath, [](const peer::HttpRequestRecord&) {
    return peer::HttpReply::json(R"({"result": {"other": 1}})");
  });
  reloadAndAwait();
  EXPECT_TRUE(view_->rows.empty());  // the view's single "暂无相关课程!" row
  EXPECT_TRUE(home_->dataArray().empty());

  h_.standIn->resetRoutes();
  reloadAndAwait();
  EXPECT_EQ(home_->dataArray().size(), full);
  // A failed request, or a reply that is no dictionary, keeps the list.
  peer::HttpFaults fault;
  fault.status = 500;
  h_.standIn->apiServer().setFaults(kGetClassPath, fault);
  reloadAndAwait();
  EXPECT_EQ(home_->dataArray().size(), full);
  EXPECT_EQ(view_->rows.size(), full);
  h_.standIn->resetRoutes();
  h_.standIn->apiServer().route("POST", kGetClassPath, [](const peer::HttpRequestRecord&) {
    return peer::HttpReply::json(R"([1, 2])");
  });
  reloadAndAwait();
  EXPECT_EQ(home_->dataArray().size(), full);
  // Elements that are not objects are left out.
  serveClasses(R"([{"classID": "a", "className": "A", "classRoomID": "1"}, 7, "x"])");
  reloadAndAwait();
  ASSERT_EQ(home_->dataArray().size(), 1u);
  EXPECT_EQ(view_->rows[0].name, "A");
}

TEST_F(HomeTest, JoinSendsOneSignatureRequestAndEntersTheClickedClass) {
  home_->joinRoom(0);
  EXPECT_TRUE(view_->hud);
  EXPECT_FALSE(home_->isClick());
  h_.advanceMs(1000);
  home_->joinRoom(0);  // one second later: only another timer
  ASSERT_TRUE(h_.runUntil([&] { return !h_.windows.lives.empty(); }));
  h_.settle();
  EXPECT_EQ(countPath(h_.standIn->adminServer(), kSigPath), 1u);
  // The student id goes out scrambled; the stand-in unscrambles it.
  EXPECT_EQ(Harness::lastInfo(h_.standIn->adminServer()), String::scramble("10086"));
  ASSERT_EQ(h_.live->logins.size(), 1u);
  EXPECT_EQ(h_.live->logins[0], std::make_pair(std::string("10086"), std::string(kDemoSig)));
  ASSERT_EQ(h_.windows.lives.size(), 1u);
  const RoomInfo& room = h_.windows.lives[0].first;
  EXPECT_EQ(h_.windows.lives[0].second, 1);
  EXPECT_EQ(room.classRoomID, 1234567);
  EXPECT_EQ(room.openCamera, 1);
  EXPECT_EQ(room.classID, "c-101");
  EXPECT_EQ(room.classNameTxt, "三年级英语 A 班");
  EXPECT_EQ(room.identifier, "10086");
  EXPECT_EQ(room.sig, kDemoSig);
  EXPECT_EQ(room.teacherID, "");
  EXPECT_EQ(room.classTeacherIDs, (std::vector<std::string>{"t-1", "a-1"}));
  EXPECT_FALSE(view_->hud);
  EXPECT_FALSE(view_->visible);
  // Leaving the live window brings the home window back.
  ASSERT_TRUE(h_.windows.liveBackHome);
  h_.windows.liveBackHome();
  EXPECT_TRUE(view_->visible);
  EXPECT_TRUE(view_->key);
  view_->visible = false;

  // The gate: the first click's timer opens it 3.0 s after that click.
  EXPECT_FALSE(home_->isClick());
  h_.advanceMs(1999);
  EXPECT_FALSE(home_->isClick());
  h_.advanceMs(1);
  EXPECT_TRUE(home_->isClick());

  // A class whose camera permission is "0".
  home_->joinRoom(1);
  ASSERT_TRUE(h_.runUntil([&] { return h_.windows.lives.size() == 2; }));
  EXPECT_EQ(h_.windows.lives[1].first.classRoomID, 2147483647);
  EXPECT_EQ(h_.windows.lives[1].second, 0);
}

TEST_F(HomeTest, FailuresOnlyRemoveTheOverlay) {
  // The signature request fails.
  peer::HttpFaults fault;
  fault.status = 500;
  h_.standIn->adminServer().setFaults(kSigPath, fault);
  home_->joinRoom(0);
  ASSERT_TRUE(h_.runUntil([&] { return !view_->hud; }));
  EXPECT_TRUE(h_.live->logins.empty());
  h_.advanceMs(3000);
  EXPECT_TRUE(home_->isClick());
  h_.standIn->adminServer().clearFaults();

  // The facade refuses.
  h_.live->outcomes.push_back({false, "ORLET", 6208});
  home_->joinRoom(0);
  ASSERT_TRUE(h_.runUntil([&] { return h_.live->logins.size() == 1 && !view_->hud; }));
  h_.settle();
  EXPECT_TRUE(h_.windows.lives.empty());
  EXPECT_TRUE(view_->visible);
  EXPECT_TRUE(view_->alerts.empty());
  h_.advanceMs(3000);

  // Nothing opens the live window: the home window stays and still ends the application.
  h_.windows.opens = false;
  home_->joinRoom(0);
  ASSERT_TRUE(h_.runUntil([&] { return h_.windows.lives.size() == 1; }));
  EXPECT_TRUE(view_->visible);
  h_.center.post(kWindowWillCloseNotification, platform::Value(view_->id));
  h_.settle();
  EXPECT_EQ(h_.app.terminateCountForTesting(), 1);
}

TEST_F(HomeTest, ATabSwitchBeforeTheLoginAnswersStillEntersTheClickedClass) {
  h_.live->holdAnswers = true;
  home_->joinRoom(0);
  ASSERT_TRUE(h_.runUntil([&] { return !h_.live->held.empty(); }));
  home_->changeBookAction(1);
  ASSERT_TRUE(h_.runUntil([&] { return home_->dataArray().size() == 1; }));
  h_.live->release();
  ASSERT_EQ(h_.windows.lives.size(), 1u);
  EXPECT_EQ(h_.windows.lives[0].first.classID, "c-101");
  EXPECT_EQ(h_.windows.lives[0].first.classRoomID, 1234567);
}

TEST_F(HomeTest, ClassesThatStartNothing) {
  serveClasses(R"([
    {"classID": "big", "classRoomID": "4294967296", "enableStudentCamera": "1"},
    {"classID": "zero", "classRoomID": "0", "enableStudentCamera": "1"},
    {"classID": "negative", "classRoomID": "-5", "enableStudentCamera": "1"},
    {"classID": "words", "classRoomID": "12a", "enableStudentCamera": "1"},
    {"classID": "camera", "classRoomID": "5", "enableStudentCamera": "yes"},
    {"classID": "nocamera", "classRoomID": "5"}])");
  reloadAndAwait();
  ASSERT_EQ(home_->dataArray().size(), 6u);
  for (int row = 0; row < 6; ++row) {
    home_->joinRoom(row);
    EXPECT_TRUE(home_->isClick()) << row;
    EXPECT_FALSE(view_->hud) << row;
  }
  home_->joinRoom(6);  // no such row
  home_->joinRoom(-1);
  h_.settle();
  EXPECT_EQ(countPath(h_.standIn->adminServer(), kSigPath), 0u);
  EXPECT_TRUE(h_.live->logins.empty());
  EXPECT_TRUE(h_.windows.lives.empty());
  // The fixture's own out-of-range class too.
  h_.standIn->resetRoutes();
  reloadAndAwait();
  for (size_t row = 0; row < home_->dataArray().size(); ++row) {
    if (home_->dataArray()[row].classID == "c-105") home_->joinRoom(static_cast<int>(row));
  }
  h_.settle();
  EXPECT_EQ(countPath(h_.standIn->adminServer(), kSigPath), 0u);
}

TEST_F(HomeTest, RecordingsOpenOneWindowAtATime) {
  home_->recordAction(0);
  home_->recordAction(0);
  ASSERT_EQ(h_.windows.records, std::vector<std::string>{"c-101"});
  // The class's name goes along for the records window's title.
  EXPECT_EQ(h_.windows.recordNames, std::vector<std::string>{home_->dataArray()[0].classNameTxt});
  EXPECT_FALSE(h_.windows.recordNames[0].empty());
  EXPECT_FALSE(view_->visible);
  h_.windows.recordClosed();
  EXPECT_TRUE(view_->visible);
  home_->recordAction(1);
  EXPECT_EQ(h_.windows.records.size(), 2u);
}

TEST_F(HomeTest, Logout) {
  // Not while the join gate is closed.
  home_->joinRoom(0);
  ASSERT_TRUE(h_.runUntil([&] { return !h_.windows.lives.empty(); }));
  home_->returnAction();
  EXPECT_FALSE(view_->closed);
  h_.advanceMs(3000);

  home_->returnAction();
  h_.settle();
  EXPECT_FALSE(h_.defaults->get(Tool::kUserModelKey).asMap());
  EXPECT_EQ(Tool::getOrganizationModel(*h_.defaults).organizationID, "org-1");
  EXPECT_TRUE(view_->closed);
  EXPECT_TRUE(loginLog_->key);
  EXPECT_EQ(h_.app.terminateCountForTesting(), 0);
  // The login window observes closes again (the notification was posted).
  h_.center.post(kWindowWillCloseNotification, platform::Value(loginLog_->id));
  h_.settle();
  EXPECT_EQ(h_.app.terminateCountForTesting(), 1);
}

// The real class list, offscreen: every text the day texts can give fits the 100-point time
// label in the font it is drawn with, and the scroll bar shows only when the rows overflow.
TEST(HomeWindowLookTest, TimeLabelsFitAndTheScrollBarShowsOnlyOnOverflow) {
  fakes::qtTestApp();
  Harness h;
  ImageLoader images(*h.http, *h.loop, platform::Paths::join(platform::Paths::cacheDir(), "images"),
                     1 << 20);
  HomeWindow window(h.center, images);
  window.initUI();
  window.orderFront();
  struct Case {
    const char* text;
    bool labelSize;  // drawn in the 14-point label font itself, not a smaller one
  } cases[] = {
      {"今天 19:00", true},
      {"明天 08:05", true},
      {"昨天 23:59", true},
      {"03-08 10:00", true},
      {"12-31 23:59", true},
      {"00-00 00:00", true},
      {"暂无课程安排", true},
      {"今天", true},
      {"", true},
      // Characters 5-9 and 11-15 of a class time that is not "yyyy-MM-dd HH:mm".
      {"１２月１４日 １９时００分", false},
  };
  std::vector<ClassRow> rows;
  for (const Case& c : cases) rows.push_back({c.text, "三年级英语 A 班"});
  window.reloadTable(rows);
  ASSERT_EQ(window.timeLabels.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const QLabel& label = *window.timeLabels[i];
    SCOPED_TRACE(cases[i].text);
    EXPECT_EQ(label.text(), QString::fromUtf8(cases[i].text));
    EXPECT_EQ(label.size(), QSize(100, 25));
    const QFontMetrics metrics(label.font());
    EXPECT_LE(metrics.horizontalAdvance(label.text()), label.width())
        << QFontInfo(label.font()).family().toStdString() << " "
        << QFontInfo(label.font()).pixelSize() << " px";
    EXPECT_LE(metrics.height(), label.height());
    if (cases[i].labelSize) EXPECT_EQ(label.font(), labelFont14());
  }
  // Ten rows overflow the list: the bar shows, and the cards leave it its room.
  QCoreApplication::processEvents();
  QScrollBar& bar = *window.scrollView->verticalScrollBar();
  EXPECT_TRUE(bar.isVisible());
  const QWidget& list = *window.scrollView->widget();
  EXPECT_LE(list.width() + bar.width(), window.scrollView->width());

  // Three rows fit: no bar.
  rows.resize(3);
  window.reloadTable(rows);
  QCoreApplication::processEvents();
  EXPECT_FALSE(bar.isVisible());
  EXPECT_EQ(window.scrollView->widget()->width(), window.scrollView->width());
}

}  // namespace
}  // namespace lantrel
