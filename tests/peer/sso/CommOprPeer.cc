#include "tests/peer/sso/CommOprPeer.h"

#include "tests/peer/detail/ProtoWire.h"

namespace peer::sso {

namespace {

using peer::detail::BytesField;
using peer::detail::ProtoReader;
using peer::detail::VarintField;

std::uint64_t CommOprBE(const std::string& s, std::size_t at, int n) {
  std::uint64_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
  return v;
}

void CommOprPut(std::string* out, std::uint64_t v, int n) {
  for (int i = n - 1; i >= 0; --i) out->push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

bool CommOprFields(const std::string& message,
                   std::map<std::uint32_t, std::vector<std::uint64_t>>* numbers,
                   std::map<std::uint32_t, std::vector<std::string>>* strings) {
  ProtoReader r(message);
  while (!r.done()) {
    std::uint32_t n;
    int type;
    std::uint64_t v = 0;
    std::string bytes;
    if (!r.field(&n, &type, &v, &bytes)) return false;
    if (type == 0) (*numbers)[n].push_back(v);
    if (type == 2) (*strings)[n].push_back(bytes);
  }
  return true;
}

}  // namespace

bool CommOprPeer::ParseRequest(const std::string& f, Request* out) {
  if (f.size() < 21) return false;
  out->sequence = static_cast<std::uint16_t>(CommOprBE(f, 4, 2));
  out->subCmd = static_cast<std::uint16_t>(CommOprBE(f, 10, 2));
  out->tinyId = CommOprBE(f, 12, 8);
  const std::size_t l = static_cast<unsigned char>(f[20]);
  if (f.size() < 35 + l) return false;
  out->signature = f.substr(21, l);
  out->roomId = static_cast<std::uint32_t>(CommOprBE(f, 21 + l, 4));
  const std::uint64_t h = CommOprBE(f, 26 + l, 4), b = CommOprBE(f, 30 + l, 4);
  if (f.size() - (35 + l) < h + b) return false;
  out->wellFormed = f[25 + l] == '(' && f[34 + l + h + b] == ')' && f.size() == 35 + l + h + b;
  const std::string head = f.substr(34 + l, h), body = f.substr(34 + l + h, b);
  std::map<std::uint32_t, std::vector<std::uint64_t>> headNumbers;
  std::map<std::uint32_t, std::vector<std::string>> headStrings;
  if (!CommOprFields(head, &headNumbers, &headStrings)) return false;
  for (const auto& [n, values] : headNumbers) out->head[n] = values.back();
  ProtoReader r(body);
  while (!r.done()) {
    std::uint32_t n;
    int type;
    std::uint64_t v = 0;
    std::string bytes;
    if (!r.field(&n, &type, &v, &bytes)) return false;
    if (type != 2) continue;
    out->bodyField = n;
    if (!CommOprFields(bytes, &out->numbers, &out->strings)) return false;
  }
  return true;
}

std::string CommOprPeer::BuildReply(std::uint16_t subCmd, const Answer& a) {
  std::string head;
  if (a.headResult != 0) head += VarintField(8, a.headResult);
  if (!a.headErr.empty()) head += BytesField(9, a.headErr);
  std::string sub;
  std::uint32_t field;
  if (subCmd == 0x140) {
    field = 6;
    sub += VarintField(1, a.result);
    for (const LiveUrl& u : a.liveUrls)
      sub += BytesField(2, VarintField(1, u.type) + BytesField(2, u.playUrl) +
                               VarintField(3, u.rateType));
    if (!a.errMsg.empty()) sub += BytesField(3, a.errMsg);
    if (a.channelId != 0) sub += VarintField(4, a.channelId);
    if (a.recordTaskId != 0) sub += VarintField(5, a.recordTaskId);
  } else {
    field = 5;
    sub += VarintField(1, a.result);
    if (!a.errMsg.empty()) sub += BytesField(2, a.errMsg);
    for (const std::string& n : a.names) sub += BytesField(3, n);
  }
  const std::string body = BytesField(field, sub);
  std::string out;
  for (int i = 0; i < 16; ++i) out.push_back(static_cast<char>(0xA0 + i));
  CommOprPut(&out, a.sBlock.size(), 2);
  out += a.sBlock;
  out.push_back('(');
  CommOprPut(&out, head.size(), 4);
  CommOprPut(&out, body.size(), 4);
  return out + head + body + ")";
}

std::optional<std::string> CommOprPeer::Handle(const std::string& reqBody) {
  if (auto speed = speedTest_.Handle(reqBody)) return speed;
  if (reqBody.size() < 12) return std::nullopt;
  const auto subCmd = static_cast<std::uint16_t>(CommOprBE(reqBody, 10, 2));
  if (subCmd != 0x140 && subCmd != 0x142) return std::nullopt;
  Request req;
  const bool parsed = ParseRequest(reqBody, &req);
  std::lock_guard<std::mutex> lock(mu_);
  requests_.push_back(req);
  if (raw_) return *raw_;
  if (!parsed) return std::string("malformed");
  return BuildReply(subCmd, answer_);
}

void CommOprPeer::SetAnswer(const Answer& answer) {
  std::lock_guard<std::mutex> lock(mu_);
  answer_ = answer;
}

void CommOprPeer::SetRaw(const std::optional<std::string>& raw) {
  std::lock_guard<std::mutex> lock(mu_);
  raw_ = raw;
}

std::vector<CommOprPeer::Request> CommOprPeer::requests() const {
  std::lock_guard<std::mutex> lock(mu_);
  return requests_;
}

}  // namespace peer::sso
