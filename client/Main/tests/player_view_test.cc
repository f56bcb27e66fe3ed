// The player view widget (offscreen): pictures painted aspect-fit on black, and the controls
// driving the item.

#include <gtest/gtest.h>

#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <memory>

#include "client/Main/Player/PlayerWidget.h"
#include "client/Main/tests/PlayerFakes.h"
#include "client/Main/tests/QtTestApp.h"
#include "platform/Clock.h"
#include "platform/MainLoop.h"

namespace lantrel {
namespace {

// A scripted item with a picture, a time and a length, recording seeks.
class PictureItemForView : public playerfakes::ScriptedMediaItem {
 public:
  using ScriptedMediaItem::ScriptedMediaItem;
  // Only records the request and leaves now alone, so currentTime() still gives 61 s after a seek.
  void seekTo(std::chrono::microseconds t) override { seeks.push_back(t); }
  std::chrono::microseconds currentTime() const override { return now; }
  std::chrono::microseconds duration() const override { return std::chrono::seconds(125); }
  std::shared_ptr<const VideoFrame> currentFrame() const override { return frame; }
  // The frame is stored before pictureChanged() so that whoever reads currentFrame() during that
  // call gets the new picture.
  void show(std::shared_ptr<const VideoFrame> f) {
    frame = std::move(f);
    pictureChanged();
  }

  std::shared_ptr<const VideoFrame> frame;
  std::chrono::microseconds now{61'000'000};
  std::vector<std::chrono::microseconds> seeks;
};

TEST(PlayerViewTest, AspectFitKeepsTheShapeCentred) {
  struct Row {
    QSize picture;
    QRect area;
    QRect fitted;
  };
  // Worked rows: 320x240 in 800x300 is limited by height, 300 * 320 / 240 = 400 wide, which leaves
  // (800 - 400) / 2 = 200 on the left. 1280x720 in 640x480 is halved to 640x360; the spare 120
  // puts 60 above, and the area's own top of 20 makes 80. An empty picture gives an empty
  // rectangle.
  const Row rows[] = {
      {{320, 240}, {0, 0, 400, 300}, {0, 0, 400, 300}},
      {{320, 240}, {0, 0, 800, 300}, {200, 0, 400, 300}},
      {{320, 240}, {0, 0, 400, 600}, {0, 150, 400, 300}},
      {{1280, 720}, {10, 20, 640, 480}, {10, 80, 640, 360}},
      {{0, 0}, {0, 0, 400, 300}, {}},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(PlayerWidget::aspectFit(r.picture, r.area), r.fitted)
        << r.picture.width() << "x" << r.picture.height();
  }
  EXPECT_EQ(PlayerWidget::timeText(std::chrono::seconds(61)), "01:01");
  // Minutes do not roll over into hours: 3725 = 62 * 60 + 5.
  EXPECT_EQ(PlayerWidget::timeText(std::chrono::seconds(3725)), "62:05");
}

TEST(PlayerViewTest, PaintsThePictureAndDrivesTheItem) {
  fakes::qtTestApp();
  platform::ManualClock clock;
  platform::MainLoop loop(clock);
  loop.setMainThread();
  playerfakes::CallLog log;
  PictureItemForView item(loop, "https://video.lantrel.test/1.mp4", log);

  PlayerWidget view;
  view.resize(800, 340);
  view.setItem(&item);
  view.show();
  // A red 4:3 picture in a wide area: red in the middle, black bars at the sides.
  auto frame = std::make_shared<VideoFrame>();
  frame->width = 4;
  frame->height = 3;
  // Three bytes a pixel, 36 in all; the loop sets bytes 0, 3, 6 and so on, the red ones.
  frame->rgb.assign(4 * 3 * 3, 0);
  for (size_t i = 0; i < frame->rgb.size(); i += 3) frame->rgb[i] = 255;
  item.show(frame);
  QImage shot = view.grab().toImage();
  QRect area = view.pictureAreaForTesting();
  QRect fitted = PlayerWidget::aspectFit({4, 3}, area);
  // Without spare width there would be no bars, and the two black samples below would land inside
  // the picture.
  ASSERT_LT(fitted.width(), area.width());
  EXPECT_EQ(QColor(shot.pixel(fitted.center())), QColor(255, 0, 0));
  EXPECT_EQ(QColor(shot.pixel(area.left() + 2, area.center().y())), QColor(0, 0, 0));
  EXPECT_EQ(QColor(shot.pixel(area.right() - 2, area.center().y())), QColor(0, 0, 0));
  EXPECT_EQ(view.timeLabelForTesting()->text(), "01:01 / 02:05");
  // The slider counts milliseconds: 125 s is 125000 and 61 s is 61000.
  EXPECT_EQ(view.sliderForTesting()->maximum(), 125000);
  EXPECT_EQ(view.sliderForTesting()->value(), 61000);

  view.playButtonForTesting()->click();
  EXPECT_TRUE(item.isPlaying());
  view.playButtonForTesting()->click();
  EXPECT_FALSE(item.isPlaying());
  // One change of value must give exactly one seek, converted from the slider's milliseconds.
  view.sliderForTesting()->setValue(90000);
  ASSERT_EQ(item.seeks.size(), 1u);
  EXPECT_EQ(item.seeks[0], std::chrono::milliseconds(90000));

  view.setItem(nullptr);
  EXPECT_FALSE(view.playButtonForTesting()->isEnabled());
}

}  // namespace
}  // namespace lantrel
