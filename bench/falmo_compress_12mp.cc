// The picture compressor on a 12-megapixel JPEG (4000 x 3000, quality 90) at level 1, which
// scales it to 1000 x 750: read, quality estimate, decode at 2/8, encode at quality 70 and write.
// It runs on the engine thread and blocks it meanwhile. Goal: 60 ms or less, at most 1.3x the
// anchor: TurboJPEG's own scaled decode (tjDecompress2 to 1000 x 750) and encode (tjCompress2,
// 4:2:0, quality 70, fast DCT) of the same bytes in memory.

#include <benchmark/benchmark.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "imcore/third_party/falmo/utils/PicCompressor.h"

namespace {

const std::vector<unsigned char>& Source() {
  static const std::vector<unsigned char> jpeg = [] {
    const int w = 4000, h = 3000;
    std::vector<unsigned char> bgr(static_cast<size_t>(w) * h * 3);
    uint32_t seed = 7;
    for (size_t i = 0; i < bgr.size(); ++i) {
      // A gradient with some noise, so the encoder's work looks like a photograph's.
      seed = seed * 1103515245u + 12345u;
      bgr[i] = static_cast<unsigned char>(((i / 3) % w) * 255 / w + (seed >> 28));
    }
    tjhandle enc = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    tjCompress2(enc, bgr.data(), w, w * 3, h, TJPF_BGR, &out, &size, TJSAMP_420, 90, 0);
    std::vector<unsigned char> v(out, out + size);
    tjFree(out);
    tjDestroy(enc);
    return v;
  }();
  return jpeg;
}

std::string WriteSource() {
  char path[] = "/tmp/bench_falmo_12mp_XXXXXX";
  const int fd = mkstemp(path);
  const auto& src = Source();
  if (fd >= 0) {
    if (write(fd, src.data(), src.size()) != static_cast<ssize_t>(src.size())) path[0] = 0;
    close(fd);
  }
  return path;
}

// TurboJPEG's scaled decode and encode of the same bytes in memory, the floor.
class TurboScaled {
 public:
  TurboScaled()
      : dec_(tjInitDecompress()),
        enc_(tjInitCompress()),
        bgr_(static_cast<size_t>(kW) * kH * 3),
        out_(tjBufSize(kW, kH, TJSAMP_420)) {}
  ~TurboScaled() {
    tjDestroy(dec_);
    tjDestroy(enc_);
  }
  void Run(const std::vector<unsigned char>& src) {
    tjDecompress2(dec_, src.data(), src.size(), bgr_.data(), kW, kW * 3, kH, TJPF_BGR,
                  TJFLAG_FASTUPSAMPLE | TJFLAG_NOREALLOC);
    unsigned char* p = out_.data();
    unsigned long size = out_.size();
    tjCompress2(enc_, bgr_.data(), kW, kW * 3, kH, TJPF_BGR, &p, &size, TJSAMP_420, 70,
                TJFLAG_FASTDCT | TJFLAG_NOREALLOC);
    benchmark::DoNotOptimize(size);
  }

 private:
  static constexpr int kW = 1000, kH = 750;
  tjhandle dec_, enc_;
  std::vector<unsigned char> bgr_, out_;
};

// The compressor and the floor, one picture of each in alternation: tens of milliseconds each,
// which the machine's other work moves by more than the goal's margin from run to run.
void BM_CompressJpegFile12mp(benchmark::State& state) {
  const std::string src = WriteSource();
  const std::string dst = src + ".out.jpg";
  TurboScaled bare;
  bench::RunInterleaved(
      state, 0,
      [&] {
        const int r = openfalmo::compressJpegFile(src.c_str(), Source().size(), 1, dst.c_str());
        if (r != 0) state.SkipWithError(openfalmo::getCompressError());
      },
      [&] { bare.Run(Source()); }, 1);
  std::remove(dst.c_str());
  std::remove(src.c_str());
  bench::Versus(state, "BM_Anchor_TurboJpegScaledDecodeEncode", false);
  bench::Goal(state, 1.3);
}
BENCHMARK(BM_CompressJpegFile12mp)->Iterations(40)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_Anchor_TurboJpegScaledDecodeEncode(benchmark::State& state) {
  TurboScaled bare;
  for (auto _ : state) bare.Run(Source());
}
BENCHMARK(BM_Anchor_TurboJpegScaledDecodeEncode)->Unit(benchmark::kMillisecond);

}  // namespace
