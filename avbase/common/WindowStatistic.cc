/*
 * Collects sums and counts over time windows, and sorts values into a bounded histogram. Samples
 * go into the running window without the lock; closing a window moves its figures to the
 * last-window fields and the totals, which the mutex guards. Averages and rates therefore describe
 * the last closed window, not the running one. Windows close from adds and reads when auto-roll is
 * on, and otherwise through Tick or an explicit roll.
 */
#include "avbase/common/WindowStatistic.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>

#include "libOSCpp/SysGetTickCount.h"

std::uint32_t CWindowStatistic::Now() {
  return static_cast<std::uint32_t>(VELM_AACLIB_SDK::SysGetTickCount());
}

void CWindowStatistic::Init(bool autoRoll) {
  std::lock_guard<std::mutex> lock(mu_);
  sum_ = 0;
  count_ = 0;
  lastSum_ = lastCount_ = 0;
  lastLength_ = 0;
  totalCount_ = totalSum_ = 0;
  windowStart_ = Now();
  autoRoll_ = autoRoll;
}

void CWindowStatistic::RollLocked(std::uint32_t now) {
  // The real length is kept because a window closes only when some call notices its age, so it can
  // run well past the limit. Rates divide by this length.
  lastLength_ = now - windowStart_.load();
  windowStart_ = now;
  // Reading and zeroing in one atomic step keeps a sample added meanwhile: it counts in this
  // window or in the next.
  lastCount_ = count_.exchange(0);
  // Added as unsigned so that a long-running total wraps instead of overflowing a signed integer,
  // which is undefined.
  totalCount_ = static_cast<std::int32_t>(static_cast<std::uint32_t>(totalCount_) +
                                          static_cast<std::uint32_t>(lastCount_));
  lastSum_ = sum_.exchange(0);
  totalSum_ = static_cast<std::int32_t>(static_cast<std::uint32_t>(totalSum_) +
                                        static_cast<std::uint32_t>(lastSum_));
}

void CWindowStatistic::CheckAutoRoll() {
  if (!autoRoll_) return;
  const std::uint32_t now = Now();
  if (now - windowStart_.load() < kAutoRollMs) return;
  std::lock_guard<std::mutex> lock(mu_);
  // Another reader may have closed it meanwhile.
  if (now - windowStart_.load() >= kAutoRollMs) RollLocked(now);
}

void CWindowStatistic::Add(std::int32_t value) {
  // Added before the age check, so a sample that closes the window still belongs to it.
  AddNoCheck(value);
  CheckAutoRoll();
}

void CWindowStatistic::AddNoCheck(std::int32_t value) {
  sum_.fetch_add(value);
  count_.fetch_add(1);
}

void CWindowStatistic::Tick() {
  if (autoRoll_) return;
  const std::uint32_t now = Now();
  std::lock_guard<std::mutex> lock(mu_);
  if (now - windowStart_.load() >= kTickRollMs) RollLocked(now);
}

void CWindowStatistic::RollNow() {
  std::lock_guard<std::mutex> lock(mu_);
  RollLocked(Now());
}

std::int32_t CWindowStatistic::GetLastSum() {
  CheckAutoRoll();
  std::lock_guard<std::mutex> lock(mu_);
  return lastSum_;
}

std::uint32_t CWindowStatistic::GetAverage(std::uint32_t scale) {
  CheckAutoRoll();
  std::lock_guard<std::mutex> lock(mu_);
  if (lastCount_ == 0) return 0;
  // Scaling before the division keeps fractions: sum 7 over 2 samples gives 3 with scale 1 and 35
  // with scale 10.
  return scale * static_cast<std::uint32_t>(lastSum_) / static_cast<std::uint32_t>(lastCount_);
}

std::uint32_t CWindowStatistic::GetCountRate(std::uint32_t scale) {
  CheckAutoRoll();
  std::lock_guard<std::mutex> lock(mu_);
  if (lastLength_ == 0) return 0;
  // Per second: 50 samples in 2000 ms at scale 1 give 50 * 1000 / 2000 = 25. The product is 32
  // bits wide and must stay below 2^32.
  return scale * static_cast<std::uint32_t>(lastCount_) * 1000u / lastLength_;
}

