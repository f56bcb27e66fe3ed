// The protobuf hello, the room channel's every-2000-ms report, against protobuf-lite alone:
// - encode: a full hello record (4 audio channels, 2 encoders, 4 decoders) into its 0x115 body
//   and the command frame, as the processor does it, against SerializeToString of the same body
//   message already built;
// - decode: the framed hello back into its packet record and body message, against
//   ParseFromString of the same body bytes.
// Goal: each at most 2× its anchor (under 20 µs a hello).

#include <benchmark/benchmark.h>

#include <string>

#include "av/engine/Include/AVGEnvParam.h"
#include "av/engine/RoomLogic/Cs0x115_0x116.h"
#include "av/engine/RoomLogic/Network/PacketCoder.h"
#include "proto/avengine/groupvideo_body.pb.h"

namespace {

using namespace morvane::av;
namespace pb = morvane::im::groupvideo::access;

// Returns a heap object that the caller owns and gives back with Release(), as the HelloBench
// destructor does.
Cs0x115_0x116::tagDataSend* FullHello() {
  auto* h = new Cs0x115_0x116::tagDataSend;
  h->dwUTimeBegin = 100000;
  h->dwUTimeEnd = 102000;
  h->dwRecvExpected = 480;
  h->dwRecvPkgCnt = 470;
  h->dwRecvBytes = 600000;
  h->dwRTT = 45;
  h->dwAvgBigFrameRate = 15;
  h->dwAvgSmallFrameRate = 15;
  h->wExeCpuRate = 2500;
  h->wSysCpuRate = 4000;
  h->cFlag = 3;
  h->dwAVFlag = 0x101;
  h->dwByteSend = 250000;
  tagAudioReportState& a = h->stAudioReportState;
  a.dwRecvExpect = 100;
  a.dwRecved = 98;
  a.dwMicStatus = 1;
  a.dwDelay = 120;
  // The loop index varies the channels: jitter runs 30, 31, 32, 33 and loss rate 0, 100, 200, 300,
  // so the records are not all identical.
  for (int i = 0; i < 4; ++i) {
    tagChannelInfoState c;
    c.nValue1 = i;
    c.nJitterms = 30 + i;
    c.nLossRate = 100 * i;
    c.nCurBufferMs = 80;
    a.vecChannels.push_back(c);
  }
  tagVideoReportState& v = h->stVideoReportState;
  v.uint32_video_total_br = 800;
  v.uint32_video_delay = 150;
  // Encoder 0 gets 640 × 480 and encoder 1 gets 320 × 240; frame rate and bit rate are the same
  // for both.
  for (int i = 0; i < 2; ++i) {
    tagVideoEncState e;
    e.video_strtype = static_cast<std::uint32_t>(i);
    e.enc_width = i == 0 ? 640 : 320;
    e.enc_height = i == 0 ? 480 : 240;
    e.enc_fps = 15;
    e.enc_br = 600;
    v.vecEncStates.push_back(e);
  }
  for (int i = 0; i < 4; ++i) {
    tagVideoDecState d;
    // The ids run from 0x100000000 to 0x100000003, one past what 32 bits hold, so a codec that cut
    // them short would lose the high part.
    d.ddwUin = 0x100000000ull + static_cast<std::uint64_t>(i);
    d.uint32_dec_width = 640;
    d.uint32_dec_height = 480;
    d.uint32_video_recv_br = 500;
    d.uint32_video_recv_fps = 15;
    v.vecDecStates.push_back(d);
  }
  return h;
}

// Inputs shared by the four benchmarks, all derived from one hello: the framed command for
// decoding, the bare body bytes for the parse anchor, and the message parsed from those bytes for
// the serialize anchor. Each anchor therefore handles the same content as the case it is compared
// with.
struct HelloBench {
  HelloBench() {
    AVGAPI_SetSDKEnv(0x1234567, 7, 0x01020304, xp::strutf16(), 1);
    room = new tagRoomInfo;
    room->dwRoomID = 7;
    // The length 8 counts the characters of the literal without its terminating zero.
    room->bufAuthKey.SetData(reinterpret_cast<const std::uint8_t*>("ticket-1"), 8);
    coder = std::make_unique<CPacketCoder>(room);
    hello = FullHello();
    Cs0x115_0x116::CCmdCodec codec;
    CBIBuffer framed;
    coder->EncodePBCmd(1, hello, &codec, &framed);
    // Copied into a string because the buffer is local to the constructor, while the decode loop
    // reads the bytes later.
    frame.assign(reinterpret_cast<const char*>(framed.GetNativeBuf()), framed.GetSize());
    CBIBuffer body;
    Cs0x115_0x116::CCmdCodec bodyCodec;
    bodyCodec.Encode(hello, &body);
    bodyBytes.assign(reinterpret_cast<const char*>(body.GetNativeBuf()), body.GetSize());
    message.ParseFromString(bodyBytes);
  }
  ~HelloBench() {
    // The coder was built on the room pointer, so it goes first; left to member destruction, it
    // would outlive the Release() of the room below.
    coder.reset();
    hello->Release();
    room->Release();
  }
  tagRoomInfo* room;
  std::unique_ptr<CPacketCoder> coder;
  Cs0x115_0x116::tagDataSend* hello;
  std::string frame, bodyBytes;
  pb::GroupVideoBodyReq message;
};

HelloBench& Bench() {
  // Built on the first call and then reused. The benchmarks call this before their timing loops,
  // which keeps the setup out of the measured time.
  static HelloBench bench;
  return bench;
}

void BM_HelloEncode(benchmark::State& state) {
  HelloBench& b = Bench();
  std::uint32_t seq = 0;
  for (auto _ : state) {
    // The codec and output buffer are new in each iteration, so their construction and cleanup
    // count in the time, as the anchor's fresh string does.
    Cs0x115_0x116::CCmdCodec codec;
    CBIBuffer out;
    benchmark::DoNotOptimize(b.coder->EncodePBCmd(++seq, b.hello, &codec, &out));
    benchmark::DoNotOptimize(out.GetNativeBuf());
  }
  state.SetLabel("vs BM_HelloBodySerializeAnchor");
}
BENCHMARK(BM_HelloEncode);

void BM_HelloBodySerializeAnchor(benchmark::State& state) {
  HelloBench& b = Bench();
  for (auto _ : state) {
    std::string out;
    benchmark::DoNotOptimize(b.message.SerializeToString(&out));
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_HelloBodySerializeAnchor);

void BM_HelloDecode(benchmark::State& state) {
  HelloBench& b = Bench();
  for (auto _ : state) {
    tagPBCmdPacket* packet = nullptr;
    b.coder->DecodePBPacket(reinterpret_cast<const std::uint8_t*>(b.frame.data()),
                            static_cast<std::uint32_t>(b.frame.size()), &packet);
    pb::GroupVideoBodyReq body;
    if (packet != nullptr) {
      benchmark::DoNotOptimize(
          body.ParseFromArray(packet->bufBody.m_pData, static_cast<int>(packet->bufBody.m_uLength)));
      // Must follow the parse, which reads the packet's own buffer; skipping it would leave one
      // packet behind per iteration.
      packet->Release();
    }
  }
  state.SetLabel("vs BM_HelloBodyParseAnchor");
}
BENCHMARK(BM_HelloDecode);

void BM_HelloBodyParseAnchor(benchmark::State& state) {
  HelloBench& b = Bench();
  for (auto _ : state) {
    pb::GroupVideoBodyReq body;
    benchmark::DoNotOptimize(body.ParseFromString(b.bodyBytes));
  }
}
BENCHMARK(BM_HelloBodyParseAnchor);

}  // namespace
