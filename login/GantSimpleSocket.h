#pragma once
// A plain TCP connection to a test host for the login SDK's direct route. Every send opens a new
// connection (dropping the previous one); each read waits for a fixed number of bytes with a
// one-shot timer of its own. Runs on a RunLoopThread of its own ("GantSimpleSocket"): the
// descriptor watch, the timers and every delegate call happen there.
//
// Reports: onSocketRecive(bytes, tag) per served read, in order; onSocketError with the errno
// (domain "posix") for a connection failure or stream error (all waiting reads dropped), or code
// -5 with an empty domain when a read's timer fires first (that read dropped, connection
// closed). The end of the stream closes the connection; waiting reads then end by their timers.
//
// Thread safety: send/recv/cleanStream from any thread (posted to the socket thread).

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "login/Tessel64_SocketNetworkAdapter.h"

namespace platform {
class Clock;
class RunLoopThread;
}  // namespace platform

namespace gant {

class GantSimpleSocketDelegate {
 public:
  virtual ~GantSimpleSocketDelegate() = default;
  virtual void onSocketRecive(const std::vector<std::uint8_t>& data, long tag) = 0;
  virtual void onSocketError(const TesselSocketError& error) = 0;
};

class GantSimpleSocket : public std::enable_shared_from_this<GantSimpleSocket> {
 public:
  static constexpr int kReadTimeout = -5;

  // `clock` null: the system clock; it must outlive the socket.
  static std::shared_ptr<GantSimpleSocket> create(platform::Clock* clock = nullptr);
  ~GantSimpleSocket();

  void setDelegate(std::weak_ptr<GantSimpleSocketDelegate> delegate);
  std::size_t send(const std::vector<std::uint8_t>& bytes, const std::string& host,
                   std::uint16_t port);
  std::size_t recv(std::size_t length, double timeoutSeconds, long tag);
  void cleanStream();
  platform::RunLoopThread& threadForTesting() { return *thread_; }

 private:
  struct Read {
    std::size_t length;
    long tag;
    std::uint64_t timer;
  };
  explicit GantSimpleSocket(platform::Clock* clock);
  void connectOnLoop(const std::string& host, std::uint16_t port);
  void onEvents(unsigned events);
  void serveReads();
  void failAll(int code);
  void closeStream();
  void onTimer(std::uint64_t timer);
  std::shared_ptr<GantSimpleSocketDelegate> delegate() const;

  std::unique_ptr<platform::RunLoopThread> thread_;
  std::weak_ptr<GantSimpleSocketDelegate> delegate_;  // set before use
  // Socket thread only:
  int fd_ = -1;
  std::uint64_t watch_ = 0;
  std::vector<std::uint8_t> readBuffer_, writeBuffer_;
  std::deque<Read> reads_;
};

}  // namespace gant
