// The receiving side of video: one packet through the jitter buffer's `WriteData` with its frame
// assembly (frames of 10 packets of 1,300 bytes, UDT mode, each finished frame taken at once;
// good: under 2 µs per packet), anchored on the bare copy of each payload into a preallocated
// frame (the floor; goal within 40× of it); and the rebuild of 2 lost packets of 10 (1,288-byte
// payloads) through `CFramePkg`, anchored on `CRsFecCoder::Decode` alone on the same packets
// (goal within 1.3× of it).

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "MediaEngine/VideoCtrl/CFramePkg.h"
#include "MediaEngine/VideoCtrl/CVideoJitterBuf.h"
#include "MediaEngine/VideoUtil/CRsFecCoder.h"
#include "bench/BenchSupport.h"

namespace {

constexpr int kVrPackets = 10;
constexpr int kVrPayload = 1288;
// 12 header bytes plus 1,288 of payload make the 1,300 bytes of a packet.
constexpr int kVrPacketBytes = 12 + kVrPayload;

using VrPacket = std::vector<uint8_t>;

// Fills only the header and leaves byte 9 and the whole payload zero for the caller. Each field is
// cut to one byte, so values must stay within 0 to 255; `VrGop` uses that range fully with frames
// 0 to 255.
VrPacket VrHeader(int type, int index, int n, int m, int frameIndex, int gop) {
  VrPacket p(kVrPacketBytes, 0);
  p[4] = 2;
  p[5] = static_cast<uint8_t>(type);
  p[6] = static_cast<uint8_t>(index);
  p[7] = static_cast<uint8_t>(n);
  p[8] = static_cast<uint8_t>(m);
  p[10] = static_cast<uint8_t>(frameIndex);
  p[11] = static_cast<uint8_t>(gop);
  return p;
}

// 256 frames (one GOP) of 10 data packets each.
std::vector<VrPacket> VrGop() {
  std::vector<VrPacket> out;
  // The fixed seed gives the same payloads on each run, so `jitter_write` and its anchor read
  // identical bytes.
  std::mt19937 rng(3);
  for (int f = 0; f < 256; ++f) {
    for (int i = 0; i < kVrPackets; ++i) {
      VrPacket p = VrHeader(f == 0 ? 0 : 1, i, kVrPackets, 0, f, 1);
      for (int b = 12; b < kVrPacketBytes; ++b) p[b] = static_cast<uint8_t>(rng());
      // The first packet's payload starts with three set bytes in place of random ones: frame 5
      // gets 4, 0, 1, and frame 0, which has no predecessor, gets 0, 0, 1.
      if (i == 0) {
        p[12] = static_cast<uint8_t>(f ? f - 1 : 0);
        p[13] = 0;
        p[14] = 1;
      }
      out.push_back(std::move(p));
    }
  }
  return out;
}

void BM_jitter_write(benchmark::State& state) {
  std::vector<VrPacket> packets = VrGop();
  auto jb = std::make_unique<CVideoJitterBuf>(true);
  jb->SetUdtSwitch(1);
  size_t next = 0;
  int gop = 1;
  for (auto _ : state) {
    if (next == packets.size()) {
      next = 0;
      // The 2,560 packets are replayed under a new group number, so restarted frame indices do not
      // repeat the pass just written. The number runs 1 to 250 and back to 1, so it fits its byte
      // and is never 0. This relabelling is timed, but costs about one byte store per packet.
      gop = gop % 250 + 1;
      for (VrPacket& p : packets) p[11] = static_cast<uint8_t>(gop);
    }
    VrPacket& p = packets[next++];
    if (jb->WriteData(7, p.data(), kVrPacketBytes)) {
      // Declared inside the branch, so releasing the frame counts towards the time too.
      std::unique_ptr<FrameForDec> f;
      jb->QueryFrameForDec(&f);
      benchmark::DoNotOptimize(f.get());
    }
  }
  state.SetItemsProcessed(state.iterations());
  bench::Versus(state, "payload_copy", false);
}
BENCHMARK(BM_jitter_write)->Name("jitter_write");

void BM_payload_copy(benchmark::State& state) {
  std::vector<VrPacket> packets = VrGop();
  std::vector<uint8_t> frame(kVrPackets * kVrPayload);
  size_t next = 0;
  for (auto _ : state) {
    if (next == packets.size()) next = 0;
    // The packet's place in its frame: packet 23 goes to slot 3, at offset 3 × 1,288 = 3,864.
    const size_t i = next % kVrPackets;
    uint8_t* dst = frame.data();
    benchmark::DoNotOptimize(dst);
    std::memcpy(dst + i * kVrPayload, packets[next++].data() + 12, kVrPayload);
    // With `dst` escaped above, this makes the compiler carry out each copy although nothing reads
    // the frame.
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_payload_copy)->Name("payload_copy");

// One encoded frame shared by both rebuild cases: random data payloads are encoded first, then
// each of the 12 payloads gets a header with its index, 0 to 9 for data and 10 to 11 for FEC.
struct VrFecFrame {
  std::vector<VrPacket> packets;  // 10 data, 2 FEC
  VrFecFrame() {
    std::mt19937 rng(5);
    std::vector<std::vector<uint8_t>> payload(kVrPackets + 2, std::vector<uint8_t>(kVrPayload));
    for (int i = 0; i < kVrPackets; ++i)
      for (auto& b : payload[i]) b = static_cast<uint8_t>(rng());
    CRsFecCoder coder;
    coder.SetUseNewMatrix(1);
    coder.SetParams(kVrPackets, 2);
    std::vector<uint8_t*> d, f;
    for (int i = 0; i < kVrPackets; ++i) d.push_back(payload[i].data());
    // `Encode` writes its two FEC payloads straight into the last two buffers.
    for (int j = 0; j < 2; ++j) f.push_back(payload[kVrPackets + j].data());
    coder.Encode(kVrPayload, d.data(), f.data());
    for (int i = 0; i < kVrPackets + 2; ++i) {
      VrPacket p = VrHeader(1, i, kVrPackets, 2, 5, 1);
      std::memcpy(p.data() + 12, payload[i].data(), kVrPayload);
      packets.push_back(std::move(p));
    }
  }
};

void BM_frame_rebuild(benchmark::State& state) {
  VrFecFrame frame;
  for (auto _ : state) {
    // A new package per iteration, since each rebuild must start with no packets; its construction
    // is part of the measured time.
    CFramePkg pkg(5, 1, kVrPacketBytes, 1, 0, 1, true, true, false);
    FrameForDec out;
    for (int i = 0; i < kVrPackets + 2; ++i) {
      // Eight data and two FEC packets remain, ten in all, just enough to recover ten data
      // packets.
      if (i == 3 || i == 7) continue;  // the two lost
      pkg.WriteData(frame.packets[i].data(), kVrPacketBytes, &out);
    }
    benchmark::DoNotOptimize(out.data.get());
  }
  bench::Versus(state, "rs_decode", false);
}
BENCHMARK(BM_frame_rebuild)->Name("frame_rebuild");

void BM_rs_decode(benchmark::State& state) {
  VrFecFrame frame;
  std::vector<std::vector<uint8_t>> data(kVrPackets, std::vector<uint8_t>(kVrPayload));
  std::vector<std::vector<uint8_t>> fec(2, std::vector<uint8_t>(kVrPayload));
  std::vector<uint8_t*> d, f;
  for (auto& v : data) d.push_back(v.data());
  for (auto& v : fec) f.push_back(v.data());
  // The same losses as in `BM_frame_rebuild`: 3 and 7 are absent.
  const int dataIds[] = {0, 1, 2, 4, 5, 6, 8, 9};
  // FEC ids count from 0 here, so id 1 is packet 11 of the frame.
  const int fecIds[] = {0, 1};
  CRsFecCoder coder;
  // Must match the setting used in `VrFecFrame`, as parity can only be decoded with the matrix
  // that made it.
  coder.SetUseNewMatrix(1);
  for (auto _ : state) {
    // The received payloads are copied in afresh each time, so 10 × 1,288 bytes of copying belong
    // to the anchor's time.
    for (int i : dataIds) std::memcpy(d[i], frame.packets[i].data() + 12, kVrPayload);
    for (int j = 0; j < 2; ++j)
      std::memcpy(f[j], frame.packets[kVrPackets + j].data() + 12, kVrPayload);
    coder.SetParams(kVrPackets, 2);
    benchmark::DoNotOptimize(coder.Decode(8, dataIds, 2, fecIds, kVrPayload, d.data(), f.data()));
  }
}
BENCHMARK(BM_rs_decode)->Name("rs_decode");

}  // namespace
