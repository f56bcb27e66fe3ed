/*
 * Holds one process-wide statistics port pointer, null until set and never deleted here.
 */
#include "libStreamFramework/EngineStatPort.h"

#include <atomic>

namespace VELM_AACLIB_SDK {

namespace {
std::atomic<CEngineStatPort*> gEngineStatPort{nullptr};
}  // namespace

CEngineStatPort* CEngineStatPort::GetInstance() {
  return gEngineStatPort.load(std::memory_order_acquire);
}

void CEngineStatPort::SetInstance(CEngineStatPort* port) {
  // Pairs with the acquire load, so readers see the port's earlier writes.
  gEngineStatPort.store(port, std::memory_order_release);
}

}  // namespace VELM_AACLIB_SDK
