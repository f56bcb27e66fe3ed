#pragma once
// The connection framework's log printer.
//
// Every framework line goes through `PrintFrameworkLog`: a line whose level is above the current
// level is dropped; otherwise it is handed to the installed hook, or, without a hook, written
// to stderr as "tag-file:function:line-message". Levels: 1 events and errors, up to 7 for
// detail; method traces use 8.
//
// Thread safety: any thread. The hook and the level are meant to be set once, before the
// framework starts; the counted form's counter is process-wide and not guarded.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace harl {

using FrameworkLogHook = std::function<void(int level, const char* tag, const char* file,
                                            const char* function, int line, const char* message)>;

void SetFrameworkLogHook(FrameworkLogHook hook, int level);
int FrameworkLogLevel();

void PrintFrameworkLog(int level, const char* tag, const char* file, const char* function, int line,
                       const char* format, ...) __attribute__((format(printf, 6, 7)));

// Lines of normal operation that a user has nothing to do about go through the file hook, which
// writes them to the log file only; without one they go the way of every other line.
void SetFrameworkFileHook(FrameworkLogHook hook);
void PrintFrameworkLogToFile(int level, const char* tag, const char* file, const char* function,
                             int line, const char* format, ...)
    __attribute__((format(printf, 6, 7)));

// "label=" followed by each byte as two lower-case hex digits and a blank.
void PrintFrameworkHexLog(int level, const char* tag, const char* file, const char* function,
                          int line, const char* label, const void* bytes, size_t length);

// What a log line may show of an identifier or secret: "len=N sha256:<first 8 hex digits>", or
// "(none)" for an empty value. Enough to tell two values apart, nothing to read one back from.
std::string MaskForLog(const std::string& value);

// The first N + 1 lines after a reset go out at level 1, later ones at level 5.
void PrintFrameworkCountedLog(const char* tag, const char* file, const char* function, int line,
                              const char* format, ...) __attribute__((format(printf, 5, 6)));
// Sets N and resets the count (N is 20 at start).
void SetCountedLogLimit(int limit);

// Scoped trace: `Begin` logs "METHOD BEGIN! <message>", the destructor "METHOD END!" (skipped
// when `file` is empty), both under the tag "METHOD" at the stored level.
class MethodTrace {
 public:
  MethodTrace(int level, const char* file, const char* function, int line, std::string message);
  ~MethodTrace();
  MethodTrace(const MethodTrace&) = delete;
  MethodTrace& operator=(const MethodTrace&) = delete;
  void Begin();

 private:
  int level_;
  std::string file_;
  std::string function_;
  int line_;
  std::string message_;
};

// The file name part of __FILE__, for log lines.
constexpr const char* LogFileName(const char* path) {
  const char* name = path;
  for (const char* p = path; *p; ++p) {
    if (*p == '/') name = p + 1;
  }
  return name;
}

}  // namespace harl

#define HARL_LOG(level, tag, ...)                                                          \
  ::harl::PrintFrameworkLog(level, tag, ::harl::LogFileName(__FILE__), __func__, __LINE__, \
                            __VA_ARGS__)
#define HARL_LOG_TO_FILE(level, tag, ...)                                                        \
  ::harl::PrintFrameworkLogToFile(level, tag, ::harl::LogFileName(__FILE__), __func__, __LINE__, \
                                  __VA_ARGS__)
