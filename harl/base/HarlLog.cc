#include "harl/base/HarlLog.h"

#include <cstdarg>
#include <cstdio>
#include <memory>
#include <mutex>

#include "platform/Crypto.h"
#include "platform/StringFormat.h"

namespace harl {
namespace {

struct LogSettings {
  std::mutex mu;  // guards hook and fileHook (copied out before calling them)
  std::shared_ptr<FrameworkLogHook> hook;
  std::shared_ptr<FrameworkLogHook> fileHook;
  int level = 5;
};

LogSettings& Settings() {
  static LogSettings* s = new LogSettings();
  return *s;
}

// Lines of the counted form are logged at level 1 until the limit, then at level 5. Any thread
// may log, so the two counters are kept under one lock.
std::mutex g_countedMu;
int g_countedLimit = 20;
int g_countedCount = 0;

void Emit(int level, const char* tag, const char* file, const char* function, int line,
          const std::string& message, bool toFileOnly = false) {
  std::shared_ptr<FrameworkLogHook> hook;
  {
    std::lock_guard<std::mutex> lock(Settings().mu);
    if (level > Settings().level) return;
    hook = toFileOnly && Settings().fileHook ? Settings().fileHook : Settings().hook;
  }
  if (hook && *hook) {
    (*hook)(level, tag, file, function, line, message.c_str());
    return;
  }
  std::fprintf(stderr, "%s-%s:%s:%d-%s\n", tag ? tag : "", file ? file : "",
               function ? function : "", line, message.c_str());
}

}  // namespace

void SetFrameworkLogHook(FrameworkLogHook hook, int level) {
  std::lock_guard<std::mutex> lock(Settings().mu);
  Settings().hook = hook ? std::make_shared<FrameworkLogHook>(std::move(hook)) : nullptr;
  Settings().level = level;
}

void SetFrameworkFileHook(FrameworkLogHook hook) {
  std::lock_guard<std::mutex> lock(Settings().mu);
  Settings().fileHook = hook ? std::make_shared<FrameworkLogHook>(std::move(hook)) : nullptr;
}

int FrameworkLogLevel() {
  std::lock_guard<std::mutex> lock(Settings().mu);
  return Settings().level;
}

namespace {
void EmitFormatted(int level, const char* tag, const char* file, const char* function, int line,
                   const char* format, va_list args) {
  if (level > FrameworkLogLevel()) return;
  Emit(level, tag, file, function, line, platform::stringFormatV(0, format, args));
}
}  // namespace

void PrintFrameworkLog(int level, const char* tag, const char* file, const char* function, int line,
                       const char* format, ...) {
  va_list args;
  va_start(args, format);
  EmitFormatted(level, tag, file, function, line, format, args);
  va_end(args);
}

void PrintFrameworkLogToFile(int level, const char* tag, const char* file, const char* function,
                             int line, const char* format, ...) {
  if (level > FrameworkLogLevel()) return;
  va_list args;
  va_start(args, format);
  const std::string message = platform::stringFormatV(0, format, args);
  va_end(args);
  Emit(level, tag, file, function, line, message, true);
}

void PrintFrameworkHexLog(int level, const char* tag, const char* file, const char* function,
                          int line, const char* label, const void* bytes, size_t length) {
  if (level > FrameworkLogLevel()) return;
  const std::string digits = platform::crypto::hexLower(bytes, length);
  std::string hex;
  hex.reserve(length * 3);
  for (size_t i = 0; i < digits.size(); i += 2) hex.append(digits, i, 2).push_back(' ');
  Emit(level, tag, file, function, line, std::string(label ? label : "") + "=" + hex);
}

void PrintFrameworkCountedLog(const char* tag, const char* file, const char* function, int line,
                              const char* format, ...) {
  int level = 5;
  {
    std::lock_guard<std::mutex> lock(g_countedMu);
    if (g_countedCount <= g_countedLimit) {
      level = 1;
      ++g_countedCount;
    }
  }
  va_list args;
  va_start(args, format);
  EmitFormatted(level, tag, file, function, line, format, args);
  va_end(args);
}

void SetCountedLogLimit(int limit) {
  std::lock_guard<std::mutex> lock(g_countedMu);
  g_countedLimit = limit;
  g_countedCount = 0;
}

MethodTrace::MethodTrace(int level, const char* file, const char* function, int line,
                         std::string message)
    : level_(level),
      file_(file ? file : ""),
      function_(function ? function : ""),
      line_(line),
      message_(std::move(message)) {}

void MethodTrace::Begin() {
  PrintFrameworkLog(level_, "METHOD", file_.c_str(), function_.c_str(), line_, "METHOD BEGIN! %s",
                    message_.c_str());
}

MethodTrace::~MethodTrace() {
  if (file_.empty()) return;
  PrintFrameworkLog(level_, "METHOD", file_.c_str(), function_.c_str(), line_, "METHOD END!");
}

std::string MaskForLog(const std::string& value) {
  if (value.empty()) return "(none)";
  const auto digest = platform::crypto::sha256(value.data(), value.size());
  return "len=" + std::to_string(value.size()) +
         " sha256:" + platform::crypto::hexLower(digest).substr(0, 8);
}

}  // namespace harl
