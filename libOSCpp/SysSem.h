#pragma once
// Counting semaphores for thread wake-ups (a mutex and a condition variable of our own), and the
// socket-handle cells of the network sink and source.
//
// A semaphore starts at 0; each `SysSemSignal` lets one wait through. Timed waits run on the
// engine clock (`platform::Clock::process()`): with a manual clock installed, a wait times out
// when a test advances that clock past its deadline, never on the machine's time.
// Thread safety: any thread; a semaphore is destroyed by its owner once no thread waits on it.

#include <cstdint>

namespace VELM_AACLIB_SDK {

class CSysSemaphore;
using SysSemHandle = CSysSemaphore*;

// A new semaphore with value 0; its owner destroys it with `SysSemDestroy`.
SysSemHandle SysSemCreate();
void SysSemSignal(SysSemHandle sem);
void SysSemDestroy(SysSemHandle sem);
// Destroys the semaphore stored at `handle` (if any) and clears the handle.
void SysSemDestroyHandle(SysSemHandle* handle);
// Waits until signalled, without time-out.
void SysSemWait(SysSemHandle sem);
// 0 when signalled within `ms` milliseconds, 1 on time-out or a null semaphore.
int SysSemWaitFor(SysSemHandle sem, std::uint32_t ms);

// A socket handle is a heap cell (`new std::int32_t`) holding a descriptor, -1 for none.
// -1 for a null cell; otherwise sets the cell to -1 and shuts down and closes a held
// descriptor; 0.
int SysSockShutdown(std::int32_t* cell);
// Sets the cell to -1, closes a held descriptor and frees the cell; 0 (also for null).
int SysSockDelete(std::int32_t* cell);

}  // namespace VELM_AACLIB_SDK
