#include "tests/peer/sso/SsoLinkServer.h"

#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "tests/peer/detail/Net.h"

namespace peer::sso {
namespace {

constexpr std::size_t kMaxTunnelHead = 8 * 1024;

std::uint32_t BE32At(std::string_view s, std::size_t off) {
  auto b = [&](std::size_t i) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(s[off + i]));
  };
  return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
}

std::string BE32Bytes(std::uint32_t v) {
  std::string out(4, '\0');
  out[0] = static_cast<char>(v >> 24);
  out[1] = static_cast<char>(v >> 16);
  out[2] = static_cast<char>(v >> 8);
  out[3] = static_cast<char>(v);
  return out;
}

}  // namespace

bool CheckPing(std::string_view ping, std::string_view tag) {
  if (ping.size() != 21 || tag.size() != 3) return false;
  return BE32At(ping, 0) == 21 && BE32At(ping, 4) == 0x01335239 && ping[12] == 0x04 &&
         ping.substr(13, 3) == tag && ping[16] == 0x05;
}

std::string PingReply(std::string_view ping, std::uint32_t length, std::uint32_t clientIPv4) {
  std::string reply = BE32Bytes(length);
  reply.append(ping.substr(4, 12));
  reply.resize(std::max<std::size_t>(length, 4), '\0');
  reply.resize(length);
  if (length >= 25) {
    std::string ip = BE32Bytes(clientIPv4);
    std::memcpy(reply.data() + 21, ip.data(), 4);
  }
  return reply;
}

long LinkFrameLength(std::string_view buffered) {
  if (buffered.size() < 4) return 0;
  std::uint32_t length = BE32At(buffered, 0);
  if (length < 4 || length > kLinkMaxFrame) return -1;
  return buffered.size() >= length ? static_cast<long>(length) : 0;
}

TunnelRequest ParseTunnelRequest(std::string_view buffered) {
  TunnelRequest out;
  std::size_t end = buffered.find("\r\n\r\n");
  if (end == std::string_view::npos) {
    if (buffered.size() > kMaxTunnelHead) out.consumed = -1;
    return out;
  }
  std::string_view head = buffered.substr(0, end + 2);
  if (head.substr(0, 17) != "POST / HTTP/1.1\r\n") {
    out.consumed = -1;
    return out;
  }
  long contentLength = -1;
  std::size_t pos = 17;
  while (pos < head.size()) {
    std::size_t eol = head.find("\r\n", pos);
    std::string_view line = head.substr(pos, eol - pos);
    pos = eol + 2;
    auto value = [&](std::string_view name) -> std::string_view {
      if (line.size() < name.size() || strncasecmp(line.data(), name.data(), name.size()) != 0) {
        return {};
      }
      std::string_view v = line.substr(name.size());
      while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
      return v;
    };
    if (auto v = value("Host:"); !v.empty()) out.host = std::string(v);
    if (auto v = value("Content-Length:"); !v.empty()) {
      contentLength = 0;
      for (char c : v) {
        if (c < '0' || c > '9' || contentLength > static_cast<long>(kLinkMaxFrame)) {
          out.consumed = -1;
          return out;
        }
        contentLength = contentLength * 10 + (c - '0');
      }
    }
  }
  if (contentLength < 0 || out.host.empty()) {
    out.consumed = -1;
    return out;
  }
  std::size_t total = end + 4 + static_cast<std::size_t>(contentLength);
  if (buffered.size() < total) return out;
  out.body = std::string(buffered.substr(end + 4, contentLength));
  out.consumed = static_cast<long>(total);
  return out;
}

std::string TunnelAnswer(std::string_view frame, const TunnelAnswerFaults& faults) {
  std::string head = faults.http10 ? "HTTP/1.0 200 OK\r\n" : "HTTP/1.1 200 OK\r\n";
  head += faults.oneLetterServer ? "Server: X\r\n" : "Server: XX\r\n";
  head += "Content-Length: " +
          (faults.contentLengthZero ? std::string("0") : std::to_string(frame.size())) + "\r\n";
  if (faults.hugeHead) {
    // Pads the head to 2,049 bytes with the final empty line.
    std::string pad = "X-Pad: ";
    std::size_t need = 2049 - head.size() - pad.size() - 2 - 2;
    head += pad + std::string(need, 'p') + "\r\n";
  }
  head += "\r\n";
  return head + std::string(frame);
}

struct SsoLinkServer::Impl {
  struct Conn {
    int fd = -1;
    std::mutex writeMu;  // held for each whole write; guards `ended`
    // The connection's thread is done: the listener closes `fd` next, and the number may then
    // name another socket (a new client's), so a push that comes later writes nothing.
    bool ended = false;
    std::atomic<int> endRequest{0};  // 1 FIN, 2 reset
  };

