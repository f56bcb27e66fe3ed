#pragma once
// The room engine's door for the audio/video context: `AVGAPI_GetSDK` answers the one
// process-wide engine object, whose `CreateSession` makes a session bound to the context's
// session sink. The engine environment the context sets first is `Common/AVGEnvParam.h`.

namespace morvane::av {

class ICoreSession;
class IAVGSessionSink;

class IZERIZA {
 public:
  // Makes a session reporting to `sink` and stores it in `*out` with one reference for the
  // caller. False, creating nothing, when `out` is null or no session could be made.
  virtual bool CreateSession(IAVGSessionSink* sink, ICoreSession** out) = 0;

 protected:
  virtual ~IZERIZA() = default;
};

// The engine object, built on first call (thread-safe) and kept until process exit; no
// reference counting.
IZERIZA& AVGAPI_GetSDK();

}  // namespace morvane::av
