#include "harl/net/TcpConnect.h"

#include <arpa/inet.h>
#include <errno.h>
#include <strings.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "harl/HarlSettings.h"
#include "harl/base/HarlLog.h"
#include "harl/net/HarlParamMgr.h"
#include "harl/net/PacketModule.h"
#include "platform/RunLoopThread.h"
#include "platform/StreamSocket.h"

namespace harl {
namespace {

constexpr char kTcpConnectTag[] = "@NC";
constexpr int kTcpConnectChannelTcp = 1;
constexpr std::size_t kIllegalPingDump = 1000;
constexpr std::size_t kIllegalHeadDump = 500;

// Class-wide values; written and read on "harlthread" only.
struct ClassWide {
  std::array<std::uint8_t, HarlTcpConnect::kPingLength> ping{};
  bool pingTagSet = false;
  std::uint32_t appId = 0;
  std::string imei;
  std::function<void()> blockCheck;
  int sendBufferForTesting = 0;
};

ClassWide& Shared() {
  static ClassWide* shared = [] {
    auto* s = new ClassWide;
    const std::uint8_t head[] = {0x00, 0x00, 0x00, 0x15, 0x01, 0x33, 0x52, 0x39};
    std::memcpy(s->ping.data(), head, sizeof(head));
    s->ping[12] = 0x04;
    s->ping[16] = 0x05;
    return s;
  }();
  if (!shared->pingTagSet) {
    std::string tag = PingTagSetting();
    std::memcpy(shared->ping.data() + 13, tag.data(), 3);
    shared->pingTagSet = true;
  }
  return *shared;
}

void PutBE32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8);
  p[3] = static_cast<std::uint8_t>(v);
}

std::uint32_t GetBE32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

// Logs only: non-printable bytes become '.'.
std::string Printable(const std::string& bytes) {
  std::string out = bytes;
  for (char& c : out) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u >= 0x7f) {
      if (c != '\r' && c != '\n') c = '.';
    }
  }
  return out;
}

bool IsLoopbackHost(const std::string& host) {
  return host == "localhost" || host.rfind("127.", 0) == 0 || host == "::1";
}

// `http_proxy` / `HTTP_PROXY` for the tunnel, unless the host is loopback or in `no_proxy`.
bool LookUpProxy(const std::string& host, std::string* proxyHost, int* proxyPort) {
  const char* value = std::getenv("http_proxy");
  if (value == nullptr || *value == '\0') value = std::getenv("HTTP_PROXY");
  if (value == nullptr || *value == '\0' || IsLoopbackHost(host)) return false;
  const char* noProxy = std::getenv("no_proxy");
  if (noProxy == nullptr) noProxy = std::getenv("NO_PROXY");
  if (noProxy != nullptr) {
    std::string list = noProxy;
    std::size_t start = 0;
    while (start <= list.size()) {
      std::size_t end = list.find(',', start);
      if (end == std::string::npos) end = list.size();
      std::string entry = HarlHttpTrim(list.substr(start, end - start));
      if (entry == "*") return false;
      if (!entry.empty()) {
        if (entry[0] == '.') entry.erase(0, 1);
        if (host == entry || (host.size() > entry.size() &&
                              host.compare(host.size() - entry.size(), entry.size(), entry) == 0 &&
                              host[host.size() - entry.size() - 1] == '.')) {
          return false;
        }
      }
      start = end + 1;
    }
  }
  std::string url = value;
  if (auto p = url.find("://"); p != std::string::npos) {
    if (url.compare(0, p, "http") != 0) return false;
    url = url.substr(p + 3);
  }
  if (auto at = url.rfind('@'); at != std::string::npos) url = url.substr(at + 1);
  if (auto slash = url.find('/'); slash != std::string::npos) url.resize(slash);
  int port = 80;
  if (auto colon = url.rfind(':'); colon != std::string::npos) {
    port = std::atoi(url.c_str() + colon + 1);
    url.resize(colon);
  }
  if (url.empty() || port <= 0 || port > 65535) return false;
  *proxyHost = url;
  *proxyPort = port;
  return true;
}

}  // namespace

std::string HarlHttpTrim(const std::string& s) {
  auto isSpace = [](char c) {
    return c == '\0' || c == '\t' || c == ' ' || c == '\n' || c == '\r';
  };
  std::size_t b = 0, e = s.size();
  while (b < e && (s[b] == '\0' || s[b] == '\t' || s[b] == ' ')) ++b;
  while (e > b && isSpace(s[e - 1])) --e;
  return s.substr(b, e - b);
}

