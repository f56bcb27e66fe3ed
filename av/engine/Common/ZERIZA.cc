#include "av/engine/Common/ZERIZA.h"

#include "av/engine/Session/AVGSession.h"

namespace morvane::av {

bool CZERIZA::CreateSession(IAVGSessionSink* sink, ICoreSession** out) {
  if (out == nullptr) return false;
  *out = nullptr;
  auto* session = new CAVGSession();
  const bool ok = session->CreateSession(sink);
  if (ok) {
    session->AddRef();
    *out = session;
  }
  // The creation reference: on success the caller holds the only one.
  session->Release();
  return ok;
}

IZERIZA& AVGAPI_GetSDK() {
  // Never destroyed: sessions are made on any thread up to the exit, and its destructor would
  // wait for calls still in flight on them.
  static CZERIZA* const engine = new CZERIZA;
  return *engine;
}

}  // namespace morvane::av
