#pragma once
// Base of every engine object that runs a thread (capture and render devices, network source and
// sink, statistics service, the tick thread, the data observer).
//
// States: idle (no thread) -> running (`CreateThread`) -> exited (the procedure returned, the
// exited flag is set) -> joined (`Join`, the handle is cleared). `CreateThread` on a running
// object first waits for the old thread.
//
// A thread without a name takes the demangled type name of the most derived class; the whole
// name stays in the object (at most 127 characters) and is cut to 15 bytes only for the OS.
// The destructor joins, but it runs after a subclass's members are gone: a subclass whose
// `ThreadProc` uses its own members stops and joins the thread in its own destructor.
//
// Thread safety: `CreateThread` and `Join` from the owner's control thread; `IsExited` from any.

#include <pthread.h>

#include <atomic>

namespace VELM_AACLIB_SDK {

enum ESysThreadPriority {
  SYS_THREAD_PRIORITY_NORMAL = 0,
  SYS_THREAD_PRIORITY_TIME_CRITICAL = 1,
};

class CSysThread {
 public:
  using ThreadProcFn = int (*)(void* arg);

  // Null or empty: unnamed (the type name is used when the thread starts).
  explicit CSysThread(const char* name = nullptr);
  virtual ~CSysThread();
  CSysThread(const CSysThread&) = delete;
  CSysThread& operator=(const CSysThread&) = delete;

  // The thread's body. The default calls the stored procedure with its argument (0 without one).
  virtual int ThreadProc();

  // 0, or the pthread error (logged) with no thread started.
  int CreateThread(ThreadProcFn procedure = nullptr, void* argument = nullptr);
  // Waits for the thread and forgets it. Stopping the body is the owner's business.
  void Join();
  // Time-critical priority is not supported here: asking for it logs a warning; the thread's
  // priority never changes.
  void SetPriority(int priority);

  const char* GetThreadName() const { return m_szName; }
  bool IsExited() const { return m_bExited.load(std::memory_order_acquire); }
  bool IsRunning() const { return m_bHasThread; }

 private:
  static void* ThreadEntry(void* self);

  pthread_t m_hThread{};
  bool m_bHasThread = false;
  ThreadProcFn m_pProc = nullptr;
  void* m_pArg = nullptr;
  char m_szName[128] = {};
  std::atomic<bool> m_bExited{false};
};

}  // namespace VELM_AACLIB_SDK
