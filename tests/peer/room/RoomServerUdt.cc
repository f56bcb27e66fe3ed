#include <chrono>
#include <string>

#include "tests/peer/room/RoomServerImpl.h"
#include "tests/peer/room/RoomWire.h"

namespace peer::room {

bool RoomServer::Impl::AdmitThrottled(size_t bytes) {
  const std::uint32_t rate = udtRules.throttleBytesPerSecond;
  if (rate == 0) return true;
  const std::int64_t now = nowMs ? nowMs()
                                 : std::chrono::duration_cast<std::chrono::milliseconds>(
                                       std::chrono::steady_clock::now().time_since_epoch())
                                       .count();
  const std::int64_t step = now / 100;
  if (step != throttleStep) {
    throttleStep = step;
    throttleUsed = 0;
  }
  if (throttleUsed + bytes > rate / 10) {
    ++throttled;
    return false;
  }
  throttleUsed += bytes;
  return true;
}

void RoomServer::Impl::Relay(const std::string& f, bool v2, const Client& from, Out* out) {
  const size_t head = v2 ? 42 : 31;
  if (f.size() < head + 1) return;
  if (!AdmitThrottled(f.size())) return;
  out->replies.push_back(UdtAck(f, v2));
  Relayed r;
  r.v2 = v2;
  r.uin = v2 ? ReadBe(f, 9, 8) : ReadBe(f, 13, 4);
  r.subType = v2 ? static_cast<std::uint8_t>(f[35]) : 0;
  r.senderSeq = static_cast<std::uint32_t>(v2 ? ReadBe(f, 36, 4) : ReadBe(f, 9, 4));
  const bool send = udtRules.dropSenderSeqs.count(r.senderSeq) == 0 &&
                    udtRules.silenced.count({r.uin, r.subType}) == 0;
  for (const Client& c : clients) {
    if (c == from) continue;
    std::string in = f;
    Readdress(in, v2 ? 0x1A4 : 0xA4, NextRelaySeq(c));
    r.to = c;
    r.frame = in;
    Remember(r);
    if (send) {
      out->others.emplace_back(c, in);
      ++relayedSent;
      if (r.subType == 2 && udtRules.malformedEvery != 0 &&
          ++relayedSinceMalformed >= udtRules.malformedEvery) {
        relayedSinceMalformed = 0;
        auto kind = static_cast<MalformedMedia>(nextMalformed);
        nextMalformed = (nextMalformed + 1) % kMalformedMediaKinds;
        // On TCP a frame that lies about its length would break the stream's framing.
        while (!c.udp && !MalformedKeepsFraming(kind)) {
          kind = static_cast<MalformedMedia>(nextMalformed);
          nextMalformed = (nextMalformed + 1) % kMalformedMediaKinds;
        }
        const std::uint32_t seq = NextRelaySeq(c);
        out->others.emplace_back(c, MalformedDataIn(kind, r.uin, seq, r.senderSeq, seq));
        ++malformedSent;
      }
    }
  }
}

void RoomServer::Impl::ReGetRequest(const std::string& f, bool v2, const Client& from, Out* out) {
  size_t at = v2 ? 42 : 31;
  if (v2) {
    if (f.size() < 43) return;
    at += ReadBe(f, 40, 2);
  }
  if (f.size() < at + 2) return;
  const size_t count = ReadBe(f, at, 2);
  const size_t entry = v2 ? 13 : 8;
  std::string status;
  size_t answered = 0;
  for (size_t i = 0; i < count && f.size() >= at + 2 + (i + 1) * entry; ++i) {
    const size_t e = at + 2 + i * entry;
    ReGet r;
    r.uin = v2 ? ReadBe(f, e, 8) : ReadBe(f, e, 4);
    r.subType = v2 ? static_cast<std::uint8_t>(f[e + 8]) : 0;
    r.senderSeq = static_cast<std::uint32_t>(ReadBe(f, v2 ? e + 9 : e + 4, 4));
    if (udtRules.reGetStatus) {
      PutBe(status, r.uin, v2 ? 8 : 4);
      if (v2) status.push_back(static_cast<char>(r.subType));
      PutBe(status, r.senderSeq, 4);
      status.push_back(1);
      ++answered;
    } else if (udtRules.refuseReGets.count(r.senderSeq) == 0) {
      for (const Relayed& h : history) {
        if (h.to == from && h.uin == r.uin && h.subType == r.subType &&
            h.senderSeq == r.senderSeq) {
          // A new datagram on the client's link: the next packet sequence, as every packet the
          // server sends, which tells the receiver the answer came after its request.
          std::string resend = h.frame;
          Readdress(resend, h.v2 ? 0x1A8 : 0xA8, NextRelaySeq(from));
          r.answered = true;
          if (udtRules.lateReGets) {
            held.push_back({from, resend, 0, true});
          } else {
            out->replies.push_back(resend);
            ++relayedSent;
          }
          break;
        }
      }
    }
    reGets.push_back(r);
  }
  if (udtRules.reGetStatus) {
    std::string body;
    PutBe(body, answered, 2);
    body += status;
    out->replies.push_back(
        UdtFrame(v2, v2 ? 0x1A6 : 0xA6, NextRelaySeq(from), 0, 0, 0, 0, std::string(), body));
  }
}

std::string RoomServer::Impl::UdtAck(const std::string& f, bool v2) {
  const size_t head = v2 ? 42 : 31;
  if (f.size() < head + 1) return {};
  std::string a = f.substr(0, head);
  const std::uint16_t sub = v2 ? 0x1A2 : 0xA2;
  a[7] = static_cast<char>(sub >> 8);
  a[8] = static_cast<char>(sub);
  if (v2) {
    a[40] = 0;  // no extension
    a[41] = 0;
  }
  PutBe(a, 1, 2);
  PutBe(a, 1, 2);
  a += f.substr(3, 4);
  a.push_back(0x03);
  a[1] = static_cast<char>(a.size() >> 8);
  a[2] = static_cast<char>(a.size());
  return a;
}

}  // namespace peer::room
