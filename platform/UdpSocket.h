#pragma once
// An asynchronous IPv4 UDP socket: the stand-in for the platform's delegate-driven datagram
// socket.
//
// The socket owns one I/O thread that waits on the descriptor (poll) and does every send and
// receive. What it learns reaches the owner through `Delegate` callbacks posted to the
// delivery target given at creation: a serial queue, the thread pool ("global queue"), or any
// poster. A callback posted before `setDelegate(nullptr)`, `close()` or destruction and not yet
// run is dropped, so the delegate is never called after those return (except for a callback
// already running on another thread at that moment).
//
// Course of a socket: created → bind (once) → beginReceiving / pauseReceiving (any number of
// times) → close (final; also on destruction). Sends may start before bind: the first send
// binds an ephemeral port.
//
// Sends: `sendTo` queues the datagram with a time-out and a tag; the I/O thread resolves the
// host (dotted literals at once, names through the system resolver), sends, and reports
// `onUdpSent(tag)` or `onUdpSendFailed(tag, error)`; a datagram the kernel could not take
// before the time-out (on the socket's clock) fails with ETIMEDOUT. A time-out of 0 or below
// means none.
//
// Thread safety: every method from any thread.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {

class Clock;
class SerialQueue;
class ThreadPool;

class UdpSocket {
 public:
  class Delegate {
   public:
    virtual ~Delegate() = default;
    // One datagram; `host` is the sender's dotted address ("sender text"), `port` its port.
    virtual void onUdpData(UdpSocket& socket, const std::vector<std::uint8_t>& data,
                           const std::string& host, std::uint16_t port) = 0;
    virtual void onUdpSent(UdpSocket& socket, long tag) {}
    virtual void onUdpSendFailed(UdpSocket& socket, long tag, int error) {}
    // The socket was closed (error 0 for a close by its owner).
    virtual void onUdpClosed(UdpSocket& socket, int error) {}
  };
  using Poster = std::function<bool(std::function<void()>)>;

  // The delegate is held weakly; callbacks go through `deliver`.
  UdpSocket(std::weak_ptr<Delegate> delegate, Poster deliver, Clock* clock = nullptr);
  UdpSocket(std::weak_ptr<Delegate> delegate, SerialQueue& queue, Clock* clock = nullptr);
  UdpSocket(std::weak_ptr<Delegate> delegate, ThreadPool& pool, Clock* clock = nullptr);
  ~UdpSocket();  // close()
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;

  // Binds to `port` on every local address (0: the system picks). False with `*error` set
  // (EADDRINUSE, EINVAL when already bound or closed ...).
  bool bind(std::uint16_t port, int* error = nullptr);
  // Binds to `port` of the given local dotted address.
  bool bind(const std::string& address, std::uint16_t port, int* error = nullptr);
  // The bound port, 0 before bind.
  std::uint16_t localPort() const;

  // Datagrams reach `onUdpData` while receiving; paused, they wait in the kernel.
  bool beginReceiving(int* error = nullptr);
  void pauseReceiving();

  // Queues a datagram. False (nothing reported) once closed or for an empty host or port 0.
  bool sendTo(const std::vector<std::uint8_t>& data, const std::string& host, std::uint16_t port,
              std::chrono::milliseconds timeout, long tag);

  void setDelegate(std::weak_ptr<Delegate> delegate);
  // Closes the descriptor and joins the I/O thread; datagrams still queued fail with ECANCELED
  // (reported only while a delegate is set). Idempotent.
  void close();
  bool isClosed() const;

  // The dotted form of an IPv4 address held in network byte order.
  static std::string hostText(std::uint32_t networkOrderAddress);

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace platform
