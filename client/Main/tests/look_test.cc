// The shared look: the day and time texts on a fixed clock, the flat button painted offscreen,
// the button that takes no input, and the title setters.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <QImage>
#include <QSignalSpy>
#include <QTest>

#include "client/Config/Config.h"
#include "client/Main/View/ClassInfoCellView.h"
#include "client/Main/View/DayText.h"
#include "client/Main/View/MXButton.h"
#include "client/Main/View/SharedLook.h"
#include "client/Main/tests/QtTestApp.h"

namespace lantrel {
namespace {

// Pixels of `image` within `tolerance` of `color` in each channel.
int countNear(const QImage& image, const QColor& color, int tolerance = 40) {
  int n = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      // Each channel is compared on its own: with a tolerance of 40, (230, 150, 30) still counts
      // as (255, 128, 0). The alpha limit leaves out pixels that are largely transparent.
      if (std::abs(c.red() - color.red()) <= tolerance &&
          std::abs(c.green() - color.green()) <= tolerance &&
          std::abs(c.blue() - color.blue()) <= tolerance && c.alpha() > 200) {
        ++n;
      }
    }
  }
  return n;
}

// grab() renders the widget into a pixmap without showing it, in whatever state it has at that
// moment.
QImage paint(MXButton& button) { return button.grab().toImage(); }

TEST(LookTest, DayAndTimeTexts) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  // 2026-12-14 10:00:00 UTC.
  const std::int64_t now = 1797242400000LL;
  // Days are compared by calendar date, not by 24 hours: 23:59:59 the evening before is only about
  // ten hours back, yet is yesterday. Other dates show month and day without the year, so
  // 2027-12-14 gives "12-14". The day needs ten characters, so "2026-12-1" with nine gives
  // nothing.
  struct Case {
    const char* text;
    const char* day;
    const char* time;
  } cases[] = {
      {"2026-12-14 19:00:00", "今天", "19:00"},
      {"2026-12-15 08:05:00", "明天", "08:05"},
      {"2026-12-13 23:59:59", "昨天", "23:59"},
      {"2026-03-08 10:00:00", "03-08", "10:00"},
      {"2027-12-14 10:00:00", "12-14", "10:00"},
      {"2026-12-14", "今天", ""},
      {"2026-12-14 19:0", "今天", ""},        // exactly 15 characters
      {"2026-12-14 19:00", "今天", "19:00"},  // 16
      {"2026-12-1", "", ""},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dayTextWithDate(c.text, now), c.day) << c.text;
    EXPECT_EQ(timeTextWithDate(c.text), c.time) << c.text;
  }
  ::unsetenv("TZ");
  ::tzset();
}

TEST(LookTest, FlatButtonPaintsItsStates) {
  fakes::qtTestApp();
  const QColor highlight(0, 0, 255);
  MXButton button(highlight);
  EXPECT_EQ(button.cornerRadius(), 4);
  EXPECT_TRUE(button.subpixelAntialiasing());
  EXPECT_EQ(button.backgroundColor().alpha(), 0);
  // The fixed size and the big bold title make the pixel counts below large enough to test
  // against.
  button.setFixedSize(160, 60);
  QFont big = button.font();
  big.setPixelSize(40);
  big.setBold(true);
  button.setFont(big);
  button.setText(QStringLiteral("MMMM"));
  button.setBackgroundColor(QColor(255, 255, 255));
  // Outside the rounded corner the widget's own background shows, so the expected colour is taken
  // from the palette.
  const QColor outside = button.palette().color(QPalette::Window);
  button.setCornerRadius(12);

  // No text colour has been set yet, so this is the button's default title colour.
  const QColor orange = QColor::fromRgbF(1.0f, 0.5f, 0.0f);
  QImage normal = paint(button);
  EXPECT_GT(countNear(normal, orange), 50);  // the title, in orange
  EXPECT_EQ(countNear(normal, highlight), 0);
  // The point is in the middle of the width at y = 5, above the title and clear of the corners.
  EXPECT_EQ(normal.pixelColor(80, 30 - 25), QColor(255, 255, 255));  // bezel fill
  EXPECT_EQ(normal.pixelColor(0, 0), outside);                       // rounded corner

  button.setDown(true);  // highlighted: the highlight fill, the title in the highlight colour
  QImage pressed = paint(button);
  EXPECT_EQ(countNear(pressed, orange), 0);
  // More than half of the 9600 pixels, 4800, must have the highlight colour, which only the fill
  // can reach; the title merges into it.
  EXPECT_GT(countNear(pressed, highlight), 160 * 60 / 2);

  // No text colour: no title in the normal state.
  button.setDown(false);
  button.setTextColor(std::nullopt);
  QImage untitled = paint(button);
  EXPECT_EQ(countNear(untitled, orange), 0);
  // Tolerance 0 asks for pure white on more than 8640 of 9600 pixels. Four corners of radius 12
  // take away only about 124, so a visible title would be the main thing to break this.
  EXPECT_GT(countNear(untitled, QColor(255, 255, 255), 0), 160 * 60 * 9 / 10);
}

