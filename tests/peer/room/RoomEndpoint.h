#pragma once
// The room's interface server as the audio/video stack's command channels meet it: TCP frames
// of a big-endian u16 total length (head 2, at most 5,120 bytes), and UDP where one datagram is
// one packet. Modes make it answer, stay silent or misbehave; every arrival is recorded with its
// time.
//
// Thread safety: every method from any thread.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tests/peer/UdpEndpoint.h"

namespace peer::room {

class RoomEndpoint {
 public:
  enum class TcpMode {
    kEcho,               // each frame comes back
    kSilent,             // frames are only counted
    kCloseAfter,         // echo, and close after `closeAfter` frames
    kTwoFramesPerWrite,  // frames come back in pairs, both in one write
    kBadLength,          // answers a frame whose length (`badLength`) is below the head
    kNineByteHead,       // frames have a 9-byte head (u16 length first); echo; shorter closes
    kU32Head,            // on accept, sends one 300,000-byte frame with a u32 length head
  };
  enum class UdpMode {
    kEcho,        // each datagram comes back
    kSilent,      // datagrams are only counted
    kZeroLength,  // a zero-length datagram first, then the echo
    kOtherPort,   // the echo comes from another source port
  };
  struct Options {
    TcpMode tcp = TcpMode::kEcho;
    size_t closeAfter = 0;
    size_t splitWrites =
        0;  // non-zero: replies leave in pieces of this many bytes (1: a byte each)
    std::uint16_t badLength = 1;  // kBadLength: 0 or any value below the head
    UdpMode udp = UdpMode::kEcho;
    UdpFaults udpFaults;  // seeded loss, duplication, reordering, delay, a cut link
  };
  struct Arrival {
    std::chrono::steady_clock::time_point at;
    std::string bytes;
  };

  RoomEndpoint();
  explicit RoomEndpoint(Options options);
  ~RoomEndpoint();

  std::uint16_t tcpPort() const;
  std::uint16_t udpPort() const;
  size_t tcpAccepted() const;
  std::vector<Arrival> tcpArrivals() const;
  std::vector<Arrival> udpArrivals() const;
  // Until `count` frames are among tcpArrivals(); false after `timeout`.
  bool waitForTcpFrames(size_t count,
                        std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace peer::room
