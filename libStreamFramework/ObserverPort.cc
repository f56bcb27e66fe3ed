/*
 * Holds one process-wide observer pointer, which starts null and is not owned here.
 */
#include "libStreamFramework/ObserverPort.h"

#include <atomic>

namespace VELM_AACLIB_SDK {

namespace {
std::atomic<CObserverPort*> gObserverPort{nullptr};
}  // namespace

CObserverPort* CObserverPort::GetInstance() {
  return gObserverPort.load(std::memory_order_acquire);
}

void CObserverPort::SetInstance(CObserverPort* observer) {
  // Storing null unregisters; pointers already fetched by other threads are not recalled.
  gObserverPort.store(observer, std::memory_order_release);
}

}  // namespace VELM_AACLIB_SDK
