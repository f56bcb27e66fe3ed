// The media engine's receive path: one 1,200-byte main-video packet through `ReceiveNetData`
// (checks, receive figures, the fluency tick, the decode-session lookup and its per-packet
// settings, the hand-over to the session) with the jitter buffer's write faked, so the session
// only copies the packet. Good: under 2 µs a packet. Anchor: the bare mechanism, the 6-byte
// header read and the packet copied into a preallocated slot. Goal: within 40× of the anchor.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "MediaEngine/MediaEngine/CMultiMediaEngine.h"
#include "MediaEngine/VideoCtrl/CVideoJitterBuf.h"
#include "MediaEngine/VideoCtrl/VideoPipelineFactory.h"
#include "bench/BenchSupport.h"
#include "platform/ComponentRegistry.h"

namespace {

constexpr uint32_t kRecvBenchPacket = 1200;

// A jitter buffer that takes every packet and never completes a frame.
class RecvBenchJitterBuf : public CVideoJitterBuf {
 public:
  RecvBenchJitterBuf() : CVideoJitterBuf(true) {}
  int WriteData(uint64_t, uint8_t* packet, int) override {
    benchmark::DoNotOptimize(packet);
    return 0;
  }
  int QueuedFrames() const override { return 0; }
};

class RecvBenchFactory : public IVideoPipelineFactory {
 public:
  std::unique_ptr<CVideoEncoder> CreateEncoder(uint8_t) override { return nullptr; }
  std::unique_ptr<CVideoJitterBuf> CreateJitterBuf(bool) override {
    return std::make_unique<RecvBenchJitterBuf>();
  }
};

std::vector<uint8_t> RecvBenchPacket() {
  std::vector<uint8_t> p(kRecvBenchPacket, 0x5A);
  const uint32_t stamp = 1000;
  std::memcpy(p.data(), &stamp, 4);
  p[4] = 2;  // main video
  p[5] = 0;
  return p;
}

void receive_video_packet(benchmark::State& state) {
  auto factory = std::make_shared<RecvBenchFactory>();
  platform::ComponentRegistry::instance().put<IVideoPipelineFactory>(kVideoPipelineFactoryName,
                                                                     factory);
  morvane::av::IMultiMediaEngine* e = nullptr;
  ::CreateMultiMediaEngine(u"", &e, 0, false, false, 0);
  auto* engine = static_cast<CMultiMediaEngine*>(e);
  engine->StartStream(2, nullptr);
  std::vector<uint8_t> packet = RecvBenchPacket();
  uint32_t seq = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        engine->ReceiveNetData(1, 42, seq++, packet.data(), kRecvBenchPacket, nullptr));
  }
  bench::Versus(state, "receive_bare_copy", false);
  state.SetItemsProcessed(state.iterations());
  engine->Release();
  platform::ComponentRegistry::instance().put<IVideoPipelineFactory>(kVideoPipelineFactoryName,
                                                                     nullptr);
}
BENCHMARK(receive_video_packet);

// The bare mechanism: read the header, copy the packet into a preallocated slot.
void receive_bare_copy(benchmark::State& state) {
  std::vector<uint8_t> packet = RecvBenchPacket();
  std::vector<uint8_t> slot(2048);
  for (auto _ : state) {
    uint32_t stamp = 0;
    std::memcpy(&stamp, packet.data(), 4);
    const uint8_t type = packet[4];
    benchmark::DoNotOptimize(stamp);
    benchmark::DoNotOptimize(type);
    std::memcpy(slot.data(), packet.data(), kRecvBenchPacket);
    benchmark::DoNotOptimize(slot.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(receive_bare_copy);

}  // namespace
