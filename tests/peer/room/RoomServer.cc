#include "tests/peer/room/RoomServer.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>

#include "tests/peer/TcpServer.h"
#include "tests/peer/UdpEndpoint.h"
#include "tests/peer/detail/ProtoWire.h"
#include "tests/peer/room/RoomBodies.h"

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

// A UDT frame sent on: its command (u16 at 7) and packet sequence (u32 at 3), the number of the
// link it goes down.
void Readdress(std::string& frame, std::uint16_t cmd, std::uint32_t seq) {
  frame[7] = static_cast<char>(cmd >> 8);
  frame[8] = static_cast<char>(cmd);
  for (int i = 0; i < 4; ++i) frame[3 + i] = static_cast<char>(seq >> (24 - 8 * i));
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

// A UDT frame: v1 head 31 bytes, v2 head 42 bytes plus the extension block; body; 0x03.
std::string UdtFrame(bool v2, std::uint16_t cmd, std::uint32_t seq, std::uint64_t uin,
                     std::uint8_t subType, std::uint32_t senderSeq, std::uint16_t dataTime,
                     const std::string& ext, const std::string& body) {
  std::string f(1, '\x02');
  PutBe(f, 0, 2);
  PutBe(f, seq, 4);
  PutBe(f, cmd, 2);
  if (v2) {
    PutBe(f, uin, 8);
  } else {
    PutBe(f, senderSeq, 4);
    PutBe(f, static_cast<std::uint32_t>(uin), 4);
  }
  PutBe(f, 0, 8);  // context words
  PutBe(f, dataTime, 2);
  PutBe(f, 0, v2 ? 8 : 4);  // send time
  if (v2) {
    f.push_back(static_cast<char>(subType));
    PutBe(f, senderSeq, 4);
    PutBe(f, ext.size(), 2);
    f += ext;
  }
  f += body;
  f.push_back(0x03);
  f[1] = static_cast<char>(f.size() >> 8);
  f[2] = static_cast<char>(f.size());
  return f;
}

}  // namespace

bool MalformedKeepsFraming(MalformedMedia kind) {
  return kind != MalformedMedia::kTruncated && kind != MalformedMedia::kTotalTooShort;
}

std::string MalformedDataIn(MalformedMedia kind, std::uint64_t uin, std::uint32_t seq,
                            std::uint32_t senderSeq, std::uint32_t seed) {
  // A sound video packet: time stamp, kind 2, key frame, packet 0 of 1, then a payload.
  std::string media = {1, 0, 0, 0, 2, 0, 0, 1, 0, 0, 0, 1};
  std::uint32_t x = seed * 2654435761u + 1;
  for (int i = 0; i < 48; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    media.push_back(static_cast<char>(x));
  }
  std::string f;
  switch (kind) {
    case MalformedMedia::kTruncated:
      f = UdtFrame(true, 0x1A4, seq, uin, 2, senderSeq, 0, {}, media);
      f.resize(f.size() / 2);
      break;
    case MalformedMedia::kTotalTooShort:
      f = UdtFrame(true, 0x1A4, seq, uin, 2, senderSeq, 0, {}, media);
      f[1] = 0;
      f[2] = 20;
      break;
    case MalformedMedia::kNoEndMark:
      f = UdtFrame(true, 0x1A4, seq, uin, 2, senderSeq, 0, {}, media);
      f.back() = 0x7F;
      break;
    case MalformedMedia::kExtensionPastEnd:
      f = UdtFrame(true, 0x1A4, seq, uin, 2, senderSeq, 0, {}, media);
      f[40] = '\xFF';  // the extension length (u16 at 40)
      f[41] = '\xF0';
      break;
    case MalformedMedia::kMediaShorterThanHead:
      f = UdtFrame(true, 0x1A4, seq, uin, 2, senderSeq, 0, {}, media.substr(0, 5));
      break;
    case MalformedMedia::kGarbageMedia:
      media[5] = static_cast<char>(x & 0x7);  // frame type
      media[6] = '\xC8';                      // packet 200
      media[7] = 0;                           // of no data packets
      media[8] = '\xFF';                      // and 255 repair packets
      media[9] = static_cast<char>(x >> 8);   // a random layout indicator
      f = UdtFrame(true, 0x1A4, seq, uin, 2, senderSeq, 0, {}, media);
      break;
  }
  return f;
}

