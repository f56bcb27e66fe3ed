// The software H.264 codecs beside the bare libraries on the same stream, and the slice-QP
// parser. Anchors: "bare_avcodec_decode" for H264Dec::DoCodec (good: under 4 ms a 640 × 480
// frame on one thread), "bare_x264_encode" for H264Enc at 320 × 240; GetFrameQp should stay
// under 30 µs a frame with its one reused buffer.

#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
}
#include <x264.h>

#include <cstring>
#include <vector>

#include "MediaEngine/VideoCtrl/H264Dec.h"
#include "MediaEngine/VideoCtrl/H264Enc.h"
#include "MediaEngine/VideoCtrl/H264Parse.h"
#include "MediaEngine/tests/support/VideoPattern.h"

namespace {

constexpr int kBenchFrames = 30;

VCodecParam BenchEncParam(int w, int h) {
  VCodecParam p;
  p.width = w;
  p.height = h;
  p.bitRate = w >= 640 ? 1200 : 500;
  p.frameRate = 15;
  p.minQp = 10;
  p.maxQp = 45;
  p.encodeMode = 4;
  p.gopA = 0x0FFFFFFF;
  p.bufferLength = 100;
  return p;
}

std::vector<std::vector<uint8_t>> BenchFrames(int w, int h) {
  std::vector<std::vector<uint8_t>> frames;
  for (int i = 0; i < kBenchFrames; ++i) frames.push_back(lantrel_test::MakePatternFrame(w, h, i));
  return frames;
}

// One IDR then P frames: cycling through it restarts cleanly at the IDR.
const std::vector<std::vector<uint8_t>>& BenchStream640() {
  static const std::vector<std::vector<uint8_t>> units = [] {
    std::vector<std::vector<uint8_t>> out;
    H264Enc enc;
    enc.Init(BenchEncParam(640, 480));
    enc.SetCallback(
        &out,
        [](void* user, uint8_t* data, int length, uint32_t, float) {
          static_cast<std::vector<std::vector<uint8_t>>*>(user)->emplace_back(data, data + length);
        },
        0);
    auto frames = BenchFrames(640, 480);
    for (int i = 0; i < kBenchFrames; ++i) {
      int type = i == 0 ? 0 : 1;
      enc.Control(kVCodecFrameType, &type, 0);
      enc.DoCodec(frames[i].data(), static_cast<int>(frames[i].size()), i, 0);
    }
    return out;
  }();
  return units;
}

void BenchNoopPicture(void*, uint8_t* data, int, uint32_t, float) {
  benchmark::DoNotOptimize(data);
}

void h264dec_docodec_640x480(benchmark::State& state) {
  const auto& units = BenchStream640();
  H264Dec dec;
  VCodecParam p;
  p.width = 640;
  p.height = 480;
  dec.Init(p);
  dec.SetCallback(nullptr, BenchNoopPicture, 0);
  size_t i = 0;
  for (auto _ : state) {
    const auto& u = units[i];
    dec.DoCodec(u.data(), static_cast<int>(u.size()), static_cast<uint32_t>(i), i == 0 ? 0 : 1);
    i = (i + 1) % units.size();
  }
  state.SetLabel("vs bare_avcodec_decode");
}
BENCHMARK(h264dec_docodec_640x480);

void bare_avcodec_decode(benchmark::State& state) {
  const auto& units = BenchStream640();
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  ctx->thread_count = 1;
  ctx->flags |= AV_CODEC_FLAG_LOW_DELAY;
  avcodec_open2(ctx, codec, nullptr);
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  std::vector<std::vector<uint8_t>> padded;
  for (const auto& u : units) {
    padded.emplace_back(u.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    std::memcpy(padded.back().data(), u.data(), u.size());
  }
  size_t i = 0;
  for (auto _ : state) {
    pkt->data = padded[i].data();
    pkt->size = static_cast<int>(units[i].size());
    avcodec_send_packet(ctx, pkt);
    avcodec_receive_frame(ctx, frame);
    benchmark::DoNotOptimize(frame->data[0]);
    av_frame_unref(frame);
    i = (i + 1) % units.size();
  }
  pkt->data = nullptr;
  pkt->size = 0;
  av_packet_free(&pkt);
  av_frame_free(&frame);
  avcodec_free_context(&ctx);
}
BENCHMARK(bare_avcodec_decode);

void h264enc_docodec_320x240(benchmark::State& state) {
  auto frames = BenchFrames(320, 240);
  H264Enc enc;
  enc.Init(BenchEncParam(320, 240));
  enc.SetCallback(nullptr, BenchNoopPicture, 0);
  size_t i = 0;
  for (auto _ : state) {
    enc.DoCodec(frames[i].data(), static_cast<int>(frames[i].size()), static_cast<uint32_t>(i), 0);
    int type = 1;
    enc.Control(kVCodecFrameType, &type, 0);
    i = (i + 1) % frames.size();
  }
  state.SetLabel("vs bare_x264_encode");
}
BENCHMARK(h264enc_docodec_320x240);

void bare_x264_encode(benchmark::State& state) {
  auto frames = BenchFrames(320, 240);
  x264_param_t p;
  x264_param_default(&p);
  p.i_log_level = X264_LOG_NONE;
  p.i_threads = 1;
  p.i_bframe = 0;
  p.rc.i_lookahead = 0;
  p.rc.b_mb_tree = 0;
  p.i_width = 320;
  p.i_height = 240;
  p.i_fps_num = 15;
  p.i_fps_den = 1;
  p.rc.i_rc_method = X264_RC_ABR;
  p.rc.i_bitrate = 500;
  p.rc.i_vbv_max_bitrate = 500;
  p.rc.i_vbv_buffer_size = 150;
  p.analyse.i_subpel_refine = 0;
  p.analyse.i_me_method = X264_ME_DIA;
  p.analyse.inter = X264_ANALYSE_I4x4 | X264_ANALYSE_PSUB16x16;
  p.analyse.intra = X264_ANALYSE_I4x4;
  x264_t* enc = x264_encoder_open(&p);
  x264_picture_t in;
  x264_picture_init(&in);
  in.img.i_csp = X264_CSP_I420;
  in.img.i_plane = 3;
  in.img.i_stride[0] = 320;
  in.img.i_stride[1] = in.img.i_stride[2] = 160;
  x264_picture_t out;
  x264_nal_t* nals = nullptr;
  int count = 0;
  size_t i = 0;
  int64_t pts = 0;
  for (auto _ : state) {
    in.img.plane[0] = frames[i].data();
    in.img.plane[1] = frames[i].data() + 320 * 240;
    in.img.plane[2] = frames[i].data() + 320 * 240 * 5 / 4;
    in.i_pts = pts++;
    benchmark::DoNotOptimize(x264_encoder_encode(enc, &nals, &count, &in, &out));
    i = (i + 1) % frames.size();
  }
  x264_encoder_close(enc);
}
BENCHMARK(bare_x264_encode);

void getframeqp_640x480(benchmark::State& state) {
  const auto& units = BenchStream640();
  H264ParseContext ctx;
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(GetFrameQp(&ctx, units[i].data(), static_cast<int>(units[i].size())));
    i = (i + 1) % units.size();
  }
}
BENCHMARK(getframeqp_640x480);

}  // namespace
