#include "tests/peer/TcpServer.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <map>
#include <mutex>
#include <random>

#include "tests/peer/detail/Net.h"

namespace peer {

struct TcpServer::Impl {
  class ConnectionImpl;

  Impl(Framer f, ScriptFactory s, const std::string& address, std::uint16_t port)
      : framer(std::move(f)),
        scripts(std::move(s)),
        listener([this](int fd, size_t index) { serve(fd, index); }, port, address) {}

  void serve(int fd, size_t index);
  Faults currentFaults() const {
    std::lock_guard<std::mutex> lock(mu);
    return faults;
  }
  std::string garbage(size_t size) {
    std::lock_guard<std::mutex> lock(mu);
    std::string out(std::max<size_t>(size, 1), '\0');
    for (char& c : out) c = static_cast<char>(rng());
    return out;
  }

  const Framer framer;
  detail::StopFlag stopFlag;

  mutable std::mutex mu;  // guards the members below
  mutable std::condition_variable changed;
  ScriptFactory scripts;
  OnAccept onAccept;
  Faults faults;
  std::vector<std::string> frames;
  size_t accepted = 0;
  std::map<size_t, std::shared_ptr<ConnectionImpl>> open;
  std::mt19937 rng{20240601};  // fixed seed: the same garbage on every run

  // Last: its threads use the members above, so it stops (joins) first.
  detail::Listener listener;
};

class TcpServer::Impl::ConnectionImpl final : public TcpServer::Connection {
 public:
  ConnectionImpl(Impl& server, int fd, size_t index) : server_(server), fd_(fd), index_(index) {}

  size_t index() const override { return index_; }

  bool send(std::string_view bytes) override {
    Faults f = server_.currentFaults();
    std::string data = f.garbage ? server_.garbage(bytes.size()) : std::string(bytes);
    std::lock_guard<std::mutex> lock(writeMu_);
    if (closed()) return false;
    bool closeAfter = false;
    if (f.closeAfterSent != 0) {
      size_t room = f.closeAfterSent > sent_ ? f.closeAfterSent - sent_ : 0;
      if (data.size() >= room) {
        data.resize(room);
        closeAfter = true;
      }
    }
    std::string_view rest(data);
    bool ok = true;
    while (ok && !rest.empty()) {
      size_t piece = f.splitWrites != 0 ? std::min(f.splitWrites, rest.size()) : rest.size();
      ok = detail::writeAll(fd_, rest.substr(0, piece));
      sent_ += piece;
      rest.remove_prefix(piece);
      if (ok && !rest.empty() && f.splitPause.count() > 0)
        ok = server_.stopFlag.sleepFor(f.splitPause);
    }
    if (closeAfter || !ok) close();
    return ok && !closeAfter;
  }

  // Never waits for a write in flight: a client that stops reading can keep one blocked, and
  // the shutdown is what ends it.
  void close() override {
    std::lock_guard<std::mutex> lock(stateMu_);
    if (closed_) return;
    closed_ = true;
    ::shutdown(fd_, SHUT_RDWR);
  }

  bool closed() const {
    std::lock_guard<std::mutex> lock(stateMu_);
    return closed_;
  }

  // The connection's thread calls this after close() and before the descriptor goes: a write
  // that began before the close has failed on the shut-down socket and left; none starts later.
  void waitForWrites() { std::lock_guard<std::mutex> lock(writeMu_); }

 private:
  Impl& server_;
  const int fd_;
  const size_t index_;
  std::mutex writeMu_;  // held for each whole send; guards sent_
  mutable std::mutex stateMu_;  // guards closed_
  bool closed_ = false;
  size_t sent_ = 0;
};

void TcpServer::Impl::serve(int fd, size_t index) {
  auto conn = std::make_shared<ConnectionImpl>(*this, fd, index);
  ScriptFactory factory;
  OnAccept greet;
  {
    std::lock_guard<std::mutex> lock(mu);
    open[index] = conn;
    ++accepted;
    factory = scripts;
    greet = onAccept;
  }
  changed.notify_all();

  auto serveFrames = [&] {
    if (currentFaults().closeAfterAccept) return;
    if (greet) greet(*conn);
    Script script = factory ? factory(index) : Script();
    std::string buffered;
    size_t received = 0;
    char buf[16 * 1024];
    while (!conn->closed()) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      received += static_cast<size_t>(n);
      Faults f = currentFaults();
      if (f.closeAfterReceived != 0 && received >= f.closeAfterReceived) return;
      buffered.append(buf, static_cast<size_t>(n));
      while (!buffered.empty()) {
        long len = framer ? framer(buffered) : static_cast<long>(buffered.size());
        if (len < 0) return;
        if (len == 0 || static_cast<size_t>(len) > buffered.size()) break;
        std::string frame = buffered.substr(0, static_cast<size_t>(len));
        buffered.erase(0, static_cast<size_t>(len));
        {
          std::lock_guard<std::mutex> lock(mu);
          frames.push_back(frame);
        }
        changed.notify_all();
        if (!script) continue;
        Action action = script(*conn, frame);
        f = currentFaults();
        if (f.replyDelay.count() > 0 && !stopFlag.sleepFor(f.replyDelay)) return;
        if (!action.reply.empty() && !conn->send(action.reply)) return;
        if (action.close) return;
      }
    }
  };
  serveFrames();

