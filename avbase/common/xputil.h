#pragma once
// Time, sleep, the pseudo-random generator and number parsing of the audio/video base library.
//
// Time: `xp_gettickcount` is the stack's one monotonic millisecond clock. It reads
// `platform::Clock::process()`, the same source as the audio engine's tick, so tests move every
// time-out of the stack with one manual clock.
//
// Thread safety: every function may be called from any thread.

#include <sys/time.h>

#include <cstdint>

namespace morvane::av {

std::uint64_t xp_gettickcount();
void xp_sleep(std::uint32_t ms);
void xp_sleep_ms(std::uint32_t ms);
std::int64_t xp_time();
int xp_gettimeofday(struct timeval* tv, struct timezone* tz);
// The monotonic tick split into seconds and microseconds (not wall-clock time).
int xp_timeofday_from_ticks(struct timeval* tv);
// Minutes east of UTC.
int xp_timezone_offset();

// 0..32767 from one process-wide linear congruential state
// (x = x * 214013 + 2531011 mod 2^32, answer (x >> 16) & 0x7FFF), seeded once with the thread
// id * 100 + the process time. The state is atomic: concurrent callers each get a step.
int xp_rand();
int xprand();
// 16 bytes (four xp_rand values as 32-bit words), malloc'ed for the caller.
std::uint8_t* xp_rand16();
void xp_rand_seedForTesting(std::uint32_t seed);

bool xp_is_digits(const char* text);
// A malloc'ed 21-byte buffer with the decimal text, and its length.
bool xp_u64_to_string(std::uint64_t value, char** out, std::uint32_t* outLen);
// Optional spaces, one '+' (or '-' for the signed forms), "0x"/"0X" for hexadecimal, digits,
// optional spaces, end. False on any other byte or on overflow; `*out` holds the digits read.
bool xp_parse_int32(const char* text, std::int32_t* out);
bool xp_parse_uint32(const char* text, std::uint32_t* out);
bool xp_parse_int64(const char* text, std::int64_t* out);
bool xp_parse_uint64(const char* text, std::uint64_t* out);
long long xp_strtoll(const char* text, char** end, int base);
unsigned long xp_strtoul(const char* text, char** end, int base);
std::uint32_t xp_wcslen(const char16_t* text);

void xp_platform_init();
void xp_set_global_flag(std::uint32_t value);
std::uint32_t xp_get_global_flag();

}  // namespace morvane::av
