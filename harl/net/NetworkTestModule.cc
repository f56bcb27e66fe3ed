#include "harl/net/NetworkTestModule.h"

#include <errno.h>

#include "harl/HarlSettings.h"
#include "harl/base/HarlLog.h"
#include "platform/Clock.h"
#include "platform/Http.h"
#include "platform/RunLoopThread.h"
#include "platform/StreamSocket.h"

namespace harl {
namespace {

constexpr char kNetTestTag[] = "@NT";

platform::RunLoopThread* NetTestLoop() {
  platform::RunLoopThread* loop = HarlThread();
  return loop != nullptr ? loop : platform::RunLoopThread::current();
}

// "https://host:port/path" → host.
std::string NetTestHost(const std::string& url) {
  std::string rest = url;
  if (auto p = rest.find("://"); p != std::string::npos) rest = rest.substr(p + 3);
  rest = rest.substr(0, rest.find('/'));
  if (auto colon = rest.rfind(':'); colon != std::string::npos) rest.resize(colon);
  return rest;
}

}  // namespace

NetworkTestByHttp::NetworkTestByHttp(INetworkTestDelegate* delegate, platform::HttpClient& client)
    : delegate_(delegate), client_(client) {}

NetworkTestByHttp::~NetworkTestByHttp() {
  token_.reset();
  if (request_ != 0) client_.cancel(request_);
}

void NetworkTestByHttp::httpRequest(const std::string& url, int timeoutSec) {
  state_ = 1;
  rspData_.clear();
  delegate_->NetworkTestByHttpState(*this, state_, "Connecting");
  platform::HttpRequest request;
  request.url = url;
  request.timeout = std::chrono::seconds(std::max(timeoutSec, 5));
  request.followRedirects = true;
  std::weak_ptr<bool> token = token_;
  request_ = client_.send(
      std::move(request),
      [](std::function<void()> f) {
        if (platform::RunLoopThread* loop = NetTestLoop()) loop->post(std::move(f));
      },
      [this, token, url](platform::HttpResult result) {
        if (token.expired()) return;
        request_ = 0;
        if (result.error != platform::HttpError::kNone) {
          state_ = 5;
          delegate_->NetworkTestByHttpState(*this, state_,
                                            "HTTP error:" + result.errorText + ":" + url);
          return;
        }
        state_ = 3;
        delegate_->NetworkTestByHttpState(*this, state_, "didReceiveResponse");
        rspData_ = std::move(result.response.body);
        state_ = 7;
        HARL_LOG(1, kNetTestTag, "http body len :%ld", static_cast<long>(rspData_.size()));
        state_ = 10;
        delegate_->NetworkTestByHttpState(*this, state_, "connectionDidFinishLoading");
      });
}

NetworkTestByTcp::NetworkTestByTcp(INetworkTestDelegate* delegate) : delegate_(delegate) {}
NetworkTestByTcp::~NetworkTestByTcp() = default;

std::string NetworkTestByTcp::BuildRequest(const std::string& host, int port, int length) {
  std::string out = "GET / HTTP/1.1\r\n";
  out += "Host: " + (port == 80 ? host : host + ":" + std::to_string(port)) + "\r\n";
  out += "User-Agent: IOSHarlClient\r\n";
  out += "Connection: keep-alive\r\n";
  out += "Accept: */*\r\n";
  out += "Content-Type: application/x-www-form-urlencoded\r\n";
  out += "Content-Length: " + std::to_string(length) + "\r\n\r\n";
  return out;
}

void NetworkTestByTcp::connect(const std::string& host, int port, int timeoutSec) {
  address_ = host;
  port_ = port;
  state_ = 1;
  report("Connecting");
  written_ = false;
  lenHaveRead_ = 0;
  socket_ = std::make_unique<platform::StreamSocket>(NetTestLoop());
  if (!socket_->open(host, port, [this](platform::StreamSocket::Event e) { onEvent(e); })) {
    socket_.reset();
    state_ = 5;
    report("connect refused");
  }
}

void NetworkTestByTcp::onEvent(unsigned event) {
  using S = platform::StreamSocket;
  if (event & S::kOpenCompleted) {
    HARL_LOG(1, kNetTestTag, "handleEvent, stream:%s, eventcode:%d(%s)", "input", 1,
             "NSStreamEventOpenCompleted");
    if (state_ == 1) {
      state_ = 2;
    } else if (state_ == 2) {
      state_ = 3;
      lenHaveRead_ = 0;
      report("handleStreamOpenCompleted");
    }
  } else if (event & S::kHasBytes) {
    std::uint8_t buf[100];
    while (socket_ && socket_->hasBytesAvailable()) {
      long n = socket_->read(buf, sizeof(buf));
      if (n <= 0) break;
      lenHaveRead_ += static_cast<int>(n);
      state_ = 7;
      if (lenHaveRead_ > kEnoughBytes) {
        socket_->close();
        state_ = 10;
        HARL_LOG(1, kNetTestTag, "NetworkTestByTcp has Read:%d", lenHaveRead_);
        report("has read");
        socket_.reset();
        return;
      }
    }
  } else if (event & S::kHasSpace) {
    if (written_ || !socket_) return;
    written_ = true;
    std::string request = BuildRequest(address_, port_, 110);
    for (int tries = 0; tries < 10 && !request.empty(); ++tries) {
      long n =
          socket_->write(reinterpret_cast<const std::uint8_t*>(request.data()), request.size());
      if (n < 0) {
        HARL_LOG(1, kNetTestTag, "Error!cnt:%ld", n);
        return;
      }
      if (static_cast<std::size_t>(n) < request.size()) {
        HARL_LOG(1, kNetTestTag, "Warning! had Send %ld bytes[part],continute to send!", n);
      }
      request.erase(0, static_cast<std::size_t>(n));
    }
    if (!request.empty()) HARL_LOG(1, kNetTestTag, "Error to send!");
  } else if (event & S::kErrorOccurred) {
    HARL_LOG(1, kNetTestTag, "TCP error:%s:%d", socket_->errorText().c_str(), socket_->error());
    state_ = state_ == 1 || state_ == 2 ? 5 : 13;
    report(socket_->errorText());
  } else if (event & S::kEndEncountered) {
    HARL_LOG(1, kNetTestTag, "lenHaveRead:%d", lenHaveRead_);
    state_ = lenHaveRead_ > kEnoughBytes ? 10 : 11;
    report("handleStreamEventEndEncountered");
  }
}

NetworkTestModule::NetworkTestModule(platform::HttpClient& client, platform::Clock& clock,
                                     std::string siteUrl, int tcpPort)
    : clock_(clock),
      siteUrl_(siteUrl.empty() ? NetTestSiteUrlSetting() : std::move(siteUrl)),
      host_(NetTestHost(siteUrl_)),
      tcpPort_(tcpPort),
      http_(this, client),
      tcp_(this) {}

NetworkTestModule::~NetworkTestModule() { timer_.reset(); }

std::int64_t NetworkTestModule::sinceStartMs() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(clock_.now().time_since_epoch() -
                                                               start_)
      .count();
}

