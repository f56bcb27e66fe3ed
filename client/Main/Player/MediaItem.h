#pragma once
// The player item: one recorded lesson being streamed, decoded and played.
//
// Observers register per key path, as the player window expects of its item:
//   "status"               `status()` changed: 0 unknown, 1 ready to play, 2 failed
//   "loadedTimeRanges"     the buffered end (`loadedEnd()`) moved
//   "playbackBufferEmpty"  `playbackBufferEmpty()` changed
// A change is told once to every observer of its key path, in registration order, on the main
// loop; the values read in the callback are the ones that go with the change. Observers are held
// weakly: they remove themselves (`removeObserver`) before they go; a removed observer is never
// called again, even for a change already on its way.
//
// Besides the observed values the item carries what the player view shows and drives: the
// current picture, the time, the duration, play/pause and seeking.
//
// Lives on the main loop (asserted at each public call in debug builds). Subclasses change the
// observed values only through the protected setters, on the main loop.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ThreadChecker.h"

namespace platform {
class MainLoop;
}

namespace lantrel {

class MediaItem;

// One decoded picture, RGB24 rows of `width * 3` bytes.
struct VideoFrame {
  int width = 0;
  int height = 0;
  std::chrono::microseconds time{0};  // presentation time in the item
  std::vector<std::uint8_t> rgb;
};

class MediaItemObserver {
 public:
  virtual ~MediaItemObserver() = default;
  virtual void observeValueForKeyPath(const std::string& keyPath, MediaItem& item) = 0;
};

class MediaItem {
 public:
  enum Status : int { kStatusUnknown = 0, kStatusReadyToPlay = 1, kStatusFailed = 2 };

  static constexpr const char* kKeyStatus = "status";
  static constexpr const char* kKeyLoadedTimeRanges = "loadedTimeRanges";
  static constexpr const char* kKeyPlaybackBufferEmpty = "playbackBufferEmpty";

  explicit MediaItem(platform::MainLoop& loop);
  virtual ~MediaItem();
  MediaItem(const MediaItem&) = delete;
  MediaItem& operator=(const MediaItem&) = delete;

  // Adding the same observer twice for one key path adds it once; removing one that is not
  // registered does nothing.
  virtual void addObserver(MediaItemObserver* observer, const std::string& keyPath);
  virtual void removeObserver(MediaItemObserver* observer, const std::string& keyPath);
  size_t observerCountForTesting(const std::string& keyPath) const;

  int status() const;
  // What went wrong, for logs, once the status is failed.
  const std::string& errorText() const;
  // End of the buffered part from the start of the media.
  std::chrono::microseconds loadedEnd() const;
  bool playbackBufferEmpty() const;

  // The player's controls. `play` and `pause` may come before the item is ready.
  virtual void play() = 0;
  virtual void pause() = 0;
  virtual bool isPlaying() const = 0;
  virtual void seekTo(std::chrono::microseconds time) = 0;
  virtual std::chrono::microseconds currentTime() const = 0;
  // 0 while unknown.
  virtual std::chrono::microseconds duration() const = 0;
  // The picture to show now (null before the first one).
  virtual std::shared_ptr<const VideoFrame> currentFrame() const = 0;
  // Called on the main loop whenever `currentFrame()` or the time changed (the view repaints).
  void setPictureChangedHandler(std::function<void()> handler);

 protected:
  // Each tells the key path's observers when the value really changed ("loadedTimeRanges"
  // whenever the end moves forward).
  void setStatus(int status, std::string errorText = {});
  void setLoadedEnd(std::chrono::microseconds end);
  void setPlaybackBufferEmpty(bool empty);
  void pictureChanged();
  // Tells the key path's observers, whether or not a value changed.
  void didChangeValueForKey(const std::string& keyPath);

  platform::MainLoop& loop() const { return loop_; }
  platform::ThreadChecker checker_;

 private:
  struct Registration {
    MediaItemObserver* observer;
    std::string keyPath;
    std::shared_ptr<bool> live;  // cleared at removal, so a notification in progress skips it
  };

  platform::MainLoop& loop_;
  std::vector<Registration> observers_;
  int status_ = kStatusUnknown;
  std::string errorText_;
  std::chrono::microseconds loadedEnd_{0};
  bool playbackBufferEmpty_ = false;
  std::function<void()> pictureChanged_;
  // Cleared at destruction, so a notification loop learns that an observer destroyed the item.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace lantrel
