// One 20-ms frame at 48 kHz mono through the device path: the device object's input callback
// (float to 16-bit), the microphone node's staging buffer and capture ring, then the capture
// thread's own pass (`DeliverCaptured`: the frame taken, stamped, DC removed, gain, meter,
// delivered), then one render callback pulling a one-node upstream through the speaker
// node and back to float. Anchor: the same 960 samples converted float <-> int16 and copied once
// through a preallocated ring each way. Good: under 20 µs a frame, at most 10x the anchor.
// The devices are the null backend on a manual clock, so no device timer fires during the run.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "bench/BenchSupport.h"
#include "libSpeechEngine/AudioUnitCapture.h"
#include "libSpeechEngine/AudioUnitGenericImpl.h"
#include "libSpeechEngine/AudioUnitRender.h"
#include "libSpeechEngine/tests/support/DevicePortFakes.h"
#include "libStreamFramework/DatBuf.h"
#include "libStreamFramework/StrmType.h"
#include "platform/Clock.h"

using namespace VELM_AACLIB_SDK;

namespace {

constexpr int kFrameSamples = 960;

// The graph around the two nodes: pooled output buffers for capture, a 20-ms tone upstream.
class DevicePathGraph final : public CParserNotify {
 public:
  int GetOutputBuffer(int, CDatBuf** out) override { return pool_.Take(out); }
  int GetInputBuffer(int, CDatBuf** out) override { return pool_.Take(out); }
  int DeliverOutput(int, CDatBuf* b) override {
    benchmark::DoNotOptimize(b->GetData());
    return 0;
  }
  int PullInput(int, CDatBuf* b, int) override {
    auto* s = reinterpret_cast<std::int16_t*>(b->GetData());
    for (int i = 0; i < kFrameSamples; ++i) s[i] = std::int16_t((i * 37) & 0x3FFF);
    b->m_nLength = kFrameSamples * 2;
    return 0;
  }
  int SendUpstreamEvent(int, int, std::intptr_t, std::intptr_t) override { return 0; }
  int SendDownstreamEvent(int, int, std::intptr_t, std::intptr_t) override { return 0; }
  int GetDownstreamAvailableType(int, int, CParStrmType**) override { return -1; }

 private:
  VELM_AACLIB_SDK::testing::PooledBuffers pool_{kFrameSamples * 2};
};

struct DevicePathRig {
  platform::ManualClock clock;
  DevicePathGraph graph;
  AudioUnitGenericImpl* unit = nullptr;
  CAudioUnitCapture* capture = nullptr;
  CAudioUnitRender* render = nullptr;
  std::vector<float> in, out;
  bool ok = false;

  DevicePathRig() : in(kFrameSamples), out(kFrameSamples) {
    platform::Clock::setProcessClockForTesting(&clock);
    for (int i = 0; i < kFrameSamples; ++i) in[i] = 0.3f * std::sin(0.05f * float(i));
    unit = AudioUnitGenericImpl::GetInstance();
    unit->SetDeviceConfig(platform::audio::Config{});
    capture = CAudioUnitCapture::Create();
    capture->SetNotify(&graph);
    capture->SetOutputFormat(48000, 1);
    capture->BeforeStartParser();
    if (capture->OpenCapture() != 0 || unit->StartRecording() != 0) return;
    render = CAudioUnitRender::Create();
    render->SetNotify(&graph);
    render->SetInputStrmMode(0, STRM_MODE_PULL);
    CPCMStrmType* type = nullptr;
    CPCMStrmType::CreateWithFormat(&type, 48000, 1, 16, 200000);
    render->SetInputType(0, type);
    type->Release();
    render->BeforeStartParser();
    if (render->AfterStartParser() != 0) return;
    for (int i = 0; i < 1000 && render->GetState() != RND_STARTED; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Past render ready: later callbacks pull.
    for (int i = 0; i < 6; ++i) unit->PlayoutHandlerImpl(out.data(), kFrameSamples);
    ok = render->GetState() == RND_STARTED;
  }
};

DevicePathRig& Rig() {
  static DevicePathRig* rig = new DevicePathRig;  // device threads live to the end
  return *rig;
}

void BM_DevicePathFrame(benchmark::State& state) {
  DevicePathRig& rig = Rig();
  if (!rig.ok) {
    state.SkipWithError("the device path did not start");
    return;
  }
  for (auto _ : state) {
    rig.unit->RecordingHandlerImpl(rig.in.data(), kFrameSamples);
    // The capture thread's pass, on this thread (the node's thread is not started here).
    rig.capture->DeliverCaptured();
    rig.unit->PlayoutHandlerImpl(rig.out.data(), kFrameSamples);
    benchmark::DoNotOptimize(rig.out.data());
  }
  bench::Versus(state, "BM_DevicePathFloor", false);
}
BENCHMARK(BM_DevicePathFrame);

void BM_DevicePathFloor(benchmark::State& state) {
  std::vector<float> in(kFrameSamples), out(kFrameSamples);
  for (int i = 0; i < kFrameSamples; ++i) in[i] = 0.3f * std::sin(0.05f * float(i));
  std::vector<std::int16_t> pcm(kFrameSamples), back(kFrameSamples);
  std::vector<std::uint8_t> ring(96000);
  std::size_t pos = 0;
  for (auto _ : state) {
    for (int i = 0; i < kFrameSamples; ++i) {
      const float x = in[i] * 32768.0f;
      pcm[i] = std::int16_t(x >= 32767.0f ? 32767 : x <= -32768.0f ? -32768 : std::lrintf(x));
    }
    std::memcpy(ring.data() + pos, pcm.data(), kFrameSamples * 2);
    std::memcpy(back.data(), ring.data() + pos, kFrameSamples * 2);
    pos = (pos + kFrameSamples * 2) % (ring.size() - kFrameSamples * 2);
    for (int i = 0; i < kFrameSamples; ++i) out[i] = float(back[i]) / 32768.0f;
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_DevicePathFloor);

}  // namespace
