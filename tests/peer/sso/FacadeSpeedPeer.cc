#include "tests/peer/sso/FacadeSpeedPeer.h"

#include <cstdio>

#include "tests/peer/detail/ProtoWire.h"

namespace peer::sso {

namespace {

using peer::detail::BytesField;
using peer::detail::ProtoReader;
using peer::detail::VarintField;

std::uint64_t FacadeSpeedBE(const std::string& s, size_t at, int n) {
  std::uint64_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
  return v;
}

void FacadeSpeedPut(std::string* out, std::uint64_t v, int n) {
  for (int i = n - 1; i >= 0; --i) out->push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

bool FacadeSpeedFields(const std::string& m, FacadeSpeedPeer::Message* out) {
  ProtoReader r(m);
  while (!r.done()) {
    std::uint32_t n;
    int type;
    std::uint64_t v = 0;
    std::string bytes;
    if (!r.field(&n, &type, &v, &bytes)) return false;
    if (type == 0) out->numbers[n] = v;
    if (type == 2 && n != 14) out->strings[n] = bytes;
    if (type == 2 && n == 14) {
      std::map<std::uint32_t, std::uint64_t> result;
      std::vector<std::uint32_t> up, dw;
      ProtoReader rr(bytes);
      while (!rr.done()) {
        std::uint32_t rn;
        int rt;
        std::uint64_t rv = 0;
        std::string rb;
        if (!rr.field(&rn, &rt, &rv, &rb)) return false;
        if (rn == 38) up.push_back(static_cast<std::uint32_t>(rv));
        else if (rn == 39) dw.push_back(static_cast<std::uint32_t>(rv));
        else result[rn] = rv;
      }
      out->results.push_back(result);
      out->upSeqs.push_back(up);
      out->dwSeqs.push_back(dw);
    }
  }
  return true;
}

// The common-operation frame's head and body (layout in orlet/CommOprFrame.h).
bool FacadeSpeedFrame(const std::string& f, std::string* body) {
  if (f.size() < 21) return false;
  const std::size_t l = static_cast<unsigned char>(f[20]);
  if (f.size() < 35 + l) return false;
  const std::uint64_t h = FacadeSpeedBE(f, 26 + l, 4), b = FacadeSpeedBE(f, 30 + l, 4);
  if (f.size() - (35 + l) < h + b) return false;
  *body = f.substr(34 + l + h, b);
  return true;
}

std::string FacadeSpeedReply(const std::string& head, const std::string& body) {
  std::string out(16, '\x5a');
  out += std::string("\x00\x01s", 3);
  out.push_back('(');
  FacadeSpeedPut(&out, head.size(), 4);
  FacadeSpeedPut(&out, body.size(), 4);
  return out + head + body + ")";
}

}  // namespace

void FacadeSpeedPeer::SetPlan(const Plan& plan) {
  std::lock_guard<std::mutex> lock(mu_);
  plan_ = plan;
}

std::vector<FacadeSpeedPeer::Message> FacadeSpeedPeer::requests() const {
  std::lock_guard<std::mutex> lock(mu_);
  return requests_;
}

std::vector<FacadeSpeedPeer::Message> FacadeSpeedPeer::reports() const {
  std::lock_guard<std::mutex> lock(mu_);
  return reports_;
}

std::optional<std::string> FacadeSpeedPeer::Handle(std::uint16_t subCmd, const std::string& frame) {
  std::string body;
  Message msg;
  if (FacadeSpeedFrame(frame, &body)) {
    ProtoReader r(body);
    while (!r.done()) {
      std::uint32_t n;
      int type;
      std::uint64_t v = 0;
      std::string bytes;
      if (!r.field(&n, &type, &v, &bytes)) break;
      if (type == 2 && (n == 8 || n == 9)) FacadeSpeedFields(bytes, &msg);
    }
  }
  std::lock_guard<std::mutex> lock(mu_);
  if (subCmd == 0x146) {
    reports_.push_back(msg);
    return FacadeSpeedReply("", "");
  }
  requests_.push_back(msg);
  if (plan_.garbage) return std::string("garbage");
  std::string head;
  if (plan_.headResult != 0) head = VarintField(8, static_cast<std::uint32_t>(plan_.headResult));
  std::string rsp = VarintField(1, plan_.clientIp) + VarintField(2, plan_.testId) +
                    VarintField(3, static_cast<std::uint32_t>((plan_.result << 1) ^ (plan_.result >> 31))) +
                    VarintField(4, plan_.testType);
  for (const Access& a : plan_.access) {
    rsp += BytesField(5, VarintField(1, a.ip) + VarintField(2, a.port) + VarintField(3, a.isp) +
                             VarintField(4, a.country) + VarintField(5, a.prov) +
                             VarintField(6, a.cnt) + VarintField(7, a.gap) +
                             VarintField(8, a.timeout) + VarintField(9, a.size));
  }
  return FacadeSpeedReply(head, BytesField(8, rsp));
}

std::optional<FacadeSpeedPeer::Probe> FacadeSpeedPeer::ParseProbe(const std::string& d) {
  if (d.size() < 14 || static_cast<unsigned char>(d[0]) != 0x95) return std::nullopt;
  Probe p;
  p.size = d.size();
  p.pktLen = static_cast<std::uint16_t>(FacadeSpeedBE(d, 2, 2));
  const std::size_t pb = FacadeSpeedBE(d, 4, 2);
  p.testId = FacadeSpeedBE(d, 6, 8);
  if (d.size() - 14 < pb) return std::nullopt;
  Message m;
  if (!FacadeSpeedFields(d.substr(14, pb), &m)) return std::nullopt;
  p.head = m.numbers;
  return p;
}

std::string FacadeSpeedPeer::Echo(const Probe& probe, const UdpAddress& from,
                                  const std::vector<std::uint32_t>& upSeqs) {
  unsigned o[4] = {0, 0, 0, 0};
  std::sscanf(from.ip.c_str(), "%u.%u.%u.%u", &o[0], &o[1], &o[2], &o[3]);
  const std::uint32_t seen = o[0] | (o[1] << 8) | (o[2] << 16) | (o[3] << 24);
  std::string pb = VarintField(1, probe.testId) + VarintField(4, probe.head.count(4) ? probe.head.at(4) : 0) +
                   VarintField(7, seen);
  for (std::uint32_t s : upSeqs) pb += VarintField(8, s);
  std::string out;
  out.push_back(static_cast<char>(0x95));
  out.push_back(0x01);
  FacadeSpeedPut(&out, probe.pktLen, 2);
  FacadeSpeedPut(&out, pb.size(), 2);
  FacadeSpeedPut(&out, probe.testId, 8);
  return out + pb;
}

}  // namespace peer::sso
