/*
 * Holds one process-wide pointer without owning it; the release store and acquire load make the
 * object's earlier initialisation visible to readers.
 */
#include "libStreamFramework/AudioUnitGeneric.h"

#include <atomic>

namespace VELM_AACLIB_SDK {

namespace {
std::atomic<AudioUnitGeneric*> gAudioUnitGeneric{nullptr};
}  // namespace

AudioUnitGeneric* GetAudioUnitGeneric() {
  return gAudioUnitGeneric.load(std::memory_order_acquire);
}

void SetAudioUnitGeneric(AudioUnitGeneric* unit) {
  gAudioUnitGeneric.store(unit, std::memory_order_release);
}

}  // namespace VELM_AACLIB_SDK
