// The real windows, offscreen: the demo account signs in through the login window's widgets;
// each window is grabbed to screens/login.png and screens/home.png (in the test's build folder)
// and checked at known points.

#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QTest>

#include "client/Config/Config.h"
#include "client/Main/App/AppDelegate.h"
#include "client/Main/App/QtViewFactory.h"
#include "client/Main/Home/HomeWindow.h"
#include "client/Main/Home/HomeWindowController.h"
#include "client/Main/Login/LoginWindow.h"
#include "client/Main/Login/MainWindowController.h"
#include "client/Main/View/ImageLoader.h"
#include "client/Main/View/SharedLook.h"
#include "client/Main/tests/ClientMainFakes.h"
#include "client/Main/tests/QtTestApp.h"
#include "platform/Paths.h"

namespace lantrel {
namespace {

using fakes::Harness;

// Compares each channel on its own and ignores alpha. With the default of 6, a red of 100 matches
// 94 to 106.
bool nearColour(const QColor& a, const QColor& b, int tolerance = 6) {
  return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
         std::abs(a.blue() - b.blue()) <= tolerance;
}

// More than one colour inside `area`: something (a title) is drawn there.
bool hasDrawing(const QImage& image, const QRect& area) {
  // The top left pixel serves as the background; a pixel counts as drawing once a channel differs
  // from it by more than 30. Areas are in image coordinates, and QRect's bottom() and right() are
  // the last row and column inside, hence the <= in the loops.
  const QColor first = image.pixelColor(area.topLeft());
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) {
      if (!nearColour(image.pixelColor(x, y), first, 30)) return true;
    }
  }
  return false;
}

// Writes relative to the current folder; mkpath() also succeeds if the folder is already there. A
// failed write is reported but the image is still returned, so the pixel checks go on.
QImage save(QWidget& window, const char* name) {
  QDir().mkpath(QStringLiteral("screens"));
  const QImage image = window.grab().toImage();
  EXPECT_TRUE(image.save(QStringLiteral("screens/%1").arg(QLatin1String(name))));
  return image;
}

