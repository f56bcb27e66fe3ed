/*
 * Wraps the system's time and sleep calls, keeps one process-wide random state and converts
 * between numbers and text. The random functions all go through one lazily seeded atomic, so a
 * draw by one caller moves the sequence for the others. The four number parsers share one template
 * that works in unsigned arithmetic, and the signed ones convert its result at the end. Functions
 * that return malloc'ed memory leave it to the caller to free.
 */
#include "avbase/common/xputil.h"

#include <sys/syscall.h>
#include <sys/times.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <thread>

#include "avbase/common/xplog.h"
#include "libOSCpp/SysGetTickCount.h"

namespace morvane::av {

std::uint64_t xp_gettickcount() {
  // One tick for the whole audio/video stack: the audio engine's.
  return VELM_AACLIB_SDK::SysGetTickCount();
}

void xp_sleep(std::uint32_t ms) {
  // Splits the time because tv_nsec must stay below one second: 1500 ms becomes 1 s and 500000000
  // ns.
  timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  // A signal can end nanosleep early; it then stores the remaining time in ts, so the next turn
  // sleeps just the rest. Any other error ends the wait.
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

void xp_sleep_ms(std::uint32_t ms) { xp_sleep(ms); }

std::int64_t xp_time() { return static_cast<std::int64_t>(std::time(nullptr)); }

// Answers the errno value itself on failure, not -1.
int xp_gettimeofday(struct timeval* tv, struct timezone* tz) {
  if (gettimeofday(tv, tz) != 0) return errno;
  return 0;
}

int xp_timeofday_from_ticks(struct timeval* tv) {
  if (tv == nullptr) {
    XPLOG(1, "thread", "illegal argument!");
    errno = EINVAL;
    return EINVAL;
  }
  std::uint64_t ms = xp_gettickcount();
  tv->tv_sec = static_cast<time_t>(ms / 1000);
  // The remainder is in milliseconds and the field in microseconds: 12345 ms gives 12 s and 345000
  // us.
  tv->tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
  return 0;
}

int xp_timezone_offset() {
  time_t now = std::time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  // tm_gmtoff is in seconds and includes daylight saving time when it applies now, so the answer
  // can change during the year; 19800 s gives 330.
  return static_cast<int>(local.tm_gmtoff / 60);
}

namespace {

std::atomic<std::uint32_t>& randState() {
  // A function-local static is initialised once, on first use, even when several threads arrive
  // together; the seed keeps its low 32 bits.
  static std::atomic<std::uint32_t> state{[] {
    struct tms t {};
    auto seed = static_cast<std::uint64_t>(syscall(SYS_gettid)) * 100u +
                static_cast<std::uint64_t>(times(&t));
    return static_cast<std::uint32_t>(seed);
  }()};
  return state;
}

}  // namespace

int xp_rand() {
  std::atomic<std::uint32_t>& state = randState();
  std::uint32_t old = state.load(std::memory_order_relaxed);
  std::uint32_t next;
  do {
    // Unsigned arithmetic gives the modulo 2^32 for free. From state 0 the next state is 2531011,
    // and the answer is 2531011 >> 16 = 38.
    next = old * 214013u + 2531011u;
  } while (!state.compare_exchange_weak(old, next, std::memory_order_relaxed));
  return static_cast<int>((next >> 16) & 0x7FFF);
}

int xprand() { return xp_rand(); }

void xp_rand_seedForTesting(std::uint32_t seed) { randState().store(seed); }

std::uint8_t* xp_rand16() {
  auto* block = static_cast<std::uint32_t*>(std::malloc(16));
  if (block == nullptr) return nullptr;
  for (int i = 0; i < 4; ++i) block[i] = static_cast<std::uint32_t>(xp_rand());
  return reinterpret_cast<std::uint8_t*>(block);
}

// Null is refused, but an empty string passes because the loop finds nothing to reject.
bool xp_is_digits(const char* text) {
  if (text == nullptr) return false;
  for (; *text != '\0'; ++text) {
    if (*text < '0' || *text > '9') return false;
  }
  return true;
}

bool xp_u64_to_string(std::uint64_t value, char** out, std::uint32_t* outLen) {
  if (out == nullptr || outLen == nullptr) return false;
  // The largest value, 18446744073709551615, has 20 digits, plus the terminator; *outLen leaves
  // the terminator out.
  char* buf = static_cast<char*>(std::malloc(21));
  if (buf == nullptr) return false;
  int n = std::snprintf(buf, 21, "%llu", static_cast<unsigned long long>(value));
  *out = buf;
  *outLen = static_cast<std::uint32_t>(n);
  return true;
}

namespace {

// One parser for the four widths. U is the unsigned type of the width; for signed results the
// running value must stay at or below the signed maximum.
template <typename U, bool kSigned>
bool parseNumber(const char* text, U* out) {
  // For signed results the top bit is shifted out: 0x7FFFFFFF for 32 bits.
  constexpr U kMax = kSigned ? static_cast<U>(~U(0) >> 1) : ~U(0);
  *out = 0;
  if (text == nullptr || *text == '\0') return false;
  const char* p = text;
  while (*p == ' ') ++p;
  bool negative = false;
  if (*p == '+') {
    // A minus sign is not taken in the unsigned forms; it then stops the digit loop at once and
    // the parse fails.
    ++p;
  } else if (kSigned && *p == '-') {
    negative = true;
    ++p;
  }
  U base = 10;
  // A leading zero without x stays decimal: "010" is 10, not 8.
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    base = 16;
    p += 2;
  }
  const U limit = kMax / base;
  bool overflow = false;
  U value = 0;
  for (;; ++p) {
    int digit;
    char c = *p;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      break;
    }
    // Catches a product that would wrap; the next test catches the added digit. For 32 unsigned
    // bits the limit is 429496729, so "4294967296" passes here, but adding the 6 wraps to 0, which
    // is below the old value.
    if (value > limit) overflow = true;
    U next = value * base + static_cast<U>(digit);
    if (next < value || next > kMax) overflow = true;
    // Overflow does not stop the loop: the remaining digits are still read, and the failure is
    // reported at the end.
    value = next;
    *out = value;
  }
  while (*p == ' ') ++p;
  if (*p != '\0' || overflow) return false;
  // Negates modulo 2^N, so "-5" becomes 0xFFFFFFFB in 32 bits, which the signed caller converts to
  // -5.
  if (negative) *out = static_cast<U>(U(0) - value);
  return true;
}

}  // namespace

