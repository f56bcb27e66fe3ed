/*
 * Writes and reads protobuf fields by hand: each is a varint key, (number << 3) | wire type,
 * followed by its value. The writers return strings that callers concatenate into a message, while
 * ProtoReader moves pos_ through a borrowed string and answers false on bad input.
 */
#include "tests/peer/detail/ProtoWire.h"

namespace peer::detail {

std::string Varint(std::uint64_t v) {
  std::string out;
  // Seven bits go into each byte, lowest group first, with the top bit set on all but the last:
  // 300 becomes AC 02, and 0 still gives one byte.
  while (v >= 0x80) {
    out += static_cast<char>((v & 0x7F) | 0x80);
    v >>= 7;
  }
  out += static_cast<char>(v);
  return out;
}

std::string VarintField(std::uint32_t field, std::uint64_t v) {
  return Varint(std::uint64_t{field} << 3) + Varint(v);
}

std::string BytesField(std::uint32_t field, const std::string& v) {
  return Varint((std::uint64_t{field} << 3) | 2) + Varint(v.size()) + v;
}

std::string Frame(const std::string& message) {
  // The length counts its own four bytes, so a three-byte message starts with 00 00 00 07.
  const std::uint32_t n = static_cast<std::uint32_t>(message.size() + 4);
  std::string out = {static_cast<char>(n >> 24), static_cast<char>(n >> 16),
                     static_cast<char>(n >> 8), static_cast<char>(n)};
  return out + message;
}

bool Unframe(const std::string& body, std::string* message) {
  if (body.size() < 4) return false;
  const std::uint32_t n = (std::uint32_t{static_cast<unsigned char>(body[0])} << 24) |
                          (std::uint32_t{static_cast<unsigned char>(body[1])} << 16) |
                          (std::uint32_t{static_cast<unsigned char>(body[2])} << 8) |
                          std::uint32_t{static_cast<unsigned char>(body[3])};
  if (n != body.size()) return false;
  *message = body.substr(4);
  return true;
}

bool ProtoReader::varint(std::uint64_t* v) {
  *v = 0;
  // Ten bytes at most, with shifts 0 to 63; a tenth byte that still has its top bit set is
  // refused.
  for (int shift = 0; shift < 64; shift += 7) {
    if (pos_ >= s_.size()) return false;
    const auto b = static_cast<unsigned char>(s_[pos_++]);
    *v |= std::uint64_t{b & 0x7Fu} << shift;
    if (!(b & 0x80)) return true;
  }
  return false;
}

bool ProtoReader::field(std::uint32_t* number, int* type, std::uint64_t* v, std::string* bytes) {
  std::uint64_t key;
  if (!varint(&key)) return false;
  *number = static_cast<std::uint32_t>(key >> 3);
  *type = static_cast<int>(key & 7);
  if (*number == 0) return false;
  switch (*type) {
    case 0:
      return varint(v);
    case 1:
      if (s_.size() - pos_ < 8) return false;
      pos_ += 8;
      return true;
    case 5:
      if (s_.size() - pos_ < 4) return false;
      pos_ += 4;
      return true;
    case 2: {
      std::uint64_t n;
      // Comparing n with the bytes left, instead of adding it to pos_, keeps a huge length from
      // wrapping past the check.
      if (!varint(&n) || n > s_.size() - pos_) return false;
      *bytes = s_.substr(pos_, n);
      pos_ += n;
      return true;
    }
    default:
      return false;
  }
}

}  // namespace peer::detail
