// The room engine's receive path of an audio packet against its floor:
// - `DecodeStream` of a 0x17 stream frame, then the session's `RoomLogic_OnRecvStream` routing
//   (kind byte, whitelist gate, the engine's weak reference, `ReceiveNetData`, the per-user
//   figures, the audio stamp) into a counting media engine;
// - the anchor: the same steps done with the bare mechanisms (steady clock, memcpy / be*toh,
//   new / delete and a vector for the record, std::mutex with std::shared_ptr for the
//   references, a std::map under a mutex for the audio stamp) into the same engine.
// Goal: the session path under 2 us per packet with no allocation of its own (the decoder's
// packet record is the only one), within 4x the anchor.

#include <benchmark/benchmark.h>
#include <endian.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "bench/BenchSupport.h"
#include "av/engine/Include/IMultiMediaEngine.h"
#include "av/engine/RoomLogic/Network/PacketCoder.h"
#include "av/engine/Session/AVGSession.h"
#include "av/engine/tests/support/AvLogicFakes.h"
#include "platform/ComponentRegistry.h"

namespace {

using namespace morvane::av;

constexpr std::uint32_t kBenchRoom = 4242;
constexpr std::uint64_t kBenchSender = 77;

// Counts what reaches it; allocates nothing.
class CountingEngine final : public avengine_test::FakeMediaEngine {
 public:
  bool ReceiveNetData(std::uint32_t, std::uint64_t sender, std::uint32_t, const std::uint8_t*,
                      std::uint32_t length, std::int32_t*) override {
    received += length + static_cast<std::uint32_t>(sender);
    return true;
  }
  bool GetUserFigures(std::uint64_t, std::uint32_t* first, std::uint32_t* second) override {
    *first = 0;
    *second = 0;
    return true;
  }
  void SetSink(IMediaEngineSink*) override {}
  void SetReportCallback(IAVReportCallback*) override {}
  std::uint64_t received = 0;
};

class CountingEngineFactory final : public IMultiMediaEngineFactory {
 public:
  explicit CountingEngineFactory(CountingEngine* engine) : engine_(engine) {}
  IMultiMediaEngine* Create(const std::u16string&, std::uint32_t, bool, bool subVideo,
                            std::int32_t) override {
    if (subVideo) return nullptr;
    engine_->AddRef();
    return engine_;
  }

