#pragma once
// The small sound player: plays a sound of our own once, at full volume, on the lesson player's
// decoder and sound sink. A playback keeps itself alive until it ends; a file that cannot be
// opened or decoded is dropped without a message. Class operations only; main loop.

#include <cstddef>
#include <string>

#include "client/Main/Player/FfmpegMediaItem.h"

namespace platform {
class MainLoop;
}

namespace lantrel {

class PlayTool {
 public:
  // Has FileOp copy the resource "<name>.<type>" to the clap path in the documents folder (once:
  // a file already there stays), then plays the clap path, whatever the name and type, on the
  // process's main loop.
  static void playMp3ByNameWithName(const std::string& name, const std::string& type);
  static void playMp3ByNameWithName(const std::string& name, const std::string& type,
                                    platform::MainLoop& loop, FfmpegMediaItem::Options options);

  // Plays the sound of the file at `path` once. `options` as for the player item (tests give a
  // null sink).
  static void playFileOnce(const std::string& path, platform::MainLoop& loop,
                           FfmpegMediaItem::Options options);
  static void playFileOnce(const std::string& path, platform::MainLoop& loop);

  // Playbacks still running.
  static size_t activePlaybacksForTesting();
};

}  // namespace lantrel
