#pragma once
// The server end of the SSO TCP link on 127.0.0.1: the ping check and echo, the 4-byte length
// framing, the HTTP tunnel, and switches for the ways a server or the network misbehaves.
// Frames go to a handler (usually the SSO command router) whose answers go back on the same
// connection; pushes reach a connection through `push`.
//
// Link layout:
//   frame       BE32 total length (counts itself), then the rest
//   ping (21)   00 00 00 15 | 01 33 52 39 | user (BE32) | 04 | tag (3 letters) | 05 | conn (BE32)
//   ping reply  `pingReplyLength` bytes: the length, bytes 4-15 of the ping, zeros, and from 21
//               to 24 (when the reply is that long) the client's IPv4 address
//   tunnel      request "POST / HTTP/1.1", headers with Host and Content-Length, one frame as
//               body; answer "HTTP/1.1 200 OK", "Server: XX", "Content-Length: n", empty line,
//               one frame
//
// Thread safety: every method from any thread; each connection runs on a thread of its own.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace peer::sso {

inline constexpr std::uint32_t kLinkMaxFrame = 2'048'000;

// Ping check: length 21, 01 33 52 39, 04, the tag, 05.
bool CheckPing(std::string_view ping, std::string_view tag);
// The reply to a valid ping: `length` bytes (20 to 33 are used by tests).
std::string PingReply(std::string_view ping, std::uint32_t length, std::uint32_t clientIPv4);
// Length of the frame at the start of `buffered`: 0 while incomplete, -1 when the length field
// lies outside 4..kLinkMaxFrame.
long LinkFrameLength(std::string_view buffered);

// A parsed tunnel request: `consumed` bytes of `buffered` (0 while incomplete, -1 when the head
// is malformed or over 8 KiB), the Host value and the body.
struct TunnelRequest {
  long consumed = 0;
  std::string host;
  std::string body;
};
TunnelRequest ParseTunnelRequest(std::string_view buffered);

struct TunnelAnswerFaults {
  bool http10 = false;             // "HTTP/1.0 200 OK"
  bool oneLetterServer = false;    // "Server: X"
  bool contentLengthZero = false;  // "Content-Length: 0"
  bool hugeHead = false;           // a head of 2,049 bytes
};
std::string TunnelAnswer(std::string_view frame, const TunnelAnswerFaults& faults = {});

struct SsoLinkBehaviour {
  bool silent = false;  // take everything, answer nothing
  bool closeAtAccept = false;
  std::uint32_t pingReplyLength = 21;
  bool badEcho = false;            // byte 8 of the reply differs
  bool httpInsteadOfPing = false;  // "HTTP/1.1 200 OK..." instead of the reply
  // -1 never; 0 right after the ping reply; n after answering n frames.
  int closeAfterFrames = -1;
  bool resetOnClose = false;  // SO_LINGER 0: the client sees a reset instead of an end
  // Non-zero: right after the ping reply, a frame head announcing this length.
  std::uint32_t illegalLengthAfterPing = 0;
  std::size_t splitWrites = 0;         // non-zero: write in pieces of this many bytes
  std::chrono::milliseconds delay{0};  // before each answer
  bool tunnel = false;                 // expect the HTTP tunnel
  TunnelAnswerFaults tunnelFaults;
  // Which tunnel answers get the faults: 0 every one, 1 all but the ping reply.
  int tunnelFaultsFrom = 0;
  bool tunnelSilentAfterPing = false;
  // The ping reply waits until `releasePingReplies` (or `stop`): lets a test decide which of
  // several servers answers first.
  bool holdPingReply = false;
};

class SsoLinkServer {
 public:
  // Frames (after the ping) and the connection's index; the answers are sent back in order.
  using FrameHandler =
      std::function<std::vector<std::string>(std::size_t connection, const std::string& frame)>;

  explicit SsoLinkServer(SsoLinkBehaviour behaviour = {}, FrameHandler handler = {},
                         std::string tag = "HRL");
  ~SsoLinkServer();
  SsoLinkServer(const SsoLinkServer&) = delete;
  SsoLinkServer& operator=(const SsoLinkServer&) = delete;

  bool ok() const;
  std::uint16_t port() const;
  void setBehaviour(const SsoLinkBehaviour& behaviour);
  void setHandler(FrameHandler handler);

  std::size_t acceptedCount() const;
  std::size_t openCount() const;
  std::vector<std::string> pings() const;        // every ping received, raw
  std::vector<std::string> frames() const;       // every frame after a ping, in arrival order
  std::vector<std::string> rawRequests() const;  // tunnel requests as received
  bool waitForFrames(std::size_t count,
                     std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  bool waitForPings(std::size_t count,
                    std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  // Ping replies sent or attempted (whether or not the client was still there to read them).
  std::size_t pingRepliesSent() const;
  // Connections that have ended: closed by the client, by a switch above, or by `stop`.
  std::size_t endedCount() const;
  bool waitForEnded(std::size_t count,
                    std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  // Lets held ping replies go, now and from then on.
  void releasePingReplies();

  // Sends a frame to connection `index` (tunnel-wrapped when tunnelling).
  bool push(std::size_t index, const std::string& frame);
  bool sendRaw(std::size_t index, const std::string& bytes);
  // Reset (RST) or end (FIN) connection `index`.
  void resetConnection(std::size_t index);
  void closeConnection(std::size_t index);
  void stop();

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace peer::sso
