#pragma once
// The room server stand-in's state, shared by the files that define its handling:
// RoomServer.cc (the public methods, sending and waiting), RoomServerHandle.cc (frames in:
// requests by script, acknowledgements, hello replies and tickets), RoomServerUdt.cc (the UDT
// relay and its re-gets) and RoomServerModel.cc (the room model: join, leave, member pushes and
// the model's answers). Private to this folder.
//
// Thread safety: mu guards every member but the endpoints (made in the constructor, stopped in
// the destructor). Handle, HandlePB, Send and WaitFor take it themselves; the other methods that
// touch the state run under it. The endpoints' threads and the test call in from any thread.

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "tests/peer/TcpServer.h"
#include "tests/peer/UdpEndpoint.h"
#include "tests/peer/room/RoomServer.h"

namespace peer::room {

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

  struct MemberChange {
    std::uint32_t room = 0;
    std::uint64_t uin = 0;
    bool entered = false;
  };
  struct Out {
    std::vector<std::string> replies;                    // to the frame's sender
    std::vector<std::pair<Client, std::string>> others;  // relays
    bool close = false;                                  // close the sender's TCP connection
    std::vector<MemberChange> changes;                   // for the member listener
  };
  std::function<void(std::uint32_t, std::uint64_t, bool)> memberListener;  // guarded by mu
  // Tells the member listener of `changes`; not under mu.
  void TellMembers(const std::vector<MemberChange>& changes);

  // ---- frames in (RoomServerHandle.cc) ----
  // Holds a reply by the script's late and delay switches; true when it was held. Under mu.
  bool HoldReply(const Client& to, const Script& s, const std::string& frame);
  // Under mu: `c` among the clients that relays go to.
  void Register(const Client& c) {
    if (std::find(clients.begin(), clients.end(), c) == clients.end()) clients.push_back(c);
  }
  // Answers a frame from `from`; returns what to send.
  Out Handle(const std::string& f, const Client& from);
  // Answers a protobuf frame: a request by its script, an acknowledgement recorded.
  Out HandlePB(const std::string& f, const Client& from);
  // A protobuf frame: 0x28, head length, body length, GroupVideoHead, body, 0x29.
  static std::string PBFrame(const std::string& access, const std::string& body);
  static std::string PBAccess(const Request& r, const Script& s);
  static std::string MakeReply(const Request& r, const Script& s);
  // Under mu: a command's key against the last ticket issued.
  void CheckTicket(const Request& r);
  // Under mu: the next hello reply, with a fresh ticket.
  std::string HelloReplyBody();

  // ---- the UDT relay (RoomServerUdt.cc) ----
  // Under mu: whether the throttle's current step still has room for `bytes` (and takes them).
  bool AdmitThrottled(size_t bytes);
  // A client's data-out: acknowledged, then relayed to every other client as data-in. Under mu.
  void Relay(const std::string& f, bool v2, const Client& from, Out* out);
  // A re-get request: recorded and answered from the history. Under mu.
  void ReGetRequest(const std::string& f, bool v2, const Client& from, Out* out);
  // The acknowledgement of one data-out frame: its head echoed with the next sub-command and a
  // body of resend on, count 1, the frame's sequence.
  static std::string UdtAck(const std::string& f, bool v2);

  // ---- the room model (RoomServerModel.cc) ----
  // A client's plain stream packet (0x17) in the room model: relayed as 0x18 (the sender's uin
  // and the room kept) to every other client. Under mu.
  void RelayStream(const std::string& f, const Client& from, Out* out);
  // A binary push to one member of a room. Under mu.
  std::string MemberPushFrame(std::uint16_t sub, std::uint64_t uin, std::uint32_t room,
                              const std::string& body);
  // One member change (1 join, 2 leave) pushed as 0x19 to every other member with a client.
  // Under mu.
  void PushChange(std::uint32_t roomId, std::uint16_t change, std::uint64_t uin, std::uint32_t flag,
                  Out* out);
  // Under mu: an in-room command's head instance against its room's.
  void CheckInstance(const Request& r);
  // A 0x09 body: the ability items (u16 count, then u16 tag, u16 length, value), then the u32
  // reserved word. The count names flag bits, not items: the items run up to the reserved word.
  static bool ReadAbilityItems(const std::string& b,
                               std::vector<std::pair<std::uint16_t, std::string>>* items);
  // Joins `uin` to the room (made when missing); false when it was there already. Under mu.
  bool Join(std::uint32_t roomId, std::uint64_t uin, std::uint32_t flag, const Client* client,
            Out* out);
  void Leave(std::uint32_t roomId, std::uint64_t uin, Out* out);
  // The QoS push (0x1B) to a member's client at its first hello in a room, once per client (two
  // clients of one uin each get it); empty when none is configured or it went out already.
  // Under mu.
  std::string QosPushFor(const Request& r, const Client& from);
  // The model's answer body to a room command; false when the model does not answer it. Under
  // mu.
  bool ModelBody(const Request& r, const Client& from, Out* out, std::string* body);

  // ---- sending and waiting (RoomServer.cc) ----
  void SendTo(const Client& to, const std::string& frame);
  // To the last client (the TCP connection or UDP address that spoke last).
  void Send(const std::string& frame);
  // A bounded real-time wait (10 s) for `pred`, checked under mu.
  bool WaitFor(const std::function<bool()>& pred) const;
};

}  // namespace peer::room
