#pragma once
// The lesson video player window: streams the recording the lesson records window hands it,
// shows a loading overlay until the item first reports, alerts when the item fails and, when it
// closes, hands back to the records window.
//
// Course of a window:
//   windowDidLoad   initUI, then configVideoUrlWithVideoUrlStr(videoUrl): the overlay, a new
//                   item for the address, the player view shows it and plays; the controller
//                   observes "status", "loadedTimeRanges" and "playbackBufferEmpty", in this
//                   order; then it observes the will-close notification of every window.
//   Loading         the overlay shows until the first change of any of the three key paths (a
//                   status of 0 or 1, loaded ranges, buffer empty); it never shows again.
//   Failed          a change of "status" to 2 shows the sheet "播放视频失败！" / "确定"; when it
//                   ends, closeVideoWindow runs.
//   Closed          the close steps ran: the will-close observation stops, `closed` runs (the
//                   records window clears its player and comes back, key and in front), the
//                   three observers are removed in the order above; closeVideoWindow then also
//                   closes the window.
// The close steps run when this window closes, in full screen as well as outside it: a player
// closed in full screen must not keep playing with no window to go back to. `isAllScreen` still
// follows the window's full-screen state.
//
// Main thread (asserted at each public call in debug builds).

#include <functional>
#include <memory>
#include <string>

#include "client/Main/Player/MediaItem.h"
#include "platform/NotificationCenter.h"
#include "platform/ThreadChecker.h"

namespace platform {
class MainLoop;
class Value;
}  // namespace platform

namespace lantrel {

class VideoPlayView;

class VideoPlayWindowController : public MediaItemObserver {
 public:
  static constexpr const char* kFailedMessage = "播放视频失败！";
  static constexpr const char* kFailedButton = "确定";

  // Makes the item for an address (the program's: an FfmpegMediaItem on the loop).
  using ItemFactory = std::function<std::unique_ptr<MediaItem>(const std::string& videoUrl)>;

  // `closed` runs once, at the close steps. The centre and loop outlive the controller.
  VideoPlayWindowController(platform::MainLoop& loop, platform::NotificationCenter& center,
                            std::unique_ptr<VideoPlayView> view, ItemFactory items,
                            std::function<void()> closed);
  ~VideoPlayWindowController() override;
  VideoPlayWindowController(const VideoPlayWindowController&) = delete;
  VideoPlayWindowController& operator=(const VideoPlayWindowController&) = delete;

  // Set by the opener before the window loads.
  void setVideoUrl(const std::string& url);
  const std::string& videoUrl() const;

  // The first touch of the window: loads it and starts playback.
  void windowDidLoad();
  void configVideoUrlWithVideoUrlStr(const std::string& text);
  void observeValueForKeyPath(const std::string& keyPath, MediaItem& item) override;
  void showHUD();
  void hiddenHUD();
  // Every window's will-close notification; acts only for this controller's window.
  void closeWindowWithNotification(const platform::Value& object);
  // The close routine after the failure sheet.
  void closeVideoWindow();

  // Window delegate callbacks.
  void windowDidEnterFullScreen();
  void windowDidExitFullScreen();
  void windowDidResize();

  VideoPlayView& view();
  bool isAllScreen() const;
  MediaItem* playerItem() const;
  bool isHUDShown() const;

 private:
  void closeSteps();
  void removeItemObservers();

  platform::ThreadChecker checker_;
  platform::NotificationCenter& center_;
  std::unique_ptr<VideoPlayView> view_;
  ItemFactory items_;
  std::function<void()> closed_;

  std::string videoUrl_;
  bool isAllScreen_ = false;
  std::unique_ptr<MediaItem> playerItem_;
  bool observingItem_ = false;
  bool hudShown_ = false;
  platform::NotificationCenter::Token willCloseToken_ = 0;
};

}  // namespace lantrel
