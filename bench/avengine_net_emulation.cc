// The network emulation's throttled pass, as a room network processor runs it for every media
// packet: 20 packets of 100 bytes enter one after the other, each pass queues its packet behind
// the token bucket, lets through what the bucket allows and hands it to the delegate.
// Anchor: the same 20 packets through a bare std::deque with the same byte-budget check, each
// pass under one lock with one clock read, and the same delegate taking what leaves.
// Goal: under 2 µs a packet, at most 3× the anchor.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>

#include "av/engine/NetEmulation/NetEmulation.h"
#include "bench/BenchSupport.h"
#include "platform/Clock.h"

namespace {

using namespace morvane::av;

constexpr int kPackets = 20;
constexpr std::uint32_t kPacketBytes = 100;
// 20,000 × 128 bytes per second: 2,560 bytes a millisecond, more than a round of packets.
constexpr std::uint32_t kThrottleUnits = 20000;

class FreeingDelegate final : public INetEmulationDelegate {
 public:
  void NetEmulation_SendFrame(std::uint8_t* bytes, std::uint32_t len) override {
    sent += len;
    std::free(bytes);
  }
  void NetEmulation_RecvFrame(std::uint8_t* bytes, std::uint32_t) override { std::free(bytes); }
  std::uint64_t sent = 0;
};

std::uint8_t* NewPacket() {
  auto* p = static_cast<std::uint8_t*>(std::malloc(kPacketBytes));
  std::memset(p, 0x5A, kPacketBytes);
  return p;
}

struct BarePacket {
  std::uint8_t* data;
  std::uint32_t len;
};

// The floor does for each packet what a pass must: under one lock, read the clock, queue the
// packet behind the byte budget refilled for the time gone by, take out what the budget allows;
// then, outside the lock, hand each packet to the same delegate.
class BareThrottle {
 public:
  explicit BareThrottle(INetEmulationDelegate* target)
      : target_(target), last_(platform::Clock::process().nowMs()) {}
  ~BareThrottle() {
    for (BarePacket& p : queue_) std::free(p.data);
  }

  void Send(std::uint8_t* data, std::uint32_t len) {
    BarePacket out[kPackets];
    int released = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      const std::uint64_t now = platform::Clock::process().nowMs();
      if (queue_.size() < 20) {
        queue_.push_back({data, len});
      } else {
        std::free(data);
      }
      tokens_ = std::min<std::uint64_t>(1000000, tokens_ + kPerSecond * (now - last_) / 1000);
      std::uint64_t allowance = std::min(tokens_, carry_ + kPerSecond * (now - last_) / 1000);
      while (!queue_.empty() && released < kPackets && queue_.front().len < tokens_ &&
             queue_.front().len < allowance) {
        tokens_ -= queue_.front().len;
        allowance -= queue_.front().len;
        carry_ = allowance;
        out[released++] = queue_.front();
        queue_.pop_front();
      }
      if (queue_.empty()) carry_ = 0;
      last_ = now;
    }
    for (int k = 0; k < released; ++k) target_->NetEmulation_SendFrame(out[k].data, out[k].len);
  }

 private:
  static constexpr std::uint64_t kPerSecond = std::uint64_t{kThrottleUnits} * 128;
  INetEmulationDelegate* target_;
  std::mutex mutex_;
  std::deque<BarePacket> queue_;  // guarded by mutex_
  std::uint64_t tokens_ = 0, carry_ = 0, last_;
};

// A pass of each in alternation, a block of passes at a time: the two differ by less than the
// machine's load moves one run against the next.
void BM_EmulationThrottledPass(benchmark::State& state) {
  // Task threads the engine starts outlive the case and may still read the clock they last
  // waited on: the case's clock lives as long as the process.
  static platform::ManualClock& clock = *new platform::ManualClock;
  platform::Clock::setProcessClockForTesting(&clock);
  {
    CNetEmulation emulation;
    FreeingDelegate delegate, bareDelegate;
    emulation.SetDelegate(&delegate);
    tagInjury injury;
    injury.dwThrottle = kThrottleUnits;
    emulation.SetInjury(injury);
    BareThrottle bare(&bareDelegate);
    bench::RunInterleaved(
        state, 0,
        [&] {
          clock.advanceMs(1);
          for (int i = 0; i < kPackets; ++i) emulation.Send(NewPacket(), kPacketBytes);
        },
        [&] {
          clock.advanceMs(1);
          for (int i = 0; i < kPackets; ++i) bare.Send(NewPacket(), kPacketBytes);
        },
        50);
    benchmark::DoNotOptimize(delegate.sent);
    benchmark::DoNotOptimize(bareDelegate.sent);
    emulation.SetDelegate(nullptr);
  }
  platform::Clock::setProcessClockForTesting(nullptr);
  state.SetItemsProcessed(state.iterations() * kPackets);
  bench::Versus(state, "BM_AnchorDequeByteBudget", false);
  bench::Goal(state, 3.0);
}
BENCHMARK(BM_EmulationThrottledPass)->Iterations(4000)->UseManualTime();

void BM_AnchorDequeByteBudget(benchmark::State& state) {
  static platform::ManualClock& clock = *new platform::ManualClock;
  platform::Clock::setProcessClockForTesting(&clock);
  {
    FreeingDelegate delegate;
    INetEmulationDelegate* target = &delegate;
    benchmark::DoNotOptimize(target);
    BareThrottle bare(target);
    for (auto _ : state) {
      clock.advanceMs(1);
      for (int i = 0; i < kPackets; ++i) bare.Send(NewPacket(), kPacketBytes);
    }
    benchmark::DoNotOptimize(delegate.sent);
  }
  platform::Clock::setProcessClockForTesting(nullptr);
  state.SetItemsProcessed(state.iterations() * kPackets);
}
BENCHMARK(BM_AnchorDequeByteBudget);

}  // namespace
