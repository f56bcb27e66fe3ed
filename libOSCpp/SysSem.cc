/*
 * Builds semaphores from a count guarded by a mutex and a condition variable: a signal raises the
 * count and wakes one waiter, and a wait lowers it, so signals sent before anyone waits are kept.
 * The socket helpers mark a cell -1 before closing its descriptor, so SysSockDelete after
 * SysSockShutdown does not close it twice.
 */
#include "libOSCpp/SysSem.h"

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/Clock.h"

namespace VELM_AACLIB_SDK {

class CSysSemaphore {
 public:
  std::mutex mu;
  std::condition_variable cv;
  std::uint64_t count = 0;  // guarded by mu
};

SysSemHandle SysSemCreate() { return new CSysSemaphore; }

void SysSemSignal(SysSemHandle sem) {
  if (sem == nullptr) return;
  {
    std::lock_guard<std::mutex> g(sem->mu);
    ++sem->count;
  }
  sem->cv.notify_one();
}

void SysSemDestroy(SysSemHandle sem) { delete sem; }

void SysSemDestroyHandle(SysSemHandle* handle) {
  if (handle == nullptr || *handle == nullptr) return;
  SysSemDestroy(*handle);
  *handle = nullptr;
}

void SysSemWait(SysSemHandle sem) {
  if (sem == nullptr) return;
  std::unique_lock<std::mutex> lock(sem->mu);
  // The predicate sends a thread back to sleep after a spurious wake-up or when another waiter
  // took the signal first, so the decrement never takes the count below zero.
  sem->cv.wait(lock, [sem] { return sem->count > 0; });
  --sem->count;
}

int SysSemWaitFor(SysSemHandle sem, std::uint32_t ms) {
  if (sem == nullptr) return 1;
  platform::Clock& clock = platform::Clock::process();
  std::unique_lock<std::mutex> lock(sem->mu);
  auto deadline = clock.now() + std::chrono::milliseconds(ms);
  if (!clock.waitUntil(sem->cv, lock, deadline, [sem] { return sem->count > 0; })) return 1;
  --sem->count;
  return 0;
}

int SysSockShutdown(std::int32_t* cell) {
  if (cell == nullptr) return -1;
  std::int32_t fd = *cell;
  *cell = -1;
  if (fd != -1) {
    shutdown(fd, SHUT_RDWR);
    close(fd);
  }
  return 0;
}

int SysSockDelete(std::int32_t* cell) {
  if (cell == nullptr) return 0;
  std::int32_t fd = *cell;
  *cell = -1;
  if (fd != -1) close(fd);
  delete cell;
  return 0;
}

}  // namespace VELM_AACLIB_SDK
