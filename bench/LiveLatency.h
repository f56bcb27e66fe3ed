// The live class's latency benchmarks share these: the per-frame percentile report and the
// floor every road is compared with (x264 → a loopback UDP socket pair → libavcodec).
#pragma once

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
}
#include <x264.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "MediaEngine/VideoCtrl/CX264Encoder.h"
#include "MediaEngine/tests/support/VideoPattern.h"

namespace live_latency {

constexpr std::size_t kLiveChunk = 1200;

using LiveClock = std::chrono::steady_clock;

// p50 and p99 of the frames' latencies (ms) as counters ("p50_ms", "p99_ms"; scripts/bench
// compares them with an anchor's in the same unit).
inline void ReportPercentiles(benchmark::State& state, std::vector<double> ms) {
  if (ms.empty()) {
    state.SkipWithError("no frame came through");
    return;
  }
  std::sort(ms.begin(), ms.end());
  state.counters["p50_ms"] = ms[ms.size() / 2];
  state.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
  state.counters["frames"] = static_cast<double>(ms.size());
}

// The p50 and p99 (nearest rank) of samples; {0, 0} for none.
inline std::pair<double, double> Percentiles(std::vector<double> ms) {
  if (ms.empty()) return {0, 0};
  std::sort(ms.begin(), ms.end());
  return {ms[ms.size() / 2], ms[std::min(ms.size() - 1, ms.size() * 99 / 100)]};
}

// Where a frame's time goes on a road: for each stage, one sample per frame of the time from
// the stamp that ends the stage before to the stamp that ends this one (ms). Reported as the
// counters "stage<k>_<name>_p50_ms" and "..._p99_ms" (k from 1, in road order), which
// bench/table.py prints as a table of stages under the cases' table. A stage without a sample
// (its stamp was not seen) is left out.
class StageTable {
 public:
  // Stage `index` (from 0, in road order) named `name` (letters, digits and '_').
  void Add(std::size_t index, const char* name, double ms) {
    if (stages_.size() <= index) stages_.resize(index + 1);
    stages_[index].name = name;
    stages_[index].samples.push_back(ms);
  }
  void Report(benchmark::State& state) const {
    for (std::size_t k = 0; k < stages_.size(); ++k) {
      if (stages_[k].samples.empty()) continue;
      const auto [p50, p99] = Percentiles(stages_[k].samples);
      const std::string key = "stage" + std::to_string(k + 1) + "_" + stages_[k].name;
      state.counters[key + "_p50_ms"] = p50;
      state.counters[key + "_p99_ms"] = p99;
    }
  }

