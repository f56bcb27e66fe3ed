#include "harl/net/HttpConnect.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "harl/HarlSettings.h"
#include "harl/base/HarlFrameworkSettings.h"
#include "harl/base/HarlLog.h"
#include "harl/net/HarlParamMgr.h"
#include "harl/net/HttpEngine.h"
#include "harl/net/TcpConnect.h"
#include "platform/RunLoopThread.h"
#include "platform/StreamSocket.h"

namespace harl {
namespace {

constexpr char kHttpTrafficTag[] = "@TT";
constexpr char kHttpConnTag[] = "@NC";
constexpr char kHttpGeneralTag[] = "@XX";
constexpr std::size_t kHttpIllegalHeadDump = 500;
constexpr std::size_t kHttpIllegalLengthDrop = 1000;
constexpr int kHttpDebugSwitch = 7;

std::atomic<bool> gPrintHttpLog{false};

std::uint32_t HttpGetBE32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

// Logs only: bytes outside printable ASCII become "\xNN".
std::string HttpEscaped(const std::string& bytes) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (char c : bytes) {
    auto u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u < 0x7f && c != '\\') {
      out += c;
    } else {
      out += "\\x";
      out += kHex[u >> 4];
      out += kHex[u & 15];
    }
  }
  return out;
}

std::string HostValue(const std::string& address, std::int32_t port) {
  return port == 80 ? address : address + ":" + std::to_string(port);
}

platform::RunLoopThread* HttpConnLoop() {
  platform::RunLoopThread* loop = HarlThread();
  return loop != nullptr ? loop : platform::RunLoopThread::current();
}

}  // namespace

void HarlHttpConnAdapter::onHttpConnect(HarlHttpConnect& conn, std::int32_t state,
                                        std::optional<std::int64_t> exParam) {
  if (pOwner != nullptr) pOwner->onHttpConnState(conn, state);
}

void HarlHttpConnAdapter::onHttpRecv(HarlHttpConnect& conn, const std::string& packet) {
  if (pOwner != nullptr) pOwner->onHttpRecv(conn, packet);
}

void HarlHttpConnect::startPrintHttpLog() { gPrintHttpLog = true; }
void HarlHttpConnect::stopPrintHttpLog() { gPrintHttpLog = false; }
bool HarlHttpConnect::printHttpLog() { return gPrintHttpLog; }

HarlHttpConnect::HarlHttpConnect(std::int32_t connId, const HarlParamMgr* params)
    : connId_(connId), params_(params) {
  packetBuf_.resize(kInitialBufferSize);
}

HarlHttpConnect::~HarlHttpConnect() {
  delegate_ = nullptr;
  if (socket_ || connTimer_ || httpReadTimer_ || idleCheckTimer_) disConnect();
}

void HarlHttpConnect::enterState(std::int32_t state, std::optional<std::int64_t> ex) {
  state_ = state;
  if (delegate_ != nullptr) delegate_->onHttpConnect(*this, state, ex);
}

void HarlHttpConnect::resetHeadParser() {
  isReadingHttpHead_ = true;
  httpRespStatus_ = -1;
  httpContentLen_ = 0;
  httpReadBuf_.clear();
  httpHead_.clear();
  isHttpCheck_ = true;
  httpFirst4Bytes_ = 0;
}

void HarlHttpConnect::resetPacketReader() {
  isReadingPacketLen_ = true;
  lenToRead_ = 4;
  lenHaveRead_ = 0;
}

