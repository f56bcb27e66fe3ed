#include "login/Tessel64_SocketNetworkAdapterImpl.h"

#include <cstdlib>

#include "login/OmbraSDKProxyInterface.h"
#include "login/Tessel64_TesselPlatformInfo.h"
#include "login/TesselLog.h"
#include "platform/RunLoopThread.h"
#include "platform/SerialQueue.h"

namespace gant {
namespace {

// Answers one access-layer request into the adapter that sent it.
class ReqCallback : public OmbraReqCallbackProtocol {
 public:
  explicit ReqCallback(std::weak_ptr<Tessel64_SocketNetworkAdapterImpl> adapter)
      : adapter_(std::move(adapter)) {}
  void onReqSucc(const std::vector<std::uint8_t>& body) override {
    if (auto a = adapter_.lock()) a->onReqSucc(body);
  }
  void onReqFail(std::int32_t code) override {
    if (auto a = adapter_.lock()) a->onReqFail(code);
  }

 private:
  std::weak_ptr<Tessel64_SocketNetworkAdapterImpl> adapter_;
};

}  // namespace

std::shared_ptr<Tessel64_SocketNetworkAdapterImpl>
Tessel64_SocketNetworkAdapterImpl::initWithDelegate(
    std::weak_ptr<Tessel64_SocketNetworkAdapterProtocol> delegate, platform::Clock* socketClock) {
  platform_info_shared();
  std::shared_ptr<Tessel64_SocketNetworkAdapterImpl> self(
      new Tessel64_SocketNetworkAdapterImpl(std::move(delegate), socketClock));
  self->simpleSocket_->setDelegate(self);
  return self;
}

Tessel64_SocketNetworkAdapterImpl::Tessel64_SocketNetworkAdapterImpl(
    std::weak_ptr<Tessel64_SocketNetworkAdapterProtocol> delegate, platform::Clock* socketClock)
    : adapterDelegate_(std::move(delegate)),
      ownQueue_(std::make_unique<platform::SerialQueue>("Tessel64_adapter_queue")),
      simpleSocket_(GantSimpleSocket::create(socketClock)) {
  rspData_.reserve(1000);
}

Tessel64_SocketNetworkAdapterImpl::~Tessel64_SocketNetworkAdapterImpl() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    rspReadArray_.clear();
  }
  // From one of the queue's own tasks this returns at once (see SerialQueue).
  ownQueue_->shutdown();
}

void Tessel64_SocketNetworkAdapterImpl::setSocketDispatchQueue(platform::SerialQueue* queue) {
  if (!queue) return;
  std::lock_guard<std::mutex> lock(mu_);
  loginQueue_ = queue;
  TESSEL_LOG(3, "setSocketDispatchQueue.");
}

void Tessel64_SocketNetworkAdapterImpl::setDelegate(
    std::weak_ptr<Tessel64_SocketNetworkAdapterProtocol> delegate) {
  std::lock_guard<std::mutex> lock(mu_);
  adapterDelegate_ = std::move(delegate);
}

std::shared_ptr<Tessel64_SocketNetworkAdapterProtocol> Tessel64_SocketNetworkAdapterImpl::delegate()
    const {
  std::lock_guard<std::mutex> lock(mu_);
  return adapterDelegate_.lock();
}

namespace {
// The adapter whose writeData is running on this thread (a refusal reported from inside it).
thread_local const void* tl_inWriteData = nullptr;
}  // namespace

void Tessel64_SocketNetworkAdapterImpl::dispatch(std::function<void()> task) {
  platform::SerialQueue* loginQueue;
  {
    std::lock_guard<std::mutex> lock(mu_);
    loginQueue = loginQueue_;
  }
  if (tl_inWriteData == this) {
    post(std::move(task));
  } else if (loginQueue) {
    loginQueue->postAndWait(std::move(task));
  } else {
    task();
  }
}

void Tessel64_SocketNetworkAdapterImpl::post(std::function<void()> task) {
  platform::SerialQueue* queue;
  {
    std::lock_guard<std::mutex> lock(mu_);
    queue = loginQueue_ ? loginQueue_ : ownQueue_.get();
  }
  std::weak_ptr<Tessel64_SocketNetworkAdapterImpl> weak = weak_from_this();
  queue->post([weak, task = std::move(task)] {
    if (auto self = weak.lock()) task();
  });
}

