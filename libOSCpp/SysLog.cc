#include "libOSCpp/SysLog.h"

#include <syslog.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "libOSCpp/SysLock.h"

namespace VELM_AACLIB_SDK {

namespace {

constexpr const char* kSysLogLevelNames[] = {"ERROR", "WARNING", "INFO", "DEBUG"};
constexpr int kSysLogLineBytes = 512;

// The callback and its lock live to exit, never destroyed: the audio engine's threads log through
// them until they are joined, which may be after static destructors have begun (the lock's
// destructor is virtual, so a static one would go at exit). Each delivery counts itself in the
// slot of the generation it read the callback in; a writer moves to the next generation and then
// waits for the old slot to drain, so lines that keep arriving meanwhile never hold it up.
CSysRWLock& SysLogCallbackLock() {
  static CSysRWLock* const lock = new CSysRWLock;
  return *lock;
}
VelmLogCallback gSysLogCallback = nullptr;  // guarded by SysLogCallbackLock()
unsigned gSysLogGeneration = 0;             // guarded by SysLogCallbackLock()
std::atomic<int> gSysLogInFlight[2];
std::mutex gSysLogSetterMutex;  // one writer at a time
std::atomic<VelmLogCallback> gSysLogSystemWriter{nullptr};

void SysLogToSyslog(const char* text) {
  static std::once_flag once;
  std::call_once(once, [] { openlog("velm", LOG_PID, LOG_USER); });
  syslog(LOG_INFO, "%s", text);
}

// Length of the printed base name and where it starts: the last non-empty component; a path
// made only of '/' prints as one '/'.
void SysLogBaseName(const char* path, const char** start, int* length) {
  if (path == nullptr) {
    *start = "";
    *length = 0;
    return;
  }
  size_t end = std::strlen(path);
  size_t full = end;
  while (end > 0 && path[end - 1] == '/') --end;
  if (end == 0) {
    *start = path;
    *length = full > 0 ? 1 : 0;
    return;
  }
  size_t begin = end;
  while (begin > 0 && path[begin - 1] != '/') --begin;
  *start = path + begin;
  *length = static_cast<int>(end - begin);
}

}  // namespace

void SysLogPrintV(int level, const char* file, int line, const char* format, va_list args) {
  if (level < 0 || level > 2) return;
  char text[kSysLogLineBytes] = {};
  const char* base = nullptr;
  int baseLength = 0;
  SysLogBaseName(file, &base, &baseLength);
  int n = std::snprintf(text, sizeof text, "[%s] [%s] [%.*s:%d] $ ", "VELM",
                        kSysLogLevelNames[level], baseLength, base, line);
  if (n < 0) n = 0;
  if (n < kSysLogLineBytes - 1 && format != nullptr) {
    std::vsnprintf(text + n, sizeof text - n, format, args);
  }
  CVELMExtLog::Instance().Write(level, "VELM", text);
}

void SysLogPrint(int level, const char* file, int line, const char* format, ...) {
  if (level < 0 || level > 2) return;
  va_list args;
  va_start(args, format);
  SysLogPrintV(level, file, line, format, args);
  va_end(args);
}

CVELMExtLog& CVELMExtLog::Instance() {
  static CVELMExtLog* log = new CVELMExtLog;  // lines may still arrive during exit
  return *log;
}

void CVELMExtLog::Write(int level, const char* tag, const char* text) { Output(text); }

void CVELMExtLog::Output(const char* text) {
  VelmLogCallback callback = nullptr;
  unsigned slot = 0;
  {
    CSysAutoLockRD guard(&SysLogCallbackLock());
    callback = gSysLogCallback;
    slot = gSysLogGeneration & 1;
    if (callback != nullptr) gSysLogInFlight[slot].fetch_add(1, std::memory_order_acq_rel);
  }
  if (callback != nullptr) {
    callback(text);
    gSysLogInFlight[slot].fetch_sub(1, std::memory_order_acq_rel);
    return;
  }
  VelmLogCallback writer = gSysLogSystemWriter.load(std::memory_order_acquire);
  if (writer != nullptr) {
    writer(text);
  } else {
    SysLogToSyslog(text);
  }
}

int CVELMExtLog::SetCallback(VelmLogCallback callback) {
  std::lock_guard<std::mutex> setter(gSysLogSetterMutex);
  unsigned oldSlot = 0;
  SysLogCallbackLock().WriteLock();
  oldSlot = gSysLogGeneration & 1;
  gSysLogCallback = callback;
  ++gSysLogGeneration;
  SysLogCallbackLock().Unlock();
  while (gSysLogInFlight[oldSlot].load(std::memory_order_acquire) != 0) {
    std::this_thread::yield();
  }
  return 0;
}

void CVELMExtLog::SetSystemLogForTesting(VelmLogCallback writer) {
  gSysLogSystemWriter.store(writer, std::memory_order_release);
}

CVELMFileLog& CVELMFileLog::Instance() {
  static CVELMFileLog* log = new CVELMFileLog;
  return *log;
}

}  // namespace VELM_AACLIB_SDK
