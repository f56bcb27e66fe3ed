/*
 * Puts the UDT code under test control of time and logging, for as long as a UdtTestEnv lives. The
 * recorded lines sit in function statics rather than in the object, so they outlast an instance,
 * and a later one in the same process starts with them unless clearLog is called.
 */
#include "av/engine/tests/support/UdtTestEnv.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "av/engine/UDT/common/UDTBase.h"

namespace morvane::av::udtns::testing {

namespace {

std::mutex& logMutex() {
  static std::mutex mu;
  return mu;
}

std::vector<UdtLogLine>& logStore() {
  static std::vector<UdtLogLine> lines;
  return lines;
}

void recordLog(int level, const char* tag, const char*, int, const char*, const char* format,
               va_list args) {
  // Text beyond 1023 characters is cut off here. Formatting comes before the lock, so the mutex
  // guards just the append.
  char buf[1024];
  std::vsnprintf(buf, sizeof buf, format, args);
  std::lock_guard<std::mutex> lock(logMutex());
  logStore().push_back(UdtLogLine{level, tag != nullptr ? tag : "", buf});
}

}  // namespace

UdtTestEnv::UdtTestEnv() {
  platform::Clock::setProcessClockForTesting(&clock_);
  UDTSetTickCount(UDTProcessTickCount());
  UDTSetLogCallback(&recordLog);
}

UdtTestEnv::~UdtTestEnv() {
  UDTSetLogCallback(nullptr);
  platform::Clock::setProcessClockForTesting(nullptr);
}

std::vector<UdtLogLine> UdtTestEnv::logLines() {
  std::lock_guard<std::mutex> lock(logMutex());
  return logStore();
}

void UdtTestEnv::clearLog() {
  std::lock_guard<std::mutex> lock(logMutex());
  logStore().clear();
}

std::size_t UdtTestEnv::countLog(const std::string& needle) {
  std::lock_guard<std::mutex> lock(logMutex());
  std::size_t n = 0;
  for (const UdtLogLine& l : logStore()) {
    if (l.text.find(needle) != std::string::npos) ++n;
  }
  return n;
}

}  // namespace morvane::av::udtns::testing
