#pragma once
// The player view of the lesson player window: the item's pictures painted aspect-fit on black
// (the picture keeps its shape inside the view, whatever the window's size), and the controls
// the platform's player view carries: play/pause, a position slider that seeks, and the time
// ("mm:ss / mm:ss"). It shows whatever item it is given and decides nothing. Main thread.

#include <QWidget>
#include <chrono>

class QLabel;
class QPushButton;
class QSlider;

namespace lantrel {

class MediaItem;

class PlayerWidget : public QWidget {
 public:
  explicit PlayerWidget(QWidget* parent = nullptr);
  ~PlayerWidget() override;

  // The item to show and drive (borrowed; null: none). It must stay alive until replaced.
  void setItem(MediaItem* item);
  MediaItem* item() const { return item_; }

  // Where a picture of this size lands in the picture area.
  static QRect aspectFit(QSize picture, QRect area);
  QRect pictureAreaForTesting() const;
  QPushButton* playButtonForTesting() const { return play_; }
  QSlider* sliderForTesting() const { return slider_; }
  QLabel* timeLabelForTesting() const { return time_; }

  static QString timeText(std::chrono::microseconds t);

 private:
  class Surface;

  void refresh();
  void togglePlay();
  void seekToSlider();

  MediaItem* item_ = nullptr;
  Surface* surface_;
  QPushButton* play_;
  QSlider* slider_;
  QLabel* time_;
  bool updating_ = false;  // the slider is being set from the item, not by the user
};

}  // namespace lantrel
