#pragma once
// What the player window controller asks of its window beyond any window's part: the player
// view that shows and drives the item, and the failure sheet. The overlay is the window's busy
// overlay at (0, 0, 1200, 750) with its spinner at (580, 355, 40, 40). The Qt window is the
// program's view; tests drive the controller through a fake. A view decides nothing.
// Main thread.

#include <functional>
#include <string>

#include "client/Main/App/Views.h"

namespace lantrel {

class MediaItem;
class VideoPlayWindowController;

class VideoPlayView : public WindowView {
 public:
  // The controller receives the window's full-screen and resize callbacks.
  virtual void setController(VideoPlayWindowController* controller) = 0;
  // The window: movable by its background, transparent title bar, hidden title, full-size
  // content, titled, miniaturizable, closable, resizable; skin colour "DialogPanel".
  virtual void initUI() = 0;
  // The player view: shows the item's pictures aspect-fit with play/pause, a position slider
  // that seeks and the time. Null: nothing to show.
  virtual void setPlayerItem(MediaItem* item) = 0;
  // As `showAlert`, as a sheet attached to this window.
  virtual void showSheet(const std::string& message, const std::string& button,
                         std::function<void()> done) = 0;
};

}  // namespace lantrel
