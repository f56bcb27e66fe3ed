#include "av/client/SorelLog.h"

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>

#include "platform/ComponentRegistry.h"
#include "platform/StringFormat.h"

namespace morvane::av {

namespace {

constexpr std::size_t kSorelLogMaxLine = 4096;
// The engine log's information level (its lines are 0 U, 1 E, 2 I, 3 D, 4 V).
constexpr std::int32_t kConsoleLevel = 2;

std::mutex& consoleMutex() {
  static std::mutex* m = new std::mutex;
  return *m;
}

std::function<void(const std::string&)>& consoleSink() {
  static auto* sink = new std::function<void(const std::string&)>;
  return *sink;
}

// The engine log writer as last found in the registry, held weakly (a writer taken out goes
// when its last user lets go), with the registry's generation of that lookup. Every line would
// otherwise pay the registry's lock and name search, also with no writer set; with none, a line
// costs one atomic read.
struct SorelWriterLookup {
  std::mutex mutex;
  std::uint64_t generation = ~std::uint64_t{0};  // guarded by mutex; none yet
  std::weak_ptr<AVEngineLogWriter> writer;       // guarded by mutex
  // A generation in which the registry held no writer.
  std::atomic<std::uint64_t> emptyGeneration{~std::uint64_t{0}};
};

std::shared_ptr<AVEngineLogWriter> sorelEngineLogWriter() {
  static auto* lookup = new SorelWriterLookup;  // lives for the process, as the registry does
  auto& registry = platform::ComponentRegistry::instance();
  // Read before the lookup: a change racing it leaves a newer generation behind, so what was
  // found is looked up again on the next line.
  const std::uint64_t generation = registry.generation();
  if (lookup->emptyGeneration.load(std::memory_order_acquire) == generation) return nullptr;
  std::lock_guard<std::mutex> g(lookup->mutex);
  if (lookup->generation != generation) {
    std::shared_ptr<AVEngineLogWriter> found =
        registry.get<AVEngineLogWriter>(kAVEngineLogWriterName);
    lookup->writer = found;
    lookup->generation = generation;
    if (!found) lookup->emptyGeneration.store(generation, std::memory_order_release);
    return found;
  }
  return lookup->writer.lock();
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
    return;
  }
  // On the desktop the platform log is the stack's log file, at information level: its lines are
  // traces, expected refusals and the quality figures the context prints every few seconds, none
  // of them a warning for the terminal. Without a writer (before start-up) they go to stderr.
  if (std::shared_ptr<AVEngineLogWriter> writer = sorelEngineLogWriter()) {
    std::size_t from = 0;
    while (from < line.size()) {
      std::size_t end = line.find('\n', from);
      if (end == std::string::npos) end = line.size();
      std::string piece = line.substr(from, end - from);
      if (!piece.empty() && piece.back() == '\r') piece.pop_back();
      if (!piece.empty()) writer->Write(kConsoleLevel, "Console", "", 0, "", piece);
      from = end + 1;
    }
    return;
  }
  std::fprintf(stderr, "%s\n", line.c_str());
}

void SorelEngineLogAt(const char* file, std::int32_t line, const char* function, const char* fmt,
                      ...) {
  std::shared_ptr<AVEngineLogWriter> writer = sorelEngineLogWriter();
  if (!writer) return;
  va_list args;
  va_start(args, fmt);
  std::string text = platform::stringFormatV(kSorelLogMaxLine, fmt, args);
  va_end(args);
  writer->Write(1, "ZERIZA", file, line, function, text);
}

}  // namespace morvane::av