 private:
  struct Stage {
    std::string name;
    std::vector<double> samples;
  };
  std::vector<Stage> stages_;
};

// A connected loopback UDP socket pair.
struct LiveSocketPair {
  int send = -1;
  int recv = -1;
  LiveSocketPair() {
    send = ::socket(AF_INET, SOCK_DGRAM, 0);
    recv = ::socket(AF_INET, SOCK_DGRAM, 0);
    int big = 4 << 20;
    ::setsockopt(recv, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(recv, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(recv, reinterpret_cast<sockaddr*>(&a), &len);
    ::connect(send, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  ~LiveSocketPair() {
    ::close(send);
    ::close(recv);
  }
};

// The options the live stream's encoder opens with at this size, rate and frame rate: the video
// encoder asks the software codec for encode mode 4 (speed level 1, rate-control kind 0, no
// frame-rate cap), QP up to 40, GOP 150, a 300-ms buffer, all tools (CABAC, 8×8 transform).
inline x264_param_t LiveStreamX264Params(int width, int height, int fps, int kbps) {
  X264EncoderBlock block;
  block.width = width;
  block.height = height;
  block.bitRate = kbps;
  block.frameRate = fps;
  block.gopA = 150;
  block.maxQp = 40;
  block.speedLevel = 1;
  block.rcKind = 0;
  block.profile = 2;
  block.bufferLength = 30;
  x264_param_t p;
  X264ParamsForBlock(block, &p);
  return p;
}

// The anchor: `frames` iterations of the moving pattern at width × height through x264 with the
// live stream's encoder options, 1,200-byte datagrams over the socket pair, joined and decoded
// by libavcodec (one thread, low delay).
inline void RunBareX264UdpAvcodec(benchmark::State& state, int width, int height, int fps,
                                  int kbps) {
  x264_param_t p = LiveStreamX264Params(width, height, fps, kbps);
  x264_t* enc = x264_encoder_open(&p);
  x264_picture_t in;
  x264_picture_alloc(&in, X264_CSP_I420, width, height);
  x264_picture_t out;

  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  ctx->thread_count = 1;
  ctx->flags |= AV_CODEC_FLAG_LOW_DELAY;
  avcodec_open2(ctx, codec, nullptr);
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();

  LiveSocketPair udp;
  const int lumaBytes = width * height;
  std::vector<std::uint8_t> joined;
  std::vector<std::uint8_t> datagram(kLiveChunk + 8);
  std::vector<double> latencies;
  StageTable stages;
  int index = 0;
  for (auto _ : state) {
    const std::vector<std::uint8_t> source = lantrel_test::MakePatternFrame(width, height, index);
    const LiveClock::time_point start = LiveClock::now();
    std::memcpy(in.img.plane[0], source.data(), lumaBytes);
    std::memcpy(in.img.plane[1], source.data() + lumaBytes, lumaBytes / 4);
    std::memcpy(in.img.plane[2], source.data() + lumaBytes * 5 / 4, lumaBytes / 4);
    in.i_pts = index;
    x264_nal_t* nals = nullptr;
    int nalCount = 0;
    const int bytes = x264_encoder_encode(enc, &nals, &nalCount, &in, &out);
    const LiveClock::time_point encoded = LiveClock::now();
    ++index;
    if (bytes <= 0) continue;
    // Datagrams: u32 frame, u16 piece, u16 pieces, then up to 1,200 bytes.
    const std::uint8_t* coded = nals[0].p_payload;
    const std::uint16_t pieces = static_cast<std::uint16_t>((bytes + kLiveChunk - 1) / kLiveChunk);
    for (std::uint16_t k = 0; k < pieces; ++k) {
      const std::size_t at = k * kLiveChunk;
      const std::size_t n = std::min(kLiveChunk, static_cast<std::size_t>(bytes) - at);
      std::memcpy(datagram.data(), &index, 4);
      std::memcpy(datagram.data() + 4, &k, 2);
      std::memcpy(datagram.data() + 6, &pieces, 2);
      std::memcpy(datagram.data() + 8, coded + at, n);
      ::send(udp.send, datagram.data(), n + 8, 0);
    }
    joined.assign(static_cast<std::size_t>(bytes) + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    for (std::uint16_t k = 0; k < pieces; ++k) {
      const ssize_t got = ::recv(udp.recv, datagram.data(), datagram.size(), 0);
      if (got < 8) break;
      std::uint16_t piece = 0;
      std::memcpy(&piece, datagram.data() + 4, 2);
      std::memcpy(joined.data() + piece * kLiveChunk, datagram.data() + 8,
                  static_cast<std::size_t>(got) - 8);
    }
    const LiveClock::time_point received = LiveClock::now();
    pkt->data = joined.data();
    pkt->size = bytes;
    avcodec_send_packet(ctx, pkt);
    const bool shown = avcodec_receive_frame(ctx, frame) == 0;
    const LiveClock::time_point decoded = LiveClock::now();
    const double ms = std::chrono::duration<double, std::milli>(decoded - start).count();
    if (shown) {
      benchmark::DoNotOptimize(frame->data[0]);
      av_frame_unref(frame);
      latencies.push_back(ms);
      using Ms = std::chrono::duration<double, std::milli>;
      stages.Add(0, "encode", Ms(encoded - start).count());
      stages.Add(1, "udp", Ms(received - encoded).count());
      stages.Add(2, "decode", Ms(decoded - received).count());
    }
    state.SetIterationTime(ms / 1000.0);
  }
  ReportPercentiles(state, std::move(latencies));
  stages.Report(state);
  pkt->data = nullptr;
  pkt->size = 0;
  av_packet_free(&pkt);
  av_frame_free(&frame);
  avcodec_free_context(&ctx);
  x264_picture_clean(&in);
  x264_encoder_close(enc);
}
}  // namespace live_latency
