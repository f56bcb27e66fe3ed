#include "av/engine/UDT/common/UDTBase.h"

#include <atomic>
#include <cerrno>
#include <ctime>

#include "platform/Clock.h"

namespace morvane::av::udtns {

namespace {

std::atomic<UDTLogCallback> g_udtLogCallback{nullptr};
std::atomic<ITickCount*> g_udtTickSource{nullptr};

}  // namespace

std::uint64_t UDTTickCount::GetTickCount() {
  return static_cast<std::uint64_t>(platform::Clock::process().nowMs());
}

ITickCount* UDTProcessTickCount() {
  // Never destroyed: UDT threads read their ticks through it until they are joined, which may
  // be after static destructors have begun (an `exit` from another thread).
  static UDTTickCount* const tick = new UDTTickCount;
  return tick;
}

bool UDTSetLogCallback(UDTLogCallback callback) {
  g_udtLogCallback.store(callback);
  return true;
}

bool UDTSetTickCount(ITickCount* source) {
  g_udtTickSource.store(source);
  return true;
}

std::uint32_t GetTickCount() {
  ITickCount* source = g_udtTickSource.load();
  return source != nullptr ? static_cast<std::uint32_t>(source->GetTickCount()) : 0;
}

void UDTSleep(std::uint32_t ms) {
  timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

void UDTLog(int level, const char* tag, const char* file, int line, const char* func,
            const char* format, ...) {
  UDTLogCallback callback = g_udtLogCallback.load();
  if (callback == nullptr) return;
  va_list args;
  va_start(args, format);
  callback(level, tag, file != nullptr ? file : "", line, func, format, args);
  va_end(args);
}

}  // namespace morvane::av::udtns
