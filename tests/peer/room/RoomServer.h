#pragma once
// The room's interface server as the room engine's network processor meets it, written apart
// from the engine: binary command frames (0x02 ... 0x03) and protobuf frames (0x28 ... 0x29,
// framed only) over TCP, one frame per datagram over UDP.
//
// Requests are parsed by field and answered from a per-sub-command script: the reply echoes the
// sequence and the uin and carries a result, a u16-prefixed message and a body. Pushes carry a
// running sequence, the target uin and the room id; acknowledgements (sub-command of a push + 1)
// are recorded with their sequence, result and exact body. Stream packets (0x18) are sent on
// request; client stream packets (0x17) are recorded.
//
// Fault switches: per command (Script) drop copies, never answer, a result, a wrong uin or room,
// a duplicate reply, a late reply (held until releaseLate), a delayed one (held until the test's
// clock has moved on by delayMs, then sent by releaseDue), closing the TCP connection instead of
// answering or right after the reply; for the whole server: silence (record, answer nothing),
// refusing TCP connections, closing every TCP client, and seeded loss, reordering, duplication and
// delay of UDP datagrams (peer::UdpFaults, both directions).
//
// UDT media relay: a client's data-out (0xA1 / 0x1A1) is acknowledged (0xA2 / 0x1A2) and relayed
// to every other client that has spoken as data-in (0xA4 / 0x1A4, same version, the extension
// block kept) under the server's own packet sequence, and kept in a history. Re-get requests
// (0xA5 / 0x1A5) are recorded and answered from the history with resends (0xA8 / 0x1A8);
// switches refuse listed sender sequences, hold the answers until releaseLate, or answer with a
// re-get reply (0xA6 / 0x1A6) instead. Relays of listed sender sequences or of a silenced
// (uin, sub-type) stream are kept in the history but not sent. The test can send data-in of fake
// members and data-out-empty (0xAA / 0x1AA) itself, and spoofed datagrams from a second port.
//
// Thread safety: every method from any thread.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tests/peer/UdpEndpoint.h"

namespace peer::room {

// Data-in frames a faulty relay might send (v2, data-in 0x1A4). The first two lie about the
// frame's own length, so they only make sense as UDP datagrams (on TCP they would break the
// stream's framing); the others keep the frame's length honest.
enum class MalformedMedia {
  kTruncated,             // a good frame cut short: the total length names bytes never sent
  kTotalTooShort,         // the total length ends inside the head
  kNoEndMark,             // the last byte is not 0x03
  kExtensionPastEnd,      // the extension block's length runs past the frame
  kMediaShorterThanHead,  // a media packet of 5 bytes (its head alone is 12)
  kGarbageMedia,          // a video media head with impossible packet counts, then random bytes
};
inline constexpr int kMalformedMediaKinds = 6;
bool MalformedKeepsFraming(MalformedMedia kind);
// One such frame from member `uin` (sub-type 2) under packet sequence `seq` and sender sequence
// `senderSeq`; `seed` picks the garbage.
std::string MalformedDataIn(MalformedMedia kind, std::uint64_t uin, std::uint32_t seq,
                            std::uint32_t senderSeq, std::uint32_t seed);

class RoomServer {
 public:
  struct UdtRules {
    std::set<std::uint32_t> dropSenderSeqs;  // relays of these are kept, not sent
    std::set<std::pair<std::uint64_t, std::uint8_t>> silenced;  // (uin, sub-type) not relayed
    std::set<std::uint32_t> refuseReGets;                       // sender sequences never re-sent
    bool lateReGets = false;                                    // re-sends held until releaseLate()
    bool reGetStatus = false;  // answer re-gets with 0xA6 / 0x1A6 (status 1)
    // After every `malformedEvery`-th relayed main-video data-in (sub-type 2; 0: never) one
    // malformed frame from the same member follows it to the same client, the kinds of
    // MalformedMedia in turn (on TCP those that keep the framing), with the relayed frame's
    // sender sequence, so that a receiver's ordering is not thrown off (what gets past the
    // frame checks is a duplicate there).
    std::uint32_t malformedEvery = 0;
    // The relay's intake as a narrow link (0: unlimited): data-out frames take their size from a
    // budget of this many bytes a second, refilled in 100-ms steps of the test's clock (setClock;
    // the process's steady clock without one). A frame the step's budget cannot take is lost on
    // the way in: recorded, neither acknowledged nor relayed.
    std::uint32_t throttleBytesPerSecond = 0;
  };
  struct ReGet {
    std::uint64_t uin = 0;
    std::uint8_t subType = 0;
    std::uint32_t senderSeq = 0;
    bool answered = false;  // re-sent from the history
  };
  struct Request {
    bool protobuf = false;
    std::uint32_t seq = 0;
    std::uint16_t sub = 0;
    std::uint64_t uin = 0;
    std::uint32_t room = 0;
    std::uint32_t instance = 0;
    std::string key;
    std::string body;
    std::string ext;  // protobuf heads: the raw SimpleBodyExt of access-head field 31
    // 0x09 bodies: the ability option's items (tag, value) read past, and whether the body was
    // items followed by the 4-byte reserved word (a body that is not is refused: room id 0).
    std::vector<std::pair<std::uint16_t, std::string>> abilityItems;
    bool abilityOk = false;
  };
  struct Script {
    std::uint16_t replySub = 0;  // 0: request sub-command + 1
    std::uint32_t result = 0;
    std::string message;
    std::string body;
    int dropCopies = 0;            // copies of the request ignored before answering
    bool neverAnswer = false;      // record, never answer
    bool wrongUin = false;         // answer for another uin
    bool duplicate = false;        // send the reply twice
    bool wrongRoom = false;        // protobuf replies: answer for another room
    bool late = false;             // hold the reply until releaseLate()
    std::int64_t delayMs = 0;      // hold the reply this long on the test's clock (releaseDue)
    bool closeTcp = false;         // close the TCP connection instead of answering
    bool closeAfterReply = false;  // close the TCP connection right after the reply
    // Protobuf requests (0x28 frames) only:
    bool headless = false;  // answer with a head length of 0 (no head at all)
    int truncateBody = -1;  // >= 0: the reply's body cut to this many bytes
  };
  struct Ack {
    std::uint32_t seq = 0;
    std::uint16_t sub = 0;
    std::uint32_t result = 0;
    std::string body;
  };

