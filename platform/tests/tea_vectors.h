#pragma once
// Committed vectors of the padded 16-round TEA mode. Every wrapper of platform/Tea.h checks its
// output against this table byte for byte, so a change to the layout or the chaining shows up
// in all of them at once.
//
// Inputs of every row:
//   key          00 01 02 ... 0F
//   plain text   byte i = (i * 31 + 7) & 0xFF, for i < plainLen
//   random bytes a fresh source per encryption yielding (0xA5 + 0x3B * k) & 0xFF for k = 0, 1, ...
//                (the head byte takes the first one, masked with 0xF8, then the pad bytes, then
//                the 2 salt bytes)
// The ciphertexts were computed with a separate reference implementation of the layout.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace platform::tea::testdata {

inline constexpr std::uint8_t kVectorKey[16] = {0, 1, 2,  3,  4,  5,  6,  7,
                                                8, 9, 10, 11, 12, 13, 14, 15};

inline std::vector<std::uint8_t> vectorPlain(size_t n) {
  std::vector<std::uint8_t> p(n);
  for (size_t i = 0; i < n; ++i) p[i] = static_cast<std::uint8_t>(i * 31 + 7);
  return p;
}

// A fresh fixed source; call once per encryption.
inline std::function<std::uint8_t()> vectorRandom() {
  return [k = 0u]() mutable { return static_cast<std::uint8_t>(0xA5 + 0x3B * k++); };
}

struct TeaVector {
  size_t plainLen;
  const char* cipherHex;  // lower-case hex; adjacent literals joined
};

inline constexpr TeaVector kTeaVectors[] = {
    {0, "8cfb81f7f14abf89bd12a8da18455799"},
    {1, "c03b2c1ce9679cf02c613094fbca502b"},
    {6, "c29668f75623f05c281932ec59e726e6"},
    {7, "43e7ec27dcd6cc4223565e272e635b05a576e3cf401016e1"},
    {14, "c29668f75623f05c10129e32f50dd36568034caa07954305"},
    {15, "43e7ec27dcd6cc4223565e272e635b05e7b6982aeafd6974791bed5d31dec883"},
    {300,
     "b076a96bcc6c51224af1f640a9cf8bae660c399935dbd42013413489fcccfefe"
     "4f09e198f5ed9b5c69bc326cfd3bf8158a7d94d41fbce8a914f7770d9724c184"
     "ac3f75a5cd4518f5ecbe88d31716a42320547c2e0edfa5d7f964a97d2e8cee8b"
     "1baabb504c20be90eae83d58359a1fa027ab087ad6ec3513dbe7b6f09608f221"
     "46afa227aa1182b414dee3832decdaad22fe51f3028e542d5a29023da8cc5c6f"
     "67a92c3e3b139d02461bcabe57f5ec6607cf0f25883121a00182d509c61defb2"
     "753059a35aa205e8b706b9c56b134b500ebde08838b730f972048101cf138062"
     "153fd818f118405d3478c984259a9ee0514f4488d34ad7669575e78012299805"
     "2e4554a110de16c0254571bab3b2baf1265a2e09294c9a96b056493d89a6a115"
     "0088a5daba4f8afe89eeef34307724e74ed3b0dbc3d8990c"},
};

// The simple chaining (no feedback of the previous intermediate block), same inputs and random
// source as above; computed with the same separate reference implementation.
inline constexpr TeaVector kTeaSimpleVectors[] = {
    {0, "8cfb81f7f14abf891bf2b38c898950db"},
    {1, "c03b2c1ce9679cf089812bc26a065769"},
    {6, "c29668f75623f05c88f929eb7fa24265"},
    {7, "43e7ec27dcd6cc4284b64571bfaf5c472d6ac24d718ab6d7"},
    {14, "c29668f75623f05cb0f28535d348b7e6081598d35920f368"},
    {15, "43e7ec27dcd6cc4284b64571bfaf5c474d10c6dc8a33a230fbe7e449bcfd4fe5"},
    {40,
     "8cfb81f7f14abf899f436ca897b2d758006ccc4a340c006e34d6acfc66d2060726fc5b2420dd1f01"
     "9dfb3cf1443c6f541bb104e03665e376"},
};

// Published 32-round TEA known answer: key and block all zero.
inline constexpr std::uint8_t kTea32ZeroKeyZeroBlock[8] = {0x41, 0xea, 0x3a, 0x0a,
                                                           0x94, 0xba, 0xa9, 0x40};

}  // namespace platform::tea::testdata
