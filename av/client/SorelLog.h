#pragma once
// The two logs of the object API.
//
// Console lines (the platform log) go line by line at information level under the module
// "Console" to the engine's log writer, which start-up registers in the component registry under
// `kAVEngineLogWriterName`; to stderr while there is none, or to the sink a test installs. Engine
// lines go at level 1 under the module "ZERIZA" to the same writer; they are dropped while there
// is none.
//
// Thread safety: both functions from any thread.

#include <cstdint>
#include <functional>
#include <string>

namespace morvane::av {

inline constexpr char kAVEngineLogWriterName[] = "LogWriter";

// The engine log writer as the object API writes to it.
class AVEngineLogWriter {
 public:
  virtual ~AVEngineLogWriter() = default;
  virtual void Write(std::int32_t level, const char* module, const char* file, std::int32_t line,
                     const char* function, const std::string& text) = 0;
};

void SorelConsoleLog(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void SorelEngineLogAt(const char* file, std::int32_t line, const char* function, const char* fmt,
                      ...) __attribute__((format(printf, 4, 5)));

// Replaces stderr as the console's destination (null restores it).
void SetConsoleLogSinkForTesting(std::function<void(const std::string& line)> sink);

}  // namespace morvane::av

// `file` names the writing class's source as the engine's lines show it.
#define SOREL_ENGINE_LOG(file, ...) \
  ::morvane::av::SorelEngineLogAt(file, __LINE__, __func__, __VA_ARGS__)
