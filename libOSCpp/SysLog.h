#pragma once
// The audio engine's one log function and its sinks.
//
// `SysLogPrint` formats "[VELM] [<level>] [<file>:<line>] $ <message>" into a 512-byte stack
// buffer (the whole line is cut at 511 characters; nothing is appended after the message) and
// hands it to `CVELMExtLog`, which gives it to the host's log callback or, without one, to the
// system log (syslog, ident "velm"). Levels: 0 "ERROR", 1 "WARNING", 2 "INFO"; anything above 2
// or below 0 is dropped. Most lines use level 2 and carry their severity in the text.
//
// Thread safety: any thread, audio callbacks included; no allocation per line. The callback is
// read under a read-write lock but called after the lock is released; `SetCallback` returns
// only once no line is being delivered to the callback it replaced, so a host may unload its
// callback right after removing it. The callback must not call `SetCallback`.

#include <cstdarg>

namespace VELM_AACLIB_SDK {

enum EVelmLogLevel {
  VELM_LOG_ERROR = 0,
  VELM_LOG_WARNING = 1,
  VELM_LOG_INFO = 2,
  VELM_LOG_DEBUG = 3,  // named, but never printed
};

// Receives one zero-terminated UTF-8 line.
using VelmLogCallback = void (*)(const char* line);

// `file` is the source path; only its last component is printed.
void SysLogPrint(int level, const char* file, int line, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
void SysLogPrintV(int level, const char* file, int line, const char* format, va_list args);

// Log sink interface.
class CVELMLog {
 public:
  virtual void Output(const char* text) = 0;
  virtual void Write(int level, const char* tag, const char* text) = 0;
  virtual ~CVELMLog() = default;
};

// The process-wide sink every line goes through.
class CVELMExtLog final : public CVELMLog {
 public:
  static CVELMExtLog& Instance();

  // Passes the text on to `Output`; level and tag are not used further.
  void Write(int level, const char* tag, const char* text) override;
  void Output(const char* text) override;

  // Installs (or, with null, removes) the host's callback. Always 0.
  static int SetCallback(VelmLogCallback callback);

  // Replaces the system log writer (null restores syslog). Tests only.
  static void SetSystemLogForTesting(VelmLogCallback writer);
};

// A second process-wide sink that never gets a file and so writes nothing.
class CVELMFileLog final : public CVELMLog {
 public:
  static CVELMFileLog& Instance();
  void Write(int level, const char* tag, const char* text) override {}
  void Output(const char* text) override {}
};

}  // namespace VELM_AACLIB_SDK

// The caller's own file and line.
#define VELM_LOG(level, ...) \
  ::VELM_AACLIB_SDK::SysLogPrint((level), __FILE__, __LINE__, __VA_ARGS__)
