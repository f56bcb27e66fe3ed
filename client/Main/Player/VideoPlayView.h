#pragma once
// What the player window controller asks of its window: the window itself, the loading
// overlay, the failure sheet and the player view that shows and drives the item. The Qt window
// is the program's view; tests drive the controller through a fake. A view decides nothing.
// Main thread.

#include <cstdint>
#include <functional>
#include <string>

namespace lantrel {

class MediaItem;
class VideoPlayWindowController;

// Identifies a window in the window-will-close notification (its object).
using RecordWindowId = std::int64_t;

// Posted on the default notification centre when a window is about to close; the object is the
// closing window's id.
inline constexpr const char* kRecordWindowWillCloseNotification = "NSWindowWillCloseNotification";

class VideoPlayView {
 public:
  virtual ~VideoPlayView() = default;

  virtual RecordWindowId windowId() const = 0;
  // The controller receives the window's full-screen and resize callbacks.
  virtual void setController(VideoPlayWindowController* controller) = 0;
  // The window: movable by its background, transparent title bar, hidden title, full-size
  // content, titled, miniaturizable, closable, resizable; skin colour "DialogPanel".
  virtual void initUI() = 0;
  virtual void center() = 0;
  virtual void orderFront() = 0;
  // Closes the window: posts the will-close notification with `windowId()`.
  virtual void close() = 0;

  // The player view: shows the item's pictures aspect-fit with play/pause, a position slider
  // that seeks and the time. Null: nothing to show.
  virtual void setPlayerItem(MediaItem* item) = 0;
  // The overlay (0, 0, 1200, 750), black at alpha 0.5, over the content, with the spinning
  // indicator at (580, 355, 40, 40); and its removal.
  virtual void showHUD() = 0;
  virtual void hiddenHUD() = 0;
  // A critical alert with one button as a sheet on this window; `done` runs once, after the
  // button is pressed.
  virtual void showSheet(const std::string& message, const std::string& button,
                         std::function<void()> done) = 0;
};

}  // namespace lantrel