bool HarlParseHttpHeadLine(const std::string& line, const HarlHttpHeadWording& wording,
                           std::int32_t* status, std::int64_t* contentLen, const char** error) {
  if (*status == -1) {
    if (line.size() >= 12 && strncasecmp(line.c_str(), "HTTP/1.1 200", 12) == 0) {
      *status = 200;
      return true;
    }
    *error = wording.notOk;
    return false;
  }
  constexpr std::string_view kServer = "Server:";
  constexpr std::string_view kContentLength = "Content-Length:";
  if (line.compare(0, kServer.size(), kServer) == 0) {
    if (HarlHttpTrim(line.substr(kServer.size())).size() < 2) {
      *error = wording.noServer;
      return false;
    }
  } else if (line.compare(0, kContentLength.size(), kContentLength) == 0) {
    std::string value = HarlHttpTrim(line.substr(kContentLength.size()));
    char* end = nullptr;
    long long n = std::strtoll(value.c_str(), &end, 10);
    if (value.empty() || end == nullptr || *end != '\0' || n <= 0) {
      *error = wording.badLength;
      return false;
    }
    *contentLen = n;
  }
  return true;
}

void HarlTcpConnect::setUin(std::uint32_t uin) { PutBE32(Shared().ping.data() + 8, uin); }
void HarlTcpConnect::setAppId(std::uint32_t appId) { Shared().appId = appId; }
void HarlTcpConnect::setIMEI(const std::string& imei) {
  Shared().imei = imei.size() > kMaxImeiLength ? imei.substr(0, kMaxImeiLength) : imei;
}
void HarlTcpConnect::setPingPacketConnId(std::int32_t connId) {
  PutBE32(Shared().ping.data() + 17, static_cast<std::uint32_t>(connId));
}
std::vector<std::uint8_t> HarlTcpConnect::pingTemplate() {
  const auto& p = Shared().ping;
  return std::vector<std::uint8_t>(p.begin(), p.end());
}
const std::string& HarlTcpConnect::imei() { return Shared().imei; }
void HarlTcpConnect::setBlockCheckHandler(std::function<void()> handler) {
  Shared().blockCheck = std::move(handler);
}

void HarlTcpConnect::setSendBufferSizeForTesting(int bytes) {
  Shared().sendBufferForTesting = bytes;
}

bool HarlTcpConnect::LookUpHttpProxy(const std::string& host, std::string* proxyHost,
                                     int* proxyPort) {
  return LookUpProxy(host, proxyHost, proxyPort);
}

bool HarlTcpConnect::IsValidHost(const std::string& host) {
  if (host.empty() || host.size() > 253) return false;
  in_addr v4;
  in6_addr v6;
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1 || inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
    return true;
  }
  std::size_t labelLen = 0;
  for (std::size_t i = 0; i < host.size(); ++i) {
    char c = host[i];
    if (c == '.') {
      if (labelLen == 0) return false;
      labelLen = 0;
      continue;
    }
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              (c == '-' && labelLen > 0) || c == '_';
    if (!ok || ++labelLen > 63) return false;
  }
  return host.back() != '-';
}

std::int32_t HarlTcpConnect::ChooseConnectTimeout(std::int32_t connId, std::int32_t timeoutSec,
                                                  bool isWifi, const HarlParamMgr& params) {
  if (timeoutSec >= 2 && timeoutSec <= 30) return timeoutSec;
  if (connId == 1) return isWifi ? params.wifiConnTimeout() : params.xgConnTimeout();
  return params.connTimeout();
}

void HarlTcpConnect::PostConnectFailure(platform::RunLoopThread* loop, std::weak_ptr<bool> token,
                                        std::function<void()> fail) {
  if (loop == nullptr) loop = platform::RunLoopThread::current();
  if (loop == nullptr) return;
  loop->post([token = std::move(token), fail = std::move(fail)] {
    if (!token.expired()) fail();
  });
}

HarlTcpConnect::HarlTcpConnect(std::int32_t connId, const HarlParamMgr* params)
    : connId_(connId), params_(params) {
  packetBuf_.resize(kInitialBufferSize);
}

