#pragma once
// A loopback UDP endpoint for protocol tests: bound to 127.0.0.1 with a port the system picks,
// records every datagram with its source, hands each to a handler, and sends datagrams.
//
// Thread safety: every method from any thread. The handler runs on the endpoint's own thread.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace peer {

struct UdpAddress {
  std::string ip;  // dotted IPv4
  std::uint16_t port = 0;
  bool operator==(const UdpAddress&) const = default;
};

struct Datagram {
  UdpAddress from;
  std::string data;
};

class UdpEndpoint {
 public:
  using Handler = std::function<void(UdpEndpoint& endpoint, const Datagram& datagram)>;

  explicit UdpEndpoint(Handler handler = {});
  ~UdpEndpoint();  // stop()
  UdpEndpoint(const UdpEndpoint&) = delete;
  UdpEndpoint& operator=(const UdpEndpoint&) = delete;

  bool ok() const;
  std::uint16_t port() const;
  UdpAddress address() const;  // 127.0.0.1:port()

  void setHandler(Handler handler);
  // Drops the next `count` datagrams that arrive (recorded as dropped, not handled).
  void dropNext(size_t count);

  bool sendTo(const UdpAddress& to, std::string_view data);

  std::vector<Datagram> received() const;  // handled datagrams, in arrival order
  size_t receivedCount() const;
  size_t droppedCount() const;
  bool waitForDatagrams(size_t count,
                        std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  void clearReceived();

  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace peer
