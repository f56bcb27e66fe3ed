#pragma once
// The lesson player window's widgets (content 1200 × 750, resizable, full screen allowed): the
// player view filling the window, the loading overlay at (0, 0, 1200, 750) with its spinner at
// (580, 355), and the failure sheet. Full-screen changes and resizes go to the controller.
// Main thread.

#include <QObject>

#include "client/Main/Player/VideoPlayView.h"
#include "client/Main/View/QtWindow.h"

namespace lantrel {

class PlayerWidget;

class VideoPlayWindow : public QtWindowView<VideoPlayView>, private QObject {
 public:
  static constexpr int kWidth = 1200;
  static constexpr int kHeight = 750;
  static constexpr const char* kTitle = "录像回放";

  explicit VideoPlayWindow(platform::NotificationCenter& center);
  ~VideoPlayWindow() override;

  void setController(VideoPlayWindowController* controller) override { controller_ = controller; }
  void initUI() override;
  void setPlayerItem(MediaItem* item) override;
  void showSheet(const std::string& message, const std::string& button,
                 std::function<void()> done) override;

  PlayerWidget* avPlayer = nullptr;

 private:
  bool eventFilter(QObject* watched, QEvent* event) override;

  VideoPlayWindowController* controller_ = nullptr;
  bool fullScreen_ = false;
};

}  // namespace lantrel
