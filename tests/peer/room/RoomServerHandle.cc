#include <mutex>
#include <string>

#include "tests/peer/detail/ProtoWire.h"
#include "tests/peer/room/RoomServerImpl.h"
#include "tests/peer/room/RoomWire.h"

namespace peer::room {

bool RoomServer::Impl::HoldReply(const Client& to, const Script& s, const std::string& frame) {
  if (!s.late && s.delayMs == 0) return false;
  Held h;
  h.to = to;
  h.frame = frame;
  h.late = s.late || !nowMs;
  h.due = nowMs ? nowMs() + s.delayMs : 0;
  held.push_back(h);
  return true;
}

RoomServer::Impl::Out RoomServer::Impl::Handle(const std::string& f, const Client& from) {
  {
    std::lock_guard<std::mutex> lock(mu);
    Register(from);
  }
  Out out;
  if (!f.empty() && static_cast<unsigned char>(f[0]) == 0x28) return HandlePB(f, from);
  if (f.size() < 22 || static_cast<unsigned char>(f[0]) != 0x02) return out;
  const std::uint32_t seq = static_cast<std::uint32_t>(ReadBe(f, 3, 4));
  const std::uint16_t sub = static_cast<std::uint16_t>(ReadBe(f, 7, 2));
  std::unique_lock<std::mutex> lock(mu);
  if (sub == 0x17) {
    if (f.size() >= 30) {
      streams.push_back(f.substr(29, f.size() - 30));
      RelayStream(f, from, &out);
    }
    cv.notify_all();
    return out;
  }
  if (sub == 0xA5 || sub == 0x1A5) {
    udt.push_back(f);
    cv.notify_all();
    if (!silent) ReGetRequest(f, sub == 0x1A5, from, &out);
    return out;
  }
  if (sub == 0xA1 || sub == 0x1A1) {
    udt.push_back(f);
    cv.notify_all();
    if (!silent) Relay(f, sub == 0x1A1, from, &out);
    return out;
  }
  auto pushedIt = pushed.find(seq);
  if (pushedIt != pushed.end() && AckSubOf(pushedIt->second) == sub && f.size() >= 30) {
    acks.push_back(
        {seq, sub, static_cast<std::uint32_t>(ReadBe(f, 25, 4)), f.substr(29, f.size() - 30)});
    cv.notify_all();
    return out;
  }
  if (f.size() < 27) return out;
  Request r;
  r.seq = seq;
  r.sub = sub;
  r.uin = ReadBe(f, 9, 8);
  r.room = static_cast<std::uint32_t>(ReadBe(f, 17, 4));
  r.instance = static_cast<std::uint32_t>(ReadBe(f, 21, 4));
  const size_t k = static_cast<unsigned char>(f[25]);
  if (f.size() < 27 + k) return out;
  r.key = f.substr(26, k);
  r.body = f.substr(26 + k, f.size() - 27 - k);
  if (sub == 0x09) r.abilityOk = ReadAbilityItems(r.body, &r.abilityItems);
  CheckTicket(r);
  CheckInstance(r);
  requests.push_back(r);
  cv.notify_all();
  auto it = scripts.find(sub);
  if (silent) return out;
  if (it == scripts.end()) {
    Script model;
    if (ModelBody(r, from, &out, &model.body)) {
      out.replies.push_back(MakeReply(r, model));
      const std::string qos = QosPushFor(r, from);
      if (!qos.empty()) out.replies.push_back(qos);
    }
    return out;
  }
  const Script script = it->second;
  if (script.neverAnswer) return out;
  if (dropped[sub] < script.dropCopies) {
    ++dropped[sub];
    return out;
  }
  if (script.closeTcp && !from.udp) {
    out.close = true;
    return out;
  }
  const std::string reply = MakeReply(r, script);
  if (HoldReply(from, script, reply)) return out;
  out.replies.push_back(reply);
  if (script.duplicate) out.replies.push_back(reply);
  out.close = script.closeAfterReply && !from.udp;
  return out;
}

RoomServer::Impl::Out RoomServer::Impl::HandlePB(const std::string& f, const Client& from) {
  Out out;
  if (f.size() < 10) return out;
  const std::uint64_t h = ReadBe(f, 1, 4), b = ReadBe(f, 5, 4);
  if (9 + h + b + 1 != f.size()) return out;
  Request r;
  r.protobuf = true;
  std::uint32_t result = 1;
  const std::string headBytes = f.substr(9, h);  // the reader keeps a reference
  detail::ProtoReader head(headBytes);
  std::uint32_t n;
  int type;
  std::uint64_t v;
  std::string bytes;
  while (!head.done() && head.field(&n, &type, &v, &bytes)) {
    if (n != 2) continue;
    detail::ProtoReader access(bytes);
    std::string inner;
    while (!access.done() && access.field(&n, &type, &v, &inner)) {
      if (n == 1) r.seq = static_cast<std::uint32_t>(v);
      if (n == 2) r.sub = static_cast<std::uint16_t>(v);
      if (n == 3) r.uin = v;
      if (n == 4) r.room = static_cast<std::uint32_t>(v);
      if (n == 5) r.instance = static_cast<std::uint32_t>(v);
      if (n == 6) r.key = inner;
      if (n == 31) r.ext = inner;
      if (n == 11) result = static_cast<std::uint32_t>(v);
    }
  }
  r.body = f.substr(9 + h, b);
  std::unique_lock<std::mutex> lock(mu);
  auto pushedIt = pushed.find(r.seq);
  if (pushedIt != pushed.end() && AckSubOf(pushedIt->second) == r.sub) {
    acks.push_back({r.seq, r.sub, result, r.body});
    cv.notify_all();
    return out;
  }
  CheckTicket(r);
  CheckInstance(r);
  requests.push_back(r);
  cv.notify_all();
  std::string helloBody;
  if (helloReplies && r.sub == 0x115) helloBody = HelloReplyBody();
  auto it = scripts.find(r.sub);
  if (silent) return out;
  if (it == scripts.end()) {
    std::string modelBody;
    if (ModelBody(r, from, &out, &modelBody)) {
      const std::string qos = QosPushFor(r, from);
      lock.unlock();
      out.replies.push_back(PBFrame(PBAccess(r, Script{}), modelBody));
      if (!qos.empty()) out.replies.push_back(qos);
      return out;
    }
    if (helloBody.empty()) return out;
    const std::string qos = QosPushFor(r, from);
    lock.unlock();
    out.replies.push_back(PBFrame(PBAccess(r, Script{}), helloBody));
    if (!qos.empty()) out.replies.push_back(qos);
    return out;
  }
  if (it->second.neverAnswer) return out;
  if (dropped[r.sub] < it->second.dropCopies) {
    ++dropped[r.sub];
    return out;
  }
  const Script& s = it->second;
  if (s.closeTcp && !from.udp) {
    out.close = true;
    return out;
  }
  // The reply is made and held under the lock that recorded the request: a test that saw the
  // request finds its late reply held.
  std::string body = !helloBody.empty() ? helloBody : s.body;
  if (s.truncateBody >= 0 && static_cast<size_t>(s.truncateBody) < body.size()) {
    body.resize(static_cast<size_t>(s.truncateBody));
  }
  std::string reply;
  if (s.headless) {
    reply.assign(1, '\x28');
    PutBe(reply, 0, 4);
    PutBe(reply, body.size(), 4);
    reply += body + '\x29';
  } else {
    reply = PBFrame(PBAccess(r, s), body);
  }
  if (HoldReply(from, s, reply)) return out;
  out.replies.push_back(reply);
  if (s.duplicate) out.replies.push_back(reply);
  out.close = s.closeAfterReply && !from.udp;
  return out;
}

std::string RoomServer::Impl::PBFrame(const std::string& access, const std::string& body) {
  const std::string head = detail::VarintField(1, 1) + detail::BytesField(2, access);
  std::string f(1, '\x28');
  PutBe(f, head.size(), 4);
  PutBe(f, body.size(), 4);
  return f + head + body + '\x29';
}

std::string RoomServer::Impl::PBAccess(const Request& r, const Script& s) {
  std::string access = detail::VarintField(1, r.seq) +
                       detail::VarintField(2, s.replySub != 0 ? s.replySub : r.sub + 1) +
                       detail::VarintField(3, s.wrongUin ? r.uin ^ 0xFF : r.uin) +
                       detail::VarintField(4, s.wrongRoom ? r.room ^ 0xFF : r.room) +
                       detail::VarintField(11, static_cast<std::uint64_t>(static_cast<std::int64_t>(
                                                   static_cast<std::int32_t>(s.result))));
  if (!s.message.empty()) access += detail::BytesField(12, s.message);
  return access;
}

std::string RoomServer::Impl::MakeReply(const Request& r, const Script& s) {
  std::string f;
  f.push_back(0x02);
  PutBe(f, 0, 2);
  PutBe(f, r.seq, 4);
  PutBe(f, s.replySub != 0 ? s.replySub : r.sub + 1, 2);
  PutBe(f, s.wrongUin ? r.uin ^ 0xFF : r.uin, 8);
  PutBe(f, s.result, 4);
  PutBe(f, s.message.size(), 2);
  f += s.message;
  f += s.body;
  f.push_back(0x03);
  f[1] = static_cast<char>(f.size() >> 8);
  f[2] = static_cast<char>(f.size());
  return f;
}

void RoomServer::Impl::CheckTicket(const Request& r) {
  if (!ticket.empty() && r.key != ticket) ++ticketMismatches;
}

std::string RoomServer::Impl::HelloReplyBody() {
  ticket = "ticket-" + std::to_string(++ticketSerial);
  std::string res =
      detail::VarintField(1, 3) + detail::BytesField(2, ticket) + detail::VarintField(3, 5);
  for (int i = 0; i < helloEntries; ++i) res += detail::BytesField(4, "");
  res += detail::VarintField(6, helloMark);
  return detail::BytesField(3, res);
}

}  // namespace peer::room