void NetworkTestModule::startTestNetwork(std::int64_t connId) {
  LANTREL_DCHECK_ON(checker_);
  params_["connId"] = connId;
  HARL_LOG(1, kNetTestTag, "startTestNetwork");
  timer_ = std::make_unique<TimerHolder>();
  timer_->Start(false, &timeoutCb_, kTimeoutSec);
  start_ = clock_.now().time_since_epoch();
  http_.httpRequest(siteUrl_, kTimeoutSec);
  tcp_.connect(host_, tcpPort_, kTimeoutSec);
}

void NetworkTestModule::NetworkTestByHttpState(NetworkTestByHttp&, int state,
                                               const std::string& exParam) {
  HARL_LOG(1, kNetTestTag, "NetworkTestByHttp:%p, withState:%d, andExParam:%s",
           static_cast<void*>(&http_), state, exParam.c_str());
  if (state != 1 && state != 3 && state != 5 && state != 10) return;
  params_["HttpInterval"] = sinceStartMs();
  params_["HttpCode"] = state;
}

void NetworkTestModule::NetworkTestByTcpState(NetworkTestByTcp&, int state,
                                              const std::string& exParam) {
  HARL_LOG(1, kNetTestTag, "NetworkTestByTcp:%p, withState:%d, andExParam:%s",
           static_cast<void*>(&tcp_), state, exParam.c_str());
  if (state != 1 && state != 5 && state != 8 && state != 10 && state != 13) return;
  params_["TcpInterval"] = sinceStartMs();
  params_["TcpCode"] = state;
}

int NetworkTestModule::OnTimeout(void* self) {
  auto* m = static_cast<NetworkTestModule*>(self);
  HARL_LOG(1, kNetTestTag, "onTimeout");
  m->lastReport_ = m->params_;  // ReportToHavrel: nothing receives it
  std::shared_ptr<TimerHolder> held(std::move(m->timer_));
  if (platform::RunLoopThread* loop = NetTestLoop()) loop->post([held] {});
  return 0;
}

}  // namespace harl