void Tessel64_SocketNetworkAdapterImpl::flushForTesting() {
  platform::SerialQueue* queue;
  {
    std::lock_guard<std::mutex> lock(mu_);
    queue = loginQueue_ ? loginQueue_ : ownQueue_.get();
  }
  queue->postAndWait([] {});
}

void Tessel64_SocketNetworkAdapterImpl::flushSocketForTesting() {
  simpleSocket_->threadForTesting().postAndWait([] {});
}

void Tessel64_SocketNetworkAdapterImpl::disconnect() {
  std::lock_guard<std::mutex> lock(mu_);
  rspReadArray_.clear();
}

std::size_t Tessel64_SocketNetworkAdapterImpl::rspDataSizeForTesting() const {
  std::lock_guard<std::mutex> lock(mu_);
  return rspData_.size();
}

void Tessel64_SocketNetworkAdapterImpl::writeData(const std::vector<std::uint8_t>& packet,
                                                  double timeoutSeconds,
                                                  const TesselAdapterParams& params, long) {
  auto host = params.find("host");
  auto port = params.find("port");
  if (host != params.end() || port != params.end()) {
    TESSEL_LOG(3, "Send bin pkg");
    {
      std::lock_guard<std::mutex> lock(mu_);
      type_ = 1;
    }
    std::uint16_t p =
        port != params.end()
            ? static_cast<std::uint16_t>(std::strtoul(port->second.c_str(), nullptr, 10))
            : 0;
    simpleSocket_->send(packet, host != params.end() ? host->second : std::string(), p);
    return;
  }
  auto cmd = params.find("cmd");
  std::string command = cmd != params.end() ? cmd->second : std::string();
  TESSEL_LOG(3, "tagharl, cmd: %s, data: %zu bytes", command.c_str(), packet.size());
  std::vector<std::uint8_t> body;
  body.reserve(packet.size() + 4);
  std::uint32_t len = static_cast<std::uint32_t>(packet.size() + 4);
  for (int i = 3; i >= 0; --i) body.push_back(static_cast<std::uint8_t>(len >> (8 * i)));
  body.insert(body.end(), packet.begin(), packet.end());
  {
    std::lock_guard<std::mutex> lock(mu_);
    type_ = 0;
    stage_ = Stage::kAwaitingReply;
  }
  std::shared_ptr<OmbraSDKProxyInterface> proxy = ombraSDKProxy();
  auto callback = std::make_shared<ReqCallback>(weak_from_this());
  if (!proxy) {
    TESSEL_LOG(1, "no access layer");
    post([this] { handleFailure(kNoAccessLayer); });
    return;
  }
  tl_inWriteData = this;
  proxy->sendMsgWithID("", command, body,
                       static_cast<std::uint32_t>(timeoutSeconds > 0 ? timeoutSeconds : 0),
                       callback);
  tl_inWriteData = nullptr;
}

void Tessel64_SocketNetworkAdapterImpl::readDataToLength(std::size_t length, double timeoutSeconds,
                                                         long tag) {
  TESSEL_LOG(4, "tag: %ld want len: %zu", tag, length);
  int type;
  {
    std::lock_guard<std::mutex> lock(mu_);
    type = type_;
  }
  if (type == 1) {
    simpleSocket_->recv(length, timeoutSeconds, tag);
    return;
  }
  handleRead(length, tag);
}

bool Tessel64_SocketNetworkAdapterImpl::takeLocked(std::size_t length,
                                                   std::vector<std::uint8_t>* out,
                                                   std::string* shortText) {
  if (rspData_.size() < length) {
    char text[96];
    std::snprintf(text, sizeof text, "Do not have enough data, datalen=%zu, readLen=%zu",
                  rspData_.size(), length);
    *shortText = text;
    return false;
  }
  out->assign(rspData_.begin(), rspData_.begin() + length);
  rspData_.erase(rspData_.begin(), rspData_.begin() + length);
  TESSEL_LOG(3, "Return data len=%zu, leftDatalen=%zu", length, rspData_.size());
  return true;
}

