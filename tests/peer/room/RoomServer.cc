#include "tests/peer/room/RoomServer.h"

#include <chrono>
#include <condition_variable>
#include <functional>

#include "tests/peer/TcpServer.h"
#include "tests/peer/UdpEndpoint.h"
#include "tests/peer/detail/ProtoWire.h"

namespace peer::room {
namespace {

std::uint64_t ReadBe(const std::string& s, size_t at, int width) {
  std::uint64_t v = 0;
  for (int i = 0; i < width; ++i) v = v << 8 | static_cast<unsigned char>(s[at + i]);
  return v;
}

void PutBe(std::string& s, std::uint64_t v, int width) {
  for (int i = width - 1; i >= 0; --i) s.push_back(static_cast<char>(v >> (8 * i)));
}

// The acknowledgement of a push: the next sub-command, except 0x79, answered by 0x80.
std::uint16_t AckSubOf(std::uint16_t push) {
  return push == 0x79 ? 0x80 : static_cast<std::uint16_t>(push + 1);
}

// Its own framer by the channel's rules: 0x02 u16 total at 1; 0x28 head + body + 10.
long RoomFrameLength(std::string_view b) {
  if (b.size() < 9) return 0;
  std::uint64_t total = 0;
  const unsigned char first = static_cast<unsigned char>(b[0]);
  if (first == 0x02) {
    total = static_cast<std::uint64_t>(static_cast<unsigned char>(b[1])) << 8 |
            static_cast<unsigned char>(b[2]);
  } else if (first == 0x28) {
    std::uint64_t h = 0, l = 0;
    for (int i = 0; i < 4; ++i) h = h << 8 | static_cast<unsigned char>(b[1 + i]);
    for (int i = 0; i < 4; ++i) l = l << 8 | static_cast<unsigned char>(b[5 + i]);
    total = h + l + 10;
  } else {
    return -1;
  }
  if (total < 9 || total > 65535) return -1;
  return b.size() >= total ? static_cast<long>(total) : 0;
}

}  // namespace

struct RoomServer::Impl {
  mutable std::mutex mu;
  mutable std::condition_variable cv;
  std::map<std::uint16_t, Script> scripts;        // guarded by mu
  std::map<std::uint16_t, int> dropped;           // guarded by mu: copies dropped per sub-command
  std::vector<Request> requests;                  // guarded by mu
  std::vector<Ack> acks;                          // guarded by mu
  std::vector<std::string> streams;               // guarded by mu
  std::vector<std::string> udt;                   // guarded by mu: UDT data-out frames
  std::map<std::uint32_t, std::uint16_t> pushed;  // guarded by mu: seq -> push sub-command
  std::uint32_t pushSeq = 0x100;                  // guarded by mu
  std::uint64_t targetUin = 0;                    // guarded by mu
  std::uint32_t targetRoom = 0;                   // guarded by mu
  bool helloReplies = false;                      // guarded by mu
  int helloEntries = 0;                           // guarded by mu
  std::uint32_t helloMark = 0;                    // guarded by mu
  int ticketSerial = 0;                           // guarded by mu
  std::string ticket;                             // guarded by mu: the last one issued
  size_t ticketMismatches = 0;                    // guarded by mu
  bool lastIsUdp = false;                         // guarded by mu
  size_t lastTcp = 0;                             // guarded by mu
  UdpAddress lastUdp;                             // guarded by mu
  std::unique_ptr<TcpServer> tcp;
  std::unique_ptr<UdpEndpoint> udp;

  // A protobuf frame: 0x28, head length, body length, GroupVideoHead, body, 0x29.
  static std::string PBFrame(const std::string& access, const std::string& body) {
    const std::string head = detail::VarintField(1, 1) + detail::BytesField(2, access);
    std::string f(1, '\x28');
    PutBe(f, head.size(), 4);
    PutBe(f, body.size(), 4);
    return f + head + body + '\x29';
  }

  // Answers a protobuf frame: a request by its script, an acknowledgement recorded.
  std::vector<std::string> HandlePB(const std::string& f, bool* close) {
    std::vector<std::string> out;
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
    requests.push_back(r);
    cv.notify_all();
    std::string helloBody;
    if (helloReplies && r.sub == 0x115) helloBody = HelloReplyBody();
    auto it = scripts.find(r.sub);
    if (it == scripts.end()) {
      if (helloBody.empty()) return out;
      lock.unlock();
      out.push_back(PBFrame(PBAccess(r, Script{}), helloBody));
      return out;
    }
    if (it->second.neverAnswer) return out;
    if (dropped[r.sub] < it->second.dropCopies) {
      ++dropped[r.sub];
      return out;
    }
    const Script s = it->second;
    lock.unlock();
    if (s.closeChannel) {
      *close = true;
      return out;
    }
    std::string body = s.makeBody ? s.makeBody(r) : !helloBody.empty() ? helloBody : s.body;
    if (s.truncateBody >= 0 && static_cast<size_t>(s.truncateBody) < body.size()) {
      body.resize(static_cast<size_t>(s.truncateBody));
    }
    if (s.headless) {
      std::string frame(1, '\x28');
      PutBe(frame, 0, 4);
      PutBe(frame, body.size(), 4);
      out.push_back(frame + body + '\x29');
    } else {
      out.push_back(PBFrame(PBAccess(r, s), body));
    }
    if (s.duplicate) out.push_back(out.back());
    return out;
  }

