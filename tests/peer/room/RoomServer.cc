#include "tests/peer/room/RoomServer.h"

#include <chrono>
#include <functional>
#include <mutex>

#include "tests/peer/TcpServer.h"
#include "tests/peer/UdpEndpoint.h"
#include "tests/peer/detail/ProtoWire.h"
#include "tests/peer/room/RoomServerImpl.h"
#include "tests/peer/room/RoomWire.h"

namespace peer::room {

void RoomServer::Impl::SendTo(const Client& to, const std::string& frame) {
  if (to.udp) {
    udp->sendTo(to.addr, frame);
  } else {
    tcp->sendTo(to.conn, frame);
  }
}

void RoomServer::Impl::Send(const std::string& frame) {
  bool udpLast;
  size_t conn;
  UdpAddress addr;
  {
    std::lock_guard<std::mutex> lock(mu);
    udpLast = lastIsUdp;
    conn = lastTcp;
    addr = lastUdp;
  }
  if (udpLast) {
    udp->sendTo(addr, frame);
  } else {
    tcp->sendTo(conn, frame);
  }
}

bool RoomServer::Impl::WaitFor(const std::function<bool()>& pred) const {
  std::unique_lock<std::mutex> lock(mu);
  return cv.wait_for(lock, std::chrono::seconds(10), pred);
}

RoomServer::RoomServer() : RoomServer(0) {}

RoomServer::RoomServer(std::uint16_t port) : impl_(std::make_shared<Impl>()) {
  Impl* impl = impl_.get();
  auto framer = [](std::string_view b) { return RoomFrameLength(b); };
  auto scripts = [impl](size_t) {
    return [impl](TcpServer::Connection& c, const std::string& frame) {
      Client from;
      from.conn = c.index();
      {
        std::lock_guard<std::mutex> lock(impl->mu);
        impl->lastIsUdp = false;
        impl->lastTcp = c.index();
      }
      Impl::Out out = impl->Handle(frame, from);
      for (const auto& [to, f] : out.others) impl->SendTo(to, f);
      impl->TellMembers(out.changes);
      std::string replies;
      for (const std::string& r : out.replies) replies += r;
      return TcpServer::Action{replies, out.close};
    };
  };
  if (port == 0) {
    impl_->tcp = std::make_unique<TcpServer>(framer, scripts);
  } else {
    impl_->tcp = std::make_unique<TcpServer>(framer, scripts, "127.0.0.1", port);
  }
  impl_->udp = std::make_unique<UdpEndpoint>(
      [impl](UdpEndpoint& e, const Datagram& d) {
        Client from;
        from.udp = true;
        from.addr = d.from;
        {
          std::lock_guard<std::mutex> lock(impl->mu);
          impl->lastIsUdp = true;
          impl->lastUdp = d.from;
        }
        Impl::Out out = impl->Handle(d.data, from);
        for (const std::string& r : out.replies)
          if (!r.empty()) e.sendTo(d.from, r);
        for (const auto& [to, f] : out.others) impl->SendTo(to, f);
        impl->TellMembers(out.changes);
      },
      port);
  impl_->spoof = std::make_unique<UdpEndpoint>();
}

RoomServer::~RoomServer() {
  impl_->tcp->stop();
  impl_->udp->stop();
  impl_->spoof->stop();
}

bool RoomServer::ok() const { return impl_->tcp->ok() && impl_->udp->ok(); }

void RoomServer::setClock(std::function<std::int64_t()> nowMs) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->nowMs = std::move(nowMs);
}

size_t RoomServer::releaseLate() {
  std::vector<Impl::Held> send;
  {
    std::lock_guard<std::mutex> lock(impl_->mu);
    std::vector<Impl::Held> keep;
    for (Impl::Held& h : impl_->held) (h.late ? send : keep).push_back(std::move(h));
    impl_->held.swap(keep);
  }
  for (const Impl::Held& h : send) impl_->SendTo(h.to, h.frame);
  return send.size();
}

size_t RoomServer::releaseDue() {
  std::vector<Impl::Held> send;
  {
    std::lock_guard<std::mutex> lock(impl_->mu);
    if (!impl_->nowMs) return 0;
    const std::int64_t now = impl_->nowMs();
    std::vector<Impl::Held> keep;
    for (Impl::Held& h : impl_->held) {
      (!h.late && h.due <= now ? send : keep).push_back(std::move(h));
    }
    impl_->held.swap(keep);
  }
  for (const Impl::Held& h : send) impl_->SendTo(h.to, h.frame);
  return send.size();
}

size_t RoomServer::heldCount() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->held.size();
}

void RoomServer::setSilent(bool silent) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->silent = silent;
}

void RoomServer::setRefuseConnections(bool refuse) {
  TcpServer::Faults faults;
  faults.closeAfterAccept = refuse;
  impl_->tcp->setFaults(faults);
}

void RoomServer::closeTcpClients() {
  for (size_t i = 0; i < impl_->tcp->acceptedCount(); ++i) impl_->tcp->closeConnection(i);
}

