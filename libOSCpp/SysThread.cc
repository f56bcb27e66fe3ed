/*
 * Runs an object's body on a pthread. CreateThread stores the procedure and argument and starts
 * ThreadEntry with the object itself, which names the thread, calls the virtual ThreadProc and
 * then sets the exited flag. Join takes the thread back and uses m_bHasThread to tell whether
 * there is a handle to wait for.
 */
#include "libOSCpp/SysThread.h"

#include <cxxabi.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <typeinfo>

#include "libOSCpp/SysLog.h"
#include "platform/RunningThreads.h"
#include "platform/SerialQueue.h"

namespace VELM_AACLIB_SDK {

CSysThread::CSysThread(const char* name) {
  if (name != nullptr) std::snprintf(m_szName, sizeof m_szName, "%s", name);
}

CSysThread::~CSysThread() { Join(); }

int CSysThread::ThreadProc() { return m_pProc != nullptr ? m_pProc(m_pArg) : 0; }

int CSysThread::CreateThread(ThreadProcFn procedure, void* argument) {
  // This must precede storing the new procedure, because Join clears m_pProc.
  Join();
  if (m_szName[0] == '\0') {
    // Looked up here because in the constructor typeid would still give the base class. The result
    // stays in m_szName, so a restart reuses it.
    const char* mangled = typeid(*this).name();
    int status = 0;
    char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    std::snprintf(m_szName, sizeof m_szName, "%s",
                  status == 0 && demangled != nullptr ? demangled : mangled);
    std::free(demangled);
  }
  m_pProc = procedure;
  m_pArg = argument;
  // Cleared before the thread exists; afterwards, it could overwrite the true set by a body that
  // returns at once.
  m_bExited.store(false, std::memory_order_release);
  int rc = pthread_create(&m_hThread, nullptr, &CSysThread::ThreadEntry, this);
  if (rc != 0) {
    VELM_LOG(2, "[Error] Creating thread failed.\n");
    return rc;
  }
  m_bHasThread = true;
  VELM_LOG(2, "Thread name is xxx *%s*, Create\n", m_szName[0] != '\0' ? m_szName : "Anonymous");
  return 0;
}

void* CSysThread::ThreadEntry(void* self) {
  auto* thread = static_cast<CSysThread*>(self);
  platform::RunningThread running(thread->m_szName[0] != '\0' ? thread->m_szName : "audio engine");
  if (thread->m_szName[0] != '\0') platform::setCurrentThreadName(thread->m_szName);
  thread->ThreadProc();
  VELM_LOG(2, "[Warning]Thread name is *%s*, End\n",
           thread->m_szName[0] != '\0' ? thread->m_szName : "Anonymous");
  // Set after the body and its last log line; the release pairs with the acquire in IsExited, so
  // whoever sees true also sees the body's writes.
  thread->m_bExited.store(true, std::memory_order_release);
  return nullptr;
}

void CSysThread::Join() {
  // The procedure is forgotten only once the thread is gone: cleared earlier, a thread that has
  // not reached its body yet would skip it.
  if (!m_bHasThread) {
    m_pProc = nullptr;
    return;
  }
  int rc = 0;
  if (pthread_equal(m_hThread, pthread_self())) {
    // Joined from its own body: waiting would never end; let the thread finish on its own.
    rc = pthread_detach(m_hThread);
  } else {
    rc = pthread_join(m_hThread, nullptr);
  }
  VELM_LOG(2, "nErrorCode = %d name = %s\n", rc, m_szName);
  m_bHasThread = false;
  m_pProc = nullptr;
}

void CSysThread::SetPriority(int priority) {
  if (priority == SYS_THREAD_PRIORITY_TIME_CRITICAL) {
    VELM_LOG(2,
             "[Warning] TimeCriticalPriority -- Setting time critical priority is not "
             "supported.\n");
  }
}

}  // namespace VELM_AACLIB_SDK