  std::string tag;
  mutable std::mutex mu;  // guards the members below
  mutable std::condition_variable cv;
  SsoLinkBehaviour behaviour;
  FrameHandler handler;
  std::map<std::size_t, std::shared_ptr<Conn>> conns;
  std::vector<std::string> pings, frames, rawRequests;
  std::size_t pingReplies = 0;
  std::size_t ended = 0;
  bool pingRepliesReleased = false;
  std::atomic<bool> stopping{false};
  std::unique_ptr<detail::Listener> listener;

  SsoLinkBehaviour Behaviour() {
    std::lock_guard<std::mutex> lock(mu);
    return behaviour;
  }

  bool Write(Conn& c, const std::string& bytes, const SsoLinkBehaviour& b) {
    std::lock_guard<std::mutex> lock(c.writeMu);
    if (c.ended) return false;
    if (b.splitWrites == 0) return detail::writeAll(c.fd, bytes);
    for (std::size_t off = 0; off < bytes.size(); off += b.splitWrites) {
      if (!detail::writeAll(c.fd, std::string_view(bytes).substr(off, b.splitWrites))) {
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }

  void Pause(const SsoLinkBehaviour& b) {
    auto until = std::chrono::steady_clock::now() + b.delay;
    while (!stopping && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  static void Abort(int fd) {
    linger lg{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof(lg));
  }

  void Serve(int fd, std::size_t index) {
    auto conn = std::make_shared<Conn>();
    conn->fd = fd;
    {
      std::lock_guard<std::mutex> lock(mu);
      conns[index] = conn;
    }
    Run(*conn, index);
    {
      std::lock_guard<std::mutex> lock(conn->writeMu);
      conn->ended = true;
    }
    {
      std::lock_guard<std::mutex> lock(mu);
      conns.erase(index);
      ++ended;
    }
    cv.notify_all();
  }

  void Run(Conn& c, std::size_t index) {
    SsoLinkBehaviour b = Behaviour();
    if (b.closeAtAccept) return;
    std::string buffer;
    bool pinged = false;
    int answered = 0;
    int tunnelAnswers = 0;
    auto answer = [&](const std::string& frame) {
      SsoLinkBehaviour now = Behaviour();
      if (now.delay.count() > 0) Pause(now);
      std::string bytes = frame;
      if (now.tunnel) {
        TunnelAnswerFaults faults;
        if (tunnelAnswers >= now.tunnelFaultsFrom) faults = now.tunnelFaults;
        bytes = TunnelAnswer(frame, faults);
        ++tunnelAnswers;
      }
      return Write(c, bytes, now);
    };
    auto closeNow = [&](bool reset) {
      if (reset) Abort(c.fd);
    };

    while (!stopping) {
      if (int end = c.endRequest.load()) {
        closeNow(end == 2);
        return;
      }
      pollfd p{c.fd, POLLIN, 0};
      int rc = ::poll(&p, 1, 20);
      if (rc <= 0) continue;
      char chunk[65536];
      ssize_t n = ::recv(c.fd, chunk, sizeof(chunk), 0);
      if (n <= 0) return;
      buffer.append(chunk, static_cast<std::size_t>(n));
      b = Behaviour();
      if (b.silent) {
        buffer.clear();
        continue;
      }
      for (;;) {
        std::string frame;
        if (b.tunnel) {
          TunnelRequest request = ParseTunnelRequest(buffer);
          if (request.consumed < 0) return;
          if (request.consumed == 0) break;
          {
            std::lock_guard<std::mutex> lock(mu);
            rawRequests.push_back(buffer.substr(0, static_cast<std::size_t>(request.consumed)));
          }
          buffer.erase(0, static_cast<std::size_t>(request.consumed));
          frame = request.body;
          if (LinkFrameLength(frame) != static_cast<long>(frame.size())) return;
        } else {
          if (!pinged && buffer.size() >= 4 && BE32At(buffer, 0) != 21) return;
          long length = LinkFrameLength(buffer);
          if (length < 0) return;
          if (length == 0) break;
          frame = buffer.substr(0, static_cast<std::size_t>(length));
          buffer.erase(0, static_cast<std::size_t>(length));
        }

        if (!pinged) {
          {
            std::lock_guard<std::mutex> lock(mu);
            pings.push_back(frame);
          }
          cv.notify_all();
          if (!CheckPing(frame, tag)) return;
          pinged = true;
          std::string reply;
          if (b.httpInsteadOfPing) {
            reply = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
          } else {
            reply = PingReply(frame, b.pingReplyLength, 0x7f000001);
            if (b.badEcho) reply[8] = static_cast<char>(reply[8] ^ 0x01);
          }
          if (b.holdPingReply) {
            std::unique_lock<std::mutex> lock(mu);
            // Wakes at least every 20 ms to see `stopping`, which is set without the lock.
            while (!pingRepliesReleased && !stopping) {
              cv.wait_for(lock, std::chrono::milliseconds(20));
            }
            if (stopping) return;
            ++pingReplies;
          } else {
            std::lock_guard<std::mutex> lock(mu);
            ++pingReplies;
          }
          if (b.httpInsteadOfPing && b.tunnel) {
            Write(c, reply, b);
          } else if (!answer(reply)) {
            return;
          }
          if (b.illegalLengthAfterPing != 0) {
            Write(c, BE32Bytes(b.illegalLengthAfterPing) + std::string(16, 'z'), b);
          }
          if (b.closeAfterFrames == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            closeNow(b.resetOnClose);
            return;
          }
          if (b.tunnel && b.tunnelSilentAfterPing) {
            SsoLinkBehaviour silent = b;
            silent.silent = true;
            std::lock_guard<std::mutex> lock(mu);
            behaviour = silent;
          }
          continue;
        }

        FrameHandler h;
        {
          std::lock_guard<std::mutex> lock(mu);
          frames.push_back(frame);
          h = handler;
        }
        cv.notify_all();
        if (h) {
          for (const std::string& reply : h(index, frame)) {
            if (!answer(reply)) return;
          }
        }
        ++answered;
        b = Behaviour();
        if (b.closeAfterFrames > 0 && answered >= b.closeAfterFrames) {
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
          closeNow(b.resetOnClose);
          return;
        }
      }
    }
  }
};

SsoLinkServer::SsoLinkServer(SsoLinkBehaviour behaviour, FrameHandler handler, std::string tag)
    : impl_(std::make_shared<Impl>()) {
  impl_->tag = std::move(tag);
  impl_->behaviour = behaviour;
  impl_->handler = std::move(handler);
  Impl* impl = impl_.get();
  impl_->listener = std::make_unique<detail::Listener>(
      [impl](int fd, std::size_t index) { impl->Serve(fd, index); });
}

SsoLinkServer::~SsoLinkServer() { stop(); }

bool SsoLinkServer::ok() const { return impl_->listener && impl_->listener->ok(); }
std::uint16_t SsoLinkServer::port() const { return impl_->listener->port(); }

void SsoLinkServer::setBehaviour(const SsoLinkBehaviour& behaviour) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->behaviour = behaviour;
}

void SsoLinkServer::setHandler(FrameHandler handler) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->handler = std::move(handler);
}

std::size_t SsoLinkServer::acceptedCount() const { return impl_->listener->acceptedCount(); }

std::size_t SsoLinkServer::openCount() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->conns.size();
}

std::vector<std::string> SsoLinkServer::pings() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->pings;
}

