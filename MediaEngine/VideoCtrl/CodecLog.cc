/*
 * Formats each message into a fixed stack buffer, then hands it to the installed sink or, for
 * errors without one, to stderr.
 */
#include "MediaEngine/VideoCtrl/CodecLog.h"

#include <cstdarg>
#include <cstdio>
#include <memory>
#include <mutex>

namespace {

std::mutex& CodecLogMutex() {
  static std::mutex mu;
  return mu;
}

// Never destroyed: codec threads may log while the process exits.
std::shared_ptr<CodecLogSink>& CodecLogSinkSlot() {
  static auto* const sink = new std::shared_ptr<CodecLogSink>;
  return *sink;
}

}  // namespace

void SetCodecLogSink(CodecLogSink sink) {
  std::lock_guard<std::mutex> lock(CodecLogMutex());
  CodecLogSinkSlot() = sink ? std::make_shared<CodecLogSink>(std::move(sink)) : nullptr;
}

void CodecLogWrite(int level, const char* file, int line, const char* function, const char* format,
                   ...) {
  // vsnprintf cuts longer text to 1023 characters and a terminator.
  char buf[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buf, sizeof buf, format, args);
  va_end(args);
  std::shared_ptr<CodecLogSink> sink;
  {
    // Copying the pointer keeps the sink alive if another thread replaces it mid-call, and lets a
    // sink log again without deadlocking.
    std::lock_guard<std::mutex> lock(CodecLogMutex());
    sink = CodecLogSinkSlot();
  }
  if (sink) {
    (*sink)(CodecLogLine{level, "MediaEngine", file, line, function, buf});
  } else if (level <= 1) {
    std::fprintf(stderr, "MediaEngine E %s\n", buf);
  }
}
