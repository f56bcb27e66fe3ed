// One 20 ms block of 48 kHz stereo 16-bit audio (3,840 bytes) of source 1 ("eMixToSend") on the
// product's road as the SDK sets it up: the audio control registers its table function with the
// room engine's audio-logic port (the one a session hands out), the port binds it and registers
// the bound function with the audio logic, which registers it with a real media engine's audio
// data observer (the engine made by the factory the client's start-up registers, which runs
// first; the observer's pump started as the capture topology starts it). Each block is then taken
// as the capture mixer takes it when the source's ring ran dry: the observer's on-demand pull calls
// the bound function (the binding turns the engine's call into the SDK's, the audio control builds
// the frame record and the application's callback fills the block), converts, gains and mixes it
// into the ring, and the mixer's read takes it out in its format.
// Anchor: the same block's bare trip: a std::function the application fills the block in, one
// copy into a buffer standing for the ring and one copy out to the mixer (what any delivery of an
// application's block to the mixer must at least do). The observer's format conversion, gain and
// limiter stage run at unity here, and the anchor leaves them out: they are the road's cost.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "MediaEngine/include/IMultiMediaEngine.h"
#include "av/client/AVAudioCtrlImpl.h"
#include "av/client/AVAudioPorts.h"
#include "av/client/AVGSessionPort.h"
#include "av/client/AVStartup.h"
#include "av/engine/AudioLogic/AVGAudioLogic.h"
#include "bench/AvclientBench.h"
#include "libStreamFramework/ObserverPort.h"
#include "platform/ComponentRegistry.h"

namespace {

constexpr std::uint32_t kAdBlock = 48000 / 50 * 2 * 2;

// The audio control's view of the room: a started context in a room whose audio logic is the
// port over the real audio logic.
class AdContext : public morvane::av::AVAudioContext {
 public:
  explicit AdContext(morvane::av::AVGAudioLogic* port) : port_(port) {}
  ~AdContext() override { port_->Release(); }
  bool IsContextStarted() override { return true; }
  bool IsRoomEntered() override { return true; }
  bool IsInRoom() override { return true; }
  bool GetAudioLogic(morvane::av::AVGAudioLogic** out) override {
    *out = morvane::av::TryAddRef(port_);
    return *out != nullptr;
  }
  bool HasSession() override { return true; }
  morvane::av::AVAudioDeviceMgrImpl* AcquireAudioDeviceMgr() override { return nullptr; }

 private:
  morvane::av::AVGAudioLogic* port_;
};

// The application's source of audio to mix into what is sent: it fills each block it is asked
// for (a block left untouched counts as no data and is not mixed).
class AdFill : public morvane::av::IAVAudioFrameReceivedDelegate {
 public:
  std::int32_t OnAudioFrameReceived(morvane::av::AudioFrame* frame, std::int32_t) override {
    if (frame->data != nullptr) std::memset(frame->data, ++fill_ | 1, frame->data_size);
    calls.fetch_add(1, std::memory_order_relaxed);
    return 0;
  }
  std::atomic<std::uint64_t> calls{0};

 private:
  std::uint8_t fill_ = 0;
};

void BM_AudioDataTableFunction(benchmark::State& state) {
  using namespace morvane::av;
  // The benchmark thread as the audio/video main thread (registration checks it).
  if (!bench::ClaimAvMainThread(state, bench::AvMainThreadForm::kBenchThread)) return;
  bench::AvclientMainLoop();
  // The client's start-up: the audio engine's entry points, the media engine's factory and the
  // rest of the AV stack's services, its log at the product's level into its file.
  registerAVStartup();
  auto& registry = platform::ComponentRegistry::instance();
  IMultiMediaEngine* engine = nullptr;
  if (!CreateMultiMediaEngine(u"", &engine, 0, false, false, 0) || engine == nullptr) {
    state.SkipWithError("no media engine");
    return;
  }
  auto* logic = new CAVGAudioLogic;
  logic->Init(engine, nullptr, nullptr);
  auto context = std::make_shared<AdContext>(MakeAudioLogicPort(logic));
  registry.put<AVAudioContext>(kAVAudioContextName, context);
  auto* ctrl = new AVAudioCtrlImpl();
  auto* receiver = new AdFill;
  VELM_AACLIB_SDK::CObserverPort* observer = nullptr;
  if (ctrl->RegistAudioDataCallback(1, receiver) != 0) {
    state.SkipWithError("the audio control's registration did not reach the engine");
  } else if (observer = VELM_AACLIB_SDK::CObserverPort::GetInstance(); observer == nullptr) {
    state.SkipWithError("the engine made no data observer");
  } else {
    observer->StartWorker();
    // The mixer's pull serves a source that delivered before: the pump's first pull (20 ms).
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (receiver->calls.load() == 0 && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::vector<std::uint8_t> out(kAdBlock);
    const std::uint64_t before = receiver->calls.load();
    std::int64_t read = 0;
    for (auto _ : state) {
      observer->PullMixSrc(1);
      read += observer->ReadSrcRingBuf(1, out.data(), kAdBlock, 48000, 2) == 0 ? 1 : 0;
      benchmark::ClobberMemory();
    }
    // The pump pulls too (every 20 ms): a block is one the application was asked for.
    const double asked = static_cast<double>(receiver->calls.load() - before);
    if (receiver->calls.load() == 0 || read == 0) {
      state.SkipWithError("no block came through the observer");
    } else {
      state.counters["blocks_per_iteration"] = asked / static_cast<double>(state.iterations());
      state.SetLabel("vs BM_AudioDataBareCall");
    }
    observer->StopWorker();
  }
  ctrl->UnregistAudioDataCallback(1);
  ctrl->Release();
  receiver->Release();
  registry.put<AVAudioContext>(kAVAudioContextName, nullptr);
  context.reset();
  logic->Destroy();
  logic->Release();
  engine->Release();
  bench::AvclientMainLoop().runPending();
}
BENCHMARK(BM_AudioDataTableFunction);

void BM_AudioDataBareCall(benchmark::State& state) {
  std::vector<std::uint8_t> block(kAdBlock);
  std::vector<std::uint8_t> ring(kAdBlock);
  std::vector<std::uint8_t> out(kAdBlock);
  std::uint8_t fill = 0;
  std::function<std::int32_t(std::uint8_t*, std::uint32_t*)> call = [&fill](std::uint8_t* data,
                                                                            std::uint32_t* length) {
    std::memset(data, ++fill | 1, *length);
    return 0;
  };
  for (auto _ : state) {
    std::uint32_t length = kAdBlock;
    benchmark::DoNotOptimize(call(block.data(), &length));
    std::memcpy(ring.data(), block.data(), length);
    benchmark::ClobberMemory();
    std::memcpy(out.data(), ring.data(), length);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_AudioDataBareCall);

}  // namespace
