#pragma once
// The audio parameters a role configuration gives the engine (`tagAudParam`): the object API
// fills it, the room engine's audio logic keeps a copy. One definition for both sides.

#include <cstdint>

namespace morvane::av {

struct tagAudParam {
  std::int32_t dwCodec = 0, dwFs = 0, dwCh = 0, dwDuration = 0, dwBitrate = 0, dwAecFlag = 0,
               dwAgcFlag = 0, dwAnsFlag = 0, dwVadFlag = 0, dwFecFlag = 0,
               dwAudJitterMinDelayMs = 0, dwAudJitterMaxMaxDelayMs = 0,
               dwAudJitterMinMaxDelayMs = 0, dwAudJitterJS = 0;
};

}  // namespace morvane::av
