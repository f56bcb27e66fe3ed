#pragma once
// One HTTP connection of the HTTP channel: a kept-alive socket to one server address (or to the
// HTTP proxy), a hand-written request writer, a strict response-head parser, the reader of the
// one SSO frame each response body holds, and three one-shot timers (connect, response, idle).
// It carries one request at a time and reports everything as a numbered state; it never
// retries. Its owner (the HTTP engine) ends it after any report of 4 or higher and releases it
// later on "harlthread", never inside its callback.
//
// States (reported to the delegate, extra value where noted):
//   0 idle, no socket                 1 connecting                2 one end open (not reported)
//   3 connected                       4 connect time-out          5 error/end while connecting,
//                                                                   or a target refused (errno)
//   9 error/end/read error while connected (errno)            11 illegal head while connected
//  12 reset in another state (ECONNRESET)                       (the first 4 bytes, big-endian)
//  13 other error/end in another state (errno)                15 read error outside state 3
//  16 write error                     17 illegal frame length     18 illegal head outside 3
//  19 response time-out               20 idle time-out            21 idle timer started twice
// Course: 0 -> 1 -> 2 -> 3; 4..21 are final until `disConnect` (back to 0, silent).
// Request state (`getProtoState`): 0 no usable connection, 1 connected and idle, 2 a request is
// set and not yet answered.
//
// Wire layouts:
//   request   "POST / HTTP/1.1", "Host: <address>" (":<port>" unless 80; at most 63
//             characters), "User-Agent: IOSHarlClient", "Connection: keep-alive", "Accept: */*",
//             ["HARL-debug: <cmd>,<seq>,<timeout>" with framework switch 7], "Content-Type:
//             application/x-www-form-urlencoded", "Content-Length: <n>", empty line, one frame;
//             every line ends CR LF
//   response  head of at most 2,048 bytes: first 4 bytes "HTTP" (any case); status line of 12+
//             characters starting "HTTP/1.1 200" (any case); a "Server:" line needs a value of
//             2+ characters, a "Content-Length:" line a decimal value above 0; neither is
//             required; lines end at LF. The body is one frame framed by its own length.
//   frame     off 0 size 4 total length, big-endian, counts itself; accepted 4..2,048,000
//
// Lives on "harlthread": every call, socket event and timer runs there.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "harl/base/HarlThreadChecker.h"
#include "harl/base/HarlTimer.h"

namespace platform {
class StreamSocket;
}

namespace harl {

class HarlParamMgr;
class HarlHttpConnect;
class HarlHttpEngine;

class HarlHttpStateDelegate {
 public:
  virtual ~HarlHttpStateDelegate() = default;
  // `exParam`: the errno for 5, 9, 12, 13 and 15; the first four response bytes for 11 and 18.
  virtual void onHttpConnect(HarlHttpConnect& conn, std::int32_t state,
                             std::optional<std::int64_t> exParam) = 0;
  // One complete response frame, its 4 length bytes included.
  virtual void onHttpRecv(HarlHttpConnect& conn, const std::string& packet) = 0;
};

// Forwards a connection's reports to the engine that owns it.
class HarlHttpConnAdapter : public HarlHttpStateDelegate {
 public:
  explicit HarlHttpConnAdapter(HarlHttpEngine* owner) : pOwner(owner) {}
  ~HarlHttpConnAdapter() override { pOwner = nullptr; }
  void onHttpConnect(HarlHttpConnect& conn, std::int32_t state,
                     std::optional<std::int64_t> exParam) override;
  void onHttpRecv(HarlHttpConnect& conn, const std::string& packet) override;

 private:
  HarlHttpEngine* pOwner;
};

class HarlHttpConnect {
 public:
  static constexpr std::int32_t kInitialBufferSize = 10'240;
  static constexpr std::int32_t kMaxPacketLength = 2'048'000;
  static constexpr std::size_t kMaxHeadLength = 2'048;
  static constexpr std::size_t kMaxHostValue = 63;
  static constexpr std::int32_t kMinResponseTimeout = 20;
  static constexpr double kIdleTimeoutSec = 60;

  // Head logging of every connection (off at start).
  static void startPrintHttpLog();
  static void stopPrintHttpLog();
  static bool printHttpLog();

