#include "av/client/SorelLog.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "platform/ComponentRegistry.h"
#include "platform/StringFormat.h"

namespace morvane::av {

namespace {

constexpr std::size_t kSorelLogMaxLine = 4096;

std::mutex& consoleMutex() {
  static std::mutex* m = new std::mutex;
  return *m;
}

std::function<void(const std::string&)>& consoleSink() {
  static auto* sink = new std::function<void(const std::string&)>;
  return *sink;
}

}  // namespace

void SetConsoleLogSinkForTesting(std::function<void(const std::string&)> sink) {
  std::lock_guard<std::mutex> g(consoleMutex());
  consoleSink() = std::move(sink);
}

void SorelConsoleLog(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  std::string line = platform::stringFormatV(kSorelLogMaxLine, fmt, args);
  va_end(args);
  std::function<void(const std::string&)> sink;
  {
    std::lock_guard<std::mutex> g(consoleMutex());
    sink = consoleSink();
  }
  if (sink) {
    sink(line);
  } else {
    std::fprintf(stderr, "%s\n", line.c_str());
  }
}

void SorelEngineLogAt(const char* file, std::int32_t line, const char* function, const char* fmt,
                      ...) {
  auto writer =
      platform::ComponentRegistry::instance().get<AVEngineLogWriter>(kAVEngineLogWriterName);
  if (!writer) return;
  va_list args;
  va_start(args, fmt);
  std::string text = platform::stringFormatV(kSorelLogMaxLine, fmt, args);
  va_end(args);
  writer->Write(1, "ZERIZA", file, line, function, text);
}

}  // namespace morvane::av
