/*
 * Puts a FalmoPeer behind a loopback TCP listener so that tests can exchange framed requests with
 * it over real sockets. The framer cuts the byte stream; onFrame hands each whole frame to the
 * peer under mu_, then sends the reply at once, later, or joined with others. The setters and
 * getters take the same mutex, so a test thread can change switches and read state while
 * connections are being served.
 */
#include "tests/peer/falmo/FalmoServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace peer::falmo {
namespace {

// Reads four bytes, most significant first; the caller must ensure that at + 3 is inside the view.
// The unsigned char casts keep bytes above 0x7f from sign-extending.
uint32_t falmoBe32(std::string_view s, size_t at) {
  return (uint32_t{static_cast<unsigned char>(s[at])} << 24) |
         (uint32_t{static_cast<unsigned char>(s[at + 1])} << 16) |
         (uint32_t{static_cast<unsigned char>(s[at + 2])} << 8) |
         uint32_t{static_cast<unsigned char>(s[at + 3])};
}

}  // namespace

TcpServer::Framer frameFramer() {
  // Gives the first frame's full length, 0 while more bytes are needed, or -1 for a stream that
  // cannot be a frame.
  return [](std::string_view b) -> long {
    if (b.empty()) return 0;
    if (b[0] != '(') return -1;
    if (b.size() < 9) return 0;
    // The sum is made in 64 bits, so two huge lengths cannot wrap to a small total. The 10 covers
    // both markers and both length fields: a 5-byte head and a 3-byte body give 18.
    const uint64_t total = uint64_t{falmoBe32(b, 1)} + falmoBe32(b, 5) + 10;
    if (total > kMaxFrame) return -1;
    return b.size() >= total ? static_cast<long>(total) : 0;
  };
}

FalmoServer::FalmoServer(std::string sessionKey, std::string sessionTicket, std::string loginTicket)
    : peer_(std::move(sessionKey), std::move(sessionTicket), std::move(loginTicket)),
      server_(frameFramer(), [this](size_t) {
        return [this](TcpServer::Connection& c, const std::string& frame) {
          return onFrame(c, frame);
        };
      }) {}

FalmoServer::~FalmoServer() {
  setStall(false);  // a stalled script would keep the server's threads from ending
  server_.stop();
}

TcpServer::Action FalmoServer::onFrame(TcpServer::Connection& connection,
                                       const std::string& frame) {
  std::unique_lock<std::mutex> lock(mu_);
  // Waiting gives up mu_, so setStall(false) can take it and end the stall.
  unstalled_.wait(lock, [&] { return !stall_; });
  if (perConnection_.size() <= connection.index()) perConnection_.resize(connection.index() + 1);
  ++perConnection_[connection.index()];
  // A rejected frame adds nothing to seen(), and back() would then be an older request whose
  // sequence might match; the size tells the two apart.
  const size_t before = peer_.seen().size();
  std::string reply = peer_.receive(frame);
  if (delaySeq_ != 0 && peer_.seen().size() > before &&
      peer_.seen().back().head.comm.seq == delaySeq_) {
    const int ms = delayMs_;
    // Sleeping without mu_ lets other connections go on meanwhile.
    lock.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    lock.lock();
  }
  // With coalesce_ at 3, two replies are stored and the third call returns all three; 0 and 1
  // leave replies alone.
  if (coalesce_ > 1 && !reply.empty()) {
    held_ += reply;
    if (++heldCount_ < coalesce_) return {};
    reply = std::move(held_);
    held_.clear();
    heldCount_ = 0;
  }
  // This comes after the joining, so a joined batch is kept as one entry.
  if (hold_ && !reply.empty()) {
    heldReplies_.emplace_back(connection.index(), std::move(reply));
    return {};
  }
  return {std::move(reply), false};
}

void FalmoServer::setFaults(const PeerFaults& faults) {
  std::lock_guard<std::mutex> lock(mu_);
  peer_.setFaults(faults);
}

void FalmoServer::setCoalesce(size_t n) {
  std::lock_guard<std::mutex> lock(mu_);
  coalesce_ = n;
}

void FalmoServer::setDelay(uint32_t seq, int delayMs) {
  std::lock_guard<std::mutex> lock(mu_);
  delaySeq_ = seq;
  delayMs_ = delayMs;
}

void FalmoServer::setHold(bool hold) {
  std::lock_guard<std::mutex> lock(mu_);
  hold_ = hold;
}

void FalmoServer::release() {
  std::vector<std::pair<size_t, std::string>> out;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Taking the list under the lock lets the sends below run without holding mu_.
    out.swap(heldReplies_);
  }
  for (const auto& [index, bytes] : out) server_.sendTo(index, bytes);
}

void FalmoServer::setStall(bool stall) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stall_ = stall;
  }
  unstalled_.notify_all();
}

FalmoServer::FrameCount FalmoServer::frameCount() const {
  std::lock_guard<std::mutex> lock(mu_);
  return {perConnection_, peer_.seen().size()};
}

void FalmoServer::preloadUpload(uint64_t sessionId, UploadState state) {
  std::lock_guard<std::mutex> lock(mu_);
  peer_.preloadUpload(sessionId, std::move(state));
}

bool FalmoServer::upload(uint64_t sessionId, UploadState* out) const {
  std::lock_guard<std::mutex> lock(mu_);
  const UploadState* s = peer_.upload(sessionId);
  if (s && out) *out = *s;
  return s != nullptr;
}

void FalmoServer::storeFile(const std::string& url, std::string bytes) {
  std::lock_guard<std::mutex> lock(mu_);
  peer_.storeFile(url, std::move(bytes));
}

std::vector<std::string> FalmoServer::logBodies() const {
  std::lock_guard<std::mutex> lock(mu_);
  return peer_.logBodies();
}

std::vector<std::string> FalmoServer::errors() const {
  std::lock_guard<std::mutex> lock(mu_);
  return peer_.errors();
}

std::vector<FalmoPeer::Seen> FalmoServer::seen() const {
  std::lock_guard<std::mutex> lock(mu_);
  return peer_.seen();
}

// Polls every 2 ms and drops mu_ between looks, so that onFrame can add requests.
bool FalmoServer::waitForSeen(size_t n, int timeoutMs) const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < deadline) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (peer_.seen().size() >= n) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

uint16_t FalmoServer::unusedPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  // The zeroed port makes the system pick a free one, which getsockname reads back; 0 is returned
  // if a call fails.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  uint16_t port = 0;
  if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
    port = ntohs(a.sin_port);
  }
  if (fd >= 0) close(fd);
  return port;
}

}  // namespace peer::falmo