HarlTcpConnect::~HarlTcpConnect() {
  delegate_ = nullptr;
  if (socket_ || connTimer_ || readTimer_ || blockCheckTimer_) disConnect();
}

void HarlTcpConnect::enterState(std::int32_t state, std::optional<std::int64_t> ex) {
  state_ = state;
  if (delegate_ != nullptr) delegate_->onConnect(connId_, state, ex);
}

void HarlTcpConnect::connect(const std::string& address, std::int32_t port, std::int8_t protocol,
                             std::int32_t timeoutSec, bool isWifi, const std::string& info) {
  LANTREL_DCHECK_ON(checker_);
  address_ = address;
  port_ = port;
  protocol_ = protocol;
  useProxy_ = false;
  socketHandle_ = 0;
  ClassWide& shared = Shared();
  HARL_LOG(1, kTcpConnectTag, "## [conn begin] Connecting to sso(i=%d)|%s|%d|%d|%s|protocol:%d,%s",
           connId_, address.c_str(), port, static_cast<int>(shared.appId),
           MaskForLog(shared.imei).c_str(), protocol, info.c_str());
  HARL_LOG(1, kTcpConnectTag, "timeout:%d", timeoutSec);

  enterState(1, std::nullopt);
  if (state_ != 1) return;  // the owner gave up inside the report
  setPingPacketConnId(connId_);

  if (protocol_ == 2) {
    resetHttpReadState();
    isHttpCheck_ = true;
  }
  resetPacketReadState();
  isWritePing_ = isReadPingLen_ = isReadPing_ = true;
  connTimer_.reset();

  connectTimeout_ = ChooseConnectTimeout(connId_, timeoutSec, isWifi, *params_);

  // A target the socket cannot take fails at once (reported on a later turn of the loop).
  if (!IsValidHost(address) || port < 1 || port > 65535) {
    HARL_LOG(1, kTcpConnectTag,
             "## [conn end] connect failed(i=%d), ip = %s, port = %d, bad address", connId_,
             address.c_str(), port);
    PostConnectFailure(HarlThread(), token_, [this] {
      if (state_ == 1) enterState(5, EINVAL);
    });
    return;
  }

  connTimer_ = std::make_unique<TimerHolder>();
  connTimer_->Start(false, &connTimerCb_, connectTimeout_);

  std::string host = address_;
  int streamPort = port_;
  if (protocol_ == 2) {
    std::string proxyHost;
    int proxyPort = 0;
    if (LookUpProxy(address_, &proxyHost, &proxyPort)) {
      HARL_LOG(1, kTcpConnectTag, "## Http proxy setting, host:%s, port:%d, type:%s",
               proxyHost.c_str(), proxyPort, "HTTP");
      useProxy_ = true;
      host = proxyHost;
      streamPort = proxyPort;
    }
  }

  platform::RunLoopThread* loop = HarlThread();
  if (loop == nullptr) loop = platform::RunLoopThread::current();
  socket_ = std::make_unique<platform::StreamSocket>(loop);
  if (shared.sendBufferForTesting > 0) socket_->setSendBufferSize(shared.sendBufferForTesting);
  socket_->open(host, streamPort, [this](platform::StreamSocket::Event e) { onStreamEvent(e); });
}

void HarlTcpConnect::onStreamEvent(unsigned event) {
  using S = platform::StreamSocket;
  if (event & S::kOpenCompleted) {
    if (state_ == 1) {
      HARL_LOG(3, kTcpConnectTag, "half connected(i=%d)", connId_);
      state_ = 2;
    } else if (state_ == 2) {
      connTimer_.reset();
      HARL_LOG(1, kTcpConnectTag, "## [conn end] Connect ok(i=%d)", connId_);
      socketHandle_ = socket_->nativeHandle();
      HARL_LOG(3, kTcpConnectTag, "HARL socektId:%d", socketHandle_);
      enterState(3, std::nullopt);
      if (alive()) tryWrite();
    }
  } else if (event & S::kHasBytes) {
    tryRead();
  } else if (event & S::kHasSpace) {
    if (isWriting_) {
      HARL_LOG(1, kTcpConnectTag, "handleStreamSpaceAvailable: what the hell???");
    } else {
      tryWrite();
    }
  } else if (event & S::kErrorOccurred) {
    int code = socket_->error();
    HARL_LOG(1, kTcpConnectTag,
             "Socket stream error occurred(%s), error string:%s, code = %d, domain = %s", "input",
             socket_->errorText().c_str(), code, "POSIX");
    if (code == EINTR || code == EAGAIN || code == ENOBUFS) {
      HARL_LOG(1, kTcpConnectTag, "Continue waiting on sockeet stream error !");
      return;
    }
    onErrorOrEnd(code);
  } else if (event & S::kEndEncountered) {
    int code = socket_->error();
    HARL_LOG(1, kTcpConnectTag,
             "Socket stream end occurred(%s), error string:%s, code = %d, domain = %s", "input",
             socket_->errorText().c_str(), code, "POSIX");
    onErrorOrEnd(code);
  }
}

