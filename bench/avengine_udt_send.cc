// The UDT sender's two hot paths against the bare container work they are built on:
// - the 20 ms queue walk (UDTCheckSendData) with 2,000 packets queued and 300 in flight, against
//   one walk of a std::map holding the same 2,000 entries (goal: at most 3x);
// - an acknowledgement of 100 sequences in flight (UDTRecvACK), against std::map::erase of the
//   same 100 keys from a map of the same 2,000 entries (goal: at most 3x).
// Time runs on a manual process clock, 20 ms per walk; the sender is rebuilt before its packets
// would age out.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <vector>

#include "av/engine/UDT/common/UDTBase.h"
#include "av/engine/UDT/udt/AVGUdtSend.h"
#include "bench/BenchSupport.h"
#include "platform/Clock.h"

namespace {

using namespace morvane::av::udtns;

constexpr std::uint32_t kQueued = 2000;
constexpr std::uint32_t kInFlight = 300;
constexpr std::uint32_t kAcked = 100;

class NullChannel final : public IUDTSendEventCallBack {
 public:
  void SendData(std::uint8_t* block, std::uint32_t) override { std::free(block); }
  void SetTimer(std::uint32_t, std::uint32_t) override {}
  void KillTimer(std::uint32_t) override {}
};

struct SenderFixture {
  explicit SenderFixture(platform::ManualClock& clock) : clock(clock) {
    UDTSetTickCount(UDTProcessTickCount());
    sender = std::make_unique<CAVGUdtSend>(&channel);
    tagUDTSendParam p;
    p.UdtMode = 4;  // long queue period and life: packets stay for the whole run
    p.wQueuePeriod = 65000;
    p.CongestinLen = 60000;
    sender->UDTSetSendParams(p);
    sender->UDTEnableResend(false);
    sender->CongestionForTesting().SetStateForTesting(kInFlight, 0, 0);
    sender->Start();
    for (std::uint32_t seq = 1; seq <= kQueued; ++seq) Save(seq);
    clock.advanceMs(20);
    sender->UDTCheckSendData(kInFlight);  // 300 granted, the rest waits
  }
  void Save(std::uint32_t seq) {
    auto* unit = new UDTSendRawData(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    sender->UDTSaveRawData(unit, unit->GetSize(), seq, 2);
    unit->Release();
  }
  platform::ManualClock& clock;
  NullChannel channel;
  std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(1000, 7);
  std::unique_ptr<CAVGUdtSend> sender;
};

void BM_UdtCheckSendData(benchmark::State& state) {
  // Task threads the engine starts outlive the case and may still read the clock they last
  // waited on: the case's clock lives as long as the process.
  static platform::ManualClock& clock = *new platform::ManualClock;
  platform::Clock::setProcessClockForTesting(&clock);
  auto fixture = std::make_unique<SenderFixture>(clock);
  std::uint32_t walks = 0;
  for (auto _ : state) {
    if (++walks % 2000 == 0) {  // 40 s of walks: start over before anything ages out
      state.PauseTiming();
      fixture = std::make_unique<SenderFixture>(clock);
      state.ResumeTiming();
    }
    clock.advanceMs(20);
    benchmark::DoNotOptimize(fixture->sender->UDTCheckSendData(0));
  }
  fixture.reset();
  platform::Clock::setProcessClockForTesting(nullptr);
  bench::Versus(state, "BM_MapWalk2000", false);
}
BENCHMARK(BM_UdtCheckSendData)->Unit(benchmark::kMicrosecond);

void BM_UdtRecvACK(benchmark::State& state) {
  // Task threads the engine starts outlive the case and may still read the clock they last
  // waited on: the case's clock lives as long as the process.
  static platform::ManualClock& clock = *new platform::ManualClock;
  platform::Clock::setProcessClockForTesting(&clock);
  auto fixture = std::make_unique<SenderFixture>(clock);
  std::vector<std::uint32_t> seqs;
  for (std::uint32_t i = 0; i < kAcked; ++i) seqs.push_back(1 + i * 3);  // spread in flight
  std::uint32_t rounds = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        fixture->sender->UDTRecvACK(seqs.data(), static_cast<std::uint16_t>(seqs.size())));
    state.PauseTiming();
    // Every round acknowledges packets in flight (an RTT sample and a window slot each): save
    // them again and let the freed slots send them.
    if (++rounds % 2000 == 0) {  // 20 s of rounds: start over before anything ages out
      fixture = std::make_unique<SenderFixture>(clock);
    } else {
      for (std::uint32_t seq : seqs) fixture->Save(seq);
      clock.advanceMs(10);
      fixture->sender->UDTCheckSendData(kAcked);
    }
    state.ResumeTiming();
  }
  fixture.reset();
  platform::Clock::setProcessClockForTesting(nullptr);
  bench::Versus(state, "BM_MapErase100", false);
}
BENCHMARK(BM_UdtRecvACK)->Unit(benchmark::kMicrosecond);

struct Entry {
  std::uint32_t first, last, count;
};

void BM_MapWalk2000(benchmark::State& state) {
  std::map<std::uint32_t, Entry> queue;
  for (std::uint32_t seq = 1; seq <= kQueued; ++seq) queue[seq] = Entry{seq, seq, 0};
  std::uint32_t now = 0;
  for (auto _ : state) {
    now += 20;
    std::uint32_t due = 0;
    for (auto& [seq, e] : queue) due += now - e.last > 1000;
    benchmark::DoNotOptimize(due);
  }
}
BENCHMARK(BM_MapWalk2000)->Unit(benchmark::kMicrosecond);

void BM_MapErase100(benchmark::State& state) {
  std::map<std::uint32_t, Entry> queue;
  for (std::uint32_t seq = 1; seq <= kQueued; ++seq) queue[seq] = Entry{seq, seq, 0};
  std::vector<std::uint32_t> seqs;
  for (std::uint32_t i = 0; i < kAcked; ++i) seqs.push_back(1 + i * 3);
  for (auto _ : state) {
    for (std::uint32_t seq : seqs) queue.erase(seq);
    state.PauseTiming();
    for (std::uint32_t seq : seqs) queue[seq] = Entry{seq, seq, 0};
    state.ResumeTiming();
  }
}
BENCHMARK(BM_MapErase100)->Unit(benchmark::kMicrosecond);

}  // namespace