  RoomServer();
  // TCP and UDP both on 127.0.0.1:`port` (lantrel-peer's fixed port); ok() is false when taken.
  explicit RoomServer(std::uint16_t port);
  ~RoomServer();
  bool ok() const;

  std::uint16_t tcpPort() const;
  std::uint16_t udpPort() const;

  void setScript(std::uint16_t requestSub, const Script& script);
  // The uin and room pushes and streams are addressed to.
  void setTarget(std::uint64_t uin, std::uint32_t room);

  // Server-initiated frames to the last client (TCP connection or UDP address that spoke last).
  // Returns the sequence used. `uinXor`/`roomXor` make the push foreign.
  // `copies` sends the same frame that many times (a duplicated push).
  std::uint32_t sendPush(std::uint16_t sub, const std::string& body, std::uint64_t uinXor = 0,
                         std::uint32_t roomXor = 0, int copies = 1);
  // A protobuf push (0x28 frame) with the target uin and room in its access head.
  std::uint32_t sendPBPush(std::uint16_t sub, const std::string& body);
  void sendStream(std::uint64_t sender, std::uint32_t room, const std::string& payload);
  // Cuts `frame` into merge pushes (0x23: u32 message, u16 total, u16 index from 1, u16 length,
  // payload) of `pieceSize` bytes and sends the pieces in `order` (piece numbers from 0; empty:
  // in order; a number left out is lost, one repeated is duplicated). The sequences used.
  std::vector<std::uint32_t> sendMerged(const std::string& frame, size_t pieceSize,
                                        std::uint32_t message,
                                        const std::vector<size_t>& order = {});
  // Sends raw bytes to the last client.
  void sendRaw(const std::string& frame);
  // A reply as the script would make it, for a given request (late replies).
  std::string makeReply(const Request& request, const Script& script) const;

  // ---- fault switches ----
  // The test's clock (ms) for delayed replies; without one they wait for releaseLate().
  void setClock(std::function<std::int64_t()> nowMs);
  size_t releaseLate();  // sends every late reply and held re-send; answers how many
  size_t releaseDue();   // sends the delayed replies whose time has come
  // Replies held (late or delayed) and not sent yet. A request shows in requests() before its
  // reply is made and held: wait for this before moving the clock for a delayed reply.
  size_t heldCount() const;
  void setSilent(bool silent);
  void setRefuseConnections(bool refuse);
  void closeTcpClients();
  void setUdpFaults(const UdpFaults& faults);
  // UDP datagrams the faults dropped, both directions.
  size_t udpDroppedCount() const;

