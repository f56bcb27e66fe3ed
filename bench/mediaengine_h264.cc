// The software H.264 codecs beside the bare libraries on the same stream, and the slice-QP
// parser. Anchors: "bare_avcodec_decode" for H264Dec::DoCodec (a pass over a 30-frame 640 × 480
// stream: the library opened with the product's options, each picture packed into one I420
// buffer by the library's own image copy, as the video decoder always asks for packed pictures;
// the case also runs the bare decoder in alternation with itself and is compared with that; goal
// at most 1.05 times), "bare_x264_encode" for H264Enc at 320 × 240; GetFrameQp should stay under
// 30 µs a frame with its one reused buffer.

#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
}
#include <x264.h>

#include <cstring>
#include <vector>

#include "MediaEngine/VideoCtrl/H264Dec.h"
#include "MediaEngine/VideoCtrl/H264Enc.h"
#include "MediaEngine/VideoCtrl/H264Parse.h"
#include "MediaEngine/VideoCtrl/h264dec.h"
#include "MediaEngine/tests/support/VideoPattern.h"
#include "bench/BenchSupport.h"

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

// The library's decoder opened as the product's entry layer opens it, fed the stream's units
// from buffers padded as the library asks, each picture packed into one reused I420 buffer.
class BareDecoder {
 public:
  explicit BareDecoder(const std::vector<std::vector<uint8_t>>& units) : units_(units) {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    ctx_ = avcodec_alloc_context3(codec);
    h264dec_apply_options(ctx_);
    avcodec_open2(ctx_, codec, nullptr);
    pkt_ = av_packet_alloc();
    frame_ = av_frame_alloc();
    for (const auto& u : units) {
      padded_.emplace_back(u.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
      std::memcpy(padded_.back().data(), u.data(), u.size());
    }
  }
  ~BareDecoder() {
    pkt_->data = nullptr;
    pkt_->size = 0;
    av_packet_free(&pkt_);
    av_frame_free(&frame_);
    avcodec_free_context(&ctx_);
  }

  void Decode(size_t i) {
    pkt_->data = padded_[i].data();
    pkt_->size = static_cast<int>(units_[i].size());
    avcodec_send_packet(ctx_, pkt_);
    if (avcodec_receive_frame(ctx_, frame_) == 0) {
      const int size = av_image_get_buffer_size(static_cast<AVPixelFormat>(frame_->format),
                                                frame_->width, frame_->height, 1);
      if (size > 0 && packed_.size() < static_cast<size_t>(size)) {
        packed_.resize(static_cast<size_t>(size));
      }
      av_image_copy_to_buffer(packed_.data(), size, frame_->data, frame_->linesize,
                              static_cast<AVPixelFormat>(frame_->format), frame_->width,
                              frame_->height, 1);
      benchmark::DoNotOptimize(packed_.data());
    }
    av_frame_unref(frame_);
  }

 private:
  const std::vector<std::vector<uint8_t>>& units_;
  AVCodecContext* ctx_ = nullptr;
  AVPacket* pkt_ = nullptr;
  AVFrame* frame_ = nullptr;
  std::vector<std::vector<uint8_t>> padded_;
  std::vector<uint8_t> packed_;
};

// The product's decoder as the video decoder uses it (packed pictures to a callback) beside the
// bare library, frame by frame in alternating order, so that the machine's load weighs on both
// alike; a sample is the time of one pass over the stream from its key frame (kBenchFrames
// frames) on each side.
void h264dec_docodec_640x480(benchmark::State& state) {
  const auto& units = BenchStream640();
  H264Dec dec;
  VCodecParam p;
  p.width = 640;
  p.height = 480;
  dec.Init(p);
  dec.SetCallback(nullptr, BenchNoopPicture, 0);
  BareDecoder bare(units);
  bench::LatencySamples samples(state);
  bench::LatencySamples bareSamples(state, false);
  int64_t bytes = 0;
  for (const auto& u : units) bytes += static_cast<int64_t>(u.size());
  bool productFirst = true;
  for (auto _ : state) {
    int64_t product = 0;
    int64_t library = 0;
    for (size_t i = 0; i < units.size(); ++i) {
      auto timed = [](auto&& decode) {
        const int64_t t0 = bench::NowNs();
        decode();
        return bench::NowNs() - t0;
      };
      auto viaProduct = [&] {
        dec.DoCodec(units[i].data(), static_cast<int>(units[i].size()), static_cast<uint32_t>(i),
                    i == 0 ? 0 : 1);
      };
      auto viaLibrary = [&] { bare.Decode(i); };
      if (productFirst) {
        product += timed(viaProduct);
        library += timed(viaLibrary);
      } else {
        library += timed(viaLibrary);
        product += timed(viaProduct);
      }
      productFirst = !productFirst;
    }
    // Each frame (the key frame among them) goes first on either side in turn across passes.
    if (units.size() % 2 == 0) productFirst = !productFirst;
    samples.Add(product);
    bareSamples.Add(library);
  }
  samples.Report();
  bench::InterleavedAnchor(state, samples, bareSamples);
  state.SetBytesProcessed(state.iterations() * bytes);
  bench::Goal(state, 1.05);
  bench::Versus(state, "bare_avcodec_decode", false);
}
BENCHMARK(h264dec_docodec_640x480)->Iterations(100)->UseManualTime();

void bare_avcodec_decode(benchmark::State& state) {
  const auto& units = BenchStream640();
  BareDecoder bare(units);
  for (auto _ : state) {
    for (size_t i = 0; i < units.size(); ++i) bare.Decode(i);
  }
}
BENCHMARK(bare_avcodec_decode);

// Bare x264 with the library's options as the product's encoder opens it for BenchEncParam.
class BareX264 {
 public:
  explicit BareX264(std::vector<std::vector<uint8_t>>& frames) : frames_(frames) {
    H264Enc product;
    product.Init(BenchEncParam(320, 240));
    x264_param_t p;
    X264ParamsForBlock(product.EncoderForTesting().Block(), &p);
    product.UnInit();
    enc_ = x264_encoder_open(&p);
    x264_picture_init(&in_);
    in_.img.i_csp = X264_CSP_I420;
    in_.img.i_plane = 3;
    in_.img.i_stride[0] = 320;
    in_.img.i_stride[1] = in_.img.i_stride[2] = 160;
  }
  ~BareX264() { x264_encoder_close(enc_); }
  BareX264(const BareX264&) = delete;
  BareX264& operator=(const BareX264&) = delete;