bool xp_parse_int32(const char* text, std::int32_t* out) {
  if (out == nullptr) return false;
  std::uint32_t v = 0;
  // Parses into an unsigned local, and the result is stored even when the parse fails.
  bool ok = parseNumber<std::uint32_t, true>(text, &v);
  *out = static_cast<std::int32_t>(v);
  return ok;
}

bool xp_parse_uint32(const char* text, std::uint32_t* out) {
  return out != nullptr && parseNumber<std::uint32_t, false>(text, out);
}

bool xp_parse_int64(const char* text, std::int64_t* out) {
  if (out == nullptr) return false;
  std::uint64_t v = 0;
  bool ok = parseNumber<std::uint64_t, true>(text, &v);
  *out = static_cast<std::int64_t>(v);
  return ok;
}

bool xp_parse_uint64(const char* text, std::uint64_t* out) {
  return out != nullptr && parseNumber<std::uint64_t, false>(text, out);
}

long long xp_strtoll(const char* text, char** end, int base) {
  return std::strtoll(text, end, base);
}

unsigned long xp_strtoul(const char* text, char** end, int base) {
  return std::strtoul(text, end, base);
}

// Counts 16-bit units, not characters: a surrogate pair counts as two.
std::uint32_t xp_wcslen(const char16_t* text) {
  if (text == nullptr) return 0;
  std::uint32_t n = 0;
  while (text[n] != 0) ++n;
  return n;
}

void xp_platform_init() {}

namespace {
std::atomic<std::uint32_t> gGlobalFlag{0};
}  // namespace

void xp_set_global_flag(std::uint32_t value) { gGlobalFlag.store(value); }
std::uint32_t xp_get_global_flag() { return gGlobalFlag.load(); }

}  // namespace morvane::av
