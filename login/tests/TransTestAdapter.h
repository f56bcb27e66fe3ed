#pragma once
// The socket adapter the trans tests install: the SSO route hands the prefixed packet to the
// login peer's SSO handler; the test-host route writes to a real loopback socket. Reports come on
// the adapter's run-loop thread; a read nobody answers times out on that thread's (manual) clock.
// In synchronous mode everything, the reply included, happens inside writeData.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "login/Tessel64_SocketNetworkAdapter.h"
#include "platform/RunLoopThread.h"
#include "tests/peer/login/LoginPeer.h"

namespace gant::testing {

struct AdapterLog {
  std::mutex mu;
  std::vector<std::vector<std::uint8_t>> packets;
  std::vector<TesselAdapterParams> params;
  std::vector<double> timeouts;
  // Codes the next exchanges fail with instead of reaching the peer (one per exchange).
  std::deque<int> failCodes;
};

class TransTestAdapter : public Tessel64_SocketNetworkAdapter,
                         public std::enable_shared_from_this<TransTestAdapter> {
 public:
  TransTestAdapter(std::weak_ptr<Tessel64_SocketNetworkAdapterProtocol> delegate,
                   peer::login::LoginPeer* peer, platform::RunLoopThread* thread, bool sync,
                   AdapterLog* log)
      : delegate_(std::move(delegate)), peer_(peer), thread_(thread), sync_(sync), log_(log) {}
  ~TransTestAdapter() override {
    if (fd_ >= 0) ::close(fd_);
  }

  void setDelegate(std::weak_ptr<Tessel64_SocketNetworkAdapterProtocol> d) override {
    std::lock_guard<std::mutex> lock(mu_);
    delegate_ = std::move(d);
  }
  bool isConnected() const override { return true; }
  void disconnect() override {
    run([self = shared_from_this()] { self->reads_.clear(); });
  }

  void writeData(const std::vector<std::uint8_t>& packet, double timeout,
                 const TesselAdapterParams& params, long tag) override {
    {
      std::lock_guard<std::mutex> lock(log_->mu);
      log_->packets.push_back(packet);
      log_->params.push_back(params);
      log_->timeouts.push_back(timeout);
    }
    run([self = shared_from_this(), packet, params] { self->exchange(packet, params); });
  }

  void readDataToLength(std::size_t length, double timeout, long tag) override {
    run([self = shared_from_this(), length, timeout, tag] {
      self->reads_.push_back({length, tag, 0});
      if (self->failNext_ != 0) {
        int code = self->failNext_;
        self->failNext_ = 0;
        self->fail(code, "injected");
        return;
      }
      self->serve();
      if (!self->reads_.empty() && self->reads_.front().timer == 0 && !self->sync_) {
        self->reads_.front().timer =
            self->thread_->addTimer(std::chrono::milliseconds(static_cast<long>(timeout * 1000)),
                                    [self] { self->timeOut(); });
      }
    });
  }

 private:
  struct Read {
    std::size_t length;
    long tag;
    platform::RunLoopThread::TimerId timer;
  };

  template <typename F>
  void run(F f) {
    if (sync_) {
      f();
    } else {
      thread_->post(std::move(f));
    }
  }

  std::shared_ptr<Tessel64_SocketNetworkAdapterProtocol> delegate() {
    std::lock_guard<std::mutex> lock(mu_);
    return delegate_.lock();
  }

  void exchange(const std::vector<std::uint8_t>& packet, const TesselAdapterParams& params) {
    {
      std::unique_lock<std::mutex> lock(log_->mu);
      if (!log_->failCodes.empty()) {
        int code = log_->failCodes.front();
        log_->failCodes.pop_front();
        // Reported when the reply is read, as a link failure is.
        failNext_ = code;
        return;
      }
    }
    if (params.count("host")) {
      tcpExchange(packet, params.at("host"),
                  static_cast<std::uint16_t>(std::stoi(params.at("port"))));
      return;
    }
    std::vector<std::uint8_t> body;
    std::uint32_t len = static_cast<std::uint32_t>(packet.size() + 4);
    for (int i = 3; i >= 0; --i) body.push_back(static_cast<std::uint8_t>(len >> (8 * i)));
    body.insert(body.end(), packet.begin(), packet.end());
    auto result = peer_->handleSso(params.count("cmd") ? params.at("cmd") : "", body);
    using D = peer::login::LoginPeer::Disposition;
    if (result.disposition == D::kClose) {
      fail(-105, "net work fail, reson=-1");
      return;
    }
    if (result.disposition == D::kReply && result.bytes.size() > 3) {
      buffer_.insert(buffer_.end(), result.bytes.begin() + 4, result.bytes.end());
      replied_ = true;
    }
    // Synchronous mode: the reply reaches the delegate before writeData returns.
    if (sync_ && replied_ && reads_.empty()) reads_.push_back({20, 1, 0});
    serve();
  }

  void tcpExchange(const std::vector<std::uint8_t>& packet, const std::string& host,
                   std::uint16_t port) {
    if (fd_ < 0) {
      fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_port = htons(port);
      ::inet_pton(AF_INET, host.c_str(), &addr.sin_addr);
      if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        fail(-1, "connect failed");
        return;
      }
    }
    ::send(fd_, packet.data(), packet.size(), MSG_NOSIGNAL);
    std::uint8_t head[3];
    if (::recv(fd_, head, 3, MSG_WAITALL) != 3) {
      fail(-1, "closed");
      return;
    }
    std::size_t total = static_cast<std::size_t>(head[1]) << 8 | head[2];
    std::vector<std::uint8_t> rest(total > 3 ? total - 3 : 0);
    if (!rest.empty() &&
        ::recv(fd_, rest.data(), rest.size(), MSG_WAITALL) != static_cast<ssize_t>(rest.size())) {
      fail(-1, "closed");
      return;
    }
    buffer_.insert(buffer_.end(), head, head + 3);
    buffer_.insert(buffer_.end(), rest.begin(), rest.end());
    replied_ = true;
    serve();
  }

  // Serves queued reads from the buffer. A complete reply shorter than a read is handed over as
  // it is (a stream that ended early).
  void serve() {
    while (!reads_.empty() && !buffer_.empty()) {
      Read r = reads_.front();
      reads_.pop_front();
      if (r.timer) thread_->cancelTimer(r.timer);
      std::size_t n = std::min(r.length, buffer_.size());
      std::vector<std::uint8_t> chunk(buffer_.begin(), buffer_.begin() + n);
      buffer_.erase(buffer_.begin(), buffer_.begin() + n);
      if (auto d = delegate()) d->onSocket(*this, chunk, r.tag);
    }
  }

  void timeOut() {
    if (reads_.empty()) return;
    reads_.clear();
    fail(-1001, "time out");
  }

  void fail(int code, const char* text) {
    reads_.clear();
    if (auto d = delegate())
      d->onSocket(*this, TesselSocketError{"com.morvane.tesselsdk", code, text});
  }

  std::mutex mu_;
  std::weak_ptr<Tessel64_SocketNetworkAdapterProtocol> delegate_;  // guarded by mu_
  peer::login::LoginPeer* peer_;
  platform::RunLoopThread* thread_;
  bool sync_;
  AdapterLog* log_;
  // Touched on the adapter's thread only (or the caller's in synchronous mode):
  std::deque<Read> reads_;
  std::vector<std::uint8_t> buffer_;
  bool replied_ = false;
  int failNext_ = 0;
  int fd_ = -1;
};

}  // namespace gant::testing
