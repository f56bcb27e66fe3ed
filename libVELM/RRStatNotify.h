#pragma once
// The receiver of the receive path's statistics events (the demultiplexer's user-left 3002, the
// FEC decoders' 3001 and the jitter buffers' 3004): the talk topology installs itself as user
// data with its statistics handler; until then every event is answered with -1.
//
// Threads: events come from the receive thread and the playout pull; the handler and its user
// data are set on the control thread before data flows and not changed while it does.

#include <cstdint>

#include "libStreamFramework/StrmCtx.h"

namespace VELM_AACLIB_SDK {

class CRRStatNotify final : public CParserEventNotify {
 public:
  // (user data, event, pointer to the first argument, pointer to the second argument).
  using Callback = int (*)(void* userData, int event, std::int64_t* a, std::int64_t* b);

  // The callback's result, or -1 while either the user data or the callback is missing.
  int Notify(int event, std::intptr_t a, std::intptr_t b) override;

  void SetHandler(void* userData, Callback callback) {
    m_pUserData = userData;
    m_pCallback = callback;
  }

 private:
  void* m_pUserData = nullptr;
  Callback m_pCallback = nullptr;
};

}  // namespace VELM_AACLIB_SDK
