// The UDT receiver's 10 ms pass with 20 streams of 200 pending packets each (intake done, no
// losses, release held by room state 0), against one ordered walk of 20 std::maps holding the
// same 20 x 200 entries (goal: at most 5x; the pass must stay far below its 10 ms cadence).
// Time runs on a manual process clock, 10 ms per pass; the receiver is rebuilt before a stream
// has run long enough to force its release.

#include <benchmark/benchmark.h>

#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "av/engine/RoomLogic/Network/multi_room_network_impl.h"
#include "av/engine/UDT/common/UDTBase.h"
#include "av/engine/UDT/udt/AVGUdtRecv.h"
#include "bench/BenchSupport.h"
#include "platform/Clock.h"

namespace {

using namespace morvane::av::udtns;

constexpr std::uint32_t kStreams = 20;
constexpr std::uint32_t kPending = 200;

class NullRecvSink final : public IUDTRecvEventCallBack {
 public:
  void OnUDTRecvOutData(IUDTRawData*, std::uint32_t* playDelay) override {
    if (playDelay) *playDelay = 0;
  }
  bool OnUDTRecvRequestPkg(std::uint16_t, const UDTReqEntry*, std::uint32_t, std::uint32_t,
                           bool) override {
    return true;
  }
  int GetUDTRecvPkgInfo(IUDTRawData* data, UDTMediaHead* head) override {
    return morvane::av::multi::room::NetworkImpl::ReadMediaHead(data->GetData(), data->GetSize(),
                                                               head);
  }
  void OnUDTRecvNoPacket(std::uint64_t, std::uint8_t) override {}
};

struct RecvFixture {
  RecvFixture() {
    recv = std::make_unique<CAVGUdtRecv>(&sink);
    recv->StartWithoutThreadForTesting();
    std::uint32_t packetSeq = 1;
    for (std::uint32_t s = 0; s < kStreams; ++s) {
      const std::uint64_t uin = 1000 + s / 2;
      const std::uint8_t subType = s % 2 == 0 ? 1 : 2;
      for (std::uint32_t i = 0; i < kPending; ++i) {
        std::uint8_t bytes[100] = {};
        const std::uint32_t ts = 1000 + i * 20;
        std::memcpy(bytes, &ts, 4);
        bytes[4] = subType;
        bytes[5] = subType == 2 ? 1 : 0;
        bytes[7] = 1;               // one packet a frame
        bytes[10] = static_cast<std::uint8_t>(i);
        bytes[11] = 1;
        auto* unit = new UDTSendRawData(bytes, sizeof bytes);
        recv->UDTReceiveNetData(i + 1, uin, packetSeq++, 0, subType, unit, sizeof bytes);
        unit->Release();
      }
    }
    recv->RunPass();  // intake
  }
  NullRecvSink sink;
  std::unique_ptr<CAVGUdtRecv> recv;
};

void BM_UdtRecvPass(benchmark::State& state) {
  // Task threads the engine starts outlive the case and may still read the clock they last
  // waited on: the case's clock lives as long as the process.
  static platform::ManualClock& clock = *new platform::ManualClock;
  platform::Clock::setProcessClockForTesting(&clock);
  UDTSetTickCount(UDTProcessTickCount());
  auto fixture = std::make_unique<RecvFixture>();
  std::uint32_t passes = 0;
  for (auto _ : state) {
    if (++passes % 100 == 0) {  // 1 s of passes: start over before release is forced
      state.PauseTiming();
      fixture = std::make_unique<RecvFixture>();
      state.ResumeTiming();
    }
    clock.advanceMs(10);
    fixture->recv->RunPass();
  }
  fixture.reset();
  platform::Clock::setProcessClockForTesting(nullptr);
  bench::Versus(state, "BM_MapWalk20x200", false);
}
BENCHMARK(BM_UdtRecvPass)->Unit(benchmark::kMicrosecond);

struct RecvEntry {
  std::uint32_t stamp, lost, left;
};

void BM_MapWalk20x200(benchmark::State& state) {
  std::vector<std::map<std::uint32_t, RecvEntry>> streams(kStreams);
  for (auto& s : streams) {
    for (std::uint32_t i = 1; i <= kPending; ++i) s[i] = RecvEntry{1000 + i * 20, 0, 0};
  }
  for (auto _ : state) {
    std::uint32_t lost = 0;
    for (auto& s : streams) {
      std::uint32_t prev = 0;
      for (auto& [seq, e] : s) {
        e.lost = prev == 0 ? 0 : seq - prev - 1;
        lost += e.lost;
        prev = seq;
      }
    }
    benchmark::DoNotOptimize(lost);
  }
}
BENCHMARK(BM_MapWalk20x200)->Unit(benchmark::kMicrosecond);

}  // namespace
