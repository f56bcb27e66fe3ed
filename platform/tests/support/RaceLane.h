#pragma once
// Whether this test program is built for the race lane (ThreadSanitizer).
//
// The race lane looks for data races; it runs every test, but what depends on real time (frame
// shares, freezes, leave times, speech correlation, thread counts, which the sanitizer's own
// thread and its slowdown change) is judged in the sanitizer lane only. A check of that kind
// asks `kRealTimeJudged` and, when it is false, still runs its case to the end without judging
// the figure. Header only: any folder's tests may include it.

#if defined(__SANITIZE_THREAD__)
#define LANTREL_RACE_LANE 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define LANTREL_RACE_LANE 1
#endif
#endif
#ifndef LANTREL_RACE_LANE
#define LANTREL_RACE_LANE 0
#endif

namespace platform_test {

inline constexpr bool kRaceLane = LANTREL_RACE_LANE != 0;
inline constexpr bool kRealTimeJudged = !kRaceLane;

}  // namespace platform_test