struct RoomServer::Client {
  bool udp = false;
  size_t conn = 0;
  UdpAddress addr;
  bool operator==(const Client& o) const {
    return udp == o.udp && (udp ? addr == o.addr : conn == o.conn);
  }
};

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
  std::string qosPush;                            // guarded by mu: 0x1B body, empty: none
  std::vector<std::pair<std::uint32_t, Client>> qosPushedTo;  // guarded by mu: (room, client)
  std::uint32_t helloMark = 0;                                // guarded by mu
  int ticketSerial = 0;                                       // guarded by mu
  std::string ticket;                                         // guarded by mu: the last one issued
  size_t ticketMismatches = 0;                                // guarded by mu
  std::vector<int> memberPushPlan;                            // guarded by mu
  std::vector<std::pair<Client, std::string>> heldMemberPushes;  // guarded by mu
  size_t instanceMismatches = 0;                                 // guarded by mu
  bool lastIsUdp = false;                                        // guarded by mu
  size_t lastTcp = 0;                                            // guarded by mu
  UdpAddress lastUdp;                                            // guarded by mu
  std::unique_ptr<TcpServer> tcp;
  std::unique_ptr<UdpEndpoint> udp;
  std::unique_ptr<UdpEndpoint> spoof;

  // Fault switches and the UDT relay; all guarded by mu.
  struct Held {
    Client to;
    std::string frame;
    std::int64_t due = 0;
    bool late = false;
  };
  struct Relayed {
    std::uint64_t uin = 0;
    std::uint8_t subType = 0;
    std::uint32_t senderSeq = 0;
    bool v2 = true;
    Client to;
    std::string frame;
  };
  std::vector<Client> clients;
  std::vector<Held> held;
  std::function<std::int64_t()> nowMs;
  bool silent = false;
  UdtRules udtRules;
  std::int64_t throttleStep = -1;
  std::uint64_t throttleUsed = 0;
  size_t throttled = 0;
  // The latest relayed frames, for re-gets: a receiver asks within a second or two, so a
  // window of 4,096 (about 50 s of a class's teacher) serves them in a class of any length.
  static constexpr size_t kHistoryWindow = 4096;
  std::deque<Relayed> history;
  void Remember(Relayed r) {
    history.push_back(std::move(r));
    if (history.size() > kHistoryWindow) history.pop_front();
  }
  std::vector<ReGet> reGets;
  // The frame sequence of each client's down link: every client numbers what it receives from
  // the relay without gaps, whatever the relay sends to the others (a receiver counts a gap as
  // loss).
  std::vector<std::pair<Client, std::uint32_t>> relaySeqs;

  std::uint32_t NextRelaySeq(const Client& to) {
    for (auto& [client, seq] : relaySeqs) {
      if (client == to) return ++seq;
    }
    relaySeqs.emplace_back(to, 1);
    return 1;
  }
  Client LastClient() const {
    Client to;
    to.udp = lastIsUdp;
    to.conn = lastTcp;
    to.addr = lastUdp;
    return to;
  }
  size_t relayedSent = 0;
  std::uint32_t relayedSinceMalformed = 0;
  int nextMalformed = 0;
  size_t malformedSent = 0;

  // The room model: rooms by id, each with an instance, an update sequence and its members (a
  // member added by the test has no client).
  struct Member {
    std::uint64_t uin = 0;
    std::uint32_t flag = 1;
    bool hasClient = false;
    Client client;
  };
  struct Room {
    std::uint32_t instance = 0;
    std::uint32_t seq = 0;
    std::vector<Member> members;
  };
  bool roomModel = false;
  std::uint32_t defaultRoom = 0;
  std::map<std::uint32_t, Room> rooms;
  std::uint32_t nextInstance = 0x100;

  struct Out {
    std::vector<std::string> replies;                    // to the frame's sender
    std::vector<std::pair<Client, std::string>> others;  // relays
    bool close = false;                                  // close the sender's TCP connection
  };

  // Holds a reply by the script's late and delay switches; true when it was held. Under mu.
  bool HoldReply(const Client& to, const Script& s, const std::string& frame) {
    if (!s.late && s.delayMs == 0) return false;
    Held h;
    h.to = to;
    h.frame = frame;
    h.late = s.late || !nowMs;
    h.due = nowMs ? nowMs() + s.delayMs : 0;
    held.push_back(h);
    return true;
  }

  void Register(const Client& c) {
    if (std::find(clients.begin(), clients.end(), c) == clients.end()) clients.push_back(c);
  }

  // A client's data-out: acknowledged, then relayed to every other client as data-in. Under mu.
  // Under mu: whether the throttle's current step still has room for `bytes` (and takes them).
  bool AdmitThrottled(size_t bytes) {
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

  void Relay(const std::string& f, bool v2, const Client& from, Out* out) {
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

  // A client's plain stream packet (0x17) in the room model: relayed as 0x18 (the sender's uin
  // and the room kept) to every other client. Under mu.
  void RelayStream(const std::string& f, const Client& from, Out* out) {
    if (!roomModel) return;
    for (const Client& c : clients) {
      if (c == from) continue;
      std::string in = f;
      in[7] = 0x00;
      in[8] = 0x18;
      out->others.emplace_back(c, in);
    }
  }

  // A re-get request: recorded and answered from the history. Under mu.
  void ReGetRequest(const std::string& f, bool v2, const Client& from, Out* out) {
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

  // A binary push to one member of a room. Under mu.
  std::string MemberPushFrame(std::uint16_t sub, std::uint64_t uin, std::uint32_t room,
                              const std::string& body) {
    const std::uint32_t seq = ++pushSeq;
    pushed[seq] = sub;
    std::string f(1, '\x02');
    PutBe(f, 22 + body.size(), 2);
    PutBe(f, seq, 4);
    PutBe(f, sub, 2);
    PutBe(f, uin, 8);
    PutBe(f, room, 4);
    f += body;
    f.push_back(0x03);
    return f;
  }

  // One member change (1 join, 2 leave) pushed as 0x19 to every other member with a client.
  // Under mu.
  void PushChange(std::uint32_t roomId, std::uint16_t change, std::uint64_t uin, std::uint32_t flag,
                  Out* out) {
    Room& room = rooms[roomId];
    std::string body;
    PutBe(body, 1, 2);
    PutBe(body, ++room.seq, 4);
    PutBe(body, change, 2);
    PutBe(body, uin, 8);
    body.push_back(static_cast<char>(flag));
    body.push_back(0);
    PutBe(body, 0, 4);
    int copies = 1;
    if (!memberPushPlan.empty()) {
      copies = memberPushPlan.front();
      memberPushPlan.erase(memberPushPlan.begin());
    }
    // A repeat is a frame of its own (a push sequence of its own) with the same change.
    std::vector<std::pair<Client, std::string>> frames;
    for (int i = 0; i < (copies < 0 ? 1 : copies); ++i) {
      for (const Member& m : room.members) {
        if (m.uin == uin || !m.hasClient) continue;
        frames.emplace_back(m.client, MemberPushFrame(0x19, m.uin, roomId, body));
      }
    }
    if (copies < 0) {
      heldMemberPushes.insert(heldMemberPushes.end(), frames.begin(), frames.end());
      return;
    }
    out->others.insert(out->others.end(), frames.begin(), frames.end());
    out->others.insert(out->others.end(), heldMemberPushes.begin(), heldMemberPushes.end());
    heldMemberPushes.clear();
  }

  // Under mu: an in-room command's head instance against its room's.
  void CheckInstance(const Request& r) {
    if (!roomModel || r.sub == 0x09 || r.sub == 0x109 || r.sub == 0x10D) return;
    auto it = rooms.find(r.room);
    if (it == rooms.end()) return;
    for (const Member& m : it->second.members) {
      if (m.uin == r.uin && m.hasClient && r.instance != it->second.instance) {
        ++instanceMismatches;
      }
    }
  }

  // A 0x09 body: the ability items (u16 count, then u16 tag, u16 length, value), then the u32
  // reserved word. The count names flag bits, not items: the items run up to the reserved word.
  static bool ReadAbilityItems(const std::string& b,
                               std::vector<std::pair<std::uint16_t, std::string>>* items) {
    if (b.size() < 6) return false;
    const size_t end = b.size() - 4;
    size_t at = 2;
    while (at < end) {
      if (end - at < 4) return false;
      const auto tag = static_cast<std::uint16_t>(ReadBe(b, at, 2));
      const size_t len = ReadBe(b, at + 2, 2);
      if (end - at - 4 < len) return false;
      items->emplace_back(tag, b.substr(at + 4, len));
      at += 4 + len;
    }
    return ReadBe(b, end, 4) == 0;
  }

  // Joins `uin` to the room (made when missing); false when it was there already. Under mu.
  bool Join(std::uint32_t roomId, std::uint64_t uin, std::uint32_t flag, const Client* client,
            Out* out) {
    Room& room = rooms[roomId];
    if (room.instance == 0) room.instance = ++nextInstance;
    for (Member& m : room.members) {
      if (m.uin != uin) continue;
      // Entering again from another connection (its room was lost): that client is the
      // member's now, and it gets the QoS push again at its first hello.
      if (client != nullptr && !(m.hasClient && m.client == *client)) {
        m.hasClient = true;
        m.client = *client;
      }
      return false;
    }
    Member m;
    m.uin = uin;
    m.flag = flag;
    m.hasClient = client != nullptr;
    if (client != nullptr) m.client = *client;
    room.members.push_back(m);
    PushChange(roomId, 1, uin, flag, out);
    return true;
  }

  void Leave(std::uint32_t roomId, std::uint64_t uin, Out* out) {
    auto it = rooms.find(roomId);
    if (it == rooms.end()) return;
    auto& members = it->second.members;
    // The member's client gets the QoS push again when it enters again.
    for (const Member& m : members) {
      if (m.uin != uin || !m.hasClient) continue;
      qosPushedTo.erase(
          std::remove_if(qosPushedTo.begin(), qosPushedTo.end(),
                         [&](const auto& e) { return e.first == roomId && e.second == m.client; }),
          qosPushedTo.end());
    }
    const auto gone = std::remove_if(members.begin(), members.end(),
                                     [&](const Member& m) { return m.uin == uin; });
    if (gone == members.end()) return;
    members.erase(gone, members.end());
    PushChange(roomId, 2, uin, 0, out);
  }

  // The QoS push (0x1B) to a member's client at its first hello in a room, once per client (two
  // clients of one uin each get it); empty when none is configured or it went out already.
  // Under mu.
  std::string QosPushFor(const Request& r, const Client& from) {
    if (!roomModel || qosPush.empty() || (r.sub != 0x15 && r.sub != 0x115)) return {};
    auto it = rooms.find(r.room);
    if (it == rooms.end()) return {};
    const auto& members = it->second.members;
    if (std::none_of(members.begin(), members.end(),
                     [&](const Member& m) { return m.uin == r.uin; })) {
      return {};
    }
    for (const auto& [room, client] : qosPushedTo) {
      if (room == r.room && client == from) return {};
    }
    qosPushedTo.emplace_back(r.room, from);
    return MemberPushFrame(0x1B, r.uin, r.room, qosPush);
  }

  // The model's answer body to a room command; false when the model does not answer it. Under
  // mu.
  bool ModelBody(const Request& r, const Client& from, Out* out, std::string* body) {
    if (!roomModel) return false;
    switch (r.sub) {
      case 0x09:
      case 0x109:
      case 0x10D: {
        // A request for no room in particular (room 0) enters the server's default room.
        const std::uint32_t roomId = r.room == 0 && defaultRoom != 0 ? defaultRoom : r.room;
        const bool existed = rooms.count(roomId) != 0;
        if (r.sub == 0x09 && !r.abilityOk) {
          PutBe(*body, 0, 20);  // room id 0: refused
          return true;
        }
        Join(roomId, r.uin, 1, &from, out);
        const Room& room = rooms[roomId];
        if (r.sub == 0x09) {
          PutBe(*body, 0, 4);
          PutBe(*body, roomId, 4);
          PutBe(*body, room.instance, 4);
          PutBe(*body, existed ? 1 : 0, 4);
          PutBe(*body, room.members.size(), 4);
        } else if (r.sub == 0x109) {
          RoomReply reply;
          reply.roomId = roomId;
          reply.secondId = room.instance;
          reply.oldRoom = existed ? 1 : 0;
          *body = RoomReplyBody(reply);
        } else {
          AcceptReply reply;
          reply.roomId = roomId;
          reply.instance = room.instance;
          for (const Member& m : room.members) reply.members.push_back({m.uin, m.flag, 0});
          *body = AcceptReplyBody(reply);
        }
        return true;
      }
      case 0x0B: {
        const Room& room = rooms[r.room];
        PutBe(*body, 0, 4);
        PutBe(*body, room.seq, 4);
        PutBe(*body, room.members.size(), 2);
        for (const Member& m : room.members) {
          PutBe(*body, m.uin, 8);
          body->push_back(static_cast<char>(m.flag));
          body->push_back(0);
        }
        PutBe(*body, 0, 4);
        return true;
      }
      case 0x11:
        Leave(r.room, r.uin, out);
        PutBe(*body, 0, 4);
        return true;
      case 0x15:
        // Binary hello: no up-link loss, no new key.
        PutBe(*body, 0, 8);
        return true;
      case 0x13:
        // Views granted as asked.
        PutBe(*body, 0, 4);
        return true;
      case 0x25:
        // The audio/video state changed as asked: the change type back, then 0.
        PutBe(*body, r.body.empty() ? 0 : static_cast<unsigned char>(r.body[0]), 4);
        PutBe(*body, 0, 4);
        return true;
      case 0x209:
        // Linked rooms (protobuf commands): the link granted, a GroupVideoBodyRes holding the
        // empty ConnRoomRes (field 22).
        *body = detail::BytesField(22, "");
        return true;
      case 0x20B:
        // The unlink granted: the empty CancelConnRoomRes (field 23).
        *body = detail::BytesField(23, "");
        return true;
      default:
        return false;
    }
  }

  // A protobuf frame: 0x28, head length, body length, GroupVideoHead, body, 0x29.
  static std::string PBFrame(const std::string& access, const std::string& body) {
    const std::string head = detail::VarintField(1, 1) + detail::BytesField(2, access);
    std::string f(1, '\x28');
    PutBe(f, head.size(), 4);
    PutBe(f, body.size(), 4);
    return f + head + body + '\x29';
  }

  // Answers a protobuf frame: a request by its script, an acknowledgement recorded.
  Out HandlePB(const std::string& f, const Client& from) {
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

  static std::string PBAccess(const Request& r, const Script& s) {
    std::string access =
        detail::VarintField(1, r.seq) +
        detail::VarintField(2, s.replySub != 0 ? s.replySub : r.sub + 1) +
        detail::VarintField(3, s.wrongUin ? r.uin ^ 0xFF : r.uin) +
        detail::VarintField(4, s.wrongRoom ? r.room ^ 0xFF : r.room) +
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
    std::string res =
        detail::VarintField(1, 3) + detail::BytesField(2, ticket) + detail::VarintField(3, 5);
    for (int i = 0; i < helloEntries; ++i) res += detail::BytesField(4, "");
    res += detail::VarintField(6, helloMark);
    return detail::BytesField(3, res);
  }

  // Answers a frame from `from`; returns what to send.
  Out Handle(const std::string& f, const Client& from) {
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

  void SendTo(const Client& to, const std::string& frame) {
    if (to.udp) {
      udp->sendTo(to.addr, frame);
    } else {
      tcp->sendTo(to.conn, frame);
    }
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
}

void RoomServer::removeMember(std::uint32_t room, std::uint64_t uin) {
  Impl::Out out;
  {
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->Leave(room, uin, &out);
  }
  for (const auto& [client, frame] : out.others) impl_->SendTo(client, frame);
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
