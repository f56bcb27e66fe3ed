/*
 * Holds one process-wide factory pointer that is stored by one function and called by the other.
 */
#include "libSpeechEngine/GainControlPort.h"

#include <atomic>

namespace VELM_AACLIB_SDK {

namespace {
std::atomic<GainControlFactory> g_gainControlFactory{nullptr};
}  // namespace

void SetGainControlFactory(GainControlFactory factory) { g_gainControlFactory.store(factory); }

std::unique_ptr<CGainControl> CreateGainControl() {
  // Loaded once, so the check and the call use the same pointer.
  GainControlFactory f = g_gainControlFactory.load();
  return f != nullptr ? f() : nullptr;
}

}  // namespace VELM_AACLIB_SDK