  static std::string PBAccess(const Request& r, const Script& s) {
    std::string access =
        detail::VarintField(1, r.seq) +
        detail::VarintField(2, s.replySub != 0 ? s.replySub : r.sub + 1) +
        detail::VarintField(3, s.wrongUin ? r.uin ^ 0xFF : r.uin) +
        detail::VarintField(11, static_cast<std::uint64_t>(static_cast<std::int64_t>(
                                    static_cast<std::int32_t>(s.result))));
    if (!s.message.empty()) access += detail::BytesField(12, s.message);
    return access;
  }

  // Under mu: a command's key against the last ticket issued.
  void CheckTicket(const Request& r) {
    if (!ticket.empty() && r.key != ticket) ++ticketMismatches;
  }

  // Under mu: the next hello reply, with a fresh ticket.
  std::string HelloReplyBody() {
    ticket = "ticket-" + std::to_string(++ticketSerial);
    std::string res = detail::VarintField(1, 3) + detail::BytesField(2, ticket) +
                      detail::VarintField(3, 5);
    for (int i = 0; i < helloEntries; ++i) res += detail::BytesField(4, "");
    res += detail::VarintField(6, helloMark);
    return detail::BytesField(3, res);
  }

  // Answers a frame; returns the replies to send.
  std::vector<std::string> Handle(const std::string& f, bool* close) {
    std::vector<std::string> out;
    if (!f.empty() && static_cast<unsigned char>(f[0]) == 0x28) return HandlePB(f, close);
    if (f.size() < 22 || static_cast<unsigned char>(f[0]) != 0x02) return out;
    const std::uint32_t seq = static_cast<std::uint32_t>(ReadBe(f, 3, 4));
    const std::uint16_t sub = static_cast<std::uint16_t>(ReadBe(f, 7, 2));
    std::unique_lock<std::mutex> lock(mu);
    if (sub == 0x17) {
      if (f.size() >= 30) streams.push_back(f.substr(29, f.size() - 30));
      cv.notify_all();
      return out;
    }
    if (sub == 0xA5 || sub == 0x1A5) {  // re-get requests: recorded, answered by nobody yet
      udt.push_back(f);
      cv.notify_all();
      return out;
    }
    if (sub == 0xA1 || sub == 0x1A1) {
      udt.push_back(f);
      cv.notify_all();
      out.push_back(UdtAck(f, sub == 0x1A1));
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
    CheckTicket(r);
    requests.push_back(r);
    cv.notify_all();
    auto it = scripts.find(sub);
    if (it == scripts.end()) return out;
    const Script script = it->second;
    if (script.neverAnswer) return out;
    if (dropped[sub] < script.dropCopies) {
      ++dropped[sub];
      return out;
    }
    lock.unlock();
    out.push_back(MakeReply(r, script));
    if (script.duplicate) out.push_back(out.back());
    return out;
  }

  // The acknowledgement of one data-out frame: its head echoed with the next sub-command and a
  // body of resend on, count 1, the frame's sequence.
  static std::string UdtAck(const std::string& f, bool v2) {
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

  static std::string MakeReply(const Request& r, const Script& s) {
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

  void Send(const std::string& frame) {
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

  bool WaitFor(const std::function<bool()>& pred) const {
    std::unique_lock<std::mutex> lock(mu);
    return cv.wait_for(lock, std::chrono::seconds(10), pred);
  }
};

RoomServer::RoomServer() : impl_(std::make_shared<Impl>()) {
  Impl* impl = impl_.get();
  impl_->tcp = std::make_unique<TcpServer>([](std::string_view b) { return RoomFrameLength(b); },
                                           [impl](size_t) {
                                             return [impl](TcpServer::Connection& c,
                                                           const std::string& frame) {
                                               {
                                                 std::lock_guard<std::mutex> lock(impl->mu);
                                                 impl->lastIsUdp = false;
                                                 impl->lastTcp = c.index();
                                               }
                                               std::string replies;
                                               bool close = false;
                                               for (const std::string& r :
                                                    impl->Handle(frame, &close))
                                                 replies += r;
                                               return TcpServer::Action{replies, close};
                                             };
                                           });
  impl_->udp = std::make_unique<UdpEndpoint>([impl](UdpEndpoint& e, const Datagram& d) {
    {
      std::lock_guard<std::mutex> lock(impl->mu);
      impl->lastIsUdp = true;
      impl->lastUdp = d.from;
    }
    bool close = false;  // a datagram channel has nothing to close
    for (const std::string& r : impl->Handle(d.data, &close))
      if (!r.empty()) e.sendTo(d.from, r);
  });
}

RoomServer::~RoomServer() {
  impl_->tcp->stop();
  impl_->udp->stop();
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
                                   std::uint32_t roomXor) {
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
  impl_->Send(f);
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
  for (size_t at = 0; at < frame.size(); at += pieceSize) pieces.push_back(frame.substr(at, pieceSize));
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
