#pragma once
// Fluency of one displayed stream: the intervals between displayed frames become a jank figure
// (standard deviation of the intervals × 10) and a fluency score.
//
// `Evaluate` packs the fluency value × 100 in bits 16..31 and the score in bits 0..15; it is 0
// while there are fewer than two intervals or the intervals are perfectly even.
//
// Thread safety: `AddFrameTime` may come from the render thread while the statistics thread
// evaluates; the interval list and the figures are guarded by `mu_`.

#include <cstdint>
#include <mutex>
#include <vector>

class VidFluEva {
 public:
  explicit VidFluEva(int32_t identifier);

  // Returns the interval to the previous frame (0 for the first).
  uint32_t AddFrameTime(uint32_t timeMs);
  uint32_t ComputeJank();
  uint32_t ComputeMeanInterval();
  uint32_t Evaluate();
  void Reset();

  int32_t identifier() const { return identifier_; }
  uint32_t longestInterval() const;
  uint32_t longestEver() const;
  uint32_t longIntervalCount() const;
  uint32_t scoreSum() const;
  uint32_t evaluations() const;
  // The intervals held since the last reset.
  size_t intervalCount() const;

 private:
  uint32_t ComputeJankLocked();
  uint32_t ComputeMeanLocked() const;

  const int32_t identifier_;
  uint32_t lastFrameTime_ = 0;  // 0 = none yet
  mutable std::mutex mu_;
  std::vector<uint32_t> intervals_;  // guarded by mu_, as is everything below
  uint32_t longest_ = 0;
  uint32_t longestEver_ = 0;
  uint32_t longCount_ = 0;
  uint32_t jank10_ = 0;
  uint32_t meanInterval_ = 0;
  uint32_t lastResult_ = 0;
  uint32_t scoreSum_ = 0;
  uint32_t evaluations_ = 0;
};