void HarlHttpConnect::connect(const std::string& address, std::int32_t port,
                              std::int32_t timeoutSec, bool isWifi, const std::string& info) {
  LANTREL_DCHECK_ON(checker_);
  address_ = address;
  port_ = port;
  useProxy_ = false;
  enterState(1, std::nullopt);
  if (state_ != 1) return;  // the owner gave up inside the report
  resetHeadParser();
  resetPacketReader();
  in_.clear();
  connTimer_.reset();

  connectTimeout_ = HarlTcpConnect::ChooseConnectTimeout(connId_, timeoutSec, isWifi, *params_);

  const bool valid = HarlTcpConnect::IsValidHost(address) && port >= 1 && port <= 65535 &&
                     HostValue(address, port).size() <= kMaxHostValue;
  std::string host = address;
  int streamPort = port;
  if (valid) {
    std::string proxyHost;
    int proxyPort = 0;
    if (HarlTcpConnect::LookUpHttpProxy(address, &proxyHost, &proxyPort)) {
      HARL_LOG(1, kHttpConnTag, "(%d)Http proxy setting, host:%s, port:%d, type:%s", connId_,
               proxyHost.c_str(), proxyPort, "HTTP");
      useProxy_ = true;
      host = proxyHost;
      streamPort = proxyPort;
    }
    socket_ = std::make_unique<platform::StreamSocket>(HttpConnLoop());
  }
  if (!valid || !socket_->open(host, streamPort,
                               [this](platform::StreamSocket::Event e) { onStreamEvent(e); })) {
    // A target the socket cannot take fails at once, on the next turn of the loop.
    HARL_LOG(1, kHttpConnTag, "(%d)invalid ip and port, %s:%d", connId_, address.c_str(), port);
    socket_.reset();
    HarlTcpConnect::PostConnectFailure(HttpConnLoop(), token_, [this] {
      if (state_ == 1) enterState(5, EINVAL);
    });
    return;
  }
  connTimer_ = std::make_unique<TimerHolder>();
  connTimer_->Start(false, &connTimerCb_, connectTimeout_);
}

std::string HarlHttpConnect::buildHttpReqData(const std::string& packet, const std::string& cmd,
                                              std::int32_t seq, std::int32_t timeoutSec) const {
  std::string host = HostValue(address_, port_);
  if (host.size() > kMaxHostValue) host.resize(kMaxHostValue);
  std::string out = "POST / HTTP/1.1\r\n";
  out += "Host: " + host + "\r\n";
  out += "User-Agent: IOSHarlClient\r\n";
  out += "Connection: keep-alive\r\n";
  out += "Accept: */*\r\n";
  if (FrameworkSwitch(kHttpDebugSwitch) != 0) {
    out += "HARL-debug: " + cmd + "," + std::to_string(seq) + "," + std::to_string(timeoutSec) +
           "\r\n";
  }
  out += "Content-Type: application/x-www-form-urlencoded\r\n";
  out += "Content-Length: " + std::to_string(packet.size()) + "\r\n";
  out += "\r\n";
  out += packet;
  return out;
}

bool HarlHttpConnect::setPacketData(const std::string& packet, std::int32_t timeoutSec,
                                    const std::string& cmd, std::int32_t seq) {
  LANTREL_DCHECK_ON(checker_);
  if (protoState_ != 1 || writePacket_) return false;
  WritePacket w;
  w.data = buildHttpReqData(packet, cmd, seq, timeoutSec);
  w.timeout = std::max(timeoutSec, kMinResponseTimeout);
  writePacket_ = std::move(w);
  protoState_ = 2;
  HARL_LOG(3, kHttpTrafficTag, "(%d)proto <- %d, set packet", connId_, protoState_);
  idleCheckTimer_.reset();
  return true;
}

void HarlHttpConnect::tryWrite() {
  LANTREL_DCHECK_ON(checker_);
  if (state_ != 3 || isWriting_) return;
  tryWriteImpl();
}

