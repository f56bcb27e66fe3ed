#pragma once
// Hand-written frame bytes for tests: big-endian writers and a minimal protobuf writer, kept
// apart from the product's codecs so golden frames do not share their faults.

#include <cstdint>
#include <string>
#include <vector>

namespace avengine_test {

using Bytes = std::vector<std::uint8_t>;

inline void Be(Bytes& b, std::uint64_t v, int width) {
  for (int i = width - 1; i >= 0; --i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
inline void Raw(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }
inline void Raw(Bytes& b, const std::string& more) { b.insert(b.end(), more.begin(), more.end()); }

// Protobuf wire writing.
inline void PbVarint(Bytes& b, std::uint64_t v) {
  while (v >= 0x80) {
    b.push_back(static_cast<std::uint8_t>(v | 0x80));
    v >>= 7;
  }
  b.push_back(static_cast<std::uint8_t>(v));
}
inline void PbUint(Bytes& b, int field, std::uint64_t v) {
  PbVarint(b, static_cast<std::uint64_t>(field) << 3);
  PbVarint(b, v);
}
inline void PbInt32(Bytes& b, int field, std::int32_t v) {
  PbUint(b, field, static_cast<std::uint64_t>(static_cast<std::int64_t>(v)));
}
inline void PbBytes(Bytes& b, int field, const Bytes& v) {
  PbVarint(b, static_cast<std::uint64_t>(field) << 3 | 2);
  PbVarint(b, v.size());
  Raw(b, v);
}

// A protobuf frame: 0x28, lengths, head, body, 0x29.
inline Bytes PbFrame(const Bytes& head, const Bytes& body) {
  Bytes f{0x28};
  Be(f, head.size(), 4);
  Be(f, body.size(), 4);
  Raw(f, head);
  Raw(f, body);
  f.push_back(0x29);
  return f;
}

}  // namespace avengine_test
