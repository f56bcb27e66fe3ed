/*
 * Carries one transfer connection from connect to deletion through libuv callbacks. A connect
 * leads to `conn_cb`, which starts reading; blocks read go through the codec to the request
 * worker, and requests go out as frames whose write records live until `write_cb`. Errors only set
 * a state, and `disconnect` starts the close that ends in `close_cb` deleting the object. The
 * count of failed connects and the back-off time are shared by all connections of the process.
 */
#include "imcore/third_party/falmo/layerConnection/TcpConnection.h"

#include <arpa/inet.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "imcore/third_party/falmo/codec/FalmoResponse.h"
#include "imcore/third_party/falmo/config/FalmoSettings.h"
#include "imcore/third_party/falmo/config/TransferConfig.h"
#include "imcore/third_party/falmo/layerConnection/ConnMgr.h"
#include "imcore/third_party/falmo/layerConnection/ConnStack.h"
#include "imcore/third_party/falmo/layerFileTransaction/Transaction.h"
#include "imcore/third_party/falmo/layerRequest/FalmoRequest.h"
#include "imcore/third_party/falmo/utils/FalmoLog.h"
#include "imcore/third_party/falmo/utils/UVLoop.h"

namespace openfalmo {
namespace {

constexpr char kConnSource[] = "imcore/third_party/falmo/layerConnection/tcpConnection";
// Compared with the count before the increment: the eighth failure reads 7, the first value above
// 6, and starts the back-off. The seventh reads 6 and does not.
constexpr uint32_t kFailuresBeforeBackoff = 6;
constexpr uint64_t kBackoffMs = 2000;

// Process-wide, touched only from engine loop threads; one engine per user means at most a few.
std::atomic<uint32_t> gFailuresInRow{0};
// A time on the loop clock in milliseconds, not a duration; a successful connect sets it back to
// 0.
std::atomic<uint64_t> gBackoffUntil{0};

}  // namespace

// One pending write. `req` must stay the first member, because `write_cb` casts libuv's request
// pointer back to this struct.
struct TcpConnection::WriteReq {
  uv_write_t req;
  uint32_t seq = 0;
  FrameRef frame;  // kept alive until libuv is done with the bytes
  TcpConnection* conn = nullptr;
};

// The address is copied, so the caller's may go away. The owner must outlive the connection: the
// null check here only serves the thread checker, and the other methods use the owner unchecked.
TcpConnection::TcpConnection(ConnMgr* owner, const sockaddr_in& server, uint32_t id)
    : id_(id), owner_(owner), server_(server), codec_(id), thread_(owner ? owner->loop() : nullptr) {
  FALMO_LOG(kConnSource, 1, "[falmo]connect to server:%u, port:%u\n", server.sin_addr.s_addr,
            static_cast<unsigned>(ntohs(server.sin_port)));
}

// The loop closed the handle (or never had it) before the manager deletes its connections.
TcpConnection::~TcpConnection() { delete tcp_; }

namespace {
// For a socket given up before a reconnect: frees the handle alone, whereas `close_cb` also
// deletes the connection.
void freeRetiredHandle(uv_handle_t* handle) { delete reinterpret_cast<uv_tcp_t*>(handle); }
}  // namespace

// Every further failure past the limit moves the end of the back-off forward to 2000 ms after that
// failure.
void TcpConnection::pauseAfterFailures(uint64_t now) {
  if (gFailuresInRow.fetch_add(1) > kFailuresBeforeBackoff) {
    gBackoffUntil.store(now + kBackoffMs);
  }
}

uint64_t TcpConnection::backoffUntil() { return gBackoffUntil.load(); }
uint32_t TcpConnection::consecutiveFailures() { return gFailuresInRow.load(); }
void TcpConnection::resetFailuresForTesting() {
  gFailuresInRow.store(0);
  gBackoffUntil.store(0);
}

// The clock is updated before it is read, since an event loop caches its time and a long callback
// would otherwise leave an old stamp.
void TcpConnection::refreshActiveTime() {
  LANTREL_DCHECK_ON(thread_);
  UVLoop* loop = owner_->loop();
  loop->updateTime();
  lastActive_ = loop->now();
}

// Serves both the first connect and the one after a refusal. When it returns -1 the state is
// unchanged and there is no handle; when it returns -2 the handle remains and still needs
// `disconnect`.
int TcpConnection::doConnect() {
  LANTREL_DCHECK_ON(thread_);
  UVLoop* loop = owner_->loop();
  // A failure count above 0 means `conn_cb` has already reported the last attempt, so
  // `connectReq_` can be used again. The handle's data is cleared first so that late callbacks
  // find no connection, and its memory must last until libuv's close callback.
  if (tcp_ != nullptr && connectFailures_ > 0) {
    tcp_->data = nullptr;
    uv_close(reinterpret_cast<uv_handle_t*>(tcp_), &freeRetiredHandle);
    tcp_ = nullptr;
  }
  if (tcp_ == nullptr) {
    uv_loop_t* l = loop ? loop->loop() : nullptr;
    auto* handle = new uv_tcp_t;
    const int r = l ? uv_tcp_init(l, handle) : UV_EINVAL;
    // A handle that was never initialised has nothing to close, so it is deleted directly.
    if (r != 0) {
      delete handle;
      FALMO_LOG(kConnSource, 1, "[falmo]uv_tcp_init error:%d\n", r);
      return -1;
    }
    tcp_ = handle;
    tcp_->data = this;
  }
  state_ = kConnConnecting;

  sockaddr_in6 v6{};
  const sockaddr* target = reinterpret_cast<const sockaddr*>(&server_);
  IConnStack* stack = owner_->connStack();
  // Only the answer 2 changes the target; 0, 1 and 3 all connect to the IPv4 address. This call
  // runs on the loop thread and may block it.
  if (stack != nullptr && stack->getLocalIpStack() == 2) {
    char dotted[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &server_.sin_addr, dotted, sizeof dotted);
    // The dotted IPv4 address is appended to the prefix text, and an IPv6 literal may end in
    // dotted form, so no conversion to hex is needed. If the result does not parse, the target
    // stays the plain IPv4 address.
    const std::string literal = FalmoSettings::Get().nat64_prefix + dotted;
    if (uv_ip6_addr(literal.c_str(), ntohs(server_.sin_port), &v6) == 0) {
      target = reinterpret_cast<const sockaddr*>(&v6);
      FALMO_LOG(kConnSource, 2, "[falmo]connect to ipv6:%s\n", literal.c_str());
    } else {
      FALMO_LOG(kConnSource, 1, "[falmo]bad nat64 address:%s\n", literal.c_str());
    }
  }
  const int r = uv_tcp_connect(&connectReq_, tcp_, target, &TcpConnection::conn_cb);
  if (r != 0) {
    FALMO_LOG(kConnSource, 1, "[falmo]conn:%u connect to server return %d| errno: %d(%s)\n", id_,
              r, -r, uv_strerror(r));
    // The connect did not start, so no callback will come to set the state; it has to be set here.
    state_ = kConnBroken;
    return -2;
  }
  FALMO_LOG(kConnSource, 3, "[falmo]uv_tcp_connect %u start, uv_connect:%p, uv_socket:%p\n", id_,
            static_cast<void*>(&connectReq_), static_cast<void*>(tcp_));
  return static_cast<int>(id_);
}

void TcpConnection::conn_cb(uv_connect_t* req, int status) {
  auto* self = static_cast<TcpConnection*>(req->handle->data);
  if (self == nullptr) return;
  UVLoop* loop = self->owner_->loop();
  if (status < 0) {
    FALMO_LOG(kConnSource, 1, "[falmo]connect to server error:%d(%s)\n", status,
              uv_strerror(status));
    // Closing a handle during its connect ends the connect with UV_ECANCELED before the close
    // callback runs, so the object still exists here. Such an end is not counted and does not
    // rotate the server list.
    if (status == UV_ECANCELED || uv_is_closing(reinterpret_cast<uv_handle_t*>(self->tcp_))) {
      self->state_ = kConnBroken;  // closed while connecting: nothing to learn from it
      return;
    }
    // The first refusal gives state 4 and one more try; a second in a row gives state 5. A
    // successful connect between them starts the count again.
    ++self->connectFailures_;
    if (self->connectFailures_ > 1) {
      self->state_ = kConnBroken;
    } else {
      // Rotate away from this address only: connections refused together must not rotate the
      // list back to it.
      const sockaddr_in front = ServerConf::instance().getAddr();
      // With server A in front and two connections refused by A, the first rotates the list. The
      // second then finds another address in front and leaves the list alone.
      if (front.sin_addr.s_addr == self->server_.sin_addr.s_addr &&
          front.sin_port == self->server_.sin_port) {
        ServerConf::instance().rotateServerAddr();
      }
      self->state_ = kConnRefused;
    }
    pauseAfterFailures(loop->now());
    loop->notifyUVChange();
    return;
  }
  self->state_ = kConnReady;
  self->connectFailures_ = 0;
  // One success anywhere clears the process-wide count, so after it eight new failures are needed
  // for a back-off.
  gFailuresInRow.store(0);
  gBackoffUntil.store(0);
  self->refreshActiveTime();
  const int r = uv_read_start(reinterpret_cast<uv_stream_t*>(self->tcp_),
                              &TcpConnection::alloc_cb, &TcpConnection::read_cb);
  if (r != 0) FALMO_LOG(kConnSource, 1, "[falmo]uv_read_start error:%d\n", r);
}

// The block allocated here is freed in `read_cb`. If allocation fails the length is 0, and libuv
// then calls `read_cb` with UV_ENOBUFS, which breaks the connection.
void TcpConnection::alloc_cb(uv_handle_t*, size_t suggested, uv_buf_t* buf) {
  buf->base = static_cast<char*>(std::malloc(suggested));
  buf->len = buf->base ? suggested : 0;
}

// The buffer is freed on each path, with or without a connection. A count of 0 means that nothing
// was available and is not an error; the end of the stream arrives as a negative count.
void TcpConnection::read_cb(uv_stream_t* stream, ssize_t nread, const uv_buf_t* buf) {
  auto* self = static_cast<TcpConnection*>(stream->data);
  if (self == nullptr) {
    std::free(buf->base);
    return;
  }
  if (nread < 0) {
    FALMO_LOG(kConnSource, 1, "conn:%u read tcp error:%d(%s)\n", self->id_,
              static_cast<int>(nread), uv_strerror(static_cast<int>(nread)));
    self->state_ = kConnBroken;
  } else if (nread > 0) {
    const int r =
        self->onData(reinterpret_cast<const uint8_t*>(buf->base), static_cast<size_t>(nread));
    if (r != 0) FALMO_LOG(kConnSource, 1, "read_cb, recv data error:%d\n", r);
  }
  std::free(buf->base);
}

// A decoding error breaks the connection. Bytes that complete no reply still refresh the activity
// time, but only a decoded reply resets the heartbeat count.
int TcpConnection::onData(const uint8_t* data, size_t len) {
  if (codec_.decode(data, len) < 0) {
    state_ = kConnBroken;
    return -1;
  }
  if (codec_.responseCount() > 0) {
    heartbeatsInRow_ = 0;  // the server answers: the connection is alive
    owner_->requestWorker()->addResponses(codec_.takeResponses());
  }
  refreshActiveTime();
  return 0;
}

// The start time is set before encoding, so a request that encodes to nothing has one too. Such a
// request changes neither the sent count nor the heartbeat count.
int TcpConnection::sendRequest(FalmoRequest* request) {
  LANTREL_DCHECK_ON(thread_);
  if (request == nullptr) return -1;
  UVLoop* loop = owner_->loop();
  request->setSendStartTime(loop->now());
  FrameRef frame;
  const int r = request->prepareData(codec_, &frame);
  if (r < 0 || !frame || frame->empty()) {
    // Nothing goes out; the caller counts it written so its time-out and resends apply.
    return kSendNotWritten;
  }
  if (request->getKind() == kReqHeartBeat) {
    ++heartbeatsInRow_;
  } else {
    heartbeatsInRow_ = 0;
  }
  ++sentCount_;
  auto* w = new WriteReq;
  w->seq = request->getSeq();
  w->frame = frame;
  w->conn = this;
  uv_buf_t buf = uv_buf_init(const_cast<char*>(reinterpret_cast<const char*>(frame->data())),
                             static_cast<unsigned>(frame->size()));
  // A missing handle takes the same path as a write that libuv refuses.
  const int wr = tcp_ == nullptr ? UV_EBADF
                                 : uv_write(&w->req, reinterpret_cast<uv_stream_t*>(tcp_), &buf, 1,
                          &TcpConnection::write_cb);
  // A write that did not start gets no callback, so its record is deleted here. The call still
  // returns 0, and only state 5 tells the caller of the failure.
  if (wr != 0) {
    FALMO_LOG(kConnSource, 1, "[falmo]libuv conn:%u write error: %d(%s)\n", id_, wr,
              uv_strerror(wr));
    delete w;
    state_ = kConnBroken;
  }
  refreshActiveTime();
  return 0;
}

// Runs once for each write that started, including those cancelled by a close; libuv delivers
// these before the close callback, so the connection still exists. The worker is told the sequence
// number even on failure, and no request pointer is kept that could outlive its request.
void TcpConnection::write_cb(uv_write_t* req, int status) {
  auto* w = reinterpret_cast<WriteReq*>(req);
  TcpConnection* self = w->conn;
  self->owner_->requestWorker()->updateRequestAfterSend(w->seq);
  if (status < 0) {
    FALMO_LOG(kConnSource, 1, "[falmo]libuv conn:%u write error: %d(%s)\n", self->id_, status,
              uv_strerror(status));
    self->state_ = kConnBroken;
  }
  delete w;
}

int TcpConnection::disconnect() {
  LANTREL_DCHECK_ON(thread_);
  if (tcp_ == nullptr) {
    FALMO_LOG(kConnSource, 1, "uv_socket.data is NULL\n");
    return -1;
  }
  auto* handle = reinterpret_cast<uv_handle_t*>(tcp_);
  // libuv does not allow a second close of the same handle, so a repeated call ends here with 0.
  if (uv_is_closing(handle)) return 0;
  const int r = uv_read_stop(reinterpret_cast<uv_stream_t*>(tcp_));
  if (r != 0) FALMO_LOG(kConnSource, 1, "stop read for conn %u error:%d\n", id_, r);
  // The close is asynchronous: the object lives until the loop runs `close_cb`, and the caller
  // must not use its pointer after that. The value returned is that of stopping the read; the
  // close goes ahead either way.
  uv_close(handle, &TcpConnection::close_cb);
  return r;
}

void TcpConnection::close_cb(uv_handle_t* handle) {
  auto* self = static_cast<TcpConnection*>(handle->data);
  FALMO_LOG(kConnSource, 1, "[falmo]connection %u close_cb, delete it now\n",
            self ? self->id_ : 0u);
  // The destructor deletes `tcp_` as well, so the pointer is cleared first; otherwise the handle
  // would be freed twice.
  if (self != nullptr) self->tcp_ = nullptr;
  delete reinterpret_cast<uv_tcp_t*>(handle);
  delete self;
}

}  // namespace openfalmo