  // ---- UDT relay ----
  void setUdtRules(const UdtRules& rules);
  // A fake member's data-in to the last client (0x1A4, or 0xA4 with `v1`), kept for re-gets.
  // Answers the packet sequence used.
  std::uint32_t sendDataIn(std::uint64_t uin, std::uint8_t subType, std::uint32_t senderSeq,
                           std::uint16_t dataTime, const std::string& media,
                           const std::string& ext = {}, bool v1 = false);
  // A malformed data-in (MalformedDataIn) to the last client; not kept for re-gets.
  void sendMalformedDataIn(MalformedMedia kind, std::uint64_t uin, std::uint32_t senderSeq,
                           std::uint32_t seed = 1);
  // Malformed frames sent, by sendMalformedDataIn and by the `malformedEvery` rule.
  size_t malformedSent() const;
  // Data-out-empty (0x1AA, or 0xAA with `v1`) to the last client.
  void sendDataOutEmpty(bool v1 = false);
  // Bytes to the last UDP client from the server's second port (a spoofed source).
  void sendSpoofed(const std::string& frame);
  std::vector<ReGet> regets() const;
  // Data-in frames relayed (or sent by sendDataIn) and actually sent, re-sends included.
  size_t relayedCount() const;
  // Data-out frames the throttle lost.
  size_t throttledCount() const;

  // The UDP address (dotted IPv4, port) the client spoke from last.
  std::pair<std::string, std::uint16_t> udpClient() const;

  // The room model: commands without a script are answered from rooms kept by id. 0x09, 0x109
  // and 0x10D create the request head's room or join it (reply: room id, instance, whether it
  // existed, and at 0x0A word 4 the member count; 0x10E with every member; a 0x09 body whose
  // ability items do not parse gets room id 0), 0x0B answers the members with the room's update
  // sequence, 0x11 removes the member, 0x15 is answered without loss or key (0x115 by the hello
  // replies below), 0x13 grants the views, 0x25 answers the asked state as the new one, and the
  // link 0x209 and the unlink 0x20B are granted (0x20A with field 22, 0x20C with field 23).
  // A client's stream packet (0x17) is relayed as 0x18 to every other client. Every join and
  // leave is pushed as 0x19 (one change, the
  // next update sequence) to the room's other clients. Fault switches of a script replace the
  // model's answer for that command.
  void setRoomModel(bool on);
  // The room a request for room 0 enters (the clients' usual request: the room is the server's
  // choice); 0, the default, takes room 0 as it stands.
  void setDefaultRoom(std::uint32_t room);
  // A member without a client (another user) enters or leaves; the clients hear it as 0x19.
  void addMember(std::uint32_t room, std::uint64_t uin, std::uint32_t flag = 1);
  void removeMember(std::uint32_t room, std::uint64_t uin);
  std::vector<std::uint64_t> roomMembers(std::uint32_t room) const;
  // Hears every member that enters or leaves a room of the model (its own request, its quit
  // 0x11, addMember, removeMember), on the thread that handled it, with no lock held.
  void setMemberListener(
      std::function<void(std::uint32_t room, std::uint64_t uin, bool entered)> listener);
  // How the model's next 0x19 changes go out, one entry per change in order (then normally):
  // 0 lost (a gap), 1 once, 2 twice (a repeat: a second frame with the same change), -1 held
  // back and sent after the next change's push (out of order).
  void setMemberPushPlan(const std::vector<int>& plan);
  // With the room model: in-room commands (not 0x09, 0x109, 0x10D) of a room member whose head
  // did not carry the room's instance (the entry reply's 0x0A word 2, 0x10A field 4).
  size_t instanceMismatches() const;

  // Hello replies made by the server: every 0x115 is answered with a LostDataUploadRes carrying
  // a fresh room ticket ("ticket-1", "ticket-2" ...), `entries` empty field-4 elements and the
  // server mark; from then on every command head's key is checked against the last ticket.
  void setHelloReplies(int entries, std::uint32_t mark);
  // With the room model: `body` goes out as a QoS push (0x1B) to each member's client once
  // (each client of a uin that has two), right after the reply to its first hello in the room
  // (when the client takes pushes).
  // Empty: none (the default). `QosPushBody` (RoomBodies.h) makes one.
  void setQosPush(const std::string& body);
  std::string lastTicket() const;
  // Commands (requests, not acknowledgements) whose key was not the last ticket issued.
  size_t ticketMismatches() const;

  std::vector<Request> requests() const;
  std::vector<Ack> acks() const;
  std::vector<std::string> streams() const;  // payloads of 0x17 frames
  // UDT data-out frames (0xA1 / 0x1A1) and re-get requests (0xA5 / 0x1A5) as received; each
  // data-out frame is answered with an acknowledgement (0xA2 / 0x1A2: resend on, one sequence).
  std::vector<std::string> udtFrames() const;
  bool waitForUdtFrames(size_t count) const;
  // Bounded real-time waits for the client's traffic.
  bool waitForRequests(size_t count) const;
  // Until a TCP client is accepted, so that server-initiated frames have somewhere to go.
  bool waitForTcpClient() const;
  bool waitForAcks(size_t count) const;
  bool waitForStreams(size_t count) const;

 private:
  struct Client;
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

// A local TCP port that refuses connections (bound, then closed).
std::uint16_t RefusingTcpPort();

}  // namespace peer::room