 private:
  CountingEngine* engine_;
};

std::vector<std::uint8_t> StreamFrame(CPacketCoder& coder) {
  std::vector<std::uint8_t> payload(160, 0x11);
  payload[4] = 1;  // audio
  CBIBuffer out;
  coder.EncodeStream(9, payload.data(), static_cast<std::uint32_t>(payload.size()), &out);
  std::vector<std::uint8_t> frame(out.GetNativeBuf(), out.GetNativeBuf() + out.GetSize());
  // The stream frame as the server relays it: the sender in place of the own uin.
  return frame;
}

void BM_RecvPath_DecodeAndRoute(benchmark::State& state) {
  auto* engine = new CountingEngine;
  auto factory = std::make_shared<CountingEngineFactory>(engine);
  platform::ComponentRegistry::instance().put<IMultiMediaEngineFactory>(
      kMultiMediaEngineFactoryName, factory);
  auto* room = new tagRoomInfo;
  room->dwRoomID = kBenchRoom;
  CPacketCoder coder(room);
  const std::vector<std::uint8_t> frame = StreamFrame(coder);
  auto* session = new CAVGSession();
  session->InitAV();
  for (auto _ : state) {
    tagStreamPacket* packet = nullptr;
    if (!coder.DecodeStream(frame.data(), static_cast<std::uint32_t>(frame.size()), &packet)) {
      state.SkipWithError("the frame did not decode");
      break;
    }
    session->RoomLogic_OnRecvStream(nullptr, packet, nullptr);
    packet->Release();
    benchmark::ClobberMemory();
  }
  benchmark::DoNotOptimize(engine->received);
  if (engine->received == 0) state.SkipWithError("nothing reached the engine");
  session->CloseAV();
  session->Release();
  room->Release();
  engine->Release();
  platform::ComponentRegistry::instance().put<IMultiMediaEngineFactory>(
      kMultiMediaEngineFactoryName, nullptr);
  bench::Versus(state, "BM_RecvPath_Anchor", false);
  bench::Goal(state, 4.0);
}
BENCHMARK(BM_RecvPath_DecodeAndRoute);

// The floor: the same steps with the bare mechanisms. The decoder's receive tick, its head read
// (memcpy / be*toh, the frame's bounds, start and end bytes, the room check) and its record with
// its own copy of the payload (two allocations, as the decoder's record and buffer); the
// session's references to the audio logic and the engine, each taken under a mutex with an
// atomic count; the steady clock read around the engine call (the session times it); the
// engine's receive and its per-user figures (two virtual calls); the member's audio stamp kept
// in a map under a mutex; then the record freed.
struct AnchorRecord {
  std::uint32_t seq = 0;
  std::uint64_t uin = 0;
  std::uint32_t room = 0;
  std::vector<std::uint8_t> payload;
};

struct AnchorAudio {
  std::atomic<bool> whitelist{false};
  std::mutex stampMu;
  std::map<std::uint64_t, std::uint64_t> stamps;  // guarded by stampMu
};

void BM_RecvPath_Anchor(benchmark::State& state) {
  auto* engine = new CountingEngine;
  auto* room = new tagRoomInfo;
  room->dwRoomID = kBenchRoom;
  CPacketCoder coder(room);
  const std::vector<std::uint8_t> frame = StreamFrame(coder);
  std::mutex audioMu, engineMu;
  auto audio = std::make_shared<AnchorAudio>();
  // The engine lives for the whole case; the shared pointer only counts.
  std::shared_ptr<IMultiMediaEngine> engineRef(engine, [](IMultiMediaEngine*) {});
  std::atomic<std::int64_t> lastRecv{0};
  const std::uint8_t* data = frame.data();
  const std::size_t size = frame.size();
  constexpr std::size_t kHead = 29;  // stx, length, seq, sub, uin, room, instance, time stamp
  for (auto _ : state) {
    benchmark::DoNotOptimize(data);
    lastRecv.store(std::chrono::steady_clock::now().time_since_epoch().count(),
                   std::memory_order_relaxed);
    if (size < kHead + 1 || data[0] != 0x02 || data[size - 1] != 0x03) {
      state.SkipWithError("the frame's bounds did not hold");
      break;
    }
    auto* record = new AnchorRecord;
    std::memcpy(&record->seq, data + 3, 4);
    std::memcpy(&record->uin, data + 9, 8);
    std::memcpy(&record->room, data + 17, 4);
    record->seq = be32toh(record->seq);
    record->uin = be64toh(record->uin);
    record->room = be32toh(record->room);
    if (record->room != kBenchRoom) {
      delete record;
      state.SkipWithError("the frame's head did not read back");
      break;
    }
    record->payload.assign(data + kHead, data + size - 1);
    const std::uint8_t* body = record->payload.data();
    const auto length = static_cast<std::uint32_t>(record->payload.size());
    if (length < 7 || body[4] != 1) {
      delete record;
      state.SkipWithError("not an audio packet");
      break;
    }
    std::shared_ptr<AnchorAudio> logic;
    {
      std::lock_guard<std::mutex> lock(audioMu);
      logic = audio;
    }
    if (logic->whitelist.load()) state.SkipWithError("no whitelist in this case");
    const auto begin = std::chrono::steady_clock::now();
    std::shared_ptr<IMultiMediaEngine> target;
    {
      std::lock_guard<std::mutex> lock(engineMu);
      target = engineRef;
    }
    target->ReceiveNetData(0, record->uin + kBenchSender, record->seq, body, length, nullptr);
    std::uint32_t first = 0, second = 0;
    target->GetUserFigures(record->uin, &first, &second);
    const auto cost = std::chrono::steady_clock::now() - begin;
    benchmark::DoNotOptimize(cost);
    std::uint32_t stamp = 0;
    std::memcpy(&stamp, body, 4);
    {
      std::lock_guard<std::mutex> lock(logic->stampMu);
      logic->stamps[record->uin] = be32toh(stamp);
    }
    delete record;
    benchmark::ClobberMemory();
  }
  benchmark::DoNotOptimize(engine->received);
  if (engine->received == 0) state.SkipWithError("nothing reached the engine");
  room->Release();
  engine->Release();
}
BENCHMARK(BM_RecvPath_Anchor);

}  // namespace
