// The records and player windows, offscreen: the records window with the stand-in's rows, the
// player paused on a decoded picture of the lesson clip, and the failure sheet; each grabbed to
// screens/*.png in the test's build folder and checked at known points.

#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include "client/Config/Config.h"
#include "client/Main/App/AppDelegate.h"
#include "client/Main/App/QtViewFactory.h"
#include "client/Main/Home/HomeWindow.h"
#include "client/Main/Home/HomeWindowController.h"
#include "client/Main/Login/LoginWindow.h"
#include "client/Main/Login/MainWindowController.h"
#include "client/Main/Player/AudioSink.h"
#include "client/Main/Player/FfmpegMediaItem.h"
#include "client/Main/Player/PlayerWidget.h"
#include "client/Main/Player/VideoPlayWindow.h"
#include "client/Main/Player/VideoPlayWindowController.h"
#include "client/Main/Records/LessonRecordWindow.h"
#include "client/Main/Records/LessonRecordWindowController.h"
#include "client/Main/Records/RecordWindowFactory.h"
#include "client/Main/View/ClassInfoCellView.h"
#include "client/Main/View/ImageLoader.h"
#include "client/Main/View/SharedLook.h"
#include "client/Main/tests/ClientMainFakes.h"
#include "client/Main/tests/QtTestApp.h"
#include "client/Tool.h"
#include "client/UserModel.h"
#include "platform/Paths.h"
#include "tests/peer/clip/LessonClip.h"

namespace lantrel {
namespace {

using fakes::Harness;
using peer::LessonClip;

// Each channel may differ by up to the tolerance, inclusive: with 8, a red of 200 matches 208 but
// not 209. Alpha is not compared.
bool nearPlayerColour(const QColor& a, const QColor& b, int tolerance) {
  return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
         std::abs(a.blue() - b.blue()) <= tolerance;
}

// Takes the top-left pixel as the reference and stops at the first pixel more than 30 away from it
// in some channel. An area of one flat colour gives false. The area must lie inside the image,
// since the pixels are read without a bounds check.
bool drawnIn(const QImage& image, const QRect& area) {
  const QColor first = image.pixelColor(area.topLeft());
  // QRect's bottom() is top + height - 1, and right() works the same way, so <= is what includes
  // the last row and column.
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) {
      if (!nearPlayerColour(image.pixelColor(x, y), first, 30)) return true;
    }
  }
  return false;
}

// The folder is relative to the working directory. A failed save marks the test as failed but the
// image is still returned, so the pixel checks after it run anyway.
QImage saveScreen(QWidget& widget, const char* name) {
  QDir().mkpath(QStringLiteral("screens"));
  const QImage image = widget.grab().toImage();
  EXPECT_TRUE(image.save(QStringLiteral("screens/%1").arg(QLatin1String(name))));
  return image;
}

// The harness supplies the services and makePlayer plugs the real FFmpeg item into a real player
// window, so the tests here drive the same widgets and decoder as the program.
class PlayerScreensTest : public ::testing::Test {
 protected:
  // The Qt application has to exist before a test builds its first widget. The user is stored in
  // the same defaults object that the controllers are later given.
  void SetUp() override {
    fakes::qtTestApp();
    UserModel user;
    user.studentID = "10086";
    Tool::saveUseModelWithUserModel(user, *h_.defaults);
  }

  // The raw window pointer is taken before the view moves into the controller. Each call
  // overwrites playerWindow_, so it refers to the latest player and is of use only while that
  // player's window lives.
  std::unique_ptr<VideoPlayWindowController> makePlayer(std::function<void()> closed) {
    auto view = std::make_unique<VideoPlayWindow>(h_.center);
    playerWindow_ = view.get();
    return std::make_unique<VideoPlayWindowController>(
        *h_.loop, h_.center, std::move(view),
        [this](const std::string& url) -> std::unique_ptr<MediaItem> {
          FfmpegMediaItem::Options options;
          options.caFile = peer::testCaFile();
          // The sink is built on the harness's clock, so the test needs no sound device.
          options.makeAudioSink = [this] { return std::make_unique<NullAudioSink>(h_.clock); };
          return std::make_unique<FfmpegMediaItem>(url, *h_.loop, std::move(options));
        },
        std::move(closed));
  }