void HarlTcpConnect::onErrorOrEnd(int code) {
  if (delegate_ == nullptr) return;
  if (state_ == 1 || state_ == 2) {
    HARL_LOG(1, kTcpConnectTag, "## [conn end] connect failed(i=%d), ip = %s, port = %d", connId_,
             address_.c_str(), port_);
    connTimer_.reset();
    enterState(5, code);
  } else if (state_ == 3) {
    failPingWait(code);
  } else {
    HARL_LOG(1, kTcpConnectTag, "## socket error(i=%d), ip = %s, port = %d", connId_,
             address_.c_str(), port_);
    enterState(code == ECONNRESET ? 12 : 13, code);
  }
}

void HarlTcpConnect::failPingWait(int code) {
  HARL_LOG(1, kTcpConnectTag, "## [read ping end] failed(i=%d), ip = %s, port = %d", connId_,
           address_.c_str(), port_);
  readTimer_.reset();
  blockCheckTimer_.reset();
  enterState(9, code);
}

std::string HarlTcpConnect::wrapHttp(const std::string& packet) const {
  std::string out = "POST / HTTP/1.1\r\n";
  out += "Host: " + address_ + ":" + std::to_string(port_) + "\r\n";
  out += "User-Agent: IOSHarlClient\r\n";
  out += "Connection: keep-alive\r\n";
  out += "Accept: */*\r\n";
  out += "Content-Type: application/x-www-form-urlencoded\r\n";
  out += "Content-Length: " + std::to_string(packet.size()) + "\r\n";
  out += "\r\n";
  out += packet;
  return out;
}

