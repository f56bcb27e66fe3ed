// The player window controller over a scripted item and a fake view: the loading overlay, the
// failure sheet, and the close steps in and out of full screen.

#include <gtest/gtest.h>

#include <QLabel>
#include <QSlider>
#include <QTest>
#include <memory>
#include <string>
#include <vector>

#include "client/Main/Player/AudioSink.h"
#include "client/Main/Player/FfmpegMediaItem.h"
#include "client/Main/Player/PlayerWidget.h"
#include "client/Main/Player/VideoPlayWindow.h"
#include "client/Main/Player/VideoPlayWindowController.h"
#include "client/Main/tests/ClientMainFakes.h"
#include "client/Main/tests/PlayerFakes.h"
#include "client/Main/tests/QtTestApp.h"
#include "platform/Clock.h"
#include "platform/MainLoop.h"
#include "platform/NotificationCenter.h"
#include "platform/Value.h"
#include "tests/peer/clip/LessonClip.h"

namespace lantrel {
namespace {

using playerfakes::CallLog;
using playerfakes::FakeVideoPlayView;
using playerfakes::ScriptedMediaItem;

// The two ids only have to differ: the fake view carries the first, and the second stands for a
// foreign window whose closing must be ignored.
constexpr WindowId kPlayerWindow = 7;
constexpr WindowId kOtherWindow = 3;

// Fakes write their calls to one shared log, so a test can check the order of steps across view,
// item and callback rather than each on its own.
class PlayerWindowTest : public ::testing::Test {
 protected:
  // Must run before open(), as the controller is handed both the loop and the centre. Tests run
  // the loop after posting, to let a notification reach its observers.
  void SetUp() override {
    loop_.setMainThread();
    center_.setMainLoop(&loop_);
  }

  // Opens the player as the records window does: address, load, centre, front.
  void open(const std::string& url, bool realItems = false) {
    // view_ is taken before ownership passes to the controller and is dead once player_ is reset.
    auto view = std::make_unique<FakeVideoPlayView>(kPlayerWindow, center_, log_);
    view_ = view.get();
    VideoPlayWindowController::ItemFactory items;
    if (realItems) {
      // item_ is not set on this path: it stays null or keeps an old value, so tests with real
      // items must go through player_->playerItem().
      items = [this](const std::string& u) -> std::unique_ptr<MediaItem> {
        return std::make_unique<FfmpegMediaItem>(u, loop_);
      };
    } else {
      items = [this](const std::string& u) -> std::unique_ptr<MediaItem> {
        auto item = std::make_unique<ScriptedMediaItem>(loop_, u, log_);
        item_ = item.get();
        return item;
      };
    }
    // The new controller is built before the assignment drops an old one, and both would then be
    // listening. Tests that open several players in a loop therefore reset player_ first.
    player_ = std::make_unique<VideoPlayWindowController>(loop_, center_, std::move(view),
                                                          std::move(items), [this] {
                                                            ++closedCalls_;
                                                            log_.push_back("records.back");
                                                          });
    // The address goes in before windowDidLoad, which is expected to leave the item loading and
    // playing.
    player_->setVideoUrl(url);
    player_->windowDidLoad();
    player_->view().center();
    player_->view().orderFront();
  }

  // The condition is never met, so the loop runs until the 30 ms limit ends it, giving queued work
  // time to happen or to prove absent.
  void settle() {
    loop_.runUntil([] { return false; }, std::chrono::milliseconds(30));
  }

  // Callers note log_.size() first and pass it as start: with 7 entries noted and 2 added since,
  // those 2 come back. start must not exceed the present size, so the log must not be cleared in
  // between.
  std::vector<std::string> logFrom(size_t start) const {
    return std::vector<std::string>(log_.begin() + static_cast<long>(start), log_.end());
  }

