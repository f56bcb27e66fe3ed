/*
 * Runs one playback window from loading to closing. Loading gets an item from the factory, hands
 * it to the view, starts it and observes it. The item's reports return through
 * observeValueForKeyPath, which takes the overlay down and, on failure, puts up a sheet whose end
 * closes the window. Closing comes from that sheet or from the will-close notification, and both
 * run closeSteps, whose parts each take effect once. The controller owns the view and the item,
 * and unlinks them before they are destroyed.
 */
#include "client/Main/Player/VideoPlayWindowController.h"

#include <utility>

#include "client/Main/App/Views.h"
#include "client/Main/Player/VideoPlayView.h"
#include "platform/MainLoop.h"
#include "platform/Value.h"

namespace lantrel {
namespace {

// The observed key paths, in the order they are added and removed.
constexpr const char* kObservedKeyPaths[] = {MediaItem::kKeyStatus, MediaItem::kKeyLoadedTimeRanges,
                                             MediaItem::kKeyPlaybackBufferEmpty};

}  // namespace

VideoPlayWindowController::VideoPlayWindowController(platform::MainLoop& loop,
                                                     platform::NotificationCenter& center,
                                                     std::unique_ptr<VideoPlayView> view,
                                                     ItemFactory items,
                                                     std::function<void()> closed)
    : checker_(loop),
      center_(center),
      view_(std::move(view)),
      items_(std::move(items)),
      closed_(std::move(closed)) {
  view_->setController(this);
}

VideoPlayWindowController::~VideoPlayWindowController() {
  LANTREL_DCHECK_ON(checker_);
  // The token is 0 before loading and after the close steps, when there is nothing to remove.
  if (willCloseToken_) center_.removeObserver(willCloseToken_);
  removeItemObservers();
  // Members are destroyed in reverse order, playerItem_ before view_, so the view has to drop its
  // borrowed item while that still exists.
  view_->setPlayerItem(nullptr);
  view_->setController(nullptr);
}

void VideoPlayWindowController::setVideoUrl(const std::string& url) {
  LANTREL_DCHECK_ON(checker_);
  videoUrl_ = url;
}

const std::string& VideoPlayWindowController::videoUrl() const {
  LANTREL_DCHECK_ON(checker_);
  return videoUrl_;
}

void VideoPlayWindowController::windowDidLoad() {
  LANTREL_DCHECK_ON(checker_);
  view_->initUI();
  configVideoUrlWithVideoUrlStr(videoUrl_);
  willCloseToken_ = center_.addObserver(
      kWindowWillCloseNotification,
      [this](const platform::Value& object) { closeWindowWithNotification(object); });
}

void VideoPlayWindowController::configVideoUrlWithVideoUrlStr(const std::string& text) {
  LANTREL_DCHECK_ON(checker_);
  // Up before the item is observed, since the first report takes it down.
  showHUD();
  videoUrl_ = text;
  removeItemObservers();
  // An address that is not http or https ends in a failed status on the item's side.
  playerItem_ = items_(text);
  view_->setPlayerItem(playerItem_.get());
  playerItem_->play();
  for (const char* keyPath : kObservedKeyPaths) playerItem_->addObserver(this, keyPath);
  observingItem_ = true;
}

void VideoPlayWindowController::observeValueForKeyPath(const std::string& keyPath,
                                                       MediaItem& item) {
  LANTREL_DCHECK_ON(checker_);
  if (keyPath == MediaItem::kKeyStatus) {
    if (!playerItem_) return;
    // Comes down on failure too, before the sheet goes up.
    hiddenHUD();
    if (playerItem_->status() == MediaItem::kStatusFailed) {
      view_->showSheet(kFailedMessage, kFailedButton, [this] { closeVideoWindow(); });
    }
  } else if (keyPath == MediaItem::kKeyLoadedTimeRanges ||
             keyPath == MediaItem::kKeyPlaybackBufferEmpty) {
    hiddenHUD();
  }
}

void VideoPlayWindowController::showHUD() {
  LANTREL_DCHECK_ON(checker_);
  if (hudShown_) return;
  hudShown_ = true;
  view_->showHUD();
}

void VideoPlayWindowController::hiddenHUD() {
  LANTREL_DCHECK_ON(checker_);
  // Loaded ranges can report many times during playback; after the first report this returns
  // without touching the view.
  if (!hudShown_) return;
  hudShown_ = false;
  view_->hiddenHUD();
}

void VideoPlayWindowController::closeWindowWithNotification(const platform::Value& object) {
  LANTREL_DCHECK_ON(checker_);
  const std::int64_t* id = object.asInt();
  // A value that holds no integer is ignored just like another window's id.
  if (!id || *id != view_->windowId()) return;
  closeSteps();
}

void VideoPlayWindowController::closeVideoWindow() {
  LANTREL_DCHECK_ON(checker_);
  // The steps come first because they end the will-close observation, so closing the view cannot
  // run them again through the notification. The view is still used afterwards, so the closed
  // callback must not destroy this controller directly.
  closeSteps();
  view_->close();
}

void VideoPlayWindowController::closeSteps() {
  // Zero marks the observation as gone, for a second run and for the destructor.
  if (willCloseToken_) {
    center_.removeObserver(willCloseToken_);
    willCloseToken_ = 0;
  }
  if (closed_) {
    // Once: the records window releases this controller on a later turn of the loop.
    auto closed = std::move(closed_);
    // Cleared before the call, so that close steps entered again from the callback do not run it
    // twice. A moved-from std::function is not guaranteed to be empty, hence the explicit null.
    closed_ = nullptr;
    closed();
  }
  removeItemObservers();
}

void VideoPlayWindowController::removeItemObservers() {
  // Only the observation ends here; the item stays owned and playerItem() still returns it. The
  // flag makes a second call do nothing, as when the destructor follows the close steps.
  if (!playerItem_ || !observingItem_) return;
  for (const char* keyPath : kObservedKeyPaths) playerItem_->removeObserver(this, keyPath);
  observingItem_ = false;
}

void VideoPlayWindowController::windowDidEnterFullScreen() {
  LANTREL_DCHECK_ON(checker_);
  isAllScreen_ = true;
}

void VideoPlayWindowController::windowDidExitFullScreen() {
  LANTREL_DCHECK_ON(checker_);
  isAllScreen_ = false;
}

// A resize needs no action from the controller; only the thread is checked.
void VideoPlayWindowController::windowDidResize() { LANTREL_DCHECK_ON(checker_); }

VideoPlayView& VideoPlayWindowController::view() {
  LANTREL_DCHECK_ON(checker_);
  return *view_;
}

bool VideoPlayWindowController::isAllScreen() const {
  LANTREL_DCHECK_ON(checker_);
  return isAllScreen_;
}

MediaItem* VideoPlayWindowController::playerItem() const {
  LANTREL_DCHECK_ON(checker_);
  return playerItem_.get();
}

bool VideoPlayWindowController::isHUDShown() const {
  LANTREL_DCHECK_ON(checker_);
  return hudShown_;
}

}  // namespace lantrel
