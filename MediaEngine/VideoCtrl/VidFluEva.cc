/*
 * Turns the gaps between displayed frames into a smoothness rating. Frame times arrive one by one
 * and leave a growing list of intervals, and the evaluation reduces that list to a spread and a
 * mean, then maps both through a frame-rate curve. The public calls take the mutex once and work
 * through the helpers ending in Locked, because std::mutex can't be taken twice by one thread.
 */
#include "MediaEngine/VideoCtrl/VidFluEva.h"

#include <algorithm>
#include <cmath>

namespace {

// Cubic fit from frames per second to a rating that rises throughout: 20 gives about 4.65 and 25
// about 5.02, which is why callers cap it at 5.
double FluencyMos(double x) {
  return 0.0002993 * x * x * x - 0.0196 * x * x + 0.5008 * x + 0.07667;
}

}  // namespace

VidFluEva::VidFluEva(int32_t identifier) : identifier_(identifier) {}

uint32_t VidFluEva::AddFrameTime(uint32_t timeMs) {
  std::lock_guard<std::mutex> lock(mu_);
  if (lastFrameTime_ == 0) {
    lastFrameTime_ = timeMs;
    return 0;
  }
  // The distance is taken in either direction, so a clock that steps back a little gives a small
  // interval and not an unsigned wrap near 2^32.
  uint32_t interval = timeMs >= lastFrameTime_ ? timeMs - lastFrameTime_ : lastFrameTime_ - timeMs;
  intervals_.push_back(interval);
  lastFrameTime_ = timeMs;
  return interval;
}

uint32_t VidFluEva::ComputeJankLocked() {
  size_t count = intervals_.size();
  if (count < 2) {
    jank10_ = 0;
    return 0;
  }
  uint64_t sum = 0;
  for (uint32_t v : intervals_) sum += v;
  int64_t mean = static_cast<int64_t>(sum / count);
  uint64_t squares = 0;
  for (uint32_t v : intervals_) {
    if (v == 0) continue;
    longest_ = std::max(longest_, v);
    if (v > 500) ++longCount_;
    int64_t d = static_cast<int64_t>(v) - mean;
    squares += static_cast<uint64_t>(d * d);
  }
  longestEver_ = std::max(longestEver_, longest_);
  // Sample deviation times ten: intervals 40, 40, 40, 80 have mean 50 and squares 1200, so 1200 /
  // 3 = 400 and the result is 200.
  jank10_ =
      static_cast<uint32_t>(std::trunc(std::sqrt(static_cast<double>(squares / (count - 1))) * 10));
  return jank10_;
}

uint32_t VidFluEva::ComputeMeanLocked() const {
  if (intervals_.empty()) return 0;
  uint64_t sum = 0;
  for (uint32_t v : intervals_) sum += v;
  return static_cast<uint32_t>(sum / intervals_.size());
}

uint32_t VidFluEva::ComputeJank() {
  std::lock_guard<std::mutex> lock(mu_);
  return ComputeJankLocked();
}

uint32_t VidFluEva::ComputeMeanInterval() {
  std::lock_guard<std::mutex> lock(mu_);
  meanInterval_ = ComputeMeanLocked();
  return meanInterval_;
}

uint32_t VidFluEva::Evaluate() {
  std::lock_guard<std::mutex> lock(mu_);
  uint32_t j = ComputeJankLocked();
  uint32_t m = meanInterval_ = ComputeMeanLocked();
  if (j == 0 || m == 0) {
    lastResult_ = 0;
    return 0;
  }
  double count = static_cast<double>(intervals_.size());
  double fps = 1000.0 / m;
  double c = FluencyMos(fps);
  if (c < 0.0001) c = 0;
  // With those four intervals j is 200 and m is 50: d = 200 / 2 = 100, f = 100 - 100 / 50 = 98,
  // and the score is 4.647 × 98, cut to 455.
  int64_t d = static_cast<int64_t>(std::trunc(j / std::sqrt(count)));
  int64_t f = 100 - d / m;
  uint32_t score = static_cast<uint32_t>(static_cast<int64_t>(std::trunc(std::min(c, 5.0) * f)));
  double x = std::max(std::min(fps, 25.0), 0.01) * f / 100;
  double v = std::min(FluencyMos(x), 5.0);
  uint32_t high = v < 0.001 ? 0 : static_cast<uint32_t>(std::trunc(v * 100)) << 16;
  lastResult_ = high | (score & 0xFFFF);
  scoreSum_ += score;
  ++evaluations_;
  return lastResult_;
}

// Keeps lastFrameTime_, so the first frame after a reset still yields an interval; the totals over
// the object's life stay too.
void VidFluEva::Reset() {
  std::lock_guard<std::mutex> lock(mu_);
  longest_ = 0;
  jank10_ = 0;
  meanInterval_ = 0;
  lastResult_ = 0xFFFFFFFF;
  intervals_.clear();
}

uint32_t VidFluEva::longestInterval() const {
  std::lock_guard<std::mutex> lock(mu_);
  return longest_;
}
uint32_t VidFluEva::longestEver() const {
  std::lock_guard<std::mutex> lock(mu_);
  return longestEver_;
}
uint32_t VidFluEva::longIntervalCount() const {
  std::lock_guard<std::mutex> lock(mu_);
  return longCount_;
}
uint32_t VidFluEva::scoreSum() const {
  std::lock_guard<std::mutex> lock(mu_);
  return scoreSum_;
}
size_t VidFluEva::intervalCount() const {
  std::lock_guard<std::mutex> lock(mu_);
  return intervals_.size();
}

uint32_t VidFluEva::evaluations() const {
  std::lock_guard<std::mutex> lock(mu_);
  return evaluations_;
}