  void Encode() {
    in_.img.plane[0] = frames_[i_].data();
    in_.img.plane[1] = frames_[i_].data() + 320 * 240;
    in_.img.plane[2] = frames_[i_].data() + 320 * 240 * 5 / 4;
    in_.i_pts = pts_++;
    x264_nal_t* nals = nullptr;
    int count = 0;
    benchmark::DoNotOptimize(x264_encoder_encode(enc_, &nals, &count, &in_, &out_));
    i_ = (i_ + 1) % frames_.size();
  }

 private:
  std::vector<std::vector<uint8_t>>& frames_;
  x264_t* enc_ = nullptr;
  x264_picture_t in_, out_;
  size_t i_ = 0;
  int64_t pts_ = 0;
};

// The product's encoder and bare x264 with the same options, a frame of each in alternation, so
// that the machine's load weighs on both alike.
void h264enc_docodec_320x240(benchmark::State& state) {
  auto frames = BenchFrames(320, 240);
  H264Enc enc;
  enc.Init(BenchEncParam(320, 240));
  enc.SetCallback(nullptr, BenchNoopPicture, 0);
  BareX264 bare(frames);
  size_t i = 0;
  bench::RunInterleaved(
      state, 0,
      [&] {
        enc.DoCodec(frames[i].data(), static_cast<int>(frames[i].size()), static_cast<uint32_t>(i),
                    0);
        int type = 1;
        enc.Control(kVCodecFrameType, &type, 0);
        i = (i + 1) % frames.size();
      },
      [&] { bare.Encode(); }, 1);
  bench::Versus(state, "bare_x264_encode", false);
  bench::Goal(state, 1.05);
}
BENCHMARK(h264enc_docodec_320x240)->Iterations(1000)->UseManualTime();

void bare_x264_encode(benchmark::State& state) {
  auto frames = BenchFrames(320, 240);
  BareX264 bare(frames);
  for (auto _ : state) bare.Encode();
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
