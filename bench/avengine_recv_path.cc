// The room engine's receive path of an audio packet against its floor:
// - `DecodeStream` of a 0x17 stream frame, then the session's `RoomLogic_OnRecvStream` routing
//   (kind byte, whitelist gate, the engine's weak reference, `ReceiveNetData`, the per-user
//   figures, the audio stamp) into a counting media engine;
// - the anchor: the same head fields read with memcpy / be*toh and one direct virtual call into
//   the same engine.
// Goal: the session path under 2 us per packet with no allocation of its own (the decoder's
// packet record is the only one), within 4x the anchor.

#include <benchmark/benchmark.h>
#include <endian.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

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
}
BENCHMARK(BM_RecvPath_DecodeAndRoute);

// The floor: the head fields the decoder reads, taken by hand, and one call into the engine.
void BM_RecvPath_Anchor(benchmark::State& state) {
  auto* engine = new CountingEngine;
  auto* room = new tagRoomInfo;
  room->dwRoomID = kBenchRoom;
  CPacketCoder coder(room);
  const std::vector<std::uint8_t> frame = StreamFrame(coder);
  // Hidden from the optimiser: the call stays virtual and the reads stay in the loop, as the
  // session path's do (the frame could have changed between packets).
  IMultiMediaEngine* target = engine;
  benchmark::DoNotOptimize(target);
  const std::uint8_t* data = frame.data();
  const std::size_t size = frame.size();
  for (auto _ : state) {
    benchmark::DoNotOptimize(data);
    std::uint32_t seq = 0, roomId = 0;
    std::uint64_t uin = 0;
    std::memcpy(&seq, data + 3, 4);
    std::memcpy(&uin, data + 9, 8);
    std::memcpy(&roomId, data + 17, 4);
    seq = be32toh(seq);
    uin = be64toh(uin);
    roomId = be32toh(roomId);
    if (roomId != kBenchRoom || size < 161 || data[size - 161 + 4] != 1) {
      state.SkipWithError("the frame's head did not read back");
      break;
    }
    target->ReceiveNetData(0, uin + kBenchSender, seq, data + size - 161, 160, nullptr);
    benchmark::ClobberMemory();
  }
  benchmark::DoNotOptimize(engine->received);
  if (engine->received == 0) state.SkipWithError("nothing reached the engine");
  room->Release();
  engine->Release();
}
BENCHMARK(BM_RecvPath_Anchor);

}  // namespace
