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

#include "MediaEngine/include/IMultiMediaEngine.h"
#include "av/engine/RoomLogic/Network/PacketCoder.h"
#include "av/engine/Session/AVGSession.h"
#include "av/engine/tests/support/AvLogicFakes.h"
#include "bench/BenchSupport.h"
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

class AnchorRecvPath {
 public:
  AnchorRecvPath(CountingEngine* engine, const std::vector<std::uint8_t>& frame)
      : engineRef_(engine, [](IMultiMediaEngine*) {}),  // the engine outlives the path
        data_(frame.data()),
        size_(frame.size()) {}

  // One frame through; null, or why it did not go through.
  const char* Step() {
    benchmark::DoNotOptimize(data_);
    lastRecv_.store(std::chrono::steady_clock::now().time_since_epoch().count(),
                    std::memory_order_relaxed);
    if (size_ < kHead + 1 || data_[0] != 0x02 || data_[size_ - 1] != 0x03) {
      return "the frame's bounds did not hold";
    }
    auto* record = new AnchorRecord;
    std::memcpy(&record->seq, data_ + 3, 4);
    std::memcpy(&record->uin, data_ + 9, 8);
    std::memcpy(&record->room, data_ + 17, 4);
    record->seq = be32toh(record->seq);
    record->uin = be64toh(record->uin);
    record->room = be32toh(record->room);
    if (record->room != kBenchRoom) {
      delete record;
      return "the frame's head did not read back";
    }
    record->payload.assign(data_ + kHead, data_ + size_ - 1);
    const std::uint8_t* body = record->payload.data();
    const auto length = static_cast<std::uint32_t>(record->payload.size());
    if (length < 7 || body[4] != 1) {
      delete record;
      return "not an audio packet";
    }
    std::shared_ptr<AnchorAudio> logic;
    {
      std::lock_guard<std::mutex> lock(audioMu_);
      logic = audio_;
    }
    if (logic->whitelist.load()) {
      delete record;
      return "no whitelist in this case";
    }
    const auto begin = std::chrono::steady_clock::now();
    std::shared_ptr<IMultiMediaEngine> target;
    {
      std::lock_guard<std::mutex> lock(engineMu_);
      target = engineRef_;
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
    return nullptr;
  }

 private:
  static constexpr std::size_t kHead = 29;  // stx, length, seq, sub, uin, room, instance, stamp
  std::mutex audioMu_, engineMu_;
  std::shared_ptr<AnchorAudio> audio_ = std::make_shared<AnchorAudio>();
  std::shared_ptr<IMultiMediaEngine> engineRef_;
  std::atomic<std::int64_t> lastRecv_{0};
  const std::uint8_t* data_;
  std::size_t size_;
};

// The product's path and the floor, a block of frames of each in alternation: a few hundred
// nanoseconds each, which the machine's load moves by more than the goal's margin.
void BM_RecvPath_DecodeAndRoute(benchmark::State& state) {
  auto* engine = new CountingEngine;
  auto* bareEngine = new CountingEngine;
  auto factory = std::make_shared<CountingEngineFactory>(engine);
  platform::ComponentRegistry::instance().put<IMultiMediaEngineFactory>(
      kMultiMediaEngineFactoryName, factory);
  auto* room = new tagRoomInfo;
  room->dwRoomID = kBenchRoom;
  CPacketCoder coder(room);
  const std::vector<std::uint8_t> frame = StreamFrame(coder);
  auto* session = new CAVGSession();
  session->InitAV();
  AnchorRecvPath bare(bareEngine, frame);
  const char* failed = nullptr;
  bench::RunInterleaved(
      state, 0,
      [&] {
        tagStreamPacket* packet = nullptr;
        if (!coder.DecodeStream(frame.data(), static_cast<std::uint32_t>(frame.size()), &packet)) {
          failed = "the frame did not decode";
          return;
        }
        session->RoomLogic_OnRecvStream(nullptr, packet, nullptr);
        packet->Release();
        benchmark::ClobberMemory();
      },
      [&] {
        if (const char* why = bare.Step()) failed = why;
      },
      200);
  benchmark::DoNotOptimize(engine->received);
  if (failed != nullptr) {
    state.SkipWithError(failed);
  } else if (engine->received == 0 || bareEngine->received == 0) {
    state.SkipWithError("nothing reached the engine");
  }
  session->CloseAV();
  session->Release();
  room->Release();
  engine->Release();
  bareEngine->Release();
  platform::ComponentRegistry::instance().put<IMultiMediaEngineFactory>(
      kMultiMediaEngineFactoryName, nullptr);
  bench::Versus(state, "BM_RecvPath_Anchor", false);
  bench::Goal(state, 4.0);
}
BENCHMARK(BM_RecvPath_DecodeAndRoute)->Iterations(4000)->UseManualTime();

void BM_RecvPath_Anchor(benchmark::State& state) {
  auto* engine = new CountingEngine;
  auto* room = new tagRoomInfo;
  room->dwRoomID = kBenchRoom;
  CPacketCoder coder(room);
  const std::vector<std::uint8_t> frame = StreamFrame(coder);
  {
    AnchorRecvPath bare(engine, frame);
    for (auto _ : state) {
      if (const char* why = bare.Step()) {
        state.SkipWithError(why);
        break;
      }
    }
  }
  benchmark::DoNotOptimize(engine->received);
  if (engine->received == 0) state.SkipWithError("nothing reached the engine");
  room->Release();
  engine->Release();
}
BENCHMARK(BM_RecvPath_Anchor);

}  // namespace
