// The encode session's send cache: packets of 1,100 bytes cached (`CachePacket`) and drained by
// timer passes (`OnMMTimer`, burst mode at 200 kbit/s: a fifth of the pending packets, at least
// two, per pass) into a sink that only counts them. Good: at least 50,000 packets a second, the
// cache lock held well under 10 µs a packet. Anchor: the bare mechanism, the same packets through
// a mutex-guarded ring of 600 preallocated 2,048-byte slots with memcpy in and out. Goal: within
// 2× of the anchor's time per packet.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "MediaEngine/VideoCtrl/CVideoEncSession.h"
#include "MediaEngine/include/IMediaEngineSink.h"
#include "bench/BenchSupport.h"

namespace {

constexpr uint32_t kCacheBenchPacket = 1100;
constexpr int kCacheBenchBatch = 60;  // packets cached between passes

class CacheBenchSink : public IMediaEngineSink {
 public:
  int OnMESendData(const uint8_t* packet, uint32_t length, uint32_t, uint32_t) override {
    sent += length;
    benchmark::DoNotOptimize(packet);
    return 1;
  }
  int OnMEEvent(int32_t, int32_t, int32_t, const void*, void*) override { return 0; }
  int OnMERecvVideoFrame(uint32_t, int32_t, const uint8_t*, uint32_t, uint32_t, uint32_t,
                         uint32_t, uint32_t) override {
    return 0;
  }
  bool OnMEQueryParam(int32_t*, int32_t*, int32_t*) override { return false; }
  int OnMEPullMediaPCM(uint8_t*, uint32_t, uint32_t, uint32_t) override { return 0; }
  void OnSendFirstVideoPkgToDec(int32_t, int32_t, const uint8_t*, uint32_t, int32_t) override {}
  void OnDecodeFirstVideoFrame(int32_t, int32_t) override {}
  bool OnMEVideoFastCtrl(uint32_t, uint32_t, const void*) override { return false; }
  uint64_t sent = 0;
};

void send_cache_packets(benchmark::State& state) {
  CacheBenchSink sink;
  // The session's own timer passes too (every 10 ms); the bench thread adds its passes until the
  // cache is empty.
  CVideoEncSession session(1, &sink);
  session.Init(1);
  std::vector<uint8_t> packet(kCacheBenchPacket, 0x42);
  packet[4] = 2;
  for (auto _ : state) {
    for (int i = 0; i < kCacheBenchBatch; ++i) session.CachePacket(packet.data(), kCacheBenchPacket);
    while (session.PendingForTesting() > 0) session.OnMMTimer();
  }
  bench::Versus(state, "send_cache_bare_ring", false);
  state.SetItemsProcessed(state.iterations() * kCacheBenchBatch);
}
BENCHMARK(send_cache_packets);

// The bare mechanism: a locked ring of preallocated slots, a copy in and a copy out.
void send_cache_bare_ring(benchmark::State& state) {
  constexpr uint32_t kSlots = 600;
  constexpr uint32_t kSlotBytes = 2048;
  auto slots = std::make_unique<uint8_t[]>(kSlots * kSlotBytes);
  uint32_t lengths[kSlots] = {};
  uint32_t read = 0;
  uint32_t write = 0;
  std::mutex mu;
  std::vector<uint8_t> packet(kCacheBenchPacket, 0x42);
  std::vector<uint8_t> out(kSlotBytes);
  for (auto _ : state) {
    for (int i = 0; i < kCacheBenchBatch; ++i) {
      std::lock_guard<std::mutex> lock(mu);
      std::memcpy(slots.get() + (write % kSlots) * kSlotBytes, packet.data(), kCacheBenchPacket);
      lengths[write % kSlots] = kCacheBenchPacket;
      ++write;
    }
    std::lock_guard<std::mutex> lock(mu);
    while (read != write) {
      std::memcpy(out.data(), slots.get() + (read % kSlots) * kSlotBytes, lengths[read % kSlots]);
      ++read;
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * kCacheBenchBatch);
}
BENCHMARK(send_cache_bare_ring);

}  // namespace
