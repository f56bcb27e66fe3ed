#pragma once
// Helpers the audio nodes share with the echo canceller node: the debug dump path and the
// windowed level floor.

#include <cstddef>
#include <cstdint>

namespace VELM_AACLIB_SDK {

constexpr int kLevelHistoryWindow = 40;

// Empties the buffer, then writes "<data folder>/VELM_DBG_DUMP/<name>" when the whole path and
// its terminator fit (the dump folder is created without parents; when that fails the data
// folder itself is used). The buffer stays empty when the path does not fit or name is null.
void GetDebugDumpPath(const char* name, char* buffer, std::size_t capacity);

// A lower value becomes the floor at once and restarts the window; otherwise the value is
// collected, and a full window of 40 sets the floor to its minimum (never above 0).
void LevelHistoryPush(float* floor, std::int32_t* count, float* window, float value);

}  // namespace VELM_AACLIB_SDK