void HarlTcpConnect::tryWrite() {
  LANTREL_DCHECK_ON(checker_);
  if (state_ != 3 && state_ != 7) return;
  bool partial = false;
  while (socket_) {
    if (partial || !socket_->hasSpaceAvailable()) break;
    if (isWritePing_) {
      isWritePing_ = false;
      const auto& ping = Shared().ping;
      std::string bytes(reinterpret_cast<const char*>(ping.data()), ping.size());
      if (protocol_ == 2) bytes = wrapHttp(bytes);
      isWriting_ = true;
      long n = socket_->write(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
      isWriting_ = false;
      if (n < static_cast<long>(bytes.size())) {
        HARL_LOG(1, kTcpConnectTag, "## write ping failed(i=%d), ip = %s, port = %d", connId_,
                 address_.c_str(), port_);
        enterState(6, std::nullopt);
        return;
      }
      readTimer_ = std::make_unique<TimerHolder>();
      HARL_LOG(1, kTcpConnectTag, "## [read ping begin] start timer(i=%d)", connId_);
      readTimer_->Start(false, &readTimerCb_, params_->pingTimeout());
      blockCheckTimer_ = std::make_unique<TimerHolder>();
      HARL_LOG(1, kTcpConnectTag, "##  _connId = %d, start BlockCheck(timeout=%d)", connId_,
               params_->pingBlockCheckTimeout());
      blockCheckTimer_->Start(false, &blockTimerCb_, params_->pingBlockCheckTimeout());
      // Bytes of the reply may already wait; they are read on the next readable event.
      continue;
    }
    if (!writePacket_) {
      if (dataDelegate_ == nullptr) break;
      IHarlDataDelegate::OutPacket out;
      if (!dataDelegate_->onToSendPacket(kTcpConnectChannelTcp, &out) || out.frame.empty()) break;
      if (!socket_) return;
      WritePacket packet;
      packet.data = protocol_ == 2 ? wrapHttp(out.frame) : std::move(out.frame);
      packet.length = static_cast<std::uint32_t>(packet.data.size());
      packet.ticket = out.ticket;
      packet.log = std::move(out.description);
      writePacket_ = std::move(packet);
    }
    isWriting_ = true;
    long n = socket_->write(reinterpret_cast<const std::uint8_t*>(writePacket_->data.data()),
                            writePacket_->data.size());
    isWriting_ = false;
    if (n < 0) {
      onWriteError(n);
      return;
    }
    if (static_cast<std::size_t>(n) == writePacket_->data.size()) {
      std::uint32_t ticket = writePacket_->ticket;
      std::uint32_t length = writePacket_->length;
      writePacket_.reset();
      if (dataDelegate_ != nullptr)
        dataDelegate_->OnPacketSent(kTcpConnectChannelTcp, ticket, length);
    } else {
      writePacket_->data.erase(0, static_cast<std::size_t>(n));
      partial = true;
    }
  }
}

void HarlTcpConnect::tryRead() {
  if (isReading_ || state_ == 0) {
    HARL_LOG(5, kTcpConnectTag, "tryRead return, _isReading %d, _state %d", isReading_, state_);
    return;
  }
  if ((state_ != 3 && state_ != 7) || isWritePing_) return;
  isReading_ = true;
  if (protocol_ == 2) {
    while (socket_ && socket_->hasBytesAvailable()) {
      bool more = isReadingHttpHead_ ? readHttpHeadStep() : readPacketStep();
      if (!more) break;
    }
  } else {
    readPacketStep();
  }
  isReading_ = false;
}

void HarlTcpConnect::resetPacketReadState() {
  isReadingPacketLen_ = true;
  if (packetBuf_.size() >= 4) std::memset(packetBuf_.data(), 0, 4);
  lenToRead_ = 4;
  lenHaveRead_ = 0;
}

void HarlTcpConnect::resetHttpReadState() {
  isReadingHttpHead_ = true;
  httpRespStatus_ = -1;
  httpContentLen_ = 0;
  httpReadBuf_.clear();
  httpHead_.clear();
  httpBytesHaveRead_ = 0;
}

void HarlTcpConnect::onIllegalData(const std::string& head, std::size_t moreBytes) {
  std::string dump = head;
  std::string more(moreBytes, '\0');
  long n = socket_ ? socket_->read(reinterpret_cast<std::uint8_t*>(more.data()), more.size()) : 0;
  if (n > 0) dump.append(more.data(), static_cast<std::size_t>(n));
  HARL_LOG(1, kTcpConnectTag, "%s", Printable(dump).c_str());
  if (dataDelegate_ != nullptr) {
    dataDelegate_->OnRecvIllegalData(kTcpConnectChannelTcp,
                                     reinterpret_cast<const std::uint8_t*>(dump.data()),
                                     static_cast<int>(dump.size()));
  }
}

bool HarlTcpConnect::readPacketStep() {
  while (socket_ && socket_->hasBytesAvailable()) {
    std::int32_t missing = lenToRead_ - lenHaveRead_;
    long n = socket_->read(packetBuf_.data() + lenHaveRead_, static_cast<std::size_t>(missing));
    if (n < 0) {
      onReadError(n);
      return false;
    }
    lenHaveRead_ += static_cast<std::int32_t>(n);
    if (n < missing) return false;

    if (isReadingPacketLen_) {
      std::uint32_t length = GetBE32(packetBuf_.data());
      std::string lenBytes(reinterpret_cast<const char*>(packetBuf_.data()), 4);
      if (isReadPingLen_) {
        isReadPingLen_ = false;
        if (length < 21 || length > 32) {
          readTimer_.reset();
          blockCheckTimer_.reset();
          HARL_LOG(1, kTcpConnectTag, "## [read ping end] Illegal ping packet size(i=%d): %d",
                   connId_, static_cast<int>(length));
          HARL_LOG(1, kTcpConnectTag, "## Illegal ping packet(i=%d):", connId_);
          onIllegalData(lenBytes, kIllegalPingDump);
          enterState(strncasecmp(lenBytes.data(), "http", 4) == 0 ? 10 : 11,
                     static_cast<std::int64_t>(length));
          return false;
        }
      }
      if (length < 4 || length > static_cast<std::uint32_t>(kMaxPacketLength)) {
        HARL_LOG(1, kTcpConnectTag, "## Illegal packet size(i=%d): %d", connId_,
                 static_cast<int>(length));
        onIllegalData(lenBytes, kIllegalPingDump);
        enterState(17, std::nullopt);
        return false;
      }
      if (length > packetBuf_.size()) {
        try {
          packetBuf_.resize(length);
        } catch (const std::bad_alloc&) {
          HARL_LOG(1, kTcpConnectTag, "!!!memory alloc error, size = %d", static_cast<int>(length));
          return false;
        }
      }
      isReadingPacketLen_ = false;
      lenToRead_ = static_cast<std::int32_t>(length);
      if (lenHaveRead_ < lenToRead_) continue;
    }

    // A whole packet is in the buffer.
    std::string packet(reinterpret_cast<const char*>(packetBuf_.data()),
                       static_cast<std::size_t>(lenToRead_));
    if (isReadPing_) {
      isReadPing_ = false;
      readTimer_.reset();
      blockCheckTimer_.reset();
      const auto& ping = Shared().ping;
      bool good = packet.size() >= 21 && std::memcmp(packet.data() + 4, ping.data() + 4, 12) == 0;
      if (!good) {
        HARL_LOG(1, kTcpConnectTag, "## [read ping end] Illegal ping packet(i=%d):", connId_);
        HARL_LOG(1, kTcpConnectTag, "%s", Printable(packet).c_str());
        if (dataDelegate_ != nullptr) {
          dataDelegate_->OnRecvIllegalData(kTcpConnectChannelTcp,
                                           reinterpret_cast<const std::uint8_t*>(packet.data()),
                                           static_cast<int>(packet.size()));
        }
        enterState(11, static_cast<std::int64_t>(packet.size()));
        return false;
      }
      if (packet.size() >= 25) {
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, packet.data() + 21, text, sizeof(text));
        clientIP_ = text;
      }
      HARL_LOG(1, kTcpConnectTag, "## [read ping end] ok(i=%d)", connId_);
      resetPacketReadState();
      if (protocol_ == 2) resetHttpReadState();
      enterState(7, kPingLength);
      if (!alive() || state_ != 7) return false;
      if (protocol_ == 2) return true;
      continue;
    }
    resetPacketReadState();
    if (protocol_ == 2) resetHttpReadState();
    if (dataDelegate_ != nullptr) dataDelegate_->onRecvPacket(kTcpConnectChannelTcp, packet);
    if (!alive()) return false;
    if (protocol_ == 2) return true;
  }
  return false;
}

