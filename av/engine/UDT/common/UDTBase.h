#pragma once
// The UDT layer's process-wide hooks: the tick source and the log callback, both installed once
// by the room network layer before any sender or receiver exists and never cleared.
//
// Ticks: `udtns::GetTickCount` is unsigned 32-bit milliseconds; every difference in the UDT layer
// is an unsigned 32-bit subtraction (now - then), so wrap-around is harmless, and 0 means "not
// set". Without a tick source every tick is 0 and nothing time-driven advances.
//
// Logging: levels 1 error, 2 information, 3 debug, 4 verbose; the tag names the class and the
// file is the source path from "UDT/" on. Without a callback nothing is logged. A UDT line that
// prints a thread id always prints 0.
//
// Thread safety: the hooks are atomics; any thread may read them.

#include <cstdarg>
#include <cstdint>

namespace morvane::av::udtns {

enum UDTLogLevel : int { kUDTLogError = 1, kUDTLogInfo = 2, kUDTLogDebug = 3, kUDTLogVerbose = 4 };

// (level, tag, source file, line, function, printf format, arguments).
using UDTLogCallback = void (*)(int level, const char* tag, const char* file, int line,
                                const char* func, const char* format, va_list args);

class ITickCount {
 public:
  virtual ~ITickCount() = default;
  // Monotonic milliseconds.
  virtual std::uint64_t GetTickCount() = 0;
};

// The host's monotonic clock: `platform::Clock::process()`, the clock behind `xp_gettickcount`,
// so a manual clock a test installs drives UDT time too.
class UDTTickCount final : public ITickCount {
 public:
  std::uint64_t GetTickCount() override;
};

// A process-lifetime `UDTTickCount` for whoever registers one (the object registered must
// outlive every UDT object, so it is never a member of a destroyable layer).
ITickCount* UDTProcessTickCount();

bool UDTSetLogCallback(UDTLogCallback callback);
bool UDTSetTickCount(ITickCount* source);
std::uint32_t GetTickCount();
// Sleeps on the real clock (whole seconds and the rest as nanoseconds).
void UDTSleep(std::uint32_t ms);

// Hands one line to the log callback; `file` is already the UDT source path (UDT_LOG passes
// it). Nothing is formatted here: a callback that drops the line by its level costs no more.
void UDTLog(int level, const char* tag, const char* file, int line, const char* func,
            const char* format, ...) __attribute__((format(printf, 6, 7)));

// "…/av/engine/UDT/common/VTimer.cc" → "UDT/common/VTimer.cc" (from the first "UDT/" on; the
// whole name without one). Worked out while compiling, so a log line costs no search.
consteval const char* UdtSourcePath(const char* file) {
  for (const char* at = file; *at != '\0'; ++at) {
    if (at[0] == 'U' && at[1] == 'D' && at[2] == 'T' && at[3] == '/') return at;
  }
  return file;
}

}  // namespace morvane::av::udtns

#define UDT_LOG(level, tag, ...)                                                              \
  ::morvane::av::udtns::UDTLog((level), (tag), ::morvane::av::udtns::UdtSourcePath(__FILE__), \
                               __LINE__, __func__, __VA_ARGS__)
