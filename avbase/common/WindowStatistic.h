#pragma once
// Measuring helpers of the media engine and the room engine.
//
// `CWindowStatistic`: a windowed sum and count. One thread adds (the encode, decode or network
// thread that owns it), any thread reads. Rates and averages describe the last closed window.
// Closing ("rolling") at tick now: last length = now − window start, last sum/count = the
// window's, totals += the window's, the window starts again at now. With auto-roll, every `Add`
// and every checking getter first closes a window that is 2,000 ms old or more; in manual mode
// only `Tick` (≥ 1,000 ms) or `RollNow` closes it. Ticks are the engine's millisecond clock
// (low 32 bits of `SysGetTickCount`), compared as unsigned differences. The window's sum and
// count are atomics; closing, the average and the total reset take the lock.
//
// `CValueHistogram`: at most 16 buckets given by ascending upper bounds (unsigned). A value
// counts in the first bucket whose bound is not below it; a value above every bound is not
// counted; 0xFFFFFFFF (−1) counts in a final bound of −1 but adds nothing to the sum or the
// sample count. No lock: owners serialise access.

#include <atomic>
#include <cstdint>
#include <mutex>

class CWindowStatistic {
 public:
  static constexpr std::uint32_t kAutoRollMs = 2000;
  static constexpr std::uint32_t kTickRollMs = 1000;

  CWindowStatistic() { Init(false); }
  CWindowStatistic(const CWindowStatistic&) = delete;
  CWindowStatistic& operator=(const CWindowStatistic&) = delete;

  void Init(bool autoRoll);
  void Add(std::int32_t value);
  void AddNoCheck(std::int32_t value);
  void Tick();
  void RollNow();
  std::int32_t GetLastSum();
  // scale × last sum / last count; 0 without counts.
  std::uint32_t GetAverage(std::uint32_t scale);
  // scale × last count × 1000 / last length (per second); 0 for an empty window.
  std::uint32_t GetCountRate(std::uint32_t scale);
  // scale × last sum × 1000 / last length, in 64 bits (the sum read as unsigned 32 bits).
  std::uint64_t GetRate(std::uint32_t scale);
  std::int32_t GetTotalCount();
  std::int32_t GetTotalSum();
  void ResetTotals();

 private:
  static std::uint32_t Now();
  void CheckAutoRoll();
  void RollLocked(std::uint32_t now);

  std::atomic<std::int32_t> sum_{0};
  std::atomic<std::int32_t> count_{0};
  std::atomic<std::uint32_t> windowStart_{0};
  std::int32_t lastSum_ = 0;      // guarded by mu_
  std::int32_t lastCount_ = 0;    // guarded by mu_
  std::uint32_t lastLength_ = 0;  // guarded by mu_
  std::int32_t totalCount_ = 0;   // guarded by mu_
  std::int32_t totalSum_ = 0;     // guarded by mu_
  std::mutex mu_;
  std::atomic<bool> autoRoll_{false};
};

class CValueHistogram {
 public:
  static constexpr int kMaxBuckets = 16;

  CValueHistogram() { Clear(); }

  void Clear();
  // The first min(n, 16) variable arguments (unsigned 32-bit, −1 allowed) become the bounds;
  // sums and counters stay.
  void SetBounds(int n, ...);
  void Add(std::uint32_t value);
  // Shares of the buckets from group `firstGroup` on (four buckets a word, the first in the top
  // byte), each the low byte of counter × scale / total. The buffer is zeroed first.
  void GetPackedShares(std::uint32_t* buffer, int words, std::uint8_t scale, int firstGroup);
  std::uint32_t GetAverage() const;

  std::uint32_t valueSum = 0;
  std::uint32_t bucketCount = 0;
  std::uint32_t sampleCount = 0;
  std::uint32_t bounds[kMaxBuckets] = {};
  std::uint32_t counters[kMaxBuckets] = {};
};