void Tessel64_SocketNetworkAdapterImpl::handleRead(std::size_t length, long tag) {
  std::vector<std::uint8_t> data;
  std::string shortText;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (rspData_.size() < length && stage_ != Stage::kReplyIn) {
      rspReadArray_.push_back({tag, length});
      TESSEL_LOG(4, "read data array is %zu reads", rspReadArray_.size());
      return;
    }
    takeLocked(length, &data, &shortText);
  }
  if (!shortText.empty()) {
    // The request's one reply is in and cannot serve this read.
    fail(kNotEnoughData, shortText);
    return;
  }
  if (auto d = delegate()) d->onSocket(*this, data, tag);
}

void Tessel64_SocketNetworkAdapterImpl::onReqSucc(const std::vector<std::uint8_t>& body) {
  TESSEL_LOG(3, "requset succ, busibuf=%zu bytes", body.size());
  dispatch([this, body] { handleReply(body); });
}

void Tessel64_SocketNetworkAdapterImpl::handleReply(std::vector<std::uint8_t> body) {
  std::vector<std::pair<std::vector<std::uint8_t>, long>> served;
  int error = 0;
  std::string text;
  {
    std::lock_guard<std::mutex> lock(mu_);
    bool expected = stage_ == Stage::kAwaitingReply;
    stage_ = Stage::kReplyIn;
    if (body.size() < 4) {
      TESSEL_LOG(3, "busibuf length error.length=%zu", body.size());
    } else {
      rspData_.insert(rspData_.end(), body.begin() + 4, body.end());
    }
    if (rspReadArray_.empty() && !expected) {
      error = kNoReadWaiting;
      char line[96];
      std::snprintf(line, sizeof line, "status error. rspDatalen=%zu, but rspReadArray=nil",
                    rspData_.size());
      text = line;
    }
    // The request's one reply is in: every waiting read is served now or cannot be served.
    while (error == 0 && !rspReadArray_.empty()) {
      Read r = rspReadArray_.front();
      TESSEL_LOG(4, "rspReadArray tag=%ld, len=%zu", r.tag, r.length);
      std::vector<std::uint8_t> data;
      if (!takeLocked(r.length, &data, &text)) {
        error = kNotEnoughData;
        break;
      }
      rspReadArray_.pop_front();
      served.emplace_back(std::move(data), r.tag);
    }
  }
  auto d = delegate();
  for (const auto& [data, tag] : served) {
    if (d) d->onSocket(*this, data, tag);
  }
  if (error != 0) fail(error, text);
}

void Tessel64_SocketNetworkAdapterImpl::onReqFail(std::int32_t code) {
  TESSEL_LOG(2, "requset failed, code=%d", code);
  dispatch([this, code] { handleFailure(code); });
}

void Tessel64_SocketNetworkAdapterImpl::handleFailure(std::int32_t code) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stage_ = Stage::kIdle;
  }
  char text[64];
  std::snprintf(text, sizeof text, "net work fail, reson=%d", code);
  fail(kNetworkFail, text);
}

void Tessel64_SocketNetworkAdapterImpl::fail(int code, const std::string& text) {
  TESSEL_LOG(1, "%s", text.c_str());
  {
    std::lock_guard<std::mutex> lock(mu_);
    rspReadArray_.clear();
  }
  TesselSocketError error{kErrorDomain, code, text};
  if (auto d = delegate()) d->onSocket(*this, error);
}

void Tessel64_SocketNetworkAdapterImpl::onSocketRecive(const std::vector<std::uint8_t>& data,
                                                       long tag) {
  if (auto d = delegate()) d->onSocket(*this, data, tag);
}

void Tessel64_SocketNetworkAdapterImpl::onSocketError(const TesselSocketError& error) {
  if (auto d = delegate()) d->onSocket(*this, error);
}

void installTesselSocketAdapter(platform::Clock* socketClock) {
  setTesselSocketAdapterFactory([socketClock](
                                    std::weak_ptr<Tessel64_SocketNetworkAdapterProtocol> delegate)
                                    -> std::shared_ptr<Tessel64_SocketNetworkAdapter> {
    return Tessel64_SocketNetworkAdapterImpl::initWithDelegate(std::move(delegate), socketClock);
  });
}

}  // namespace gant
