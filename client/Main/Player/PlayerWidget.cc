/*
 * Paints a media item's current frame and drives the item from a button and a slider. Item changes
 * come in through the picture handler, which repaints the surface and has refresh copy the item's
 * state to the controls. User actions go out through togglePlay and seekToSlider, which end with
 * the same refresh. Both directions change the slider's value, and updating_ tells them apart. The
 * item is borrowed, so its handler is cleared before the widget lets go of it.
 */
#include "client/Main/Player/PlayerWidget.h"

#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QProxyStyle>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>

#include "client/Main/Player/MediaItem.h"

namespace lantrel {

namespace {

// The position slider jumps to where it is clicked (a click on the bar seeks there), as the
// platform's player controls do, instead of moving one page step towards the click.
class ClickToPositionStyle : public QProxyStyle {
 public:
  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* returnData) const override {
    if (hint == QStyle::SH_Slider_AbsoluteSetButtons) return Qt::LeftButton;
    return QProxyStyle::styleHint(hint, option, widget, returnData);
  }
};

}  // namespace

class PlayerWidget::Surface : public QWidget {
 public:
  explicit Surface(PlayerWidget& owner) : QWidget(&owner), owner_(owner) {
    // Qt does not erase the background for this widget, so paintEvent has to fill the whole area
    // before any return.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMinimumSize(160, 90);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    if (!owner_.item_) return;
    std::shared_ptr<const VideoFrame> frame = owner_.item_->currentFrame();
    // A frame whose buffer is too short is not drawn, since QImage would read past its end: 640 ×
    // 360 needs 691,200 bytes. The cast makes the whole product size_t instead of int.
    if (!frame || frame->width <= 0 || frame->height <= 0 ||
        frame->rgb.size() < static_cast<size_t>(frame->width) * frame->height * 3) {
      return;
    }
    // QImage uses these bytes without copying them, and the local shared pointer keeps them alive
    // while drawing. The row length is passed because QImage otherwise expects rows padded to four
    // bytes: a width of 101 has rows of 303 bytes, not 304.
    QImage image(frame->rgb.data(), frame->width, frame->height, frame->width * 3,
                 QImage::Format_RGB888);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(aspectFit(image.size(), rect()), image);
  }

 private:
  PlayerWidget& owner_;
};

PlayerWidget::PlayerWidget(QWidget* parent)
    : QWidget(parent),
      surface_(new Surface(*this)),
      play_(new QPushButton(this)),
      slider_(new QSlider(Qt::Horizontal, this)),
      time_(new QLabel(this)) {
  setAutoFillBackground(true);
  QPalette p = palette();
  p.setColor(QPalette::Window, Qt::black);
  setPalette(p);
  play_->setFlat(true);
  play_->setFocusPolicy(Qt::NoFocus);
  play_->setFixedSize(36, 28);
  play_->setStyleSheet(
      QStringLiteral("QPushButton { color: white; border: none; font-size: 16px; }"
                     "QPushButton:disabled { color: gray; }"));
  // A child made after the slider, so it outlives it (children go in the order they came).
  auto* sliderStyle = new ClickToPositionStyle;
  sliderStyle->setParent(this);
  // setStyle does not take ownership, hence the parent set above.
  slider_->setStyle(sliderStyle);
  slider_->setRange(0, 0);
  time_->setStyleSheet("color: white;");
  time_->setText(timeText({}) + " / " + timeText({}));

  auto* bar = new QHBoxLayout();
  bar->setContentsMargins(8, 4, 8, 4);
  bar->addWidget(play_);
  bar->addWidget(slider_, 1);
  bar->addWidget(time_);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(surface_, 1);
  column->addLayout(bar);

  connect(play_, &QPushButton::clicked, this, [this] { togglePlay(); });
  connect(slider_, &QSlider::sliderReleased, this, [this] { seekToSlider(); });
  // Clicks on the groove and keys move the value without a drag.
  connect(slider_, &QSlider::valueChanged, this, [this] {
    // Skips the values refresh sets from the item, which would otherwise seek to the time just
    // read, and those passed during a drag, which the release turns into one seek.
    if (!updating_ && !slider_->isSliderDown()) seekToSlider();
  });
  refresh();
}

PlayerWidget::~PlayerWidget() {
  if (item_) item_->setPictureChangedHandler(nullptr);
}

void PlayerWidget::setItem(MediaItem* item) {
  // Without this the old item would go on calling a handler that refreshes from the new one.
  if (item_) item_->setPictureChangedHandler(nullptr);
  item_ = item;
  if (item_) {
    item_->setPictureChangedHandler([this] {
      surface_->update();
      refresh();
    });
  }
  surface_->update();
  refresh();
}

QRect PlayerWidget::aspectFit(QSize picture, QRect area) {
  if (picture.isEmpty() || area.isEmpty()) return QRect();
  // A 1920 × 1080 picture in a 1200 × 750 area becomes 1200 × 675 and starts 37 pixels down, as
  // (750 - 675) / 2 drops the half.
  QSize fitted = picture.scaled(area.size(), Qt::KeepAspectRatio);
  return QRect(area.x() + (area.width() - fitted.width()) / 2,
               area.y() + (area.height() - fitted.height()) / 2, fitted.width(), fitted.height());
}

QRect PlayerWidget::pictureAreaForTesting() const { return surface_->geometry(); }

QString PlayerWidget::timeText(std::chrono::microseconds t) {
  // Negative times count as zero and parts of a second are dropped. Minutes do not roll over into
  // hours: 3,725 s gives "62:05".
  const long long seconds = std::max<long long>(t.count(), 0) / 1'000'000;
  return QString::asprintf("%02lld:%02lld", seconds / 60, seconds % 60);
}

void PlayerWidget::refresh() {
  const bool playing = item_ && item_->isPlaying();
  play_->setText(playing ? QStringLiteral("❚❚") : QStringLiteral("▶"));
  play_->setEnabled(item_ != nullptr);
  slider_->setEnabled(item_ != nullptr);
  if (!item_) return;
  const auto now = item_->currentTime();
  const auto length = item_->duration();
  // Covers setRange as well as setValue, because a shrinking range can clamp the value and emit
  // valueChanged too.
  updating_ = true;
  // The slider counts milliseconds: a duration of 90,500,000 µs gives a range of 0 to 90500. An
  // unknown duration leaves it at 0 to 0.
  slider_->setRange(0, static_cast<int>(length.count() / 1000));
  // While the user holds the handle it is left alone, though the time text keeps following the
  // item.
  if (!slider_->isSliderDown()) slider_->setValue(static_cast<int>(now.count() / 1000));
  updating_ = false;
  time_->setText(timeText(now) + " / " + timeText(length));
}

void PlayerWidget::togglePlay() {
  if (!item_) return;
  if (item_->isPlaying()) {
    item_->pause();
  } else {
    item_->play();
  }
  refresh();
}

void PlayerWidget::seekToSlider() {
  if (!item_) return;
  // Milliseconds convert to the item's microseconds without loss: 2500 becomes 2,500,000.
  item_->seekTo(std::chrono::milliseconds(slider_->value()));
  refresh();
}

}  // namespace lantrel