void HarlHttpConnect::tryWriteImpl() {
  isWriting_ = true;
  while (socket_ && writePacket_ && socket_->hasSpaceAvailable()) {
    std::string& data = writePacket_->data;
    long n = socket_->write(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
    if (n < 0) {
      HARL_LOG(1, kHttpTrafficTag, "(%d)write packet error:%d, %s", connId_, socket_->error(),
               socket_->errorText().c_str());
      isWriting_ = false;
      enterState(16, std::nullopt);
      return;
    }
    HARL_LOG(3, kHttpTrafficTag, "(%d)write packet, success write bytes:%d", connId_,
             static_cast<int>(n));
    if (static_cast<std::size_t>(n) == data.size()) {
      const std::int32_t timeout = writePacket_->timeout;
      writePacket_.reset();
      httpReadTimer_ = std::make_unique<TimerHolder>();
      httpReadTimer_->Start(false, &readTimerCb_, timeout);
      break;
    }
    data.erase(0, static_cast<std::size_t>(n));
    break;  // the next space-available event goes on
  }
  isWriting_ = false;
}

void HarlHttpConnect::tryRead() {
  LANTREL_DCHECK_ON(checker_);
  if (state_ != 3 || isReading_) return;
  isReading_ = true;
  std::uint8_t buf[4096];
  while (socket_ && state_ == 3 && socket_->hasBytesAvailable()) {
    long n = socket_->read(buf, sizeof(buf));
    if (n < 0) {
      handleReadError();
      break;
    }
    if (n == 0) break;
    in_.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
    if (!consumeInput()) break;
  }
  isReading_ = false;
}

bool HarlHttpConnect::consumeInput() {
  while (!in_.empty() && state_ == 3) {
    const bool ok = isReadingHttpHead_ ? tryHttpReadImpl() : tryReadImpl();
    if (!ok) return false;
  }
  return state_ == 3;
}

bool HarlHttpConnect::parseHttpLine(const std::string& line, const char** error) {
  static constexpr HarlHttpHeadWording kWording{
      "## Http resp error(%d): parse head - resp is not 200",
      "## Http resp error(%d): parse head - Server is not SSO",
      "## Http resp error(%d): parse head - Content-Length is not valid"};
  return HarlParseHttpHeadLine(line, kWording, &httpRespStatus_, &httpContentLen_, error);
}

bool HarlHttpConnect::tryHttpReadImpl() {
  std::size_t used = 0;
  while (used < in_.size()) {
    const char c = in_[used++];
    httpReadBuf_.push_back(c);
    httpHead_.push_back(c);
    if (httpHead_.size() > kMaxHeadLength) {
      in_.erase(0, used);
      handleReadHttpDataError("## Http resp error(%d): read buf is too large");
      return false;
    }
    if (isHttpCheck_ && httpHead_.size() == 4) {
      isHttpCheck_ = false;
      httpFirst4Bytes_ = HttpGetBE32(reinterpret_cast<const std::uint8_t*>(httpHead_.data()));
      if (strncasecmp(httpHead_.data(), "HTTP", 4) != 0) {
        in_.erase(0, used);
        handleReadHttpDataError("## Http resp error(%d): first 4 bytes is not HTTP");
        return false;
      }
    }
    if (c != '\n') continue;
    std::string line = httpReadBuf_;
    httpReadBuf_.clear();
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (printHttpLog())
      HARL_LOG(3, kHttpConnTag, "## Http resp head(%d):%s", connId_, line.c_str());
    line = HarlHttpTrim(line);
    if (line.empty()) {
      in_.erase(0, used);
      isReadingHttpHead_ = false;
      return true;
    }
    const char* error = nullptr;
    if (!parseHttpLine(line, &error)) {
      HARL_LOG(1, kHttpConnTag, error, connId_);
      HARL_LOG(1, kHttpConnTag, "## Http resp error(%d): parse http line fail", connId_);
      in_.erase(0, used);
      handleReadHttpDataError(nullptr);
      return false;
    }
  }
  in_.clear();
  return true;
}

void HarlHttpConnect::handleReadHttpDataError(const char* error) {
  if (error != nullptr) HARL_LOG(1, kHttpConnTag, error, connId_);
  if (httpHead_.size() < 4) {
    std::string first = httpHead_;
    first.resize(4, '\0');
    httpFirst4Bytes_ = HttpGetBE32(reinterpret_cast<const std::uint8_t*>(first.data()));
  }
  std::string dump = httpHead_;
  std::size_t more = std::min(in_.size(), kHttpIllegalHeadDump);
  dump.append(in_, 0, more);
  in_.erase(0, more);
  if (more < kHttpIllegalHeadDump && socket_) {
    std::string extra(kHttpIllegalHeadDump - more, '\0');
    long n = socket_->read(reinterpret_cast<std::uint8_t*>(extra.data()), extra.size());
    if (n > 0) dump.append(extra.data(), static_cast<std::size_t>(n));
  }
  HARL_LOG(1, kHttpConnTag, "## Illegal http response head(%d): length %d, %s", connId_,
           static_cast<int>(dump.size()), HttpEscaped(dump).c_str());
  enterState(state_ == 3 ? 11 : 18, static_cast<std::int64_t>(httpFirst4Bytes_));
}

bool HarlHttpConnect::tryReadImpl() {
  while (!in_.empty()) {
    HARL_LOG(5, kHttpTrafficTag,
             "(%d)read packet len(y/n):%d, to read bytes:%d, have read bytes:%d", connId_,
             isReadingPacketLen_, lenToRead_, lenHaveRead_);
    const std::size_t take =
        std::min(static_cast<std::size_t>(lenToRead_ - lenHaveRead_), in_.size());
    std::memcpy(packetBuf_.data() + lenHaveRead_, in_.data(), take);
    in_.erase(0, take);
    lenHaveRead_ += static_cast<std::int32_t>(take);
    if (lenHaveRead_ < lenToRead_) return true;

    if (isReadingPacketLen_) {
      const std::uint32_t length = HttpGetBE32(packetBuf_.data());
      if (length < 4 || length > static_cast<std::uint32_t>(kMaxPacketLength)) {
        HARL_LOG(1, kHttpTrafficTag, "(%d)Illegal packet size: %u", connId_, length);
        in_.erase(0, std::min(in_.size(), kHttpIllegalLengthDrop));
        resetPacketReader();
        enterState(17, std::nullopt);
        return false;
      }
      if (length > packetBuf_.size()) packetBuf_.resize(length);
      isReadingPacketLen_ = false;
      lenToRead_ = static_cast<std::int32_t>(length);
      if (lenHaveRead_ < lenToRead_) continue;
    }

    // A whole frame is in the buffer.
    std::string packet(reinterpret_cast<const char*>(packetBuf_.data()),
                       static_cast<std::size_t>(lenToRead_));
    httpReadTimer_.reset();
    protoState_ = 1;
    HARL_LOG(3, kHttpTrafficTag, "(%d)proto <- %d, read over", connId_, protoState_);
    resetPacketReader();
    resetHeadParser();
    startIdleCheckTimer();
    if (state_ != 3) return false;
    if (delegate_ != nullptr) delegate_->onHttpRecv(*this, packet);
    return state_ == 3;
  }
  return true;
}

void HarlHttpConnect::handleReadError() {
  const int code = socket_ ? socket_->error() : 0;
  HARL_LOG(1, kHttpTrafficTag, "(%d)error socket read, head(y/n):%d, errorStr:%s, errCode:%d",
           connId_, isReadingHttpHead_, socket_ ? socket_->errorText().c_str() : "", code);
  resetPacketReader();
  enterState(state_ == 3 ? 9 : 15, code);
}

void HarlHttpConnect::startIdleCheckTimer() {
  if (idleCheckTimer_) {
    idleCheckTimer_.reset();
    HARL_LOG(1, kHttpConnTag, "(%d)idle check timer started twice", connId_);
    enterState(21, std::nullopt);
    return;
  }
  idleCheckTimer_ = std::make_unique<TimerHolder>();
  idleCheckTimer_->Start(false, &idleTimerCb_, kIdleTimeoutSec);
}

void HarlHttpConnect::logPeerAddress() {
  if (!socket_ || address_ != HttpBuiltinHostSetting()) return;
  sockaddr_in peer{};
  socklen_t len = sizeof(peer);
  const int fd = socket_->nativeHandle();
  if (fd < 0 || getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0 ||
      peer.sin_family != AF_INET) {
    return;
  }
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &peer.sin_addr, text, sizeof(text));
  HARL_LOG(1, kHttpConnTag, "(%d)%s -> %s", connId_, address_.c_str(), text);
}