  // Members are destroyed in reverse order, so player_, declared last, goes first, while the log,
  // the centre, the loop and the clock it uses still exist.
  platform::ManualClock clock_;
  platform::MainLoop loop_{clock_};
  platform::NotificationCenter center_;
  CallLog log_;
  FakeVideoPlayView* view_ = nullptr;
  ScriptedMediaItem* item_ = nullptr;
  int closedCalls_ = 0;
  std::unique_ptr<VideoPlayWindowController> player_;
};

TEST_F(PlayerWindowTest, LoadingStartsPlaybackUnderTheOverlay) {
  open("https://video.lantrel.test/1.mp4");
  // The overlay goes up before the observers are added, so that even the earliest change finds one
  // to remove. The last two entries come from open() itself.
  EXPECT_EQ(log_, (CallLog{"player.initUI", "player.showHUD", "item.add status",
                           "item.add loadedTimeRanges", "item.add playbackBufferEmpty",
                           "player.center", "player.orderFront"}));
  EXPECT_EQ(item_->url, "https://video.lantrel.test/1.mp4");
  EXPECT_EQ(view_->item, item_);
  // Playback has been asked for although no status has been reported yet; it does not wait for the
  // ready status.
  EXPECT_TRUE(item_->playing);
  EXPECT_TRUE(player_->isHUDShown());
  EXPECT_EQ(player_->playerItem(), item_);
}

TEST_F(PlayerWindowTest, FirstChangeOfAnyKeyPathRemovesTheOverlayForGood) {
  struct Row {
    const char* name;
    std::function<void(ScriptedMediaItem&)> first;
  };
  // Each row makes a different change the first one. A status of 0 counts as well: the overlay
  // reacts to the notification, not to its value.
  const Row rows[] = {
      {"status unknown", [](ScriptedMediaItem& i) { i.scriptStatus(0); }},
      {"status ready", [](ScriptedMediaItem& i) { i.scriptStatus(1); }},
      {"loaded ranges", [](ScriptedMediaItem& i) { i.scriptLoaded(); }},
      {"buffer empty", [](ScriptedMediaItem& i) { i.scriptBufferEmpty(true); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Cleared for each row so that the counts of exactly one below cover this player only.
    log_.clear();
    open("https://video.lantrel.test/1.mp4");
    ASSERT_TRUE(view_->hud);
    row.first(*item_);
    // Checked without running the loop: the overlay goes within the change notification itself.
    EXPECT_FALSE(view_->hud);
    EXPECT_FALSE(player_->isHUDShown());
    // Nothing brings it back: more changes of every kind, a stall included.
    item_->scriptBufferEmpty(true);
    item_->scriptBufferEmpty(false);
    item_->scriptLoaded();
    item_->scriptStatus(1);
    EXPECT_FALSE(view_->hud);
    EXPECT_EQ(std::count(log_.begin(), log_.end(), "player.showHUD"), 1);
    // One call in total, although five changes were reported: later changes must not hide the
    // overlay a second time.
    EXPECT_EQ(std::count(log_.begin(), log_.end(), "player.hiddenHUD"), 1);
    EXPECT_FALSE(view_->sheetDone);
    // Ends this player before the next open(), so its observers are gone and view_ and item_ are
    // set afresh.
    player_.reset();
  }
}

TEST_F(PlayerWindowTest, FailureShowsTheSheetAndItsEndClosesThePlayer) {
  open("https://video.lantrel.test/1.mp4");
  // Uses up the first change, so that removing the overlay does not show up in the log slice
  // checked below.
  item_->scriptLoaded();
  const size_t start = log_.size();
  item_->scriptStatus(MediaItem::kStatusFailed);
  EXPECT_EQ(logFrom(start), CallLog{"player.sheet 播放视频失败！ 确定"});
  // The same status told again is another change: another sheet.
  item_->scriptStatus(MediaItem::kStatusFailed);
  EXPECT_EQ(std::count(log_.begin(), log_.end(), "player.sheet 播放视频失败！ 确定"), 2);

  const size_t beforeDismiss = log_.size();
  // Copied before the call, because running it closes the player, and the function held by the
  // view might be replaced or destroyed while it is still executing.
  auto done = view_->sheetDone;
  done();
  // The records window is told first, then the three observers go, and the window closes last.
  // With the observers and the will-close handling already gone, the closing cannot start the
  // steps again.
  EXPECT_EQ(logFrom(beforeDismiss),
            (CallLog{"records.back", "item.remove status", "item.remove loadedTimeRanges",
                     "item.remove playbackBufferEmpty", "player.close"}));
  EXPECT_EQ(closedCalls_, 1);
  // The window's own will-close notification finds no observer left.
  settle();
  EXPECT_EQ(closedCalls_, 1);
  EXPECT_EQ(item_->observerCountForTesting(MediaItem::kKeyStatus), 0u);
}

TEST_F(PlayerWindowTest, ClosingRunsTheCloseStepsInAndOutOfFullScreen) {
  for (bool fullScreen : {false, true}) {
    SCOPED_TRACE(fullScreen ? "full screen" : "window");
    log_.clear();
    // The counter belongs to the fixture and would otherwise carry over from the first pass.
    closedCalls_ = 0;
    open("https://video.lantrel.test/1.mp4");
    item_->scriptStatus(1);
    if (fullScreen) player_->windowDidEnterFullScreen();
    EXPECT_EQ(player_->isAllScreen(), fullScreen);

    // Another window's close changes nothing.
    center_.post(kWindowWillCloseNotification, platform::Value(kOtherWindow));
    // A payload of the wrong type, text instead of a window id, must be ignored as well rather
    // than taken for a match.
    center_.post(kWindowWillCloseNotification, platform::Value("not a window"));
    settle();
    EXPECT_EQ(closedCalls_, 0);
    // The observer is still registered, so the foreign notifications did not run even part of the
    // closing steps.
    EXPECT_EQ(item_->observerCountForTesting(MediaItem::kKeyStatus), 1u);

    const size_t start = log_.size();
    center_.post(kWindowWillCloseNotification, platform::Value(kPlayerWindow));
    settle();
    EXPECT_EQ(closedCalls_, 1);
    // No "player.close" here, unlike after the sheet: the window is already closing, and the
    // controller must not close it again.
    EXPECT_EQ(logFrom(start),
              (CallLog{"records.back", "item.remove status", "item.remove loadedTimeRanges",
                       "item.remove playbackBufferEmpty"}));
    EXPECT_FALSE(view_->sheetDone);
    player_.reset();
  }
}

TEST_F(PlayerWindowTest, FullScreenStateFollowsTheWindow) {
  open("https://video.lantrel.test/1.mp4");
  EXPECT_FALSE(player_->isAllScreen());
  player_->windowDidEnterFullScreen();
  // A resize while in full screen must leave the flag alone; only the exit handler clears it.
  player_->windowDidResize();
  EXPECT_TRUE(player_->isAllScreen());
  player_->windowDidExitFullScreen();
  EXPECT_FALSE(player_->isAllScreen());
}

TEST_F(PlayerWindowTest, AnAddressThatIsNotHttpEndsInTheSheet) {
  for (const char* url :
       {"ftp://127.0.0.1/lesson.mp4", "file:///etc/hostname", "not an address", ""}) {
    SCOPED_TRACE(url);
    log_.clear();
    closedCalls_ = 0;
    open(url, true);
    // The real item reports its failure through the loop, so the sheet is awaited instead of
    // expected straight after open().
    ASSERT_TRUE(loop_.runUntil([&] { return static_cast<bool>(view_->sheetDone); }));
    EXPECT_FALSE(view_->hud);
    EXPECT_EQ(player_->playerItem()->status(), MediaItem::kStatusFailed);
    auto done = view_->sheetDone;
    done();
    EXPECT_EQ(closedCalls_, 1);
    // Only the last entry is compared, since the real item writes nothing to the log and the full
    // order is covered by the scripted test.
    EXPECT_EQ(log_.back(), "player.close");
    player_.reset();
    // Runs what is left on the loop before the next address is opened, so that it cannot mix into
    // that pass.
    settle();
  }
}

// The grey box of the lesson clip's bottom band moves one step a frame: where it stands says
// which frame a picture is (-1: no box).
int clipFrameOfPicture(const VideoFrame& frame) {
  using peer::LessonClip;
  // A picture of another size could not be measured with the clip's constants, so it counts as
  // having no box.
  if (frame.width != LessonClip::kWidth || frame.height != LessonClip::kHeight) return -1;
  // The middle row of the band, furthest from its edges, where the box is clearest.
  const int y = LessonClip::kBandTop + (LessonClip::kHeight - LessonClip::kBandTop) / 2;
  for (int x = 0; x < frame.width; ++x) {
    // Pixels are three bytes each, so this reads the red one; for a grey box one channel is
    // enough. Scanning from the left, the first value above 72 marks the box's left edge.
    if (frame.rgb[(static_cast<size_t>(y) * frame.width + x) * 3] > 72) {
      const int span = LessonClip::kWidth - LessonClip::kBoxSize;
      // The left edge travels from 0 to span over kFrames - 1 steps; adding half of span rounds to
      // the nearest frame. For illustration, with a span of 300 and 31 frames, x = 156 gives (156
      // * 30 + 150) / 300 = 16.
      return (x * (LessonClip::kFrames - 1) + span / 2) / span;
    }
  }
  return -1;
}

// The real player window on the lesson clip: a click at three quarters of the position bar seeks
// to three quarters of the clip, and the time label and the picture follow.
TEST(PlayerSeekBarTest, AClickOnTheBarSeeksThere) {
  fakes::qtTestApp();
  // Declared before the controller, whose item factory holds a reference to it, so it is destroyed
  // after it.
  fakes::Harness h(/*https=*/true, "client_main_player");
  auto view = std::make_unique<VideoPlayWindow>(h.center);
  VideoPlayWindow& window = *view;
  VideoPlayWindowController player(
      *h.loop, h.center, std::move(view),
      [&h](const std::string& url) -> std::unique_ptr<MediaItem> {
        FfmpegMediaItem::Options options;
        options.caFile = peer::testCaFile();
        options.makeAudioSink = [&h] { return std::make_unique<NullAudioSink>(h.clock); };
        return std::make_unique<FfmpegMediaItem>(url, *h.loop, std::move(options));
      },
      [] {});
  player.setVideoUrl(h.standIn->apiServer().baseUrl() + peer::WebApiStandIn::kLessonClipPath);
  player.windowDidLoad();
  player.view().orderFront();
  MediaItem& item = *player.playerItem();
  // Waits for both conditions, because the frame is dereferenced directly below.
  ASSERT_TRUE(h.runUntil([&] {
    return item.status() == MediaItem::kStatusReadyToPlay && item.currentFrame() != nullptr;
  })) << item.errorText();
  item.pause();  // the manual clock stands still: the picture moves only by seeking
  EXPECT_EQ(clipFrameOfPicture(*item.currentFrame()), 0);
  QSlider& bar = *window.avPlayer->sliderForTesting();
  QLabel& time = *window.avPlayer->timeLabelForTesting();
  // The bar's range is 0 until the clip's length has reached it, and a click on an empty range
  // could not express a position.
  ASSERT_TRUE(h.runUntil([&] { return bar.maximum() > 0; }));
  // The bar counts in milliseconds, so a clip of about two seconds gives roughly 2000.
  EXPECT_NEAR(bar.maximum(), 2000, 50);
  EXPECT_EQ(time.text().toStdString(), "00:00 / 00:02");

  QTest::mouseClick(&bar, Qt::LeftButton, {}, QPoint(bar.width() * 3 / 4, bar.height() / 2));
  // Three quarters of the clip, give or take the handle's half width on the bar.
  EXPECT_NEAR(bar.value(), bar.maximum() * 3 / 4, bar.maximum() / 50);
  // currentTime() counts microseconds, so 1,500,000 becomes 1500 on the bar's scale. No loop pass
  // comes before this: the position must change at once, ahead of the picture.
  EXPECT_NEAR(item.currentTime().count() / 1000.0, bar.maximum() * 0.75, bar.maximum() / 50.0);
  // Part seconds are cut off, so about 1.5 seconds reads as 00:01.
  EXPECT_EQ(time.text().toStdString(), "00:01 / 00:02");
  // Microseconds times frames per second, over a million, cut to a whole frame: at 25 frames a
  // second, 1,500,000 would give 37.
  const int expected =
      static_cast<int>(item.currentTime().count() * peer::LessonClip::kFramesPerSecond / 1'000'000);
  // The decoded picture follows later through the loop, and there may be none for a moment, hence
  // the null check. One frame either way is accepted, as the time may fall near a frame boundary.
  ASSERT_TRUE(h.runUntil([&] {
    auto frame = item.currentFrame();
    return frame && std::abs(clipFrameOfPicture(*frame) - expected) <= 1;
  })) << "shown: frame "
      << clipFrameOfPicture(*item.currentFrame()) << ", expected " << expected;
  // Exact this time: once the new picture is in, the bar and the item must agree to the
  // millisecond and the bar must not have jumped back.
  EXPECT_EQ(bar.value(), static_cast<int>(item.currentTime().count() / 1000));
  EXPECT_EQ(time.text().toStdString(), "00:01 / 00:02");
  h.settle();
}

}  // namespace
}  // namespace lantrel
