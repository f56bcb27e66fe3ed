#pragma once
// Most-significant-bit-first writer for crafted H.264 parameter sets and slice headers.

#include <cstdint>
#include <vector>

namespace lantrel_test {

struct BitWriter {
  std::vector<uint8_t> bytes;
  int bit = 0;

  void Put(uint32_t v, int n) {
    for (int i = n - 1; i >= 0; --i) {
      if (bit % 8 == 0) bytes.push_back(0);
      if ((v >> i) & 1) bytes.back() |= static_cast<uint8_t>(0x80 >> (bit % 8));
      ++bit;
    }
  }
  void Ue(uint32_t v) {
    uint64_t x = uint64_t{v} + 1;
    int len = 0;
    while ((x >> len) > 1) ++len;
    Put(0, len);
    Put(static_cast<uint32_t>(x), len + 1);
  }
  void Se(int32_t v) { Ue(v > 0 ? 2 * v - 1 : -2 * v); }
  // Adds the RBSP stop bit and pads to a byte.
  std::vector<uint8_t> Finish() {
    Put(1, 1);
    while (bit % 8) Put(0, 1);
    return bytes;
  }
};

}  // namespace lantrel_test