void HarlHttpConnect::onStreamEvent(unsigned event) {
  using S = platform::StreamSocket;
  if (event & S::kOpenCompleted) {
    if (state_ == 1) {
      state_ = 2;
    } else if (state_ == 2) {
      logPeerAddress();
      connTimer_.reset();
      protoState_ = 1;
      HARL_LOG(3, kHttpTrafficTag, "(%d)proto <- %d, conn over", connId_, protoState_);
      startIdleCheckTimer();
      if (state_ != 2) return;
      enterState(3, std::nullopt);
      if (state_ == 3) tryWrite();
    }
  } else if (event & S::kHasBytes) {
    tryRead();
  } else if (event & S::kHasSpace) {
    if (isWriting_) {
      HARL_LOG(1, kHttpTrafficTag, "(%d)handleStreamSpaceAvailable: what the hell???", connId_);
    } else {
      tryWrite();
    }
  } else if (event & S::kErrorOccurred) {
    const int code = socket_->error();
    if (code == EINTR || code == EAGAIN || code == ENOBUFS) {
      HARL_LOG(1, kHttpConnTag, "Continue waiting on sockeet stream error !");
      return;
    }
    onErrorOrEnd(code);
  } else if (event & S::kEndEncountered) {
    onErrorOrEnd(socket_->error());
  }
}

