/*
 * Returns the clip paths the build defined as macros, or an empty string where one is undefined.
 */
#include "tests/peer/clip/LessonClip.h"

namespace peer {

std::string lessonClipFile() {
#ifdef LANTREL_PEER_LESSON_CLIP
  return LANTREL_PEER_LESSON_CLIP;
#else
  return "";
#endif
}

std::string emptyVideoClipFile() {
#ifdef LANTREL_PEER_EMPTY_VIDEO_CLIP
  return LANTREL_PEER_EMPTY_VIDEO_CLIP;
#else
  return "";
#endif
}

}  // namespace peer
