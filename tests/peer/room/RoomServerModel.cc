#include <algorithm>
#include <string>

#include "tests/peer/detail/ProtoWire.h"
#include "tests/peer/room/RoomBodies.h"
#include "tests/peer/room/RoomServerImpl.h"
#include "tests/peer/room/RoomWire.h"

namespace peer::room {

void RoomServer::Impl::RelayStream(const std::string& f, const Client& from, Out* out) {
  if (!roomModel) return;
  for (const Client& c : clients) {
    if (c == from) continue;
    std::string in = f;
    in[7] = 0x00;
    in[8] = 0x18;
    out->others.emplace_back(c, in);
  }
}

std::string RoomServer::Impl::MemberPushFrame(std::uint16_t sub, std::uint64_t uin,
                                              std::uint32_t room, const std::string& body) {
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

void RoomServer::Impl::PushChange(std::uint32_t roomId, std::uint16_t change, std::uint64_t uin,
                                  std::uint32_t flag, Out* out) {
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

void RoomServer::Impl::CheckInstance(const Request& r) {
  if (!roomModel || r.sub == 0x09 || r.sub == 0x109 || r.sub == 0x10D) return;
  auto it = rooms.find(r.room);
  if (it == rooms.end()) return;
  for (const Member& m : it->second.members) {
    if (m.uin == r.uin && m.hasClient && r.instance != it->second.instance) {
      ++instanceMismatches;
    }
  }
}

bool RoomServer::Impl::ReadAbilityItems(const std::string& b,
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

bool RoomServer::Impl::Join(std::uint32_t roomId, std::uint64_t uin, std::uint32_t flag,
                            const Client* client, Out* out) {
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
  out->changes.push_back({roomId, uin, true});
  return true;
}

void RoomServer::Impl::Leave(std::uint32_t roomId, std::uint64_t uin, Out* out) {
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
  const auto gone =
      std::remove_if(members.begin(), members.end(), [&](const Member& m) { return m.uin == uin; });
  if (gone == members.end()) return;
  members.erase(gone, members.end());
  PushChange(roomId, 2, uin, 0, out);
  out->changes.push_back({roomId, uin, false});
}

std::string RoomServer::Impl::QosPushFor(const Request& r, const Client& from) {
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

bool RoomServer::Impl::ModelBody(const Request& r, const Client& from, Out* out,
                                 std::string* body) {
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

}  // namespace peer::room
