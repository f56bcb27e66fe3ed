/*
 * Stores the observed values of a player item and tells observers when they change. A setter
 * compares the new value with the stored one, stores it and then calls didChangeValueForKey, which
 * walks a copy of the matching registrations. Shared flags let that walk survive its own
 * callbacks: one per registration, cleared at removal, and one per item, cleared at destruction.
 * The picture handler is a single slot outside this scheme, with no key path.
 */
#include "client/Main/Player/MediaItem.h"

#include <algorithm>
#include <utility>

#include "platform/MainLoop.h"

namespace lantrel {

MediaItem::MediaItem(platform::MainLoop& loop) : checker_(loop), loop_(loop) {}

MediaItem::~MediaItem() {
  *alive_ = false;
  for (auto& r : observers_) *r.live = false;
}

void MediaItem::addObserver(MediaItemObserver* observer, const std::string& keyPath) {
  LANTREL_DCHECK_ON(checker_);
  if (!observer) return;
  for (const auto& r : observers_) {
    if (r.observer == observer && r.keyPath == keyPath) return;
  }
  // The flag belongs to this registration, not to the observer: one that is removed and added
  // again during a walk is not called by that walk.
  observers_.push_back({observer, keyPath, std::make_shared<bool>(true)});
}

void MediaItem::removeObserver(MediaItemObserver* observer, const std::string& keyPath) {
  LANTREL_DCHECK_ON(checker_);
  auto it = std::find_if(observers_.begin(), observers_.end(), [&](const Registration& r) {
    return r.observer == observer && r.keyPath == keyPath;
  });
  // The flag has to be cleared before the erase, which drops this registration's reference to it;
  // a walk in progress holds another.
  if (it == observers_.end()) return;
  *it->live = false;
  observers_.erase(it);
}

size_t MediaItem::observerCountForTesting(const std::string& keyPath) const {
  LANTREL_DCHECK_ON(checker_);
  return static_cast<size_t>(
      std::count_if(observers_.begin(), observers_.end(),
                    [&](const Registration& r) { return r.keyPath == keyPath; }));
}

int MediaItem::status() const {
  LANTREL_DCHECK_ON(checker_);
  return status_;
}

const std::string& MediaItem::errorText() const {
  LANTREL_DCHECK_ON(checker_);
  return errorText_;
}

std::chrono::microseconds MediaItem::loadedEnd() const {
  LANTREL_DCHECK_ON(checker_);
  return loadedEnd_;
}

bool MediaItem::playbackBufferEmpty() const {
  LANTREL_DCHECK_ON(checker_);
  return playbackBufferEmpty_;
}

void MediaItem::setPictureChangedHandler(std::function<void()> handler) {
  LANTREL_DCHECK_ON(checker_);
  pictureChanged_ = std::move(handler);
}

void MediaItem::setStatus(int status, std::string errorText) {
  LANTREL_DCHECK_ON(checker_);
  // Only the status is compared, so a second failure with a different text keeps the first text
  // and tells nobody.
  if (status == status_) return;
  status_ = status;
  errorText_ = std::move(errorText);
  didChangeValueForKey(kKeyStatus);
}

void MediaItem::setLoadedEnd(std::chrono::microseconds end) {
  LANTREL_DCHECK_ON(checker_);
  // The end only grows: with 5 s stored, 3 s or 5 s is dropped, while 6 s is stored and told.
  if (end <= loadedEnd_) return;
  loadedEnd_ = end;
  didChangeValueForKey(kKeyLoadedTimeRanges);
}

void MediaItem::setPlaybackBufferEmpty(bool empty) {
  LANTREL_DCHECK_ON(checker_);
  if (empty == playbackBufferEmpty_) return;
  playbackBufferEmpty_ = empty;
  didChangeValueForKey(kKeyPlaybackBufferEmpty);
}

void MediaItem::pictureChanged() {
  LANTREL_DCHECK_ON(checker_);
  if (!pictureChanged_) return;
  auto handler = pictureChanged_;  // the handler may replace itself
  handler();
}

void MediaItem::didChangeValueForKey(const std::string& keyPath) {
  LANTREL_DCHECK_ON(checker_);
  // A snapshot: observers may add or remove observers, or destroy the item, from the callback.
  std::vector<std::pair<MediaItemObserver*, std::shared_ptr<bool>>> targets;
  for (const auto& r : observers_) {
    if (r.keyPath == keyPath) targets.emplace_back(r.observer, r.live);
  }
  // A local reference, because alive_ itself goes with the item if a callback destroys it.
  auto alive = alive_;
  for (auto& [observer, live] : targets) {
    if (!*alive) return;
    if (*live) observer->observeValueForKeyPath(keyPath, *this);
  }
}

}  // namespace lantrel
