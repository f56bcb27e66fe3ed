// Merge packet reassembly: one 64-piece 0x23 message of 1 KB pieces, each piece decoded,
// acknowledged (its 0x24 body encoded) and stored, the message assembled and handed to the sink;
// against the floor of the same 64 payloads memcpy'd into one preallocated buffer.
// Goal: at most 10× the floor (under 50 µs a message).

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "av/engine/RoomLogic/Network/PacketRecords.h"
#include "av/engine/RoomLogic/Sc0x23_0x24.h"

namespace {

using namespace morvane::av;

constexpr int kPieces = 64;
constexpr std::size_t kPieceSize = 1024;

// Encodes each acknowledgement as the processor would, and sends nothing.
class MergeBenchProcessor final : public IAVGCsProcessor {
 public:
  bool Connect() override { return true; }
  std::uint32_t GetCsState() override { return 2; }
  bool SendCsCmd(tagCsCmdDataSend*, std::unique_ptr<IAVGCmdCodec>, bool,
                 IAVGCsCmdCallback*) override {
    return false;
  }
  bool SendPBCsCmd(tagCsCmdDataSend*, std::unique_ptr<IAVGCmdCodec>, bool,
                   IAVGCsCmdCallback*) override {
    return false;
  }
  bool CancelCsCmd(IAVGCsCmdCallback*) override { return false; }
  bool SendScPushReply(tagScPushPacketRecv*, tagScPushDataReply* reply,
                       IAVGCmdCodec* codec) override {
    CBIBuffer body;
    return codec->EncodeRecord(reply, &body);
  }
  bool SendPBPushReply(tagPBCmdPacket*, tagScPushDataReply*, IAVGCmdCodec*) override {
    return false;
  }
};

class MergeBenchSink final : public Sc0x23_0x24::IMergePacketSink {
 public:
  void OnMergePacket(const std::uint8_t* data, std::uint32_t len) override {
    benchmark::DoNotOptimize(data);
    bytes += len;
  }
  std::uint64_t bytes = 0;
};

std::vector<tagScPushPacketRecv*> MakePieces(std::uint32_t message) {
  std::vector<tagScPushPacketRecv*> pieces;
  std::vector<std::uint8_t> body(10 + kPieceSize, 0x5A);
  for (int i = 0; i < kPieces; ++i) {
    body[0] = static_cast<std::uint8_t>(message >> 24);
    body[1] = static_cast<std::uint8_t>(message >> 16);
    body[2] = static_cast<std::uint8_t>(message >> 8);
    body[3] = static_cast<std::uint8_t>(message);
    body[4] = 0;
    body[5] = kPieces;
    body[6] = static_cast<std::uint8_t>((i + 1) >> 8);
    body[7] = static_cast<std::uint8_t>(i + 1);
    body[8] = static_cast<std::uint8_t>(kPieceSize >> 8);
    body[9] = static_cast<std::uint8_t>(kPieceSize);
    auto* push = new tagScPushPacketRecv;
    push->wSubCmd = 0x23;
    push->bufBody.SetData(body.data(), static_cast<std::uint32_t>(body.size()));
    pieces.push_back(push);
  }
  return pieces;
}

void BM_MergeMessage64x1K(benchmark::State& state) {
  auto* processor = new MergeBenchProcessor;
  auto* sink = new MergeBenchSink;
  auto* handler = new Sc0x23_0x24::CScPushHandler;
  handler->SetCsProcessor(processor);
  handler->SetSink(sink);
  const std::vector<tagScPushPacketRecv*> pieces = MakePieces(1);
  for (auto _ : state) {
    for (tagScPushPacketRecv* piece : pieces) handler->ProcessScPush(piece);
  }
  if (sink->bytes != state.iterations() * kPieces * kPieceSize) state.SkipWithError("lost");
  for (tagScPushPacketRecv* piece : pieces) piece->Release();
  handler->Release();
  sink->Release();
  processor->Release();
  state.SetLabel("vs BM_MergeMemcpyFloor");
}
BENCHMARK(BM_MergeMessage64x1K);

void BM_MergeMemcpyFloor(benchmark::State& state) {
  std::vector<std::uint8_t> payload(kPieceSize, 0x5A);
  std::vector<std::uint8_t> merged(kPieces * kPieceSize);
  for (auto _ : state) {
    for (int i = 0; i < kPieces; ++i) {
      std::memcpy(merged.data() + i * kPieceSize, payload.data(), kPieceSize);
    }
    benchmark::DoNotOptimize(merged.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_MergeMemcpyFloor);

}  // namespace