  conn->close();
  conn->waitForWrites();
  {
    std::lock_guard<std::mutex> lock(mu);
    open.erase(index);
  }
  changed.notify_all();
}

TcpServer::TcpServer(Framer framer, ScriptFactory scripts)
    : TcpServer(std::move(framer), std::move(scripts), "127.0.0.1", 0) {}

TcpServer::TcpServer(Framer framer, ScriptFactory scripts, const std::string& bindAddress,
                     std::uint16_t port)
    : impl_(std::make_unique<Impl>(std::move(framer), std::move(scripts), bindAddress, port)) {}

TcpServer::~TcpServer() { stop(); }

bool TcpServer::ok() const { return impl_->listener.ok(); }
std::uint16_t TcpServer::port() const { return impl_->listener.port(); }

void TcpServer::setScript(Script script) {
  setScriptFactory([script = std::move(script)](size_t) { return script; });
}

void TcpServer::setScriptFactory(ScriptFactory scripts) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->scripts = std::move(scripts);
}

void TcpServer::setOnAccept(OnAccept onAccept) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->onAccept = std::move(onAccept);
}

void TcpServer::setFaults(const Faults& faults) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->faults = faults;
}

size_t TcpServer::acceptedCount() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->accepted;
}

std::vector<std::string> TcpServer::frames() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->frames;
}

bool TcpServer::waitForFrames(size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(impl_->mu);
  return impl_->changed.wait_for(lock, timeout, [&] { return impl_->frames.size() >= count; });
}

bool TcpServer::waitForAccepted(size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(impl_->mu);
  return impl_->changed.wait_for(lock, timeout, [&] { return impl_->accepted >= count; });
}

size_t TcpServer::openCount() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->open.size();
}

bool TcpServer::sendTo(size_t index, std::string_view bytes) {
  std::shared_ptr<Impl::ConnectionImpl> conn;
  {
    std::lock_guard<std::mutex> lock(impl_->mu);
    auto it = impl_->open.find(index);
    if (it == impl_->open.end()) return false;
    conn = it->second;
  }
  return conn->send(bytes);
}

void TcpServer::closeConnection(size_t index) {
  std::shared_ptr<Impl::ConnectionImpl> conn;
  {
    std::lock_guard<std::mutex> lock(impl_->mu);
    auto it = impl_->open.find(index);
    if (it == impl_->open.end()) return;
    conn = it->second;
  }
  conn->close();
}

void TcpServer::stop() {
  impl_->stopFlag.stop();
  impl_->listener.stop();
}

TcpServer::Framer lengthFieldFramer(size_t lengthOffset, size_t lengthBytes, long adjust,
                                    size_t maxFrame) {
  return [=](std::string_view buffered) -> long {
    size_t header = lengthOffset + lengthBytes;
    if (buffered.size() < header) return 0;
    std::uint64_t value = 0;
    for (size_t i = 0; i < lengthBytes; ++i) {
      value = (value << 8) | static_cast<unsigned char>(buffered[lengthOffset + i]);
    }
    long long total = static_cast<long long>(value) + adjust;
    if (value > maxFrame || total < static_cast<long long>(header) ||
        total > static_cast<long long>(maxFrame)) {
      return -1;
    }
    return buffered.size() >= static_cast<size_t>(total) ? static_cast<long>(total) : 0;
  };
}

TcpServer::Framer delimiterFramer(std::string delimiter, size_t maxFrame) {
  return [=](std::string_view buffered) -> long {
    size_t pos = buffered.find(delimiter);
    if (pos == std::string_view::npos) return buffered.size() > maxFrame ? -1 : 0;
    return static_cast<long>(pos + delimiter.size());
  };
}

}  // namespace peer