TEST(ScreensTest, DemoAccountThroughTheRealWindows) {
  fakes::qtTestApp();
  Harness h;
  // No update sheet over the screens.
  h.standIn->adminServer().route(
      "POST", std::string(peer::WebApiStandIn::kAdminPath) + "GetProductVersion",
      [](const peer::HttpRequestRecord&) {
        // An empty version brings up no alert. The route is replaced before launch because
        // launching sends the request.
        return peer::HttpReply::json(R"({"result": {"version": "", "downloadURL": ""}})");
      });
  ImageLoader images(*h.http, *h.loop, platform::Paths::join(platform::Paths::cacheDir(), "images"),
                     16 * 1024 * 1024);
  QtViewFactory views(h.center, images);
  AppContext context{*h.api,  *h.defaults, *h.keychain, *h.loop, h.center,
                     *h.live, h.windows,   views,       h.app,   [](const std::string&) {}};
  // Made after the image loader, the view factory and the context, which it uses, so it also goes
  // before them if an assertion leaves the test early.
  auto delegate = std::make_unique<AppDelegate>(context);
  delegate->applicationDidFinishLaunching();
  // The cast is unchecked and holds only because this context carries QtViewFactory; with the fake
  // views it would be invalid.
  auto& login = static_cast<LoginWindow&>(delegate->mainWindowController()->window());
  ASSERT_TRUE(login.widget().isVisible());

  // Typed as key events, so the text passes through the fields' own input handling instead of
  // being set directly.
  QTest::keyClicks(login.userNameTF, QStringLiteral("13800138000"));
  QTest::keyClicks(login.passwordTF, QStringLiteral("secret-pass"));
  // Both boxes are checked from the start; nothing in the test has clicked them.
  EXPECT_TRUE(login.leftCheckBtn->isChecked());
  EXPECT_TRUE(login.rightCheckBtn->isChecked());
  const QImage loginShot = save(login.widget(), "login.png");
  // Fatal, because the fixed points below mean nothing in an image of another size, for instance a
  // scaled one.
  ASSERT_EQ(loginShot.size(), QSize(LoginWindow::kWidth, LoginWindow::kHeight));
  const QColor loginColour = toQColor(Config::getLoginBackgroundColor());
  EXPECT_TRUE(nearColour(loginShot.pixelColor(5, 290), loginColour))
      << loginShot.pixelColor(5, 290).name().toStdString();
  EXPECT_TRUE(nearColour(loginShot.pixelColor(395, 100), loginColour));
  EXPECT_TRUE(hasDrawing(loginShot, login.loginBtn->geometry()));     // "登录"
  EXPECT_TRUE(hasDrawing(loginShot, login.usernameLbl->geometry()));  // "用户名"
  EXPECT_EQ(login.loginBtn->text(), QStringLiteral("登录"));

  QTest::mouseClick(login.loginBtn, Qt::LeftButton);
  MainWindowController& controller = *delegate->mainWindowController();
  // Signing in goes over HTTP and finishes on the loop, so the home controller appears some time
  // after the click.
  ASSERT_TRUE(h.runUntil([&] { return controller.mainWindowController() != nullptr; }));
  auto& home = static_cast<HomeWindow&>(controller.mainWindowController()->window());
  const QColor green(46, 160, 79);
  // The class list and the photo both have to be in before the grab. The null check comes before
  // the pixel is read, as an empty pixmap has none. Green is the colour expected of the demo
  // account's photo, with a wider tolerance of 12.
  ASSERT_TRUE(h.runUntil([&] {
    const QImage photo = home.userImageView->pixmap().toImage();
    return !home.joinButtons.empty() && !photo.isNull() &&
           nearColour(photo.pixelColor(10, 30), green, 12);
  }));
  EXPECT_FALSE(login.widget().isVisible());
  EXPECT_TRUE(home.widget().isVisible());

  const QImage homeShot = save(home.widget(), "home.png");
  ASSERT_EQ(homeShot.size(), QSize(HomeWindow::kWidth, HomeWindow::kHeight));
  // A point in the panel's left margin. geometry() is relative to the parent widget, so this is a
  // window point as long as the panel sits directly in the window; the photo's point below relies
  // on the same.
  const QPoint margin = home.contentBackView->geometry().topLeft() + QPoint(5, 60);
  EXPECT_TRUE(nearColour(homeShot.pixelColor(margin), toQColor(Config::getDialogPanelColor())))
      << homeShot.pixelColor(margin).name().toStdString();
  const QPoint photoPoint = home.userImageView->geometry().topLeft() + QPoint(10, 30);
  // The same spot of the photo as in the wait above, now read from the window, which shows that it
  // is drawn where its label is.
  EXPECT_TRUE(nearColour(homeShot.pixelColor(photoPoint), green, 12));
  EXPECT_EQ(home.userNameLbl->text(), QStringLiteral("李雷"));
  EXPECT_EQ(home.learningBtn->text(), QStringLiteral("在学课程"));
  EXPECT_EQ(home.logotBtn->text(), QStringLiteral("退出系统"));
  EXPECT_TRUE(hasDrawing(homeShot, home.logotBtn->geometry()));
  EXPECT_TRUE(hasDrawing(homeShot, home.userNameLbl->geometry()));
  // Each class row brings one button of each kind. Index 0 below is valid because the wait
  // required at least one join button.
  EXPECT_EQ(home.joinButtons.size(), home.recordButtons.size());
  EXPECT_EQ(home.joinButtons[0]->text(), QStringLiteral("进入教室"));

  // A join through the real button reaches the facade with the demo signature.
  QTest::mouseClick(home.joinButtons[0], Qt::LeftButton);
  ASSERT_TRUE(h.runUntil([&] { return !h.windows.lives.empty(); }));
  EXPECT_EQ(h.windows.lives[0].first.classRoomID, 1234567);
  // Closes the windows while the harness, the views and the image loader still exist.
  delegate.reset();
}

}  // namespace
}  // namespace lantrel
