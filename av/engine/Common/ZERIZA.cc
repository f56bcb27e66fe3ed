#include "av/engine/Common/ZERIZA.h"

#include "MediaEngine/LogWriter/LogWriter.h"

namespace morvane::av {

bool CZERIZA::CreateSession(IAVGSessionSink* sink, ICoreSession** out) {
  if (out == nullptr) return false;
  // No session class is linked into the engine yet: refuse, leaving the caller's place empty,
  // so the context reports its "Init failed" instead of holding nothing.
  *out = nullptr;
  AVLOG(1, "ZERIZA", "CreateSession: no session available");
  return false;
}

IZERIZA& AVGAPI_GetSDK() {
  static CZERIZA engine;
  return engine;
}

}  // namespace morvane::av