bool HarlTcpConnect::parseHttpLine(const std::string& line, const char** error) {
  static constexpr HarlHttpHeadWording kWording{
      "## Http resp error(i=%d): parse head - resp is not 200",
      "## Http resp error(i=%d): parse head - Server is not SSO",
      "## Http resp error(i=%d): parse head - Content-Length is not valid"};
  return HarlParseHttpHeadLine(line, kWording, &httpRespStatus_, &httpContentLen_, error);
}

bool HarlTcpConnect::readHttpHeadStep() {
  while (socket_ && socket_->hasBytesAvailable()) {
    std::uint8_t byte = 0;
    long n = socket_->read(&byte, 1);
    if (n < 0) {
      onReadError(n);
      return false;
    }
    if (n == 0) return false;
    httpReadBuf_.push_back(static_cast<char>(byte));
    httpHead_.push_back(static_cast<char>(byte));
    ++httpBytesHaveRead_;
    if (httpBytesHaveRead_ > kMaxHttpHeadLength) {
      onIllegalHttpHead("## Http resp error(i=%d): read buf is too large");
      return false;
    }
    if (httpBytesHaveRead_ == 4 && isHttpCheck_) {
      isHttpCheck_ = false;
      httpFirst4Bytes_ = GetBE32(reinterpret_cast<const std::uint8_t*>(httpHead_.data()));
      if (strncasecmp(httpHead_.data(), "HTTP", 4) != 0) {
        onIllegalHttpHead("## Http resp error(i=%d): first 4 bytes is not HTTP");
        return false;
      }
    }
    if (byte != '\n') continue;
    std::string line = httpReadBuf_;
    httpReadBuf_.clear();
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (state_ != 7)
      HARL_LOG(3, kTcpConnectTag, "## Http resp head(i=%d):%s", connId_, line.c_str());
    line = HarlHttpTrim(line);
    if (line.empty()) {
      // One byte at a time: nothing past the empty line has been read.
      isReadingHttpHead_ = false;
      isHttpCheck_ = true;
      return true;
    }
    const char* error = nullptr;
    if (!parseHttpLine(line, &error)) {
      onIllegalHttpHead(error);
      return false;
    }
  }
  return false;
}

