/*
 * Builds a log line in a per-thread buffer and hands it to the installed sink. Threshold, sink and
 * time source are process-wide atomics, so xplog_print reads them without a lock and gives up
 * early when the line is not wanted.
 */
#include "avbase/common/xplog.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "avbase/arch/xpthread.h"
#include "avbase/common/xpcheck.h"
#include "avbase/common/xputil.h"

namespace morvane::av {

namespace {

// The 8 bytes past kTextEnd leave room for the cut mark and its terminator.
constexpr std::size_t kLineBytes = 10247;
constexpr std::size_t kTextEnd = 10239;  // the message area ends here

const char* const kLevelNames[] = {"[important   ]", "[error   ]", "[warning ]", "[notice  ]",
                                   "[debug   ]"};

std::atomic<int> gThreshold{4};
std::atomic<xplog_sink> gSink{nullptr};
std::atomic<xplog_time_source> gTimeSource{nullptr};

std::size_t appendTime(char* buf, std::size_t pos, std::time_t t) {
  struct tm local {};
  localtime_r(&t, &local);
  return pos + std::strftime(buf + pos, kTextEnd - pos, "[%Y-%m-%d %H:%M:%S]", &local);
}

}  // namespace

void xplog_set_level(int threshold) { gThreshold.store(threshold); }

int xplog_set_sink(xplog_sink sink) {
  xplog_sink expected = nullptr;
  // The exchange succeeds while the slot is null, so of two racing installers one wins and the
  // other gets EEXIST.
  if (!gSink.compare_exchange_strong(expected, sink)) {
    errno = EEXIST;
    return EEXIST;
  }
  return 0;
}

int xplog_set_time_source(xplog_time_source source) {
  xplog_time_source expected = nullptr;
  if (!gTimeSource.compare_exchange_strong(expected, source)) {
    errno = EEXIST;
    return EEXIST;
  }
  return 0;
}

void xplog_print(int level, const char* tag, int line, const char* format, ...) {
  xplog_sink sink = gSink.load();
  if (sink == nullptr || level > gThreshold.load() || format == nullptr) return;
  int savedErrno = errno;  // callers set errno after logging; never disturb it
  // The sink gets a pointer into this buffer; the thread's next line overwrites it, so a sink that
  // keeps the text must copy it.
  static thread_local char buf[kLineBytes];
  std::memset(buf, 0, sizeof buf);
  std::size_t pos = appendTime(buf, 0, std::time(nullptr));
  if (xplog_time_source source = gTimeSource.load()) pos = appendTime(buf, pos, source());
  const char* name = xpthread_get_name();
  int n = std::snprintf(
      buf + pos, kTextEnd - pos,
      "[%llu]%s[%s:%u][%s:%d]: ", static_cast<unsigned long long>(xp_gettickcount()),
      level >= 0 && level <= 4 ? kLevelNames[level] : "", name != nullptr ? name : "unnamed thread",
      xpthread_selfid(), tag != nullptr ? tag : "", line);
  // snprintf answers the length it wanted, which may exceed the room, so pos is clamped.
  if (n > 0) pos = std::min(kTextEnd, pos + static_cast<std::size_t>(n));
  const std::size_t prefixLen = pos;
  va_list args;
  va_start(args, format);
  int m = std::vsnprintf(buf + pos, kTextEnd - pos + 1, format, args);
  va_end(args);
  // With a 100-byte prefix, 10,139 message bytes fit. One more is cut, and the mark with its
  // terminator takes bytes 10,239 to 10,242.
  if (m > 0 && static_cast<std::size_t>(m) > kTextEnd - pos) {
    // Cut at the end of the text area and mark the cut.
    std::memcpy(buf + kTextEnd, "...", 4);
  }
  sink(level, tag, line, buf, prefixLen);
  errno = savedErrno;
}

void xp_contract_failed(const char* tag, const char* text) {
  // Passed through "%s" so that a percent sign in the text is not read as a format.
  XPLOG(0, tag, "%s", text);
#ifndef NDEBUG
  std::fprintf(stderr, "%s\n", text);
  std::abort();
#endif
}

}  // namespace morvane::av