TEST(LookTest, PaddingWidensTheSizeAndInsetsTheTitle) {
  fakes::qtTestApp();
  MXButton plain;
  plain.setText(QStringLiteral("进入教室"));
  MXButton padded;
  padded.setText(QStringLiteral("进入教室"));
  padded.setPadding({2, 4, 2, 4});
  // The unpadded button with the same text is the measure, so the result does not depend on the
  // font: 4 + 4 more in width, 2 + 2 in height.
  EXPECT_EQ(padded.sizeHint().width(), plain.sizeHint().width() + 8);
  EXPECT_EQ(padded.sizeHint().height(), plain.sizeHint().height() + 4);
  // The padding moves the origin by (4, 2), from (10, 20) to (14, 22), and shrinks 100 × 30 to 92
  // × 26.
  EXPECT_EQ(padded.titleRectForBounds(QRectF(10, 20, 100, 30)), QRectF(14, 22, 92, 26));
}

TEST(LookTest, BaseButtonTakesNoInput) {
  fakes::qtTestApp();
  BaseButton button;
  button.setText(QStringLiteral("x"));
  button.resize(80, 30);
  button.show();
  // The spies are connected before the first event, as they record only what is emitted from then
  // on.
  QSignalSpy clicked(&button, &QAbstractButton::clicked);
  QSignalSpy pressed(&button, &QAbstractButton::pressed);
  QTest::mouseClick(&button, Qt::LeftButton);
  QTest::mouseDClick(&button, Qt::LeftButton);
  // Space is the key that presses a focused push button, so the keyboard path is covered as well
  // as the mouse.
  QTest::keyClick(&button, Qt::Key_Space);
  EXPECT_EQ(clicked.count(), 0);
  EXPECT_EQ(pressed.count(), 0);
  EXPECT_FALSE(button.isDown());
  // A plain button under the same clicks does emit (the test would see it).
  QPushButton plain;
  plain.resize(80, 30);
  plain.show();
  QSignalSpy plainClicked(&plain, &QAbstractButton::clicked);
  QTest::mouseClick(&plain, Qt::LeftButton);
  EXPECT_EQ(plainClicked.count(), 1);
}

TEST(LookTest, TitleSettersAndSharedValues) {
  fakes::qtTestApp();
  QPushButton button;
  setBtnCFAWithText(button, QStringLiteral("登录"), labelFont16(), QColor(1, 2, 3),
                    Qt::AlignCenter);
  EXPECT_EQ(button.text(), QStringLiteral("登录"));
  EXPECT_EQ(button.font().pixelSize(), 16);
  // A plain button carries its colour in the style sheet, and either spelling will do: rgba() or
  // hex with the alpha first.
  EXPECT_TRUE(button.styleSheet().contains(QStringLiteral("rgba(1, 2, 3")) ||
              button.styleSheet().contains(QStringLiteral("#ff010203")));
  MXButton flat;
  setBtnCFAWithText(flat, QStringLiteral("退出系统"), labelFont14(), QColor(9, 8, 7),
                    Qt::AlignCenter);
  // The flat button takes the colour as a property, which is read back directly.
  ASSERT_TRUE(flat.textColor().has_value());
  EXPECT_EQ(*flat.textColor(), QColor(9, 8, 7));
  EXPECT_EQ(labelFont14().pixelSize(), 14);
  const QColor orange = toQColor(orangeColor());
  EXPECT_EQ(orange, QColor(222, 88, 0));
}

TEST(LookTest, RecordRowLook) {
  fakes::qtTestApp();
  ClassInfoCellView cell;
  cell.configView();
  EXPECT_EQ(cell.joinBtn->text(), QStringLiteral("录像回放"));
  EXPECT_EQ(cell.joinBtn->font().pixelSize(), 14);
  EXPECT_EQ(cell.indexLbl->font().pixelSize(), 14);
  // The flag is masked out because the alignment may also hold a vertical part.
  EXPECT_TRUE(cell.indexLbl->alignment() & Qt::AlignHCenter);
  EXPECT_TRUE(cell.classNameLbl->alignment() & Qt::AlignLeft);
  EXPECT_EQ(cell.indexLbl->textInteractionFlags(), Qt::NoTextInteraction);
  // The lines are light grey; the labels take the skin's text colour.
  const QImage image = cell.grab().toImage();
  // geometry() is in the parent's coordinates, so its centre fits the cell's image only while the
  // lines are direct children of the cell.
  EXPECT_EQ(image.pixelColor(cell.topLineView->geometry().center()), QColor(Qt::lightGray));
  EXPECT_EQ(image.pixelColor(cell.lineView2->geometry().center()), QColor(Qt::lightGray));
  const QColor text = toQColor(Config::getTextColor());
  // The pattern stops after blue, which leaves the alpha open.
  EXPECT_TRUE(cell.classNameLbl->styleSheet().contains(
      QStringLiteral("rgba(%1, %2, %3").arg(text.red()).arg(text.green()).arg(text.blue())));
}

}  // namespace
}  // namespace lantrel
