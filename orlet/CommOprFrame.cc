/*
 * Writes request frames by appending fixed-width fields to a string, and reads response frames
 * through a cursor that checks bounds. Every cursor read goes through `take`, so the reader can
 * run a chain of reads and test the flag only before parsing and at the end.
 */
#include "orlet/CommOprFrame.h"

#include <random>

namespace orlet {

namespace {

// Emits the low `bytes` bytes of `v`, highest first: 320 in 2 bytes becomes 0x01 0x40.
void commOprPut(std::string* out, uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out->push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

}  // namespace

uint16_t commOprSequence() {
  // One generator per thread, seeded on first use, so callers need no lock.
  static thread_local std::mt19937 gen{std::random_device{}()};
  return static_cast<uint16_t>((static_cast<uint32_t>(gen()) + 1u) & 0xFFFF);
}

std::string buildCommOprFrame(const std::string& head, const std::string& body,
                              const std::string& signature, uint32_t subCmd, uint64_t tinyId,
                              uint32_t roomId, uint16_t sequence) {
  std::string out;
  // 35 is the sum of the fixed fields: 21 before the signature, 13 up to the head, 1 closing byte.
  out.reserve(35 + signature.size() + head.size() + body.size());
  commOprPut(&out, 0, 2);
  commOprPut(&out, 0, 2);
  commOprPut(&out, sequence, 2);
  commOprPut(&out, 0, 4);
  commOprPut(&out, subCmd & 0xFFFF, 2);
  commOprPut(&out, tinyId, 8);
  out.push_back(static_cast<char>(signature.size() & 0xFF));
  out += signature;
  commOprPut(&out, roomId, 4);
  out.push_back('(');
  commOprPut(&out, head.size(), 4);
  commOprPut(&out, body.size(), 4);
  out += head;
  out += body;
  out.push_back(')');
  return out;
}

bool CommOprCursor::take(size_t n) {
  // `pos_` never passes the size, so the subtraction cannot wrap, whereas `pos_ + n` might for a
  // huge length.
  if (!ok_ || d_.size() - pos_ < n) {
    ok_ = false;
    return false;
  }
  return true;
}

void CommOprCursor::skip(size_t n) {
  if (take(n)) pos_ += n;
}

uint32_t CommOprCursor::u8() {
  if (!take(1)) return 0;
  return static_cast<unsigned char>(d_[pos_++]);
}

uint32_t CommOprCursor::u16() {
  const uint32_t hi = u8();
  const uint32_t lo = u8();
  return ok_ ? (hi << 8) | lo : 0;
}

uint32_t CommOprCursor::u32() {
  const uint32_t hi = u16();
  const uint32_t lo = u16();
  return ok_ ? (hi << 16) | lo : 0;
}

std::string CommOprCursor::bytes(size_t n) {
  if (!take(n)) return {};
  std::string out = d_.substr(pos_, n);
  pos_ += n;
  return out;
}

bool readCommOprFrame(const std::string& data,
                      const std::function<bool(const std::string&)>& parseHead,
                      const std::function<bool(const std::string&)>& parseBody) {
  CommOprCursor c(data);
  for (size_t n : {2, 2, 2, 4, 2, 4}) c.skip(n);
  c.skip(c.u16());
  c.skip(1);
  const uint32_t h = c.u32();
  const uint32_t b = c.u32();
  const std::string head = c.bytes(h);
  // A failed read yields an empty string, which must not reach the parser as a real part.
  if (c.ok() && !parseHead(head)) c.fail();
  const std::string body = c.bytes(b);
  if (c.ok() && !parseBody(body)) c.fail();
  // A missing last byte still fails the frame, after both parsers have run.
  c.skip(1);
  return c.ok();
}

}  // namespace orlet
