#include "login/TesselLog.h"

#include <cstdarg>
#include <cstring>
#include <mutex>

#include "platform/StringFormat.h"

namespace gant {
namespace {

std::mutex& sinkMutex() {
  static std::mutex mu;
  return mu;
}

// Never destroyed: the login threads log through it while the process exits.
std::shared_ptr<TesselLogSink>& sinkSlot() {
  static auto* const sink = new std::shared_ptr<TesselLogSink>;
  return *sink;
}

}  // namespace

void setTesselLogSink(std::shared_ptr<TesselLogSink> sink) {
  std::lock_guard<std::mutex> lock(sinkMutex());
  sinkSlot() = std::move(sink);
}

std::shared_ptr<TesselLogSink> tesselLogSink() {
  std::lock_guard<std::mutex> lock(sinkMutex());
  return sinkSlot();
}

void TesselLogLine(int level, const char* file, unsigned line, const char* function,
                   const char* format, ...) {
  std::shared_ptr<TesselLogSink> sink = tesselLogSink();
  if (!sink) return;
  const char* base = std::strrchr(file, '/');
  base = base ? base + 1 : file;
  va_list args;
  va_start(args, format);
  std::string text = platform::stringFormatV(0, format, args);
  va_end(args);
  sink->write(level, kTesselLogTag,
              platform::stringFormat(0, "[%s][%u]%s %s", base, line, function, text.c_str()));
}

}  // namespace gant