void HarlTcpConnect::onIllegalHttpHead(const char* error) {
  HARL_LOG(1, kTcpConnectTag, error, connId_);
  HARL_LOG(1, kTcpConnectTag, "## Illegal http response head(i=%d):", connId_);
  if (httpBytesHaveRead_ < 4) {
    std::string first = httpHead_;
    first.resize(4, '\0');
    httpFirst4Bytes_ = GetBE32(reinterpret_cast<const std::uint8_t*>(first.data()));
  }
  onIllegalData(httpHead_, kIllegalHeadDump);
  bool waitingForPing = state_ == 3;
  if (waitingForPing) {
    readTimer_.reset();
    blockCheckTimer_.reset();
  }
  enterState(waitingForPing ? 11 : 18, static_cast<std::int64_t>(httpFirst4Bytes_));
}

void HarlTcpConnect::onReadError(long result) {
  int code = socket_ ? socket_->error() : 0;
  HARL_LOG(1, kTcpConnectTag,
           "error socket read, read http head(y/n):%d, read packet len(y/n):%d, retValue:%d, "
           "errorStr:%s, errCode:%d, errDomain:%s",
           isReadingHttpHead_, isReadingPacketLen_, static_cast<int>(result),
           socket_ ? socket_->errorText().c_str() : "", code, "POSIX");
  resetPacketReadState();
  if (state_ == 3) {
    failPingWait(code);
  } else {
    HARL_LOG(1, kTcpConnectTag, "## socket read error(i=%d), ip = %s, port = %d", connId_,
             address_.c_str(), port_);
    enterState(15, code);
  }
}

void HarlTcpConnect::onWriteError(long result) {
  HARL_LOG(1, kTcpConnectTag,
           "error socket write, retValue:%d, errorStr:%s, errCode:%d, errDomain:%s",
           static_cast<int>(result), socket_ ? socket_->errorText().c_str() : "",
           socket_ ? socket_->error() : 0, "POSIX");
  HARL_LOG(1, kTcpConnectTag, "## socket write error(i=%d), ip = %s, port = %d", connId_,
           address_.c_str(), port_);
  enterState(16, std::nullopt);
}

int HarlTcpConnect::OnConnTimeout(void* self) {
  auto* c = static_cast<HarlTcpConnect*>(self);
  c->failOnTimeout(c->connTimer_, "[conn end] connect timeout", 4);
  return 0;
}

int HarlTcpConnect::OnReadTimeout(void* self) {
  auto* c = static_cast<HarlTcpConnect*>(self);
  c->failOnTimeout(c->readTimer_, "[read ping end] timeout", 8);
  return 0;
}

void HarlTcpConnect::failOnTimeout(std::unique_ptr<TimerHolder>& timer, const char* what,
                                   std::int32_t state) {
  timer.reset();
  HARL_LOG(1, kTcpConnectTag, "## %s(i=%d), ip = %s, port = %d", what, connId_, address_.c_str(),
           port_);
  enterState(state, std::nullopt);
}

int HarlTcpConnect::OnBlockCheckTimeout(void* self) {
  auto* c = static_cast<HarlTcpConnect*>(self);
  HARL_LOG(1, kTcpConnectTag, "## onDoBlockCheckTimeout:connId=%d", c->connId_);
  c->blockCheckTimer_.reset();
  if (Shared().blockCheck) Shared().blockCheck();
  return 0;
}

void HarlTcpConnect::disConnect() {
  LANTREL_DCHECK_ON(checker_);
  HARL_LOG(1, kTcpConnectTag, "## disConnect(i=%d), ip = %s, port = %d", connId_, address_.c_str(),
           port_);
  connTimer_.reset();
  readTimer_.reset();
  blockCheckTimer_.reset();
  if (socket_) {
    socket_->close();
    socket_.reset();
  }
  token_ = std::make_shared<bool>(true);
  resetPacketReadState();
  resetHttpReadState();
  writePacket_.reset();
  isWriting_ = false;
  isReading_ = false;
  address_.clear();
  delegate_ = nullptr;
  state_ = 0;
}

}  // namespace harl
