#pragma once
// The transfer service on a loopback TCP listener (127.0.0.1, port 0): a FalmoPeer behind a
// mutex on peer::TcpServer. Every request frame is checked and answered by the peer (its state
// and faults); the TcpServer's own switches add the network's faults (1-byte writes, delays,
// closing mid-transfer). `coalesce` holds replies back and sends them in one write with the
// next one.
//
// A port with no listener, for refused connects: `unusedPort()`.
//
// Thread safety: every method from any thread.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "tests/peer/TcpServer.h"
#include "tests/peer/falmo/FalmoPeer.h"

namespace peer::falmo {

// Cuts '(' H B head body ')' frames; refuses a wrong first byte or more than 1 MiB.
TcpServer::Framer frameFramer();

class FalmoServer {
 public:
  FalmoServer(std::string sessionKey, std::string sessionTicket, std::string loginTicket);
  ~FalmoServer();
  FalmoServer(const FalmoServer&) = delete;
  FalmoServer& operator=(const FalmoServer&) = delete;

  bool ok() const { return server_.ok(); }
  uint16_t port() const { return server_.port(); }
  TcpServer& tcp() { return server_; }

  void setFaults(const PeerFaults& faults);
  // Holds each reply until `n` are gathered, then sends them in one write.
  void setCoalesce(size_t n);
  // Answers sequence `seq` only after `delayMs` (on its connection's thread).
  void setDelay(uint32_t seq, int delayMs);
  // While held, replies are kept (per connection, in order) until `release` sends them.
  void setHold(bool hold);
  void release();
  // While stalled, the connections read nothing more: each one's next frame waits until the
  // stall ends (TCP's own buffers then fill up).
  void setStall(bool stall);
  // Request frames received so far, by connection index (accept order), and the requests the
  // service accepted from them, read at one moment.
  struct FrameCount {
    std::vector<size_t> perConnection;
    size_t requestsSeen = 0;
  };
  FrameCount frameCount() const;
  void preloadUpload(uint64_t sessionId, UploadState state);
  bool upload(uint64_t sessionId, UploadState* out) const;
  void storeFile(const std::string& url, std::string bytes);
  std::vector<std::string> logBodies() const;
  std::vector<std::string> errors() const;
  std::vector<FalmoPeer::Seen> seen() const;
  // Waits (real time) until `n` requests were accepted.
  bool waitForSeen(size_t n, int timeoutMs = 10000) const;

  // A loopback port nothing listens on (bound, then released).
  static uint16_t unusedPort();

 private:
  TcpServer::Action onFrame(TcpServer::Connection& connection, const std::string& frame);

  mutable std::mutex mu_;
  FalmoPeer peer_;         // guarded by mu_
  size_t coalesce_ = 0;    // guarded by mu_
  std::string held_;       // guarded by mu_
  size_t heldCount_ = 0;   // guarded by mu_
  uint32_t delaySeq_ = 0;  // guarded by mu_
  int delayMs_ = 0;        // guarded by mu_
  bool hold_ = false;      // guarded by mu_
  bool stall_ = false;     // guarded by mu_
  std::condition_variable unstalled_;
  std::vector<std::pair<size_t, std::string>> heldReplies_;  // guarded by mu_
  std::vector<size_t> perConnection_;                        // guarded by mu_
  TcpServer server_;  // last: its threads stop before the rest goes
};

}  // namespace peer::falmo
