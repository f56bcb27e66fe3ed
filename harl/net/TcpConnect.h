#pragma once
// One TCP connection to one SSO server address: the socket, the 4-byte length framing in both
// directions, the ping that must be echoed before the link counts as usable, the optional HTTP
// tunnel (every packet is the body of one POST), three one-shot timers and a numbered state
// reported to the owner after every change. It never retries: its owner (the TCP engine, a
// checker) creates one object per attempt and releases it later, never inside its callback.
//
// States (reported with an extra value where noted):
//   0 idle / closed            1 connecting              2 one end open (not reported)
//   3 connected, ping follows  4 connect time-out        5 error or end while connecting (errno)
//   6 ping write failed        7 ping echoed (21)        8 ping-reply time-out
//   9 error/end/read error while waiting for the ping (errno)
//  10 first reply is "HTTP..." (the length value)       11 illegal ping reply or, in state 3,
//                                                         illegal HTTP head (length / first 4)
//  12 reset after the ping (ECONNRESET)                  13 other error or end after the ping
//  15 read error after the ping (errno)                  16 write error
//  17 illegal packet length                              18 illegal HTTP head after state 3
// Course: 0 -> 1 -> 2 -> 3 -> 7; a failure state stays until `disConnect` (back to 0, silent).
//
// Wire layouts:
//   frame       off 0 size 4  total length, big-endian, counts itself; accepted 4..2,048,000
//   ping (21)   off 0  00 00 00 15 | off 4  01 33 52 39 | off 8  user number (BE32)
//               off 12 04 | off 13 three tag letters | off 16 05 | off 17 connection number (BE32)
//   ping reply  length 21..32, bytes 4-15 equal to the ping's; bytes 21-24 (when present) the
//               client's IPv4 address as the server saw it
//   tunnel      each packet is "POST / HTTP/1.1" with Host, User-Agent, Connection, Accept,
//               Content-Type and Content-Length lines; each answer is a head of at most 2,048
//               bytes ("HTTP/1.1 200", optional "Server:" of 2+ characters, optional positive
//               "Content-Length:") followed by exactly one frame
//
// Lives on "harlthread": every call, socket event and timer runs there.

#include <cstdint>
#include <functional>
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

// Blanks ('\0', tab, space) cut from the front, and also CR and LF from the back.
std::string HarlHttpTrim(const std::string& s);

// The texts a connection reports the faults of an HTTP response head with.
struct HarlHttpHeadWording {
  const char* notOk;
  const char* noServer;
  const char* badLength;
};
// One line of an HTTP response head: the status line while `*status` is -1 (only 200 is taken),
// then the headers, of which "Server:" must name a server (two characters at least) and
// "Content-Length:" be a positive number (kept in `*contentLen`). False, with `*error` set from
// `wording`, on a fault.
bool HarlParseHttpHeadLine(const std::string& line, const HarlHttpHeadWording& wording,
                           std::int32_t* status, std::int64_t* contentLen, const char** error);

class HarlParamMgr;
class IHarlDataDelegate;

class HarlTcpStateDelegate {
 public:
  virtual ~HarlTcpStateDelegate() = default;
  // `exParam` is the state table's extra value, absent where it has none.
  virtual void onConnect(std::int32_t connId, std::int32_t state,
                         std::optional<std::int64_t> exParam) = 0;
};

class HarlTcpConnect {
 public:
  static constexpr std::int32_t kPingLength = 21;
  static constexpr std::int32_t kMaxPacketLength = 2'048'000;
  static constexpr std::int32_t kMaxHttpHeadLength = 2'048;
  static constexpr std::int32_t kInitialBufferSize = 40'960;
  static constexpr std::size_t kMaxImeiLength = 128;

  // Class-wide values shared by every connection (written on "harlthread" only).
  static void setUin(std::uint32_t uin);
  static void setAppId(std::uint32_t appId);
  static void setIMEI(const std::string& imei);
  static void setPingPacketConnId(std::int32_t connId);
  static std::vector<std::uint8_t> pingTemplate();
  static const std::string& imei();
  static std::string CRLFData() { return "\r\n"; }
  // What the block-check timer starts (the packet module's block check).
  static void setBlockCheckHandler(std::function<void()> handler);
  // Caps the kernel send buffer of later connections (0: the system's choice).
  static void setSendBufferSizeForTesting(int bytes);

  // `params` is borrowed and outlives the connection.
  HarlTcpConnect(std::int32_t connId, const HarlParamMgr* params);
  ~HarlTcpConnect();
  HarlTcpConnect(const HarlTcpConnect&) = delete;
  HarlTcpConnect& operator=(const HarlTcpConnect&) = delete;

  void connect(const std::string& address, std::int32_t port, std::int8_t protocol,
               std::int32_t timeoutSec, bool isWifi, const std::string& info);
  void disConnect();
  void tryWrite();

