#pragma once
// The media engine's implementer-chosen values, one settings record under "mediaengine.".
//
//   mediaengine.h264_platform_session  what backs the hardware H.264 sessions: "software"
//                         (default; the software-backed stand-in of platform/video) or
//                         "refuse" (every session creation fails, so the hardware-failed path
//                         and the fall-back to software run)
//
// Thread safety: any thread.

#include <string>

namespace mediaengine {

void RegisterMediaEngineSettings();

// True when the platform H.264 sessions are to refuse creation.
bool H264PlatformSessionRefused();

}  // namespace mediaengine