void RoomServer::setUdpFaults(const UdpFaults& faults) { impl_->udp->setFaults(faults); }

size_t RoomServer::udpDroppedCount() const { return impl_->udp->droppedCount(); }

void RoomServer::setUdtRules(const UdtRules& rules) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->udtRules = rules;
}

std::uint32_t RoomServer::sendDataIn(std::uint64_t uin, std::uint8_t subType,
                                     std::uint32_t senderSeq, std::uint16_t dataTime,
                                     const std::string& media, const std::string& ext, bool v1) {
  std::string frame;
  std::uint32_t seq;
  bool send;
  Client to;
  {
    std::lock_guard<std::mutex> lock(impl_->mu);
    to = impl_->LastClient();
    seq = impl_->NextRelaySeq(to);
    frame = UdtFrame(!v1, v1 ? 0xA4 : 0x1A4, seq, uin, v1 ? 0 : subType, senderSeq, dataTime, ext,
                     media);
    Impl::Relayed r;
    r.uin = v1 ? static_cast<std::uint32_t>(uin) : uin;
    r.subType = v1 ? 0 : subType;
    r.senderSeq = senderSeq;
    r.v2 = !v1;
    r.to = to;
    r.frame = frame;
    impl_->Remember(r);
    send = impl_->udtRules.dropSenderSeqs.count(senderSeq) == 0 &&
           impl_->udtRules.silenced.count({r.uin, r.subType}) == 0;
    if (send) ++impl_->relayedSent;
  }
  if (send) impl_->SendTo(to, frame);
  return seq;
}

void RoomServer::sendMalformedDataIn(MalformedMedia kind, std::uint64_t uin,
                                     std::uint32_t senderSeq, std::uint32_t seed) {
  std::string frame;
  {
    std::lock_guard<std::mutex> lock(impl_->mu);
    frame = MalformedDataIn(kind, uin, impl_->NextRelaySeq(impl_->LastClient()), senderSeq, seed);
    ++impl_->malformedSent;
  }
  impl_->Send(frame);
}

size_t RoomServer::malformedSent() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->malformedSent;
}

void RoomServer::sendDataOutEmpty(bool v1) {
  std::string body;
  PutBe(body, 1, 4);
  PutBe(body, 2, 4);
  std::uint32_t seq;
  {
    std::lock_guard<std::mutex> lock(impl_->mu);
    seq = impl_->NextRelaySeq(impl_->LastClient());
  }
  impl_->Send(UdtFrame(!v1, v1 ? 0xAA : 0x1AA, seq, 0, 0, 0, 0, std::string(), body));
}

void RoomServer::sendSpoofed(const std::string& frame) {
  UdpAddress to;
  {
    std::lock_guard<std::mutex> lock(impl_->mu);
    to = impl_->lastUdp;
  }
  impl_->spoof->sendTo(to, frame);
}

std::vector<RoomServer::ReGet> RoomServer::regets() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->reGets;
}

size_t RoomServer::throttledCount() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->throttled;
}

size_t RoomServer::relayedCount() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->relayedSent;
}

std::uint16_t RoomServer::tcpPort() const { return impl_->tcp->port(); }
std::uint16_t RoomServer::udpPort() const { return impl_->udp->port(); }

void RoomServer::setScript(std::uint16_t requestSub, const Script& script) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->scripts[requestSub] = script;
  impl_->dropped[requestSub] = 0;
}

void RoomServer::setTarget(std::uint64_t uin, std::uint32_t room) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->targetUin = uin;
  impl_->targetRoom = room;
}

std::uint32_t RoomServer::sendPush(std::uint16_t sub, const std::string& body, std::uint64_t uinXor,
                                   std::uint32_t roomXor, int copies) {
  std::string f;
  std::uint32_t seq;
  {
    std::lock_guard<std::mutex> lock(impl_->mu);
    seq = ++impl_->pushSeq;
    impl_->pushed[seq] = sub;
    f.push_back(0x02);
    PutBe(f, 22 + body.size(), 2);
    PutBe(f, seq, 4);
    PutBe(f, sub, 2);
    PutBe(f, impl_->targetUin ^ uinXor, 8);
    PutBe(f, impl_->targetRoom ^ roomXor, 4);
  }
  f += body;
  f.push_back(0x03);
  for (int i = 0; i < copies; ++i) impl_->Send(f);
  return seq;
}

std::uint32_t RoomServer::sendPBPush(std::uint16_t sub, const std::string& body) {
  std::string access;
  std::uint32_t seq;
  {
    std::lock_guard<std::mutex> lock(impl_->mu);
    seq = ++impl_->pushSeq;
    impl_->pushed[seq] = sub;
    access = detail::VarintField(1, seq) + detail::VarintField(2, sub) +
             detail::VarintField(3, impl_->targetUin) + detail::VarintField(4, impl_->targetRoom);
  }
  impl_->Send(Impl::PBFrame(access, body));
  return seq;
}