  // The first argument is the https switch, off here; the seek bar test of the player turns it on.
  Harness h_{false, "client_main_player_screens"};
  VideoPlayWindow* playerWindow_ = nullptr;
};

TEST_F(PlayerScreensTest, RecordsPlayerAndFailureSheet) {
  // Declared before the controller, so it is destroyed after it and the closing callback cannot
  // write to a dead counter.
  int homeBack = 0;
  LessonRecordWindowController::Services services{
      *h_.api, *h_.defaults, *h_.loop, h_.center,
      [this](std::function<void()> closed) { return makePlayer(std::move(closed)); }};
  auto view = std::make_unique<LessonRecordWindow>(h_.center);
  // Taken before the move below. The reference stays good as long as the controller keeps its
  // view.
  LessonRecordWindow& records = *view;
  LessonRecordWindowController controller(std::move(services), std::move(view), "c-201",
                                          [&] { ++homeBack; });
  controller.windowDidLoad();
  controller.view().center();
  controller.view().orderFront();
  // The rows come in through the loop, not with the window. This is an ASSERT because cells[0] and
  // cells[1] are indexed further down.
  ASSERT_TRUE(h_.runUntil([&] { return records.cells.size() == 4; }));
  const QImage list = saveScreen(records.widget(), "records.png");
  EXPECT_EQ(records.widget().windowTitle(), QStringLiteral("课程录像"));  // no class name given
  // Widget coordinates are used as image pixels from here on, which works only if the grab is one
  // pixel per unit, hence the ASSERT.
  ASSERT_EQ(list.size(), QSize(LessonRecordWindow::kWidth, LessonRecordWindow::kHeight));
  // The label counts from 1 while the cells are indexed from 0.
  EXPECT_EQ(records.cells[0]->indexLbl->text(), QStringLiteral("1"));
  EXPECT_EQ(records.cells[0]->classNameLbl->text(), QStringLiteral("06-30 19:00  Unit 1_Hello"));
  EXPECT_EQ(records.cells[0]->joinBtn->text(), QStringLiteral("录像回放"));
  for (ClassInfoCellView* cell : records.cells) {
    EXPECT_EQ(cell->size(),
              QSize(LessonRecordWindow::kColumnWidth, LessonRecordWindow::kRowHeight));
  }
  // geometry() is relative to the button's parent, so using it on the image relies on that parent
  // starting at the window's corner. The sample sits 3 pixels in from the left edge to hit the
  // fill rather than the caption.
  const QRect cancel = records.cancelBtn->geometry();
  EXPECT_TRUE(nearPlayerColour(list.pixelColor(cancel.left() + 3, cancel.center().y()),
                               toQColor(orangeColor()), 8));
  // The fill was checked at one point; this shows that something contrasting, such as the caption,
  // is painted on it too.
  EXPECT_TRUE(drawnIn(list, cancel));
  // This button sits inside a cell, so its own coordinates must be mapped up to the window before
  // they can index the image.
  const QPoint firstRow = records.cells[0]->joinBtn->mapTo(&records.widget(), QPoint(5, 5));
  EXPECT_TRUE(nearPlayerColour(list.pixelColor(firstRow), toQColor(orangeColor()), 8));

  // Row 0 plays the clip; paused on its first picture.
  QTest::mouseClick(records.cells[0]->joinBtn, Qt::LeftButton);
  // The loop is not run between the click and this check: the click handler itself must create the
  // player.
  ASSERT_NE(controller.videoPlayVC(), nullptr);
  EXPECT_FALSE(records.widget().isVisible());
  MediaItem* item = controller.videoPlayVC()->playerItem();
  ASSERT_TRUE(h_.runUntil([&] { return item->status() == MediaItem::kStatusReadyToPlay; }))
      << item->errorText();
  // Paused before the grab so that the picture does not move on while it is being compared.
  item->pause();
  // An overlay still showing would cover the picture and spoil the colour samples below.
  EXPECT_FALSE(controller.videoPlayVC()->isHUDShown());
  PlayerWidget& player = *playerWindow_->avPlayer;
  EXPECT_EQ(playerWindow_->widget().windowTitle(), QStringLiteral("录像回放"));
  const QImage shot = saveScreen(playerWindow_->widget(), "player.png");
  const QRect area = player.pictureAreaForTesting();
  // Repeats the widget's own fitting to learn where the clip lies in the window. The scale turns
  // clip pixels into window pixels: if the picture is drawn twice as wide as the clip, the scale
  // is 2 and clip row 60 lands 120 pixels below the picture's top.
  const QRect picture = PlayerWidget::aspectFit({LessonClip::kWidth, LessonClip::kHeight}, area);
  const double scale = static_cast<double>(picture.width()) / LessonClip::kWidth;
  for (size_t bar = 0; bar < LessonClip::kBars.size(); ++bar) {
    // Samples the middle of the bar, away from its blurred edges: bar 0 at half a bar width, bar 2
    // at two and a half, then scaled and shifted by the picture's left edge.
    const int x =
        picture.left() +
        static_cast<int>((bar * LessonClip::kBarWidth + LessonClip::kBarWidth / 2) * scale);
    const int y = picture.top() + static_cast<int>(60 * scale);
    const auto& rgb = LessonClip::kBars[bar];
    // The tolerance is wide because decoding and scaling do not give back the exact source
    // colours.
    EXPECT_TRUE(nearPlayerColour(shot.pixelColor(x, y), QColor(rgb[0], rgb[1], rgb[2]), 28))
        << "bar " << bar << ": " << shot.pixelColor(x, y).name().toStdString();
  }
  // Letterbox bars at the sides (the window is wider than 4:3).
  EXPECT_TRUE(nearPlayerColour(shot.pixelColor(area.left() + 2, area.center().y()), Qt::black, 4));

  // Closing the player brings the records window back.
  playerWindow_->widget().close();
  // The controller lets go of the player in a later loop pass, not inside close(). After this,
  // item, player and playerWindow_ must not be used until another row has opened a new player.
  ASSERT_TRUE(h_.runUntil([&] { return controller.videoPlayVC() == nullptr; }));
  EXPECT_TRUE(records.widget().isVisible());

  // Row 1's recording is missing: the sheet.
  QTest::mouseClick(records.cells[1]->joinBtn, Qt::LeftButton);
  // playerWindow_ is already the second player's window here, set by makePlayer during the click.
  // The failure arrives through the loop, so the sheet has to be waited for.
  ASSERT_TRUE(
      h_.runUntil([&] { return playerWindow_->widget().openAlertForTesting() != nullptr; }));
  QMessageBox* sheet = playerWindow_->widget().openAlertForTesting();
  EXPECT_EQ(sheet->text(), QStringLiteral("播放视频失败！"));
  // ASSERT, since buttons()[0] is used next and again for the click that dismisses the sheet.
  ASSERT_EQ(sheet->buttons().size(), 1);
  EXPECT_EQ(sheet->buttons()[0]->text(), QStringLiteral("确定"));
  EXPECT_EQ(sheet->icon(), QMessageBox::Critical);
  EXPECT_EQ(sheet->windowTitle(), QStringLiteral("Lantrel"));
  const QImage failed = saveScreen(*sheet, "player-failed.png");
  EXPECT_TRUE(drawnIn(failed, QRect(QPoint(0, 0), failed.size())));
  QTest::mouseClick(sheet->buttons()[0], Qt::LeftButton);
  // Dismissing the sheet has to release the player just as closing its window did for row 0.
  ASSERT_TRUE(h_.runUntil([&] { return controller.videoPlayVC() == nullptr; }));
  EXPECT_TRUE(records.widget().isVisible());
  // Two players have come and gone, yet the way back home must run only when the records window
  // itself is left.
  EXPECT_EQ(homeBack, 0);

  // Called directly instead of through the button; the callback must have run by the time it
  // returns, as the next line checks without running the loop.
  controller.cancelAction();
  EXPECT_EQ(homeBack, 1);
  h_.settle();
}

