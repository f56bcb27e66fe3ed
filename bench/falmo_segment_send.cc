// One upload segment as the transfer engine sends it: the MD5 of an 8 KiB segment, then the
// frame with its TEA-encrypted abstract (encodePackage), against the bare mechanisms: Mbed TLS's
// MD5 over the same 8 KiB and platform::tea::encrypt of an abstract of the same length. Goal:
// 30 us or less per segment, at most 1.3x the anchor.

#include <mbedtls/md5.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "imcore/third_party/falmo/codec/TcpCodec.h"
#include "imcore/third_party/falmo/config/TransferConfig.h"
#include "imcore/third_party/falmo/layerFileTransaction/DataTransInfo.h"
#include "imcore/third_party/falmo/layerRequest/FalmoRequest.h"
#include "imcore/third_party/falmo/utils/MD5.h"
#include "platform/Tea.h"
#include "proto/imcore/open_falmo.pb.h"

namespace {

const std::string kTinyId = "144115198000000001";
const std::string kSessionKey = "0123456789abcdef";

std::vector<uint8_t> Segment(size_t n) {
  std::vector<uint8_t> v(n);
  uint32_t seed = 11;
  for (auto& b : v) {
    seed = seed * 1103515245u + 12345u;
    b = static_cast<uint8_t>(seed >> 24);
  }
  return v;
}

// A picture transfer whose segment bytes are already in memory.
class SegmentTransaction : public openfalmo::Transaction {
 public:
  SegmentTransaction() : Transaction(nullptr, nullptr, 1, 1, nullptr) {
    setTransType(openfalmo::kTransPicUp);
    fileMd5_ = std::string(16, '\x5a');
  }
};

void falmo_segment_send(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  const auto segment = Segment(n);
  openfalmo::SessionConf::instance().setFalmoSessionInfo("ticket", kSessionKey);
  SegmentTransaction transfer;
  auto info = std::make_unique<openfalmo::DataTransInfo>();
  info->setOwner(&transfer);
  info->setLength(n);
  info->setFileSize(n * 4);
  openfalmo::DataTransInfo* seg = info.get();
  openfalmo::DataUpRequest request(nullptr, kTinyId, 1400012345, "IMFALMO.PicUp", 1, 1, 1,
                                   std::move(info));
  openfalmo::TcpCodec codec(1);
  openfalmo::FrameRef frame;
  for (auto _ : state) {
    openfalmo::MD5 md5;
    md5.update(segment.data(), n);
    md5.finalize();
    seg->setSegMd5(md5.digest());
    if (codec.encodePackage(&request, segment.data(), n, &frame) != 0) {
      state.SkipWithError("encodePackage failed");
      break;
    }
    benchmark::DoNotOptimize(frame->data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(n));
  bench::Versus(state, "md5_tea_anchor");
}

void md5_tea_anchor(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  const auto segment = Segment(n);
  // The abstract the engine encrypts for this segment.
  morvane::im::UploadPicReqAbstract abs;
  abs.set_bytes_from_tinyid(kTinyId);
  abs.set_bytes_to_tinyid(kTinyId);
  abs.set_uint32_busi_id(1);
  abs.set_bytes_bin_md5(std::string(16, '\x5a'));
  abs.set_uint64_filesize(n * 4);
  abs.set_uint64_file_sessionid(0x1234567800000000ull + 1700000000);
  abs.set_bytes_seg_md5(std::string(16, '\x33'));
  const std::string plain = abs.SerializeAsString();
  std::vector<uint8_t> cipher(platform::tea::encryptedLength(plain.size()));
  uint8_t key[16];
  std::copy(kSessionKey.begin(), kSessionKey.end(), key);
  unsigned char digest[16];
  for (auto _ : state) {
    mbedtls_md5_ret(segment.data(), n, digest);
    platform::tea::encrypt(reinterpret_cast<const uint8_t*>(plain.data()), plain.size(), key,
                           cipher.data());
    benchmark::DoNotOptimize(digest);
    benchmark::DoNotOptimize(cipher.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(n));
}

}  // namespace

BENCHMARK(falmo_segment_send)->Arg(8192);
BENCHMARK(md5_tea_anchor)->Arg(8192);
