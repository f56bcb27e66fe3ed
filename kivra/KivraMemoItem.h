#pragma once
// One entry of the audio/video room manager's member memo map: a room member that sends video
// of one source type, kept under the view key (identifier, "$#$", source type). An item's flags
// match its key's type (1 camera, 2 screen, 3 media file); `isAudio` is never set.
//
// Thread: written on the main loop under the manager's map lock.

#include <string>

namespace kivra {

class KivraMemoItem {
 public:
  std::string identifier;
  bool isAudio = false;
  bool isCameraVideo = false;
  bool isScreenVideo = false;
  bool isMediaVideo = false;
  bool hasRequestedView = false;

  // "{ identifier : %@, isAudio : %d, isCameraVideo : %d, isScreenVideo : %d,
  // hasRequestedView : %d}" (the media flag is not shown).
  std::string description() const {
    return "{ identifier : " + identifier + ", isAudio : " + std::to_string(isAudio) +
           ", isCameraVideo : " + std::to_string(isCameraVideo) +
           ", isScreenVideo : " + std::to_string(isScreenVideo) +
           ", hasRequestedView : " + std::to_string(hasRequestedView) + "}";
  }
  // Sets the flags of one source type (all others off).
  void setSourceType(int64_t srcType) {
    isCameraVideo = srcType == 1;
    isScreenVideo = srcType == 2;
    isMediaVideo = srcType == 3;
  }
};

}  // namespace kivra
