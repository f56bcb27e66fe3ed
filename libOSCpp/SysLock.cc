#include "libOSCpp/SysLock.h"

#include <thread>

namespace VELM_AACLIB_SDK {

CSysLock::CSysLock() {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&m_mutex, &attr);
  pthread_mutexattr_destroy(&attr);
}

CSysLock::~CSysLock() { pthread_mutex_destroy(&m_mutex); }

int CSysSpinLock::Lock() {
  // Spins on a plain load between attempts so waiting threads do not bounce the cache line; a
  // holder preempted for long is rare enough that yielding after a while is all we need.
  int spins = 0;
  while (m_flag.test_and_set(std::memory_order_acquire)) {
    while (m_flag.test(std::memory_order_relaxed)) {
      if (++spins > 64) std::this_thread::yield();
    }
  }
  return 0;
}

}  // namespace VELM_AACLIB_SDK
