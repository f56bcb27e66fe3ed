/*
 * Plays sound files once without the caller having to hold anything. Each playback sits in a
 * process-wide list that owns it, starts its item in its constructor, and is taken off the list by
 * a posted task once the item fails or stops after being ready. The by-name calls first go through
 * FileOp and then play the clap path in the same way.
 */
#include "client/Main/Player/PlayTool.h"

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "client/Config/FileOp.h"
#include "platform/MainLoop.h"

namespace lantrel {
namespace {

// One sound being played: it owns its item and leaves the list when the item ends or fails.
class SoundPlayback final : public MediaItemObserver {
 public:
  SoundPlayback(const std::string& path, platform::MainLoop& loop, FfmpegMediaItem::Options options)
      : loop_(loop), item_(FfmpegMediaItem::forLocalFile(path, loop, std::move(options))) {
    // The observer and the handler are in place before play, so a report made from inside play
    // already reaches them.
    item_->addObserver(this, MediaItem::kKeyStatus);
    item_->setPictureChangedHandler([this] {
      // Ready but not playing counts as the end. Before the item is ready a picture change
      // finishes nothing, as it may not be playing yet.
      if (item_->status() == MediaItem::kStatusReadyToPlay && !item_->isPlaying()) finish();
    });
    item_->play();
  }

  // The item holds its observers weakly, and item_ is still alive in the destructor body.
  ~SoundPlayback() override { item_->removeObserver(this, MediaItem::kKeyStatus); }

  void observeValueForKeyPath(const std::string&, MediaItem& item) override {
    if (item.status() == MediaItem::kStatusFailed) finish();
  }

  static std::vector<std::unique_ptr<SoundPlayback>>& all() {
    // Allocated once and never deleted, so static destruction at exit does not destroy running
    // playbacks.
    static auto* playbacks = new std::vector<std::unique_ptr<SoundPlayback>>();
    return *playbacks;
  }

 private:
  // Leaves on a later turn of the loop: the item is still inside its own call here.
  void finish() {
    // Several picture changes, or a failure as well, can lead here; one posted task is enough.
    if (finishing_) return;
    finishing_ = true;
    SoundPlayback* self = this;
    // The task only compares self with the list's pointers. Erasing the match destroys the
    // playback together with its item.
    loop_.post([self] {
      auto& list = all();
      list.erase(std::remove_if(list.begin(), list.end(),
                                [self](const auto& p) { return p.get() == self; }),
                 list.end());
    });
  }

  platform::MainLoop& loop_;
  std::unique_ptr<FfmpegMediaItem> item_;
  bool finishing_ = false;
};

}  // namespace

void PlayTool::playFileOnce(const std::string& path, platform::MainLoop& loop,
                            FfmpegMediaItem::Options options) {
  // The constructor runs before the entry is in the list, so a finish during it works only because
  // the erase is posted for later.
  SoundPlayback::all().push_back(std::make_unique<SoundPlayback>(path, loop, std::move(options)));
}

void PlayTool::playFileOnce(const std::string& path, platform::MainLoop& loop) {
  playFileOnce(path, loop, FfmpegMediaItem::Options());
}

void PlayTool::playMp3ByNameWithName(const std::string& name, const std::string& type) {
  playMp3ByNameWithName(name, type, platform::MainLoop::instance(), FfmpegMediaItem::Options());
}

void PlayTool::playMp3ByNameWithName(const std::string& name, const std::string& type,
                                     platform::MainLoop& loop, FfmpegMediaItem::Options options) {
  FileOp::writeFileToPathWithName(name, type);
  playFileOnce(FileOp::getClapPath(), loop, std::move(options));
}

size_t PlayTool::activePlaybacksForTesting() { return SoundPlayback::all().size(); }

}  // namespace lantrel