  // `params` is borrowed and outlives the connection.
  HarlHttpConnect(std::int32_t connId, const HarlParamMgr* params);
  ~HarlHttpConnect();
  HarlHttpConnect(const HarlHttpConnect&) = delete;
  HarlHttpConnect& operator=(const HarlHttpConnect&) = delete;

  void connect(const std::string& address, std::int32_t port, std::int32_t timeoutSec, bool isWifi,
               const std::string& info);
  // Accepted only while connected and idle (request state 1) with nothing waiting.
  bool setPacketData(const std::string& packet, std::int32_t timeoutSec, const std::string& cmd,
                     std::int32_t seq);
  void tryWrite();
  void tryRead();
  void disConnect();
  std::int32_t getProtoState() const { return protoState_; }

  std::int32_t connId() const { return connId_; }
  std::int32_t state() const { return state_; }
  void setDelegate(HarlHttpStateDelegate* delegate) { delegate_ = delegate; }
  const std::string& address() const { return address_; }
  std::int32_t port() const { return port_; }
  bool useProxy() const { return useProxy_; }
  std::int32_t connectTimeoutForTesting() const { return connectTimeout_; }
  std::int32_t packetBufferSizeForTesting() const {
    return static_cast<std::int32_t>(packetBuf_.size());
  }
  // The request bytes of a packet, as they are written.
  std::string buildHttpReqData(const std::string& packet, const std::string& cmd, std::int32_t seq,
                               std::int32_t timeoutSec) const;

 private:
  void onStreamEvent(unsigned event);
  void onErrorOrEnd(int code);
  void tryWriteImpl();
  // Consume `in_` until it is empty or the connection left state 3; false on a failure.
  bool consumeInput();
  bool tryHttpReadImpl();
  bool tryReadImpl();
  bool parseHttpLine(const std::string& line, const char** error);
  void handleReadHttpDataError(const char* error);
  void handleReadError();
  void resetPacketReader();
  void resetHeadParser();
  void startIdleCheckTimer();
  void enterState(std::int32_t state, std::optional<std::int64_t> ex);
  void logPeerAddress();

  static int OnConnTimeout(void* self);
  static int OnReadTimeout(void* self);
  static int OnIdleTimeout(void* self);

  const std::int32_t connId_;
  const HarlParamMgr* params_;
  std::int32_t state_ = 0;
  HarlHttpStateDelegate* delegate_ = nullptr;
  std::int32_t protoState_ = 0;
  std::string address_;
  std::int32_t port_ = 0;
  bool useProxy_ = false;
  std::unique_ptr<platform::StreamSocket> socket_;
  std::int32_t connectTimeout_ = 0;

  TTimerCallBack connTimerCb_{&OnConnTimeout, this};
  TTimerCallBack readTimerCb_{&OnReadTimeout, this};
  TTimerCallBack idleTimerCb_{&OnIdleTimeout, this};
  std::unique_ptr<TimerHolder> connTimer_, httpReadTimer_, idleCheckTimer_;

  bool isWriting_ = false;
  bool isReading_ = false;
  struct WritePacket {
    std::string data;  // request bytes still to write
    std::int32_t timeout = 0;
  };
  std::optional<WritePacket> writePacket_;

  // Bytes read from the socket and not yet consumed by the head parser or the packet reader.
  std::string in_;
  bool isReadingPacketLen_ = true;
  std::vector<std::uint8_t> packetBuf_;
  std::int32_t lenToRead_ = 4;
  std::int32_t lenHaveRead_ = 0;
  bool isReadingHttpHead_ = true;
  std::int32_t httpRespStatus_ = -1;
  std::int64_t httpContentLen_ = 0;
  std::string httpReadBuf_;  // the head line being read
  std::string httpHead_;     // every head byte of this response (for the failure dump)
  bool isHttpCheck_ = true;
  std::uint32_t httpFirst4Bytes_ = 0;

  // Renewed by disConnect: a posted refusal finds it gone.
  std::shared_ptr<bool> token_ = std::make_shared<bool>(true);
  platform::ThreadChecker checker_ = HarlThreadChecker();
};

}  // namespace harl
