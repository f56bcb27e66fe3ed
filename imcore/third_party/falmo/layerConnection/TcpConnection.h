#pragma once
// One TCP connection of the transfer engine to a transfer server, driven by the engine's loop.
//
// It connects (through the NAT64 prefix when the IP stack answers IPv6-only), writes the frames
// its requests encode with the connection's own codec, feeds every block it reads to the codec
// and hands the decoded replies to the request worker. It never closes itself: every error sets
// state 5 and the connection manager closes it at its next pass (`disconnect`, then libuv's close
// callback deletes the object).
//
// States: 0 created → 1 connecting → 2 connected (any request but detect) | 4 first connect
// refused (the manager connects it again; the server list was rotated for later connections) |
// 5 broken. 2 ⇄ 3 (detecting: detect requests only) under the request worker.
//
// Failed connects in a row over all connections are counted process-wide; from the eighth on,
// each further failure starts a 2 s back-off on the loop clock (the manager connects nothing
// until it ends), instead of stalling the loop thread.
//
// A reconnect after a refused connect starts from a fresh socket (a socket whose connect
// failed cannot connect again).
//
// A write holds the frame it was given (shared with its request), so a request encoded again or
// dropped while its write is pending never frees bytes libuv still reads.
//
// Thread: the engine's loop thread only (checked at the top of every public method; before the
// engine thread starts and after it ends, the manager's caller stands in for it).

#include <netinet/in.h>
#include <uv.h>

#include <cstdint>

#include "imcore/third_party/falmo/codec/TcpCodec.h"
#include "imcore/third_party/falmo/utils/UVLoop.h"
#include "platform/ThreadChecker.h"

namespace openfalmo {

class ConnMgr;
class FalmoRequest;

enum ConnState : int {
  kConnCreated = 0,
  kConnConnecting = 1,
  kConnReady = 2,
  kConnDetecting = 3,
  kConnRefused = 4,
  kConnBroken = 5,
};

// `sendRequest` answer for a request that encoded to nothing: not written, yet to be counted
// as written by the caller so that the request's time-out applies.
inline constexpr int kSendNotWritten = 1;

class TcpConnection {
 public:
  TcpConnection(ConnMgr* owner, const sockaddr_in& server, uint32_t id);
  ~TcpConnection();
  TcpConnection(const TcpConnection&) = delete;
  TcpConnection& operator=(const TcpConnection&) = delete;

  // The id when the connect started; -1 the handle cannot be initialised; -2 the connect cannot
  // be started (state 5).
  int doConnect();
  // -1 no request; 0 written (or its write failed to start: state 5); kSendNotWritten.
  int sendRequest(FalmoRequest* request);
  // Stops reading and closes the handle (the close callback deletes this object); -1, touching
  // nothing, when the handle was never initialised.
  int disconnect();

  uint32_t getId() const { return id_; }
  int getState() const {
    LANTREL_DCHECK_ON(thread_);
    return state_;
  }
  void setState(int state) {
    LANTREL_DCHECK_ON(thread_);
    state_ = state;
  }
  bool handleInitialised() const {
    LANTREL_DCHECK_ON(thread_);
    return tcp_ != nullptr;
  }
  uint32_t heartbeatsInRow() const {
    LANTREL_DCHECK_ON(thread_);
    return heartbeatsInRow_;
  }
  uint32_t sentCount() const {
    LANTREL_DCHECK_ON(thread_);
    return sentCount_;
  }
  void resetSentCount() {
    LANTREL_DCHECK_ON(thread_);
    sentCount_ = 0;
  }
  uint64_t lastActive() const {
    LANTREL_DCHECK_ON(thread_);
    return lastActive_;
  }
  void refreshActiveTime();
  const sockaddr_in& server() const { return server_; }

  // Counts one failed connect process-wide; from the eighth in a row a back-off starts.
  static void pauseAfterFailures(uint64_t now);
  // Loop-clock time before which no connect should start (0: none).
  static uint64_t backoffUntil();
  static uint32_t consecutiveFailures();
  static void resetFailuresForTesting();
  void setSentCountForTesting(uint32_t n) {
    LANTREL_DCHECK_ON(thread_);
    sentCount_ = n;
  }
  uv_stream_t* stream() {
    LANTREL_DCHECK_ON(thread_);
    return reinterpret_cast<uv_stream_t*>(tcp_);
  }

  // libuv's callbacks (the handle's data is the connection).
  static void conn_cb(uv_connect_t* req, int status);
  static void alloc_cb(uv_handle_t* handle, size_t suggested, uv_buf_t* buf);
  static void read_cb(uv_stream_t* stream, ssize_t nread, const uv_buf_t* buf);
  static void write_cb(uv_write_t* req, int status);
  static void close_cb(uv_handle_t* handle);

 private:
  struct WriteReq;
  int onData(const uint8_t* data, size_t len);

  uint32_t id_;
  ConnMgr* owner_;
  // Its own allocation: a socket whose connect failed cannot connect again, so a reconnect
  // retires it (closed, then freed by libuv's callback) and starts a fresh one.
  uv_tcp_t* tcp_ = nullptr;
  uv_connect_t connectReq_{};
  uint32_t connectFailures_ = 0;
  uint32_t heartbeatsInRow_ = 0;
  uint32_t sentCount_ = 0;
  uint64_t lastActive_ = 0;
  sockaddr_in server_;
  TcpCodec codec_;
  int state_ = kConnCreated;
  EngineThreadChecker thread_;
};

}  // namespace openfalmo
