/*
 * Runs a TCP client connection as a state machine driven by socket readiness, with its state in a
 * shared Impl. open() connects straight to an IP literal or sends the name to a pool thread, which
 * hands the address back to the loop; both paths meet in startConnect(), and onWatch() then turns
 * readiness into handler events. Posted tasks and the watch hold weak pointers, so work arriving
 * after destruction finds nothing to act on. Code that changes phase, readPaused or wantSpace
 * while a watch exists calls updateInterest() afterwards, because the loop's mask is computed from
 * them.
 */
#include "platform/StreamSocket.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cassert>
#include <cstring>

#include "platform/RunLoopThread.h"
#include "platform/SerialQueue.h"

namespace platform {

// Course of one socket: idle -> resolving -> connecting -> open -> finished (a terminal event
// was sent, or read/write reported an error) -> closed. Only open sockets read and write.
struct StreamSocket::Impl : std::enable_shared_from_this<StreamSocket::Impl> {
  enum class Phase { kIdle, kResolving, kConnecting, kOpen, kFinished, kClosed };

  RunLoopThread* loop = nullptr;
  ThreadPool* resolver = nullptr;
  Handler handler;
  Phase phase = Phase::kIdle;
  int fd = -1;
  RunLoopThread::WatchId watch = 0;
  int error = 0;
  int sendBuffer = 0;
  // Cleared by a short write and set again by the next writable event; hasSpaceAvailable() answers
  // from it without a system call.
  bool spaceAvailable = false;
  bool wantSpace = false;   // a write could not take everything: report kHasSpace
  bool readPaused = false;  // the handler left bytes unread: wait for its next read
  bool readCalled = false;  // a read happened during the current kHasBytes delivery
  // Set by the first failure or end of stream, so later ones cannot queue a second terminal event.
  bool terminalPosted = false;

  void checkThread() const { assert(loop->isCurrent()); }

  unsigned interest() const {
    // A non-blocking connect reports its outcome, success or failure, as writability.
    if (phase == Phase::kConnecting) return RunLoopThread::kWrite;
    if (phase != Phase::kOpen) return 0;
    unsigned bits = readPaused ? 0u : unsigned(RunLoopThread::kRead);
    if (wantSpace) bits |= RunLoopThread::kWrite;
    return bits;
  }
  void updateInterest() {
    if (watch != 0) loop->updateWatch(watch, interest());
  }

  // Calls the handler with a copy, so the handler may close or destroy the socket.
  // Returns false when the socket was closed meanwhile.
  bool deliver(Event event) {
    if (phase == Phase::kClosed || !handler) return false;
    Handler h = handler;
    // The handler may drop the last outside reference, and phase is still read after the call.
    std::shared_ptr<Impl> keep = shared_from_this();
    h(event);
    // True does not mean open: a read or write in the handler may have finished the socket, so
    // callers that go on check for kOpen too.
    return phase != Phase::kClosed;
  }

  // Sends the one terminal event on a later loop turn.
  void postTerminal(Event event, int code) {
    if (terminalPosted || phase == Phase::kClosed) return;
    terminalPosted = true;
    error = code;
    // Leaving kOpen empties the interest mask, so a closed peer, which stays readable, does not
    // wake the loop again and again before the event goes out.
    phase = Phase::kFinished;
    updateInterest();
    std::weak_ptr<Impl> weak = shared_from_this();
    loop->post([weak, event] {
      if (auto self = weak.lock()) self->deliver(event);
    });
  }

  // Error found by read() or write(): the caller reports it, no event follows.
  void failQuietly(int code) {
    error = code;
    terminalPosted = true;
    phase = Phase::kFinished;
    updateInterest();
  }

  void startConnect(const sockaddr* address, socklen_t length) {
    fd = ::socket(address->sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      postTerminal(kErrorOccurred, errno);
      return;
    }
    if (sendBuffer > 0) {
      ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof(sendBuffer));
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    int rc = ::connect(fd, address, length);
    // EINPROGRESS is the normal answer. An immediate success takes the same path and is completed
    // by the first writable event.
    if (rc != 0 && errno != EINPROGRESS) {
      postTerminal(kErrorOccurred, errno);
      return;
    }
    // Must precede addWatch(), whose mask comes from interest(), and that depends on the phase.
    phase = Phase::kConnecting;
    std::weak_ptr<Impl> weak = shared_from_this();
    watch = loop->addWatch(fd, interest(), [weak](unsigned events) {
      if (auto self = weak.lock()) self->onWatch(events);
    });
    if (watch == 0) postTerminal(kErrorOccurred, EBADF);
  }

