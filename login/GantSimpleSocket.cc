#include "login/GantSimpleSocket.h"

#include <fcntl.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "login/TesselLog.h"
#include "platform/RunLoopThread.h"

namespace gant {

std::shared_ptr<GantSimpleSocket> GantSimpleSocket::create(platform::Clock* clock) {
  return std::shared_ptr<GantSimpleSocket>(new GantSimpleSocket(clock));
}

GantSimpleSocket::GantSimpleSocket(platform::Clock* clock)
    : thread_(std::make_unique<platform::RunLoopThread>("GantSimpleSocket", clock)) {}

GantSimpleSocket::~GantSimpleSocket() {
  if (thread_->isCurrent()) {
    // The last reference went away inside one of our own callbacks. The loop is destroyed
    // with this object: stopped from its own thread, it finishes once this callback returns.
    for (const Read& r : reads_) thread_->cancelTimer(r.timer);
    reads_.clear();
    closeStream();
    return;
  }
  thread_->postAndWait([this] {
    for (const Read& r : reads_) thread_->cancelTimer(r.timer);
    reads_.clear();
    closeStream();
  });
  thread_->shutdown();
}

void GantSimpleSocket::setDelegate(std::weak_ptr<GantSimpleSocketDelegate> delegate) {
  thread_->postAndWait([this, delegate] { delegate_ = delegate; });
}

std::shared_ptr<GantSimpleSocketDelegate> GantSimpleSocket::delegate() const {
  return delegate_.lock();
}

std::size_t GantSimpleSocket::send(const std::vector<std::uint8_t>& bytes, const std::string& host,
                                   std::uint16_t port) {
  std::weak_ptr<GantSimpleSocket> weak = weak_from_this();
  thread_->post([weak, bytes, host, port] {
    auto self = weak.lock();
    if (!self) return;
    self->closeStream();
    self->connectOnLoop(host, port);
    self->writeBuffer_.insert(self->writeBuffer_.end(), bytes.begin(), bytes.end());
  });
  return bytes.size();
}

void GantSimpleSocket::connectOnLoop(const std::string& host, std::uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  int rc = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &res);
  if (rc != 0 || !res) {
    TESSEL_LOG(1, "cannot resolve the test host");
    failAll(EHOSTUNREACH);
    return;
  }
  fd_ = ::socket(res->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  int err = 0;
  if (fd_ < 0) {
    err = errno;
  } else if (::connect(fd_, res->ai_addr, res->ai_addrlen) != 0 && errno != EINPROGRESS) {
    err = errno;
  }
  ::freeaddrinfo(res);
  if (err != 0) {
    failAll(err);
    return;
  }
  std::weak_ptr<GantSimpleSocket> weak = weak_from_this();
  watch_ = thread_->addWatch(fd_, platform::RunLoopThread::kRead | platform::RunLoopThread::kWrite,
                             [weak](unsigned events) {
                               if (auto self = weak.lock()) self->onEvents(events);
                             });
}

std::size_t GantSimpleSocket::recv(std::size_t length, double timeoutSeconds, long tag) {
  std::weak_ptr<GantSimpleSocket> weak = weak_from_this();
  thread_->post([weak, length, timeoutSeconds, tag] {
    auto self = weak.lock();
    if (!self) return;
    auto delay = std::chrono::nanoseconds(static_cast<std::int64_t>(timeoutSeconds * 1e9));
    auto id = std::make_shared<std::uint64_t>(0);
    *id = self->thread_->addTimer(delay, [weak, id] {
      if (auto s = weak.lock()) s->onTimer(*id);
    });
    self->reads_.push_back({length, tag, *id});
    self->serveReads();
  });
  return length;
}

void GantSimpleSocket::cleanStream() {
  std::weak_ptr<GantSimpleSocket> weak = weak_from_this();
  thread_->post([weak] {
    if (auto self = weak.lock()) self->closeStream();
  });
}

void GantSimpleSocket::closeStream() {
  if (watch_ != 0) thread_->removeWatch(watch_);
  watch_ = 0;
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void GantSimpleSocket::onEvents(unsigned events) {
  if (events & platform::RunLoopThread::kError) {
    int err = 0;
    socklen_t len = sizeof err;
    ::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &len);
    // A hang-up after the reply arrived is the end of the stream, not an error.
    if (err != 0 || !(events & platform::RunLoopThread::kReadable)) {
      failAll(err != 0 ? err : ECONNRESET);
      return;
    }
  }
  if (events & platform::RunLoopThread::kWritable) {
    while (!writeBuffer_.empty()) {
      ssize_t n = ::send(fd_, writeBuffer_.data(), writeBuffer_.size(), MSG_NOSIGNAL);
      if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) break;
        failAll(errno);
        return;
      }
      writeBuffer_.erase(writeBuffer_.begin(), writeBuffer_.begin() + n);
    }
    if (writeBuffer_.empty() && watch_ != 0) {
      thread_->updateWatch(watch_, platform::RunLoopThread::kRead);
    }
  }
  if (events & platform::RunLoopThread::kReadable) {
    std::uint8_t chunk[1024];
    for (;;) {
      ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      if (n > 0) {
        readBuffer_.insert(readBuffer_.end(), chunk, chunk + n);
        continue;
      }
      if (n == 0) {
        closeStream();  // end of stream
      } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
        failAll(errno);
        return;
      }
      break;
    }
    serveReads();
  }
}

void GantSimpleSocket::serveReads() {
  while (!reads_.empty() && readBuffer_.size() >= reads_.front().length) {
    Read r = reads_.front();
    reads_.pop_front();
    thread_->cancelTimer(r.timer);
    std::vector<std::uint8_t> data(readBuffer_.begin(), readBuffer_.begin() + r.length);
    readBuffer_.erase(readBuffer_.begin(), readBuffer_.begin() + r.length);
    if (auto d = delegate()) d->onSocketRecive(data, r.tag);
  }
}

void GantSimpleSocket::failAll(int code) {
  readBuffer_.clear();
  writeBuffer_.clear();
  for (const Read& r : reads_) thread_->cancelTimer(r.timer);
  reads_.clear();
  closeStream();
  TesselSocketError error{"posix", code, std::strerror(code)};
  if (auto d = delegate()) d->onSocketError(error);
}

void GantSimpleSocket::onTimer(std::uint64_t timer) {
  for (auto it = reads_.begin(); it != reads_.end(); ++it) {
    if (it->timer == timer) {
      reads_.erase(it);
      break;
    }
  }
  closeStream();
  TesselSocketError error{"", kReadTimeout, "read timed out"};
  if (auto d = delegate()) d->onSocketError(error);
}

}  // namespace gant
