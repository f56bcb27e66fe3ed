// The HTTPS signalling channel's SSO frame: a request frame built around a 4 KB body
// (`EncodeSSoPacket`) plus a 4 KB reply read back (`DecodeSSoReply`), against its floor: the
// padded cipher alone enciphering and deciphering the same 4 KB (platform::tea).

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "av/client/IMChannel/http/SSoCoder.h"
#include "bench/BenchSupport.h"
#include "platform/Tea.h"

namespace {

// The default `avclient.sso_key`.
const std::uint8_t kSsoBenchKey[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

// Packs a value as four bytes, high byte first: 2000 (0x7D0) becomes 00 00 07 D0. The braces build
// the string from a list of characters, so zero bytes are kept.
std::string SsoBe32(std::uint32_t v) {
  return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                     static_cast<char>(v >> 8), static_cast<char>(v)};
}
// The length prefix counts its own four bytes: an empty string is written as a bare 4, and a
// 4096-byte body gets 4100.
std::string SsoLv32(const std::string& v) {
  return SsoBe32(static_cast<std::uint32_t>(v.size() + 4)) + v;
}

// A reply frame carrying `body`, built by hand.
std::string SsoReplyFrame(const std::string& body) {
  const std::string inner = SsoBe32(40) + SsoBe32(0) + SsoBe32(0) + SsoLv32("") +
                            SsoLv32("tarsk.videoapp") + SsoLv32("") + SsoBe32(0) + SsoLv32(body);
  // Only the inner part is enciphered; the fields joined in front of it below stay in clear.
  std::vector<std::uint8_t> cipher =
      platform::tea::encrypt(std::vector<std::uint8_t>(inner.begin(), inner.end()), kSsoBenchKey);
  const std::string frame =
      SsoBe32(2000) + "\x02\x1e" + SsoLv32("") + std::string(cipher.begin(), cipher.end());
  // The outer length follows the same rule as `SsoLv32`, counting itself as well as the frame.
  return SsoBe32(static_cast<std::uint32_t>(frame.size() + 4)) + frame;
}

void sso_frame_tea_floor(benchmark::State& state) {
  const std::vector<std::uint8_t> plain(static_cast<std::size_t>(state.range(0)), 0x5A);
  std::vector<std::uint8_t> cipher(platform::tea::encryptedLength(plain.size()));
  std::vector<std::uint8_t> back(plain.size() + 64);
  for (auto _ : state) {
    platform::tea::encrypt(plain.data(), plain.size(), kSsoBenchKey, cipher.data());
    // The length goes in by pointer, so it is set back to the full capacity before each decipher.
    std::size_t n = back.size();
    benchmark::DoNotOptimize(
        platform::tea::decrypt(cipher.data(), cipher.size(), kSsoBenchKey, back.data(), &n));
  }
}

void sso_frame_roundtrip(benchmark::State& state) {
  const std::size_t size = static_cast<std::size_t>(state.range(0));
  const std::vector<std::uint8_t> body(size, 0x5A);
  // Built once, outside the timed loop, so only decoding the reply is measured, not making it.
  const std::string reply = SsoReplyFrame(std::string(size, 'r'));
  morvane::av::SSoPacketInfo info;
  info.appId = 1400012345;
  info.identifier = "123456";
  for (auto _ : state) {
    // Both output buffers are new in each iteration, so their setup and release count towards the
    // round trip, while the floor reuses its own.
    morvane::av::CBIBuffer out;
    morvane::av::EncodeSSoPacket(morvane::av::CBIBuffer(), info, body.data(),
                                 static_cast<std::uint32_t>(size), &out);
    morvane::av::CBIBuffer replyBody;
    benchmark::DoNotOptimize(
        morvane::av::DecodeSSoReply(reinterpret_cast<const std::uint8_t*>(reply.data()),
                                    static_cast<std::uint32_t>(reply.size()), &replyBody));
  }
  bench::Versus(state, "sso_frame_tea_floor");
}

// Both cases need the same size, or the comparison with the floor means nothing.
BENCHMARK(sso_frame_tea_floor)->Arg(4096);
BENCHMARK(sso_frame_roundtrip)->Arg(4096);

}  // namespace
