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

void BM_EmulationThrottledPass(benchmark::State& state) {
  // Task threads the engine starts outlive the case and may still read the clock they last
  // waited on: the case's clock lives as long as the process.
  static platform::ManualClock& clock = *new platform::ManualClock;
  platform::Clock::setProcessClockForTesting(&clock);
  {
    CNetEmulation emulation;
    FreeingDelegate delegate;
    emulation.SetDelegate(&delegate);
    tagInjury injury;
    injury.dwThrottle = kThrottleUnits;
    emulation.SetInjury(injury);
    for (auto _ : state) {
      clock.advanceMs(1);
      for (int i = 0; i < kPackets; ++i) emulation.Send(NewPacket(), kPacketBytes);
    }
    benchmark::DoNotOptimize(delegate.sent);
    emulation.SetDelegate(nullptr);
  }
  platform::Clock::setProcessClockForTesting(nullptr);
  state.SetItemsProcessed(state.iterations() * kPackets);
  bench::Versus(state, "BM_AnchorDequeByteBudget", false);
  bench::Goal(state, 3.0);
}
BENCHMARK(BM_EmulationThrottledPass);

struct BarePacket {
  std::uint8_t* data;
  std::uint32_t len;
};

// The floor does for each packet what a pass must: under one lock, read the clock, queue the
// packet behind the byte budget refilled for the time gone by, take out what the budget allows;
// then, outside the lock, hand each packet to the same delegate.
void BM_AnchorDequeByteBudget(benchmark::State& state) {
  static platform::ManualClock& clock = *new platform::ManualClock;
  platform::Clock::setProcessClockForTesting(&clock);
  {
    FreeingDelegate delegate;
    INetEmulationDelegate* target = &delegate;
    benchmark::DoNotOptimize(target);
    std::mutex mutex;
    std::deque<BarePacket> queue;
    std::uint64_t tokens = 0, carry = 0, last = platform::Clock::process().nowMs();
    const std::uint64_t perSecond = std::uint64_t{kThrottleUnits} * 128;
    BarePacket out[kPackets];
    for (auto _ : state) {
      clock.advanceMs(1);
      for (int i = 0; i < kPackets; ++i) {
        int released = 0;
        {
          std::lock_guard<std::mutex> lock(mutex);
          const std::uint64_t now = platform::Clock::process().nowMs();
          if (queue.size() < 20) queue.push_back({NewPacket(), kPacketBytes});
          tokens = std::min<std::uint64_t>(1000000, tokens + perSecond * (now - last) / 1000);
          std::uint64_t allowance = std::min(tokens, carry + perSecond * (now - last) / 1000);
          while (!queue.empty() && queue.front().len < tokens && queue.front().len < allowance) {
            tokens -= queue.front().len;
            allowance -= queue.front().len;
            carry = allowance;
            out[released++] = queue.front();
            queue.pop_front();
          }
          if (queue.empty()) carry = 0;
          last = now;
        }
        for (int k = 0; k < released; ++k) target->NetEmulation_SendFrame(out[k].data, out[k].len);
      }
    }
    for (BarePacket& p : queue) std::free(p.data);
    benchmark::DoNotOptimize(delegate.sent);
  }
  platform::Clock::setProcessClockForTesting(nullptr);
  state.SetItemsProcessed(state.iterations() * kPackets);
}
BENCHMARK(BM_AnchorDequeByteBudget);

}  // namespace