  void onWatch(unsigned events) {
    if (phase == Phase::kConnecting) {
      int err = 0;
      socklen_t len = sizeof(err);
      // Writability alone does not tell success from failure; SO_ERROR holds the result of the
      // connect, and reading it clears it.
      if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
      if (err == 0 && (events & RunLoopThread::kError) != 0) err = ECONNREFUSED;
      if (err != 0) {
        postTerminal(kErrorOccurred, err);
        return;
      }
      phase = Phase::kOpen;
      spaceAvailable = true;
      wantSpace = true;  // report space once, as a fresh write stream does
      updateInterest();
      if (!deliver(kOpenCompleted)) return;
      // The first delivery may have ended the stream through a failed read or write; the second is
      // then dropped.
      if (phase != Phase::kOpen) return;
      deliver(kOpenCompleted);
      return;
    }
    if (phase != Phase::kOpen) return;
    if ((events & RunLoopThread::kWritable) != 0 && wantSpace) {
      // Cleared before the delivery, so that a short write inside the handler can ask for space
      // again without being overwritten here.
      wantSpace = false;
      spaceAvailable = true;
      updateInterest();
      if (!deliver(kHasSpace) || phase != Phase::kOpen) return;
    }
    if ((events & (RunLoopThread::kReadable | RunLoopThread::kError)) != 0 && !readPaused) {
      // Peeking first keeps an end of stream or a socket error from being announced as bytes.
      if (!probe()) return;
      readCalled = false;
      if (!deliver(kHasBytes) || phase != Phase::kOpen) return;
      // Unread bytes keep the socket readable, so a handler that ignored them would be called in a
      // tight loop. Read interest is dropped until read() restores it.
      if (!readCalled) {
        readPaused = true;
        updateInterest();
      }
    }
  }

  // True when bytes are waiting; posts the end or error event when the stream is over.
  bool probe() {
    std::uint8_t byte;
    // MSG_PEEK leaves the byte in the queue for the next read().
    ssize_t n = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n > 0) return true;
    if (n == 0) {
      postTerminal(kEndEncountered, 0);
      return false;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return false;
    postTerminal(kErrorOccurred, errno);
    return false;
  }

  void closeNow() {
    // The watch goes before the descriptor, whose number the system may hand out again as soon as
    // it is closed.
    if (watch != 0) {
      loop->removeWatch(watch);
      watch = 0;
    }
    if (fd >= 0) {
      ::close(fd);
      fd = -1;
    }
    phase = Phase::kClosed;
    // Releases whatever the handler captured. A handler running at this moment survives through
    // the copy held by deliver().
    handler = nullptr;
  }
};

StreamSocket::StreamSocket(RunLoopThread* loop, ThreadPool* resolver)
    : impl_(std::make_shared<Impl>()) {
  impl_->loop = loop;
  impl_->resolver = resolver;
}

StreamSocket::~StreamSocket() { close(); }

bool StreamSocket::open(const std::string& host, int port, Handler handler) {
  Impl& d = *impl_;
  d.checkThread();
  // Closing does not return the phase to idle, so each object opens at most once.
  if (d.phase != Impl::Phase::kIdle || host.empty() || port < 1 || port > 65535) return false;
  d.handler = std::move(handler);

  sockaddr_in v4{};
  sockaddr_in6 v6{};
  if (::inet_pton(AF_INET, host.c_str(), &v4.sin_addr) == 1) {
    v4.sin_family = AF_INET;
    v4.sin_port = htons(static_cast<std::uint16_t>(port));
    d.startConnect(reinterpret_cast<sockaddr*>(&v4), sizeof(v4));
    return true;
  }
  if (::inet_pton(AF_INET6, host.c_str(), &v6.sin6_addr) == 1) {
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(static_cast<std::uint16_t>(port));
    d.startConnect(reinterpret_cast<sockaddr*>(&v6), sizeof(v6));
    return true;
  }

  d.phase = Impl::Phase::kResolving;
  std::weak_ptr<Impl> weak = impl_;
  // The lookup may outlast the loop (a slow name, a loop shut down meanwhile): its answer goes
  // through a poster that refuses once the loop is gone, never through the loop's address.
  std::function<bool(RunLoopThread::Task)> toLoop = d.loop->weakPoster();
  ThreadPool* pool = d.resolver != nullptr ? d.resolver : &ThreadPool::global();
  bool posted = pool->post([weak, toLoop, host, port] {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* result = nullptr;
    int rc = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &result);
    sockaddr_storage address{};
    socklen_t length = 0;
    if (rc == 0 && result != nullptr) {
      std::memcpy(&address, result->ai_addr, result->ai_addrlen);
      length = result->ai_addrlen;
    }
    if (result != nullptr) ::freeaddrinfo(result);
    // The address travels by value, since the resolver's list is already freed. Only the first
    // result is tried.
    toLoop([weak, address, length] {
      auto self = weak.lock();
      // A close() during the lookup has moved the phase on, and the late answer is dropped.
      if (!self || self->phase != Impl::Phase::kResolving) return;
      if (length == 0) {
        self->postTerminal(kErrorOccurred, EHOSTUNREACH);
        return;
      }
      self->startConnect(reinterpret_cast<const sockaddr*>(&address), length);
    });
  });
  // A pool that refuses the task is reported like a failed lookup: open() still returns true and
  // the error comes as an event.
  if (!posted) d.postTerminal(kErrorOccurred, EHOSTUNREACH);
  return true;
}