void HarlHttpConnect::onErrorOrEnd(int code) {
  HARL_LOG(1, kHttpConnTag, "(%d)socket stream error or end, state:%d, code:%d, %s:%d", connId_,
           state_, code, address_.c_str(), port_);
  if (state_ == 1 || state_ == 2) {
    connTimer_.reset();
    enterState(5, code);
  } else if (state_ == 3) {
    enterState(9, code);
  } else if (state_ != 0) {
    enterState(code == ECONNRESET ? 12 : 13, code);
  }
}

int HarlHttpConnect::OnConnTimeout(void* self) {
  auto* c = static_cast<HarlHttpConnect*>(self);
  c->connTimer_.reset();
  HARL_LOG(1, kHttpConnTag, "(%d)connect timeout, %s:%d", c->connId_, c->address_.c_str(),
           c->port_);
  c->enterState(4, std::nullopt);
  return 0;
}

int HarlHttpConnect::OnReadTimeout(void* self) {
  auto* c = static_cast<HarlHttpConnect*>(self);
  c->httpReadTimer_.reset();
  HARL_LOG(1, kHttpConnTag, "(%d)response timeout", c->connId_);
  c->enterState(19, std::nullopt);
  return 0;
}

int HarlHttpConnect::OnIdleTimeout(void* self) {
  auto* c = static_cast<HarlHttpConnect*>(self);
  c->idleCheckTimer_.reset();
  HARL_LOG(3, kHttpConnTag, "(%d)idle timeout", c->connId_);
  c->enterState(20, std::nullopt);
  return 0;
}

void HarlHttpConnect::disConnect() {
  LANTREL_DCHECK_ON(checker_);
  connTimer_.reset();
  httpReadTimer_.reset();
  idleCheckTimer_.reset();
  if (socket_) {
    socket_->close();
    socket_.reset();
  }
  token_ = std::make_shared<bool>(true);
  resetPacketReader();
  resetHeadParser();
  in_.clear();
  writePacket_.reset();
  isWriting_ = false;
  isReading_ = false;
  address_.clear();
  delegate_ = nullptr;
  state_ = 0;
  protoState_ = 0;
  HARL_LOG(3, kHttpTrafficTag, "(%d)proto <- %d, disconn", connId_, protoState_);
}

}  // namespace harl
