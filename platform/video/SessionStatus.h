#pragma once
// Results of the video sessions, and the faults tests switch on.
//
// Software-backed stand-in, no hardware acceleration: the sessions of this folder encode with
// the packaged x264 and decode with the packaged libavcodec, each on its own serial queue, so
// their completions arrive on another thread as a platform's would.
//
// Thread safety: the fault switches may be set from any thread; they are process-wide.

#include <cstdint>

namespace platform::video {

enum SessionStatus : int32_t {
  kSessionOk = 0,
  kSessionRefused = -12900,  // creation refused (no codec, or refused by configuration)
  kSessionBadParameter = -12902,
  kSessionInvalidated = -12903,
  kSessionBadData = -12909,
  kSessionEncodeFailed = -12911,
  kSessionDecodeFailed = -12912,
};

// Frames counted per session from 0; with `failFromFrame` ≥ 0 the frame of that number and every
// later one is refused at submission (kSessionEncodeFailed / kSessionDecodeFailed).
struct SessionFaults {
  int failFromFrame = -1;
};

void SetSessionFaultsForTesting(const SessionFaults& faults);
SessionFaults CurrentSessionFaults();

}  // namespace platform::video
