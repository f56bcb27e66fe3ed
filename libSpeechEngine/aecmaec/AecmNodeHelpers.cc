/*
 * Writes a dump file path and updates a level floor, keeping no state of its own: the floor, count
 * and window belong to the caller and must persist between pushes.
 */
#include "libSpeechEngine/aecmaec/AecmNodeHelpers.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/Paths.h"

namespace VELM_AACLIB_SDK {

void GetDebugDumpPath(const char* name, char* buffer, std::size_t capacity) {
  if (buffer == nullptr || capacity == 0) return;
  buffer[0] = '\0';
  if (name == nullptr) return;
  const std::string documents = platform::Paths::dataDir();
  std::string folder = platform::Paths::join(documents, "VELM_DBG_DUMP");
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    // EEXIST counts as success, since another thread or process may create the folder between the
    // two calls.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) folder = documents;
  }
  const std::string path = folder + "/" + name;
  if (path.size() + 1 > capacity) return;
  std::memcpy(buffer, path.c_str(), path.size() + 1);
}

void LevelHistoryPush(float* floor, std::int32_t* count, float* window, float value) {
  if (floor == nullptr || count == nullptr || window == nullptr) return;
  if (value < *floor) {
    *floor = value;
    *count = 0;
    return;
  }
  // The count must be below 40 on entry; both restarts keep it so.
  window[(*count)++] = value;
  if (*count < kLevelHistoryWindow) return;
  *floor = std::min(0.0f, *std::min_element(window, window + kLevelHistoryWindow));
  *count = 0;
}

}  // namespace VELM_AACLIB_SDK
