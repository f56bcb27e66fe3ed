#pragma once
// The AGC feedback event the topology installs and hands to the pre-processing node: it refers
// back to the topology and carries four values (-1.0 until set) that the node reads. Its
// notification accepts any event and answers 0 without other effect.

#include <cstdint>

#include "libStreamFramework/StrmCtx.h"

namespace VELM_AACLIB_SDK {

class CTopo;

class CAgcFeedbackEvent final : public CParserEventNotify {
 public:
  explicit CAgcFeedbackEvent(CTopo* topology) : m_pTopo(topology) {}
  int Notify(int, std::intptr_t, std::intptr_t) override { return 0; }

  CTopo* m_pTopo = nullptr;
  float m_fValues[4] = {-1.0f, -1.0f, -1.0f, -1.0f};
};

}  // namespace VELM_AACLIB_SDK
