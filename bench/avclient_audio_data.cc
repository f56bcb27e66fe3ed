// One 20 ms block of 48 kHz stereo 16-bit audio (3,840 bytes) of source 1 ("eMixToSend")
// through the audio control's table function, as the audio engine calls it: the frame record
// is built, the application's (empty) callback runs, and the length and format are handed back.
// Anchor: a bare std::function call with one memcpy of the block (what any delivery that copies
// the block out and back must at least do).

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "av/client/AVAudioCtrlImpl.h"
#include "av/client/AVAudioPorts.h"
#include "avbase/common/AsynCall.h"
#include "bench/AvclientBench.h"
#include "platform/Clock.h"
#include "platform/ComponentRegistry.h"

namespace {

constexpr std::uint32_t kAdBlock = 48000 / 50 * 2 * 2;

class AdLogic : public morvane::av::AVGAudioLogic {
 public:
  std::int32_t RegistAudioDataCallback(std::uint32_t, morvane::av::AVGAudioDataFunction,
                                       void*) override {
    return 0;
  }
  std::int32_t UnregistAudioDataCallback(std::uint32_t,
                                         morvane::av::AVGAudioDataFunction) override {
    return 0;
  }
};

class AdContext : public morvane::av::AVAudioContext {
 public:
  bool IsContextStarted() override { return true; }
  bool IsRoomEntered() override { return true; }
  bool IsInRoom() override { return true; }
  bool GetAudioLogic(morvane::av::AVGAudioLogic** out) override {
    *out = morvane::av::TryAddRef(logic);
    return *out != nullptr;
  }
  bool HasSession() override { return true; }
  morvane::av::AVAudioDeviceMgrImpl* AcquireAudioDeviceMgr() override { return nullptr; }
  AdLogic* logic = new AdLogic;
};

class AdEmpty : public morvane::av::IAVAudioFrameReceivedDelegate {
 public:
  std::int32_t OnAudioFrameReceived(morvane::av::AudioFrame*, std::int32_t) override { return 0; }
};

void BM_AudioDataTableFunction(benchmark::State& state) {
  // The benchmark thread as the audio/video main thread (registration checks it).
  if (!bench::ClaimAvMainThread(state, bench::AvMainThreadForm::kBenchThread)) return;
  bench::AvclientMainLoop();
  auto context = std::make_shared<AdContext>();
  platform::ComponentRegistry::instance().put<morvane::av::AVAudioContext>(
      morvane::av::kAVAudioContextName, context);
  auto* ctrl = new morvane::av::AVAudioCtrlImpl();
  auto* receiver = new AdEmpty;
  ctrl->RegistAudioDataCallback(1, receiver);
  morvane::av::AVGAudioDataFunction fn = morvane::av::AVAudioCtrlImpl::DataFunction(1);
  std::vector<std::uint8_t> block(kAdBlock, 7);
  morvane::av::AVGAudioDataContext user{ctrl, 0};
  for (auto _ : state) {
    std::uint32_t length = kAdBlock;
    morvane::av::AVGAudioDataFormat format{48000, 2, 16};
    benchmark::DoNotOptimize(fn(1, block.data(), &length, &format, &user));
    benchmark::DoNotOptimize(length);
  }
  state.SetLabel("vs BM_AudioDataBareCall");
  ctrl->Release();
  receiver->Release();
  platform::ComponentRegistry::instance().put<morvane::av::AVAudioContext>(
      morvane::av::kAVAudioContextName, nullptr);
}
BENCHMARK(BM_AudioDataTableFunction);

void BM_AudioDataBareCall(benchmark::State& state) {
  std::vector<std::uint8_t> block(kAdBlock, 7);
  std::vector<std::uint8_t> copy(kAdBlock);
  std::function<std::int32_t(std::uint8_t*, std::uint32_t*)> call =
      [&copy](std::uint8_t* data, std::uint32_t* length) {
        std::memcpy(copy.data(), data, *length);
        return 0;
      };
  for (auto _ : state) {
    std::uint32_t length = kAdBlock;
    benchmark::DoNotOptimize(call(block.data(), &length));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_AudioDataBareCall);

}  // namespace
