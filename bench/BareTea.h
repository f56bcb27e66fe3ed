#pragma once
// The floor of the padded TEA cipher for the benchmarks: the bare chained 16-round loop over a
// buffer already padded (a multiple of 8 bytes), keys and blocks in registers, no padding drawn
// and nothing checked. (Little-endian machines.)

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace bench {

// The floor of the feedback chain over `len` bytes (a multiple of 8): X_i = P_i ^ C_{i-1},
// C_i = E(X_i) ^ X_{i-1}, the key taken per message as the cipher does.
// Big-endian words by one load or store and a byte swap.
inline std::uint32_t BareLoad(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return __builtin_bswap32(v);
}
inline void BareStore(std::uint8_t* p, std::uint32_t v) {
  v = __builtin_bswap32(v);
  std::memcpy(p, &v, 4);
}

inline void BareTeaEncrypt(const std::uint8_t* in, size_t len, const std::uint8_t* key,
                    std::uint8_t* out) {
  const std::uint32_t k0 = BareLoad(key), k1 = BareLoad(key + 4), k2 = BareLoad(key + 8),
                      k3 = BareLoad(key + 12);
  std::uint32_t xy = 0, xz = 0, cy = 0, cz = 0;
  for (size_t off = 0; off < len; off += 8) {
    std::uint32_t y = BareLoad(in + off) ^ cy, z = BareLoad(in + off + 4) ^ cz;
    const std::uint32_t py = y, pz = z;
    std::uint32_t sum = 0;
    for (int r = 0; r < 16; ++r) {
      sum += 0x9E3779B9u;
      y += ((z << 4) + k0) ^ (z + sum) ^ ((z >> 5) + k1);
      z += ((y << 4) + k2) ^ (y + sum) ^ ((y >> 5) + k3);
    }
    cy = y ^ xy;
    cz = z ^ xz;
    xy = py;
    xz = pz;
    BareStore(out + off, cy);
    BareStore(out + off + 4, cz);
  }
}

// The reverse: X_i = D(C_i ^ X_{i-1}), P_i = X_i ^ C_{i-1}.
inline void BareTeaDecrypt(const std::uint8_t* in, size_t len, const std::uint8_t* key,
                    std::uint8_t* out) {
  const std::uint32_t k0 = BareLoad(key), k1 = BareLoad(key + 4), k2 = BareLoad(key + 8),
                      k3 = BareLoad(key + 12);
  std::uint32_t xy = 0, xz = 0, cy = 0, cz = 0;
  for (size_t off = 0; off < len; off += 8) {
    const std::uint32_t ny = BareLoad(in + off), nz = BareLoad(in + off + 4);
    std::uint32_t y = ny ^ xy, z = nz ^ xz;
    std::uint32_t sum = 0x9E3779B9u * 16;
    for (int r = 0; r < 16; ++r) {
      z -= ((y << 4) + k2) ^ (y + sum) ^ ((y >> 5) + k3);
      y -= ((z << 4) + k0) ^ (z + sum) ^ ((z >> 5) + k1);
      sum -= 0x9E3779B9u;
    }
    xy = y;
    xz = z;
    BareStore(out + off, y ^ cy);
    BareStore(out + off + 4, z ^ cz);
    cy = ny;
    cz = nz;
  }
}

}  // namespace bench