  std::int32_t connId() const { return connId_; }
  std::int32_t state() const { return state_; }
  void setDelegate(HarlTcpStateDelegate* delegate) { delegate_ = delegate; }
  HarlTcpStateDelegate* delegate() const { return delegate_; }
  void setDataDelegate(IHarlDataDelegate* dataDelegate) { dataDelegate_ = dataDelegate; }
  const std::string& address() const { return address_; }
  std::int32_t port() const { return port_; }
  std::int8_t protocol() const { return protocol_; }
  bool useProxy() const { return useProxy_; }
  std::int32_t socketHandle() const { return socketHandle_; }
  const std::string& clientIP() const { return clientIP_; }
  // The connect time-out the last connect call chose, in seconds.
  std::int32_t connectTimeoutForTesting() const { return connectTimeout_; }
  platform::StreamSocket* socketForTesting() const { return socket_.get(); }

  // Whether `host` is an IP literal or a well-formed host name.
  static bool IsValidHost(const std::string& host);
  // The HTTP proxy for `host` ("http_proxy", never for loopback or "no_proxy" hosts).
  static bool LookUpHttpProxy(const std::string& host, std::string* proxyHost, int* proxyPort);
  // The connect time-out in seconds: the caller's when it lies in 2..30, else the parameters'
  // (the Wi-Fi or mobile one for connection 1, the general one for the others).
  static std::int32_t ChooseConnectTimeout(std::int32_t connId, std::int32_t timeoutSec,
                                           bool isWifi, const HarlParamMgr& params);
  // Runs `fail` on a later turn of `loop` (the current thread's loop when null) unless `token`
  // has expired by then: a target the socket cannot take fails after connect returns, as a
  // refused connection would.
  static void PostConnectFailure(platform::RunLoopThread* loop, std::weak_ptr<bool> token,
                                 std::function<void()> fail);

 private:
  struct WritePacket {
    std::string data;  // bytes still to write
    std::uint32_t length = 0;
    std::uint32_t ticket = 0;
    std::string log;
  };

  void onStreamEvent(unsigned event);
  void onErrorOrEnd(int code);
  void tryRead();
  bool readPacketStep();
  bool readHttpHeadStep();
  bool parseHttpLine(const std::string& line, const char** error);
  void onIllegalHttpHead(const char* error);
  void onReadError(long result);
  void onWriteError(long result);
  void onIllegalData(const std::string& head, std::size_t moreBytes);
  void resetPacketReadState();
  void resetHttpReadState();
  std::string wrapHttp(const std::string& packet) const;
  // Every state change but 2 goes through here: the state is kept, then told to the delegate.
  void enterState(std::int32_t state, std::optional<std::int64_t> ex);
  // Ends the wait for the ping reply with state 9 (error, end or read error, errno `code`).
  void failPingWait(int code);
  // A connect (state 4) or ping-reply (state 8) timer fired.
  void failOnTimeout(std::unique_ptr<TimerHolder>& timer, const char* what, std::int32_t state);
  bool alive() const { return socket_ != nullptr; }

  static int OnConnTimeout(void* self);
  static int OnReadTimeout(void* self);
  static int OnBlockCheckTimeout(void* self);

  const std::int32_t connId_;
  const HarlParamMgr* params_;
  std::int32_t state_ = 0;
  HarlTcpStateDelegate* delegate_ = nullptr;
  IHarlDataDelegate* dataDelegate_ = nullptr;
  std::string address_;
  std::int32_t port_ = 0;
  std::int8_t protocol_ = 0;
  bool useProxy_ = false;
  std::unique_ptr<platform::StreamSocket> socket_;
  std::int32_t connectTimeout_ = 0;

  TTimerCallBack connTimerCb_{&OnConnTimeout, this};
  TTimerCallBack readTimerCb_{&OnReadTimeout, this};
  TTimerCallBack blockTimerCb_{&OnBlockCheckTimeout, this};
  std::unique_ptr<TimerHolder> connTimer_, readTimer_, blockCheckTimer_;

  bool isWriting_ = false;
  bool isReading_ = false;
  std::optional<WritePacket> writePacket_;

  bool isReadingPacketLen_ = true;
  std::vector<std::uint8_t> packetBuf_;
  std::int32_t lenToRead_ = 4;
  std::int32_t lenHaveRead_ = 0;
  bool isWritePing_ = false;
  bool isReadPingLen_ = false;
  bool isReadPing_ = false;

  bool isReadingHttpHead_ = false;
  std::int32_t httpRespStatus_ = -1;
  std::int64_t httpContentLen_ = 0;
  std::string httpReadBuf_;  // the current head line being read
  std::string httpHead_;     // every head byte of the current response (for the dump)
  std::int32_t httpBytesHaveRead_ = 0;
  bool isHttpCheck_ = false;
  std::uint32_t httpFirst4Bytes_ = 0;

  std::int32_t socketHandle_ = 0;
  std::string clientIP_;
  // Cleared by disConnect: a posted report of a refused address finds it gone.
  std::shared_ptr<bool> token_ = std::make_shared<bool>(true);
  platform::ThreadChecker checker_ = HarlThreadChecker();
};

}  // namespace harl
