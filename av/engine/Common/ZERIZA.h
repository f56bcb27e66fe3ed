#pragma once
// `CZERIZA`: the one process-wide engine object behind `AVGAPI_GetSDK` (never destroyed). It holds
// no state; the sessions it makes belong to their callers and it keeps no list of them.
//
// Thread safety: any thread (stateless; built under the one-time static initialisation).

#include "av/engine/Include/IZERIZA.h"
#include "avbase/common/AsynCall.h"

namespace morvane::av {

class CZERIZA final : public IZERIZA, public CAsynCall {
 public:
  CZERIZA() = default;
  ~CZERIZA() override = default;

  bool CreateSession(IAVGSessionSink* sink, ICoreSession** out) override;
};

}  // namespace morvane::av
