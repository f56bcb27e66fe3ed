#pragma once
// The transfer engine's log lines. The engine does not link the messaging core, so it writes
// through a sink of its own that the core installs at start-up (pointing it at its daily log);
// with no sink installed every line is dropped before it is formatted.
//
// Levels are the core's: 1 error, 2 warning, 3 information, 4 debug. A line carries the source
// path of the engine file that wrote it (`imcore/third_party/falmo/...`), the function and the
// line number.
//
// Thread safety: any thread. A sink is called without any lock held and may be replaced while
// another thread writes through the previous one (that call completes on the old sink).

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace openfalmo {

struct LogSink {
  // Whether a line of this level would be written; callers skip the formatting otherwise.
  std::function<bool(int32_t level)> enabled;
  std::function<void(int32_t level, const char* file, const char* function, int32_t line,
                     const std::string& text)>
      write;
};

// Installs the process-wide sink; nullptr removes it.
void setLogSink(std::shared_ptr<const LogSink> sink);
bool logEnabled(int32_t level);
void logLine(int32_t level, const char* file, const char* function, int32_t line, const char* fmt,
             ...) __attribute__((format(printf, 5, 6)));

}  // namespace openfalmo

// FALMO_LOG(kThisFileSource, 1, "[falmo]...%d\n", value): formats only when the level is on.
#define FALMO_LOG(source, level, ...)                                       \
  do {                                                                      \
    if (::openfalmo::logEnabled(level))                                     \
      ::openfalmo::logLine(level, source, __func__, __LINE__, __VA_ARGS__); \
  } while (0)
