/*
 * Formats log lines and passes them to one replaceable process-wide sink, which every call first
 * copies as a shared_ptr under the mutex, so the sink stays alive for that call and may itself log
 * without deadlock.
 */
#include "imcore/third_party/falmo/utils/FalmoLog.h"

#include <cstdarg>
#include <mutex>

#include "platform/StringFormat.h"

namespace openfalmo {
namespace {

std::mutex& sinkMutex() {
  static std::mutex m;
  return m;
}

// Guarded by sinkMutex(). Never destroyed: the transfer threads log while the process exits.
std::shared_ptr<const LogSink>& sinkSlot() {
  static auto* const sink = new std::shared_ptr<const LogSink>;
  return *sink;
}

std::shared_ptr<const LogSink> currentSink() {
  std::lock_guard<std::mutex> lock(sinkMutex());
  return sinkSlot();
}

}  // namespace

void setLogSink(std::shared_ptr<const LogSink> sink) {
  std::lock_guard<std::mutex> lock(sinkMutex());
  sinkSlot() = std::move(sink);
}

bool logEnabled(int32_t level) {
  auto sink = currentSink();
  // A sink without `enabled` accepts every level; one without `write` accepts none.
  return sink && sink->write && (!sink->enabled || sink->enabled(level));
}

void logLine(int32_t level, const char* file, const char* function, int32_t line, const char* fmt,
             ...) {
  auto sink = currentSink();
  // The level is not checked here, only in the macro.
  if (!sink || !sink->write) return;
  va_list args;
  va_start(args, fmt);
  std::string text = platform::stringFormatV(0, fmt, args);
  va_end(args);
  sink->write(level, file, function, line, text);
}

}  // namespace openfalmo
