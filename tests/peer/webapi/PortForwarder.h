#pragma once
// Forwards TCP connections from a fixed local port to another local port, byte for byte (TLS
// passes through untouched). lantrel-peer uses it to offer the stand-in, whose servers listen on
// ports the system picks, at the fixed ports the client's settings name.
//
// One thread accepts; one thread per connection pumps both directions with poll(). `stop()`
// closes everything and joins the threads. Thread safety: `stop()` from any thread.

#include <cstdint>
#include <memory>
#include <string>

namespace peer {

class PortForwarder {
 public:
  // Listens on 127.0.0.1:`listenPort` (0: a port the system picks, see `port()`) and connects
  // each accepted connection to 127.0.0.1:`targetPort`. Check `ok()`.
  PortForwarder(std::uint16_t listenPort, std::uint16_t targetPort);
  ~PortForwarder();
  PortForwarder(const PortForwarder&) = delete;
  PortForwarder& operator=(const PortForwarder&) = delete;

  bool ok() const;
  const std::string& error() const;
  std::uint16_t port() const;
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace peer
