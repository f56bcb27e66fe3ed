#include "harl/net/HarlSidewayHttpNetworkModule.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <vector>

#include "harl/base/HarlLog.h"
#include "harl/base/HarlTimer.h"
#include "harl/net/NetworkRecords.h"
#include "platform/Clock.h"
#include "platform/Http.h"
#include "platform/RunLoopThread.h"

namespace harl {
namespace {

constexpr char kSidewayTag[] = "@SW";
constexpr int kSidewayTimeoutSec = 30;

// Never destroyed: the access thread asks while the process exits.
const std::set<std::string>& SidewayCommands() {
  static const auto* const commands = new std::set<std::string>{
      "RegPrxySvc.infoHttp",       "MessageSvc.PbSendMsg",
      "LongConn.OffPicUp",         "ImgStore.GroupPicUp",
      "PttStore.GroupPttU",        "PttCenterSvr.pb_pttCenter_CMD_REQ_APPLY_UPLOAD-500",
      "friendlist.GetTroopListReq"};
  return *commands;
}

void SidewayPost(std::function<void()> f) {
  platform::RunLoopThread* loop = HarlThread();
  if (loop == nullptr) loop = platform::RunLoopThread::current();
  if (loop != nullptr) loop->post(std::move(f));
}

bool SidewayTruth(const std::string& s) {
  if (s.empty()) return false;
  const char c = s[0];
  return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

}  // namespace

HarlHttpRequestItem::HarlHttpRequestItem(std::string url, std::string body,
                                         SidewayHttpNetworkModule* module,
                                         platform::HttpClient& client)
    : url_(std::move(url)), body_(std::move(body)), module_(module), client_(client) {}

HarlHttpRequestItem::~HarlHttpRequestItem() {
  token_.reset();
  if (request_ != 0) client_.cancel(request_);
}

void HarlHttpRequestItem::start() {
  platform::HttpRequest request;
  request.method = "POST";
  request.url = url_;
  request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  request.body = body_;
  request.timeout = std::chrono::seconds(kSidewayTimeoutSec);
  std::weak_ptr<bool> token = token_;
  request_ = client_.send(
      std::move(request), [](std::function<void()> f) { SidewayPost(std::move(f)); },
      [this, token](platform::HttpResult result) {
        if (token.expired()) return;
        request_ = 0;
        std::int64_t status = 0;
        if (result.error != platform::HttpError::kNone) {
          errorCode = static_cast<std::int64_t>(result.error);
          HARL_LOG(1, kSidewayTag, "%s", result.errorText.c_str());
        } else {
          status = result.response.status;
        }
        module_->handleRequestItemFinished(this, status);
      });
}

SidewayHttpNetworkModule::SidewayHttpNetworkModule(Neighbours n) : n_(std::move(n)) {
  if (n_.client == nullptr) n_.client = &platform::HttpClient::shared();
  if (n_.clock == nullptr) n_.clock = &platform::Clock::real();
}

SidewayHttpNetworkModule::~SidewayHttpNetworkModule() {
  for (auto& slot : slots_) slot.reset();
}

bool SidewayHttpNetworkModule::isListedCommand(const std::string& cmd) {
  return SidewayCommands().count(cmd) != 0;
}

std::int64_t SidewayHttpNetworkModule::nowMs() const { return n_.clock->wallMs(); }

int SidewayHttpNetworkModule::inFlightForTesting() const {
  return static_cast<int>(
      std::count_if(slots_.begin(), slots_.end(), [](const auto& s) { return s != nullptr; }));
}

void SidewayHttpNetworkModule::config(const std::string& text) {
  LANTREL_DCHECK_ON(checker_);
  HARL_LOG(1, kSidewayTag, "SidewayHttpNetworkModule config:%s", text.c_str());
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t bar = text.find('|', start);
    parts.push_back(text.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  auto seconds = [](const std::string& ms) { return std::atoi(ms.c_str()) / 1000; };
  if (parts.size() > 2) {
    enabled_ = SidewayTruth(parts[0]);
    carrierStart_ = seconds(parts[1]);
    carrierInterval_ = seconds(parts[2]);
  }
  if (parts.size() > 4) {
    wifiStart_ = seconds(parts[3]);
    wifiInterval_ = seconds(parts[4]);
  }
  // The slot table holds 100: a configured maximum stays within it.
  if (parts.size() >= 6) maxParallel_ = std::clamp(std::atoi(parts[5].c_str()), 0, kSlots);
}

void SidewayHttpNetworkModule::doSidewaySendIfApplicable(CNetworkRequestSO& request) {
  LANTREL_DCHECK_ON(checker_);
  if (!enabled_) return;
  if (!isListedCommand(request.event.serviceCmd) && request.sidewayMark != 2) return;
  const std::int32_t elapsed = request.initialTimeout - request.timeout;
  if (elapsed < 0) {
    HARL_LOG(1, kSidewayTag, "error, cmd:%s, timeoutBak:%d, timeout:%d",
             request.event.serviceCmd.c_str(), request.initialTimeout, request.timeout);
    return;
  }
  const int status = n_.netStatus ? n_.netStatus() : 0;
  if (status == 1) {
    currentStart_ = wifiStart_;
    currentInterval_ = wifiInterval_;
  } else {
    currentStart_ = carrierStart_;
    currentInterval_ = carrierInterval_;
  }
  // An interval below 1 s (a configuration of under 1,000 ms) would divide by zero.
  const int interval = std::max(currentInterval_, 1);
  if (elapsed < currentStart_) return;
  const int bucket = (elapsed + currentStart_) / interval;
  const int previous =
      request.lastSidewayElapsed < 1 ? -1 : (currentStart_ + request.lastSidewayElapsed) / interval;
  if (bucket == previous) return;
  reconnectPending_ = n_.mainLinkBusy && n_.mainLinkBusy();
  HARL_LOG(1, kSidewayTag, "sideway sending cmd:%s, seq:%d", request.event.serviceCmd.c_str(),
           request.seq);
  request.lastSidewayElapsed = elapsed;
  sendRequestItem(request);
  if (request.sendTimeMs == 0) request.sendTimeMs = static_cast<std::uint64_t>(nowMs());
}

void SidewayHttpNetworkModule::sendRequestItem(CNetworkRequestSO& request) {
  LANTREL_DCHECK_ON(checker_);
  std::string frame;
  if (!n_.buildFrame || !n_.buildFrame(request, &frame)) return;
  int free = -1;
  for (int i = 0; i < maxParallel_; ++i) {
    if (!slots_[static_cast<std::size_t>(i)]) {
      free = i;
      break;
    }
  }
  if (free < 0) {
    HARL_LOG(1, kSidewayTag, "reach maxmum parallel request num");
    return;
  }
  if (n_.hasValidAddressHttp && !n_.hasValidAddressHttp() && n_.resetAddressesHttp) {
    n_.resetAddressesHttp();
  }
  const ServerAddress a = n_.firstValidAddressHttp ? n_.firstValidAddressHttp() : ServerAddress();
  const std::string url = "http://" + a.ip + ":" + std::to_string(a.port) + "/";
  auto item = std::make_unique<HarlHttpRequestItem>(url, frame, this, *n_.client);
  item->llSendTime = nowMs();
  item->packetLen = static_cast<std::int32_t>(frame.size());
  item->cmd = request.event.serviceCmd;
  item->seqId = request.seq;
  item->times = (request.lastSidewayElapsed + currentStart_) / std::max(currentInterval_, 1);
  HarlHttpRequestItem* raw = item.get();
  slots_[static_cast<std::size_t>(free)] = std::move(item);
  raw->start();
  if (n_.stampSendTime) n_.stampSendTime(request.seq);
}

void SidewayHttpNetworkModule::handleRequestItemFinished(HarlHttpRequestItem* item,
                                                         std::int64_t statusCode) {
  LANTREL_DCHECK_ON(checker_);
  if (item->errorCode != 0 && n_.firstValidAddressHttp) {
    const ServerAddress a = n_.firstValidAddressHttp();
    if (item->url() == "http://" + a.ip + ":" + std::to_string(a.port) + "/" &&
        n_.invalidateCurrAddrHttp) {
      n_.invalidateCurrAddrHttp();
    }
  }
  if (firstSuccessMs_ == 0 && statusCode == 200 && reconnectPending_) firstSuccessMs_ = nowMs();
  item->llRecvTime = nowMs();
  HARL_LOG(1, kSidewayTag,
           "HarlHttpRequestItem:%p,dic:{statusCode:%lld, cmd:%s, packetLen:%d, times:%d, "
           "seqId:%d, time_cost:%lld, error_code:%lld}",
           static_cast<void*>(item), static_cast<long long>(statusCode), item->cmd.c_str(),
           item->packetLen, item->times, item->seqId,
           static_cast<long long>(item->llRecvTime - item->llSendTime),
           static_cast<long long>(item->errorCode));
  for (auto& slot : slots_) {
    if (slot.get() != item) continue;
    // Inside the item's own callback: released on a later turn.
    std::shared_ptr<HarlHttpRequestItem> held(std::move(slot));
    SidewayPost([held] {});
    break;
  }
}

std::int64_t SidewayHttpNetworkModule::reportIntervalFromSuccess2reconnect() {
  LANTREL_DCHECK_ON(checker_);
  if (!reconnectPending_) return 0;
  const std::int64_t interval = firstSuccessMs_ == 0 ? -1 : nowMs() - firstSuccessMs_;
  HARL_LOG(1, kSidewayTag, "sideway report, interval:%lld", static_cast<long long>(interval));
  reconnectPending_ = false;
  firstSuccessMs_ = 0;
  return interval;
}

}  // namespace harl
