/*
 * Answers authority requests from a script and logs what was asked. Handle decodes the request,
 * then stores the record and copies the script under one lock, and builds the reply from that copy
 * after releasing it. A request that fails to decode is still recorded and answered, so tests tell
 * the cases apart by the record's framed flag.
 */
#include "tests/peer/avapp/AvAppAuthority.h"

#include "tests/peer/detail/ProtoWire.h"

namespace peer::avapp {

using peer::detail::BytesField;
using peer::detail::ProtoReader;
using peer::detail::VarintField;

namespace {

void AaPutBE32(std::string& out, std::uint32_t v) {
  for (int i = 3; i >= 0; --i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// The caller must make sure that four bytes exist at this offset. The cast to an unsigned byte
// stops values from 0x80 up from being sign-extended into the result.
std::uint32_t AaGetBE32(const std::string& s, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<std::uint8_t>(s[at + i]);
  return v;
}

}  // namespace

bool AvAppAuthority::ParseRequestBody(const std::string& body, Record* out) {
  // Stored before any check, so a malformed request keeps its raw bytes in the record.
  out->body = body;
  // Ten bytes are the two parentheses and the two 4-byte lengths, the smallest possible frame.
  if (body.size() < 10 || body[0] != '(' || body.back() != ')') return false;
  // The lengths are widened to 64 bits so that their sum below cannot wrap.
  const std::uint64_t h = AaGetBE32(body, 1);
  const std::uint64_t b = AaGetBE32(body, 5);
  // The lengths must account for the body exactly: H = 3 and B = 4 need 17 bytes.
  if (9 + h + b + 1 != body.size()) return false;
  const std::string head = body.substr(9, h);
  const std::string req = body.substr(9 + h, b);
  ProtoReader headReader(head);
  while (!headReader.done()) {
    std::uint32_t number = 0;
    int type = 0;
    std::uint64_t v = 0;
    std::string bytes;
    if (!headReader.field(&number, &type, &v, &bytes)) return false;
    // Keeps repeated field numbers, whereas the maps hold just the last value of each.
    out->headOrder.push_back(number);
    if (type == 0) out->head[number] = v;
    if (type == 2) out->headBytes[number] = bytes;
  }
  ProtoReader reqReader(req);
  while (!reqReader.done()) {
    std::uint32_t number = 0;
    int type = 0;
    std::uint64_t v = 0;
    std::string bytes;
    if (!reqReader.field(&number, &type, &v, &bytes)) return false;
    out->reqBodyFields.push_back(number);
    if (number != 2 || type != 2) continue;
    ProtoReader sub(bytes);
    while (!sub.done()) {
      std::uint32_t n = 0;
      int t = 0;
      std::uint64_t sv = 0;
      std::string sb;
      if (!sub.field(&n, &t, &sv, &sb)) return false;
      if (t == 0) out->sub[n] = sv;
      if (n == 5 && t == 2) out->authBuffer = sb;
    }
  }
  // Set only after every field has parsed. An earlier failure leaves the fields read so far in the
  // record with framed still false.
  out->framed = true;
  return true;
}

std::string AvAppAuthority::ReplyBody(const Script& s) {
  std::string rsp;
  switch (s.shape) {
    case Shape::kNoField2:
      rsp = BytesField(1, VarintField(1, 3));
      break;
    case Shape::kBadRspBody:
      rsp = std::string("\x12\x7f\x08", 3);  // field 2 claims 127 bytes
      break;
    // Also serves the shapes that damage only the framing, so their RspBody itself is well formed.
    default:
      rsp = BytesField(2, VarintField(1, s.value) + BytesField(2, s.text));
      break;
  }
  if (s.shape == Shape::kNoParen) return "x" + rsp;
  std::string out = "(";
  AaPutBE32(out, s.shape == Shape::kHeadPastEnd ? 1000 : 0);
  // No closing parenthesis follows the reply, so a length just one above the real size already
  // points past the end.
  AaPutBE32(out, s.shape == Shape::kBodyPastEnd ? static_cast<std::uint32_t>(rsp.size() + 1)
                                                : static_cast<std::uint32_t>(rsp.size()));
  out += rsp;
  return out;
}

void AvAppAuthority::SetScript(Script script) {
  std::lock_guard<std::mutex> g(mu_);
  script_ = std::move(script);
}

std::optional<std::string> AvAppAuthority::Handle(const AppPacket& packet) {
  Record record;
  record.packet = packet;
  ParseRequestBody(packet.body, &record);
  Script s;
  {
    std::lock_guard<std::mutex> g(mu_);
    records_.push_back(record);
    s = script_;
  }
  // Checked after the record is stored, so unanswered requests can be inspected too.
  if (s.shape == Shape::kSilent) return std::nullopt;
  return AppReplyPacket(packet, s.result, s.result != 0 ? "failed" : "", ReplyBody(s));
}

std::vector<AvAppAuthority::Record> AvAppAuthority::records() const {
  std::lock_guard<std::mutex> g(mu_);
  return records_;
}

}  // namespace peer::avapp