// A new user's road through the program's own windows and factory: sign in, "课程录像" of class
// c-201 (the third of the current classes), a recording plays, closing returns to the list,
// "取消" to home.
TEST_F(PlayerScreensTest, FromHomeToARecordingAndBack) {
  // The order of these locals matters: the factories, the context and the delegate refer to the
  // ones before them, and reverse destruction takes the dependents down first.
  ImageLoader images(*h_.http, *h_.loop,
                     platform::Paths::join(platform::Paths::cacheDir(), "images"), 1 << 24);
  QtViewFactory views(h_.center, images);
  RecordWindowFactory windows(h_.windows, *h_.api, *h_.defaults, *h_.loop, h_.center);
  // Filled by position, so the entries must keep the order of AppContext's fields.
  AppContext context{*h_.api,  *h_.defaults, *h_.keychain, *h_.loop, h_.center,
                     *h_.live, windows,      views,        h_.app,   [](const std::string&) {}};
  auto delegate = std::make_unique<AppDelegate>(context);
  delegate->applicationDidFinishLaunching();
  // The cast is unchecked and holds only because QtViewFactory supplies the real windows; the same
  // goes for the other casts in this test.
  auto& login = static_cast<LoginWindow&>(delegate->mainWindowController()->window());
  QTest::keyClicks(login.userNameTF, QStringLiteral("13800138000"));
  QTest::keyClicks(login.passwordTF, QStringLiteral("secret-pass"));
  QTest::mouseClick(login.loginBtn, Qt::LeftButton);
  MainWindowController& main = *delegate->mainWindowController();
  // Sign-in is answered through the loop, and the home controller is dereferenced right after, so
  // a timeout has to stop the test here.
  ASSERT_TRUE(h_.runUntil([&] { return main.mainWindowController() != nullptr; }));
  auto& home = static_cast<HomeWindow&>(main.mainWindowController()->window());
  ASSERT_TRUE(h_.runUntil([&] { return home.recordButtons.size() == 6; }));
  EXPECT_EQ(home.recordButtons[2]->text(), QStringLiteral("课程录像"));

  QTest::mouseClick(home.recordButtons[2], Qt::LeftButton);
  ASSERT_NE(windows.recordVC(), nullptr);
  // Shows that the button's position was turned into the right class, not merely that some records
  // window opened.
  EXPECT_EQ(windows.recordVC()->classID(), "c-201");
  EXPECT_FALSE(home.widget().isVisible());
  auto& records = static_cast<LessonRecordWindow&>(windows.recordVC()->view());
  EXPECT_TRUE(records.widget().isVisible());
  // The title says whose recordings these are (an empty list shows nothing else).
  EXPECT_EQ(records.widget().windowTitle(), QStringLiteral("课程录像 - 二年级英语"));
  // The title was checked before this wait, so it must not depend on the rows having arrived.
  ASSERT_TRUE(h_.runUntil([&] { return records.cells.size() == 4; }));

  QTest::mouseClick(records.cells[0]->joinBtn, Qt::LeftButton);
  VideoPlayWindowController* player = windows.recordVC()->videoPlayVC();
  ASSERT_NE(player, nullptr);
  EXPECT_FALSE(records.widget().isVisible());
  ASSERT_TRUE(h_.runUntil([&] {
    return player->playerItem()->status() == MediaItem::kStatusReadyToPlay;
  })) << player->playerItem()->errorText();
  auto& playerWindow = static_cast<VideoPlayWindow&>(player->view());
  EXPECT_TRUE(playerWindow.widget().isVisible());
  // Ready status has to come with a picture already decoded. Playback is not paused here, so which
  // picture it is stays unchecked.
  EXPECT_NE(playerWindow.avPlayer->item()->currentFrame(), nullptr);

  playerWindow.widget().close();
  ASSERT_TRUE(h_.runUntil([&] { return windows.recordVC()->videoPlayVC() == nullptr; }));
  EXPECT_TRUE(records.widget().isVisible());

  QTest::mouseClick(records.cancelBtn, Qt::LeftButton);
  // Once the factory has dropped its controller, the records reference is dead; only home is used
  // afterwards.
  ASSERT_TRUE(h_.runUntil([&] { return windows.recordVC() == nullptr; }));
  EXPECT_TRUE(home.widget().isVisible());
  // Home opens the list again.
  QTest::mouseClick(home.recordButtons[0], Qt::LeftButton);
  EXPECT_NE(windows.recordVC(), nullptr);
  // The delegate goes while a records window is still open, so shutdown is exercised in that state
  // too. The loop then runs while the factories and the harness still exist.
  delegate.reset();
  h_.settle();
}

}  // namespace
}  // namespace lantrel