std::vector<std::string> SsoLinkServer::frames() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->frames;
}

std::vector<std::string> SsoLinkServer::rawRequests() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->rawRequests;
}

bool SsoLinkServer::waitForFrames(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(impl_->mu);
  return impl_->cv.wait_for(lock, timeout, [&] { return impl_->frames.size() >= count; });
}

bool SsoLinkServer::waitForPings(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(impl_->mu);
  return impl_->cv.wait_for(lock, timeout, [&] { return impl_->pings.size() >= count; });
}

std::size_t SsoLinkServer::pingRepliesSent() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->pingReplies;
}

std::size_t SsoLinkServer::endedCount() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->ended;
}

bool SsoLinkServer::waitForEnded(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(impl_->mu);
  return impl_->cv.wait_for(lock, timeout, [&] { return impl_->ended >= count; });
}

void SsoLinkServer::releasePingReplies() {
  {
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->pingRepliesReleased = true;
  }
  impl_->cv.notify_all();
}

bool SsoLinkServer::push(std::size_t index, const std::string& frame) {
  std::shared_ptr<Impl::Conn> conn;
  SsoLinkBehaviour b;
  {
    std::lock_guard<std::mutex> lock(impl_->mu);
    auto it = impl_->conns.find(index);
    if (it == impl_->conns.end()) return false;
    conn = it->second;
    b = impl_->behaviour;
  }
  return impl_->Write(*conn, b.tunnel ? TunnelAnswer(frame) : frame, b);
}

bool SsoLinkServer::sendRaw(std::size_t index, const std::string& bytes) {
  std::shared_ptr<Impl::Conn> conn;
  {
    std::lock_guard<std::mutex> lock(impl_->mu);
    auto it = impl_->conns.find(index);
    if (it == impl_->conns.end()) return false;
    conn = it->second;
  }
  SsoLinkBehaviour plain;
  return impl_->Write(*conn, bytes, plain);
}

void SsoLinkServer::resetConnection(std::size_t index) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  auto it = impl_->conns.find(index);
  if (it != impl_->conns.end()) it->second->endRequest = 2;
}

void SsoLinkServer::closeConnection(std::size_t index) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  auto it = impl_->conns.find(index);
  if (it != impl_->conns.end()) it->second->endRequest = 1;
}

void SsoLinkServer::stop() {
  impl_->stopping = true;
  if (impl_->listener) impl_->listener->stop();
}

}  // namespace peer::sso