void StreamSocket::close() {
  if (impl_) impl_->closeNow();
}

long StreamSocket::read(std::uint8_t* buffer, std::size_t size) {
  Impl& d = *impl_;
  d.checkThread();
  // After a failure this gives -1; after a clean end, where error is 0, it gives 0.
  if (d.phase != Impl::Phase::kOpen) return d.phase == Impl::Phase::kFinished && d.error ? -1 : 0;
  // Counts even when size is 0 or nothing is waiting: any call on an open socket tells onWatch()
  // that the handler took notice.
  d.readCalled = true;
  if (d.readPaused) {
    d.readPaused = false;
    d.updateInterest();
  }
  if (size == 0) return 0;
  ssize_t n = ::recv(d.fd, buffer, size, MSG_DONTWAIT);
  if (n > 0) return static_cast<long>(n);
  if (n == 0) {
    d.postTerminal(kEndEncountered, 0);
    return 0;
  }
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return 0;
  d.failQuietly(errno);
  return -1;
}

long StreamSocket::write(const std::uint8_t* data, std::size_t size) {
  Impl& d = *impl_;
  d.checkThread();
  if (d.phase != Impl::Phase::kOpen) return -1;
  if (size == 0) return 0;
  ssize_t n = ::send(d.fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
  if (n < 0) {
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      d.failQuietly(errno);
      return -1;
    }
    // A full send buffer counts as zero bytes taken, not as a failure.
    n = 0;
  }
  // If 600 of 1000 bytes are taken, 600 is returned and write interest goes on; the caller keeps
  // the other 400 and offers them again on kHasSpace.
  if (static_cast<std::size_t>(n) < size) {
    d.spaceAvailable = false;
    d.wantSpace = true;
    d.updateInterest();
  }
  return static_cast<long>(n);
}

bool StreamSocket::hasBytesAvailable() {
  Impl& d = *impl_;
  d.checkThread();
  if (d.phase != Impl::Phase::kOpen) return false;
  // Not a pure query: finding the stream over posts the terminal event and finishes the socket.
  return d.probe();
}

bool StreamSocket::hasSpaceAvailable() const {
  return impl_->phase == Impl::Phase::kOpen && impl_->spaceAvailable;
}

int StreamSocket::error() const { return impl_->error; }

std::string StreamSocket::errorText() const {
  return impl_->error == 0 ? std::string() : std::string(::strerror(impl_->error));
}

int StreamSocket::nativeHandle() const {
  return impl_->phase == Impl::Phase::kOpen || impl_->phase == Impl::Phase::kFinished ? impl_->fd
                                                                                      : -1;
}

bool StreamSocket::isOpen() const { return impl_->phase == Impl::Phase::kOpen; }

void StreamSocket::setSendBufferSize(int bytes) { impl_->sendBuffer = bytes; }

void StreamSocket::injectErrorForTesting(int code) {
  std::weak_ptr<Impl> weak = impl_;
  // Posted, so the handler runs on a later turn. Phase and terminalPosted stay as they are.
  impl_->loop->post([weak, code] {
    auto self = weak.lock();
    if (!self || self->phase == Impl::Phase::kClosed) return;
    self->error = code;
    self->deliver(kErrorOccurred);
  });
}

}  // namespace platform