std::uint64_t CWindowStatistic::GetRate(std::uint32_t scale) {
  CheckAutoRoll();
  std::lock_guard<std::mutex> lock(mu_);
  if (lastLength_ == 0) return 0;
  // Widened to 64 bits before multiplying, since sums grow far faster than counts.
  return std::uint64_t{scale} * static_cast<std::uint32_t>(lastSum_) * 1000u / lastLength_;
}

std::int32_t CWindowStatistic::GetTotalCount() {
  std::lock_guard<std::mutex> lock(mu_);
  return totalCount_;
}

std::int32_t CWindowStatistic::GetTotalSum() {
  std::lock_guard<std::mutex> lock(mu_);
  return totalSum_;
}

void CWindowStatistic::ResetTotals() {
  std::lock_guard<std::mutex> lock(mu_);
  totalCount_ = 0;
  totalSum_ = 0;
}

void CValueHistogram::Clear() {
  valueSum = bucketCount = sampleCount = 0;
  std::memset(bounds, 0, sizeof bounds);
  std::memset(counters, 0, sizeof counters);
}

// Bounds must ascend, because Add searches them by bisection. At least as many 32-bit arguments as
// the clamped count must follow. Counters are left as they are.
void CValueHistogram::SetBounds(int n, ...) {
  const int count = std::clamp(n, 0, kMaxBuckets);
  va_list args;
  va_start(args, n);
  for (int i = 0; i < count; ++i) bounds[i] = va_arg(args, unsigned int);
  va_end(args);
  bucketCount = static_cast<std::uint32_t>(count);
}

void CValueHistogram::Add(std::uint32_t value) {
  if (bucketCount == 0) return;
  const std::uint32_t* end = bounds + bucketCount;
  // Each bound is the inclusive top of its bucket: with bounds 10, 20, 50 the value 10 falls in
  // bucket 0 and 11 in bucket 1, while 51 is dropped and misses the average too.
  const std::uint32_t* at = std::lower_bound(static_cast<const std::uint32_t*>(bounds), end, value);
  if (at == end) return;
  // The largest value is counted in its bucket but kept out of the average.
  if (value != 0xFFFFFFFFu) {
    valueSum += value;
    ++sampleCount;
  }
  ++counters[at - bounds];
}

void CValueHistogram::GetPackedShares(std::uint32_t* buffer, int words, std::uint8_t scale,
                                      int firstGroup) {
  if (buffer == nullptr || words <= 0) return;
  std::memset(buffer, 0, sizeof(std::uint32_t) * static_cast<std::size_t>(words));
  if (bucketCount == 0 || firstGroup < 0) return;
  std::uint64_t total = 0;
  // The total covers all buckets, even those before firstGroup, so shares from separate calls fit
  // together.
  for (std::uint32_t k = 0; k < bucketCount; ++k) total += counters[k];
  if (total == 0) return;
  const std::uint32_t first = static_cast<std::uint32_t>(firstGroup) * 4;
  if (first >= bucketCount) return;
  // Rounded up to whole words: 6 buckets from group 1 leave 2, which need one word.
  const int n = std::min<int>(words, static_cast<int>((bucketCount - first + 3) / 4));
  for (int i = 0; i < n; ++i) {
    std::uint32_t word = 0;
    for (int j = 0; j < 4; ++j) {
      const std::uint32_t k = first + 4 * static_cast<std::uint32_t>(i) + j;
      const std::uint32_t count = k < kMaxBuckets ? counters[k] : 0;
      const std::uint32_t share =
          static_cast<std::uint32_t>(std::uint64_t{count} * scale / total) & 0xFF;
      // The lowest bucket takes the top byte. Counters 1, 3, 0, 0 at scale 100 give 25 and 75,
      // packed as 0x194B0000.
      word |= share << (24 - 8 * j);
    }
    buffer[i] = word;
  }
}

std::uint32_t CValueHistogram::GetAverage() const {
  return sampleCount == 0 ? 0 : valueSum / sampleCount;
}