void RoomServer::sendStream(std::uint64_t sender, std::uint32_t room, const std::string& payload) {
  std::string f;
  f.push_back(0x02);
  PutBe(f, 30 + payload.size(), 2);
  PutBe(f, 1, 4);
  PutBe(f, 0x18, 2);
  PutBe(f, sender, 8);
  PutBe(f, room, 4);
  PutBe(f, 0, 4);
  PutBe(f, 0, 4);
  f += payload;
  f.push_back(0x03);
  impl_->Send(f);
}

std::vector<std::uint32_t> RoomServer::sendMerged(const std::string& frame, size_t pieceSize,
                                                  std::uint32_t message,
                                                  const std::vector<size_t>& order) {
  std::vector<std::string> pieces;
  for (size_t at = 0; at < frame.size(); at += pieceSize)
    pieces.push_back(frame.substr(at, pieceSize));
  std::vector<size_t> sequence = order;
  if (sequence.empty()) {
    for (size_t i = 0; i < pieces.size(); ++i) sequence.push_back(i);
  }
  std::vector<std::uint32_t> seqs;
  for (size_t i : sequence) {
    if (i >= pieces.size()) continue;
    std::string body;
    PutBe(body, message, 4);
    PutBe(body, pieces.size(), 2);
    PutBe(body, i + 1, 2);
    PutBe(body, pieces[i].size(), 2);
    body += pieces[i];
    seqs.push_back(sendPush(0x23, body));
  }
  return seqs;
}

void RoomServer::sendRaw(const std::string& frame) { impl_->Send(frame); }

std::string RoomServer::makeReply(const Request& request, const Script& script) const {
  return Impl::MakeReply(request, script);
}

std::pair<std::string, std::uint16_t> RoomServer::udpClient() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return {impl_->lastUdp.ip, impl_->lastUdp.port};
}

void RoomServer::setRoomModel(bool on) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->roomModel = on;
}

void RoomServer::setDefaultRoom(std::uint32_t room) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->defaultRoom = room;
}

void RoomServer::addMember(std::uint32_t room, std::uint64_t uin, std::uint32_t flag) {
  Impl::Out out;
  {
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->Join(room, uin, flag, nullptr, &out);
  }
  for (const auto& [client, frame] : out.others) impl_->SendTo(client, frame);
  impl_->TellMembers(out.changes);
}

void RoomServer::removeMember(std::uint32_t room, std::uint64_t uin) {
  Impl::Out out;
  {
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->Leave(room, uin, &out);
  }
  for (const auto& [client, frame] : out.others) impl_->SendTo(client, frame);
  impl_->TellMembers(out.changes);
}

void RoomServer::setMemberListener(
    std::function<void(std::uint32_t room, std::uint64_t uin, bool entered)> listener) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->memberListener = std::move(listener);
}

void RoomServer::Impl::TellMembers(const std::vector<MemberChange>& changes) {
  if (changes.empty()) return;
  std::function<void(std::uint32_t, std::uint64_t, bool)> listener;
  {
    std::lock_guard<std::mutex> lock(mu);
    listener = memberListener;
  }
  if (!listener) return;
  for (const MemberChange& c : changes) listener(c.room, c.uin, c.entered);
}

std::vector<std::uint64_t> RoomServer::roomMembers(std::uint32_t room) const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  std::vector<std::uint64_t> uins;
  auto it = impl_->rooms.find(room);
  if (it == impl_->rooms.end()) return uins;
  for (const auto& m : it->second.members) uins.push_back(m.uin);
  return uins;
}

void RoomServer::setQosPush(const std::string& body) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->qosPush = body;
}

void RoomServer::setHelloReplies(int entries, std::uint32_t mark) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->helloReplies = true;
  impl_->helloEntries = entries;
  impl_->helloMark = mark;
}

std::string RoomServer::lastTicket() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->ticket;
}

void RoomServer::setMemberPushPlan(const std::vector<int>& plan) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->memberPushPlan = plan;
}

size_t RoomServer::instanceMismatches() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->instanceMismatches;
}

size_t RoomServer::ticketMismatches() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->ticketMismatches;
}

std::vector<RoomServer::Request> RoomServer::requests() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->requests;
}

std::vector<RoomServer::Ack> RoomServer::acks() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->acks;
}

std::vector<std::string> RoomServer::streams() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->streams;
}

std::vector<std::string> RoomServer::udtFrames() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->udt;
}

bool RoomServer::waitForUdtFrames(size_t count) const {
  return impl_->WaitFor([&] { return impl_->udt.size() >= count; });
}

bool RoomServer::waitForTcpClient() const { return impl_->tcp->waitForAccepted(1); }

bool RoomServer::waitForRequests(size_t count) const {
  return impl_->WaitFor([&] { return impl_->requests.size() >= count; });
}
bool RoomServer::waitForAcks(size_t count) const {
  return impl_->WaitFor([&] { return impl_->acks.size() >= count; });
}
bool RoomServer::waitForStreams(size_t count) const {
  return impl_->WaitFor([&] { return impl_->streams.size() >= count; });
}

std::uint16_t RefusingTcpPort() {
  TcpServer server;
  const std::uint16_t port = server.port();
  server.stop();
  return port;
}

}  // namespace peer::room
