#pragma once
// The app front of the audio/video service behind the relay's "pbvideoapp": the app packet and
// command 0x01 (the room's server list), answered with 0x02. Its decoder is its own, written
// from the wire layout:
//   app packet: u16 0, u16 462, u16 sequence, u32 0, u16 command, u64 tiny id, u8 L, L access
//     bytes, u32 room id, body;
//   0x01 body: u16 relation type, u32 tick, u16 element count, elements (u16 tag, u16 length,
//     value), u32 request number;
//   reply packet: u16 0, u16 462, u16 sequence, u32 0, u16 command + 1, u32 result, u16 text
//     length, text, body;
//   0x02 body: u8 L, L reply-buffer bytes, u8 0, u8 0, u16 0, u16 0, u8 n, n × (4 address
//     bytes, u16 port, u8 TCP flag), u32 0.
// Every request is recorded with its fields, elements and the peer clock's time. The script
// decides the answers; servers are 127.0.0.1 with the port written in network order.
//
// Thread safety: every method from any thread.

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace peer::avapp {

struct AppPacket {
  std::uint16_t seq = 0;
  std::uint16_t cmd = 0;
  std::uint64_t tinyId = 0;
  std::string access;
  std::uint32_t roomId = 0;
  std::string body;
};
bool ParseAppPacket(const std::string& bytes, AppPacket* out);
// A reply packet for `request`.
std::string AppReplyPacket(const AppPacket& request, std::uint32_t result, const std::string& text,
                           const std::string& body);

struct ServerListRequest {
  std::uint16_t relationType = 0;
  std::uint32_t tick = 0;
  std::vector<std::pair<std::uint16_t, std::string>> elements;  // in wire order
  std::uint32_t requestNumber = 0;
  // The value of the first element `tag`, or nothing.
  std::optional<std::string> Element(std::uint16_t tag) const;
};
bool ParseServerListRequest(const std::string& body, ServerListRequest* out);

struct AppServer {
  std::uint16_t port = 0;
  std::uint8_t isTcp = 1;
};
std::string ServerListBody(const std::string& replyBuffer, const std::vector<AppServer>& servers);

class AvAppServerList {
 public:
  struct Script {
    bool silent = false;       // no answer at all
    int onlyRequest = 0;       // > 0: only the k-th request (1-based) is answered
    std::uint32_t result = 0;  // the reply packet's result
    std::string text;          // and its text
    std::string replyBuffer = std::string("\x01\x02\x03\x04\x05", 5);
    std::vector<AppServer> servers;
    std::vector<AppServer> redirectServers;  // answered when element 14 is 1 (when not empty)
    bool emptyBody = false;                  // a reply packet with no body
    int truncateReplyAt = -1;                // cut the reply packet to this many bytes
    bool textLengthPastEnd = false;          // a text length beyond the packet
    bool serverCountPastEnd = false;         // a server count beyond the body
  };
  struct Record {
    AppPacket packet;
    ServerListRequest request;
    std::int64_t atMs = 0;
  };

  void SetScript(Script script);
  Script script() const;
  // The peer's clock for the records (default: always 0).
  void SetClock(std::function<std::int64_t()> now);

  // The reply packet, or nothing (silence). `packet` is a parsed 0x01 request.
  std::optional<std::string> Handle(const AppPacket& packet);

  std::vector<Record> records() const;

 private:
  mutable std::mutex mu_;
  Script script_;                       // guarded by mu_
  std::function<std::int64_t()> now_;  // guarded by mu_
  std::vector<Record> records_;        // guarded by mu_
};

}  // namespace peer::avapp
