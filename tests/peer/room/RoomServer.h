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
// Thread safety: every method from any thread.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace peer::room {

class RoomServer {
 public:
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
  };
  struct Script {
    std::uint16_t replySub = 0;  // 0: request sub-command + 1
    std::uint32_t result = 0;
    std::string message;
    std::string body;
    int dropCopies = 0;        // copies of the request ignored before answering
    bool neverAnswer = false;  // record, never answer
    bool wrongUin = false;     // answer for another uin
    bool duplicate = false;    // send the reply twice
    // Protobuf requests (0x28 frames) only:
    bool closeChannel = false;  // close the TCP connection instead of answering
    bool headless = false;      // answer with a head length of 0 (no head at all)
    int truncateBody = -1;      // >= 0: the reply's body cut to this many bytes
    // When set, the reply body made for each request (in place of `body`).
    std::function<std::string(const Request&)> makeBody;
  };
  struct Ack {
    std::uint32_t seq = 0;
    std::uint16_t sub = 0;
    std::uint32_t result = 0;
    std::string body;
  };

  RoomServer();
  ~RoomServer();

  std::uint16_t tcpPort() const;
  std::uint16_t udpPort() const;

  void setScript(std::uint16_t requestSub, const Script& script);
  // The uin and room pushes and streams are addressed to.
  void setTarget(std::uint64_t uin, std::uint32_t room);

  // Server-initiated frames to the last client (TCP connection or UDP address that spoke last).
  // Returns the sequence used. `uinXor`/`roomXor` make the push foreign.
  std::uint32_t sendPush(std::uint16_t sub, const std::string& body, std::uint64_t uinXor = 0,
                         std::uint32_t roomXor = 0);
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

  // The UDP address (dotted IPv4, port) the client spoke from last.
  std::pair<std::string, std::uint16_t> udpClient() const;

  // Hello replies made by the server: every 0x115 is answered with a LostDataUploadRes carrying
  // a fresh room ticket ("ticket-1", "ticket-2" ...), `entries` empty field-4 elements and the
  // server mark; from then on every command head's key is checked against the last ticket.
  void setHelloReplies(int entries, std::uint32_t mark);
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
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

// A local TCP port that refuses connections (bound, then closed).
std::uint16_t RefusingTcpPort();

}  // namespace peer::room
