#include "harl/net/HttpSysEngine.h"

#include <algorithm>
#include <cstdlib>

#include "harl/base/HarlFrameworkSettings.h"
#include "harl/base/HarlLog.h"
#include "harl/base/HarlTimer.h"
#include "harl/net/NetworkRecords.h"
#include "platform/Clock.h"
#include "platform/RunLoopThread.h"

namespace harl {
namespace {

constexpr char kSysEngineTag[] = "@PKH";
constexpr char kSysEngineVersion[] = LANTREL_BUNDLE_VERSION;
constexpr int kSysEngineDebugSwitch = 7;
// Carries an HTTP status to onResp: kept apart from the platform's small error codes.
constexpr int kStatusMark = 1 << 20;

}  // namespace

HarlHttpSysEngineImpl::HarlHttpSysEngineImpl(platform::HttpClient& client) : client_(client) {}

// On "harlthread" too: a completion posted there checks the token and then uses the engine,
// which only the same thread's destruction cannot come between.
HarlHttpSysEngineImpl::~HarlHttpSysEngineImpl() {
  LANTREL_DCHECK_ON(checker_);
  implEvent_ = nullptr;
  token_.reset();
  for (const auto& item : connPool_) client_.cancel(item.conn);
}

HarlHttpSysConnItem* HarlHttpSysEngineImpl::getConnItemByConnection(
    platform::HttpClient::RequestId id) {
  for (auto& item : connPool_)
    if (item.conn == id) return &item;
  return nullptr;
}

int HarlHttpSysEngineImpl::httpRequest(const std::string& method, const std::string& url,
                                       const std::vector<std::string>& head,
                                       const std::string& body, int tag, int timeoutSec) {
  LANTREL_DCHECK_ON(checker_);
  if (method != "GET" && method != "POST") return -1;
  platform::HttpRequest request;
  request.method = method;
  request.url = url;
  for (std::size_t i = 0; i + 1 < head.size(); i += 2)
    request.headers.push_back({head[i], head[i + 1]});
  request.body = body;
  request.timeout = std::chrono::seconds(std::max(timeoutSec, kMinTimeoutSec));
  request.followRedirects = true;
  lastTimeout_ = request.timeout;
  std::weak_ptr<bool> token = token_;
  // The id is known only once `send` returns; the completion is posted, so it runs later.
  auto id = std::make_shared<platform::HttpClient::RequestId>(0);
  *id = client_.send(
      std::move(request),
      [](std::function<void()> f) {
        if (platform::RunLoopThread* loop = HarlThread()) loop->post(std::move(f));
      },
      [this, token, id](platform::HttpResult result) {
        if (token.expired()) return;
        onCompleted(*id, std::move(result));
      });
  connPool_.push_back(HarlHttpSysConnItem::connectionItemWithData(*id, tag));
  if (implEvent_ != nullptr) implEvent_->onReqComplete(*id, tag, body.size());
  return tag;
}

void HarlHttpSysEngineImpl::onCompleted(platform::HttpClient::RequestId id,
                                        platform::HttpResult result) {
  LANTREL_DCHECK_ON(checker_);
  HarlHttpSysConnItem* found = getConnItemByConnection(id);
  if (found == nullptr) {
    HARL_LOG(1, kSysEngineTag, "item!=nil");
    return;
  }
  HarlHttpSysConnItem item = std::move(*found);
  connPool_.erase(connPool_.begin() + (found - connPool_.data()));
  if (result.error != platform::HttpError::kNone) {
    const int code = ErrorCodeOf(static_cast<int>(result.error));
    HARL_LOG(1, kSysEngineTag, "HARL HTTP error:%d:%s", code, result.errorText.c_str());
    if (implEvent_ != nullptr) implEvent_->onResp(item.conn, item.tag, code, result.errorText);
    return;
  }
  const platform::HttpResponse& r = result.response;
  for (const auto& [name, value] : r.headers) {
    if (name == "content-length") item.expectedLen = std::atoi(value.c_str());
  }
  item.rspData = r.body;
  if (static_cast<std::int64_t>(item.rspData.size()) != item.expectedLen) {
    HARL_LOG(2, kSysEngineTag, "http body len error, expected:%d, real:%d", item.expectedLen,
             static_cast<int>(item.rspData.size()));
  }
  if (r.status < 200 || r.status > 299) {
    if (implEvent_ != nullptr) {
      implEvent_->onResp(item.conn, item.tag, kStatusMark + static_cast<int>(r.status),
                         std::string());
    }
    return;
  }
  if (implEvent_ != nullptr) implEvent_->onResp(item.conn, item.tag, 0, item.rspData);
}

HarlHttpSysEngine::HarlHttpSysEngine(platform::HttpClient& client, platform::Clock* clock)
    : client_(client), clock_(clock) {}

HarlHttpSysEngine::~HarlHttpSysEngine() {
  if (impl_) impl_->setImplEvent(nullptr);
  impl_.reset();
  pending_.clear();
}

int HarlHttpSysEngine::SendHttpRequest(const CHttpRequestSO& request,
                                       IHarlHttpSysEngineEvent* event) {
  LANTREL_DCHECK_ON(checker_);
  if (!impl_) {
    impl_ = std::make_unique<HarlHttpSysEngineImpl>(client_);
    impl_->setImplEvent(this);
  }
  const int tag = ++tagCounter_;
  std::vector<std::string> head;
  for (const auto& [name, value] : request.headers) {
    head.push_back(name);
    head.push_back(value);
  }
  if (FrameworkSwitch(kSysEngineDebugSwitch) != 0) {
    head.insert(head.end(), {"Pragma", "no-cache", "HARL-debug",
                             request.cmd + "," + std::to_string(request.seq) + "," +
                                 std::to_string(request.timeout)});
  }
  Pending p;
  p.seq = request.seq;
  p.cmd = request.cmd;
  p.description = request.description;
  p.event = event;
  p.sendTime = clock_->now().time_since_epoch();
  pending_[tag] = std::move(p);
  const int result = impl_->httpRequest(request.method == 1 ? "POST" : "GET", request.url, head,
                                        request.body, tag, request.timeout);
  if (result < 0) {
    pending_.erase(tag);
    return -1;
  }
  return tag;
}

void HarlHttpSysEngine::onReqComplete(std::uint64_t conn, int tag, std::size_t bodyLength) {
  LANTREL_DCHECK_ON(checker_);
  auto it = pending_.find(tag);
  if (it == pending_.end()) return;
  HARL_LOG(1, kSysEngineTag, "hSend:%s, seqId:%d, connId:%llu, tag:%d - %s", it->second.cmd.c_str(),
           it->second.seq, static_cast<unsigned long long>(conn), tag, kSysEngineVersion);
}

void HarlHttpSysEngine::onResp(std::uint64_t conn, int tag, int errorCode,
                               const std::string& bytes) {
  LANTREL_DCHECK_ON(checker_);
  auto it = pending_.find(tag);
  if (it == pending_.end()) return;
  Pending p = std::move(it->second);
  pending_.erase(it);
  if (p.event == nullptr) return;
  const int tc = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      clock_->now().time_since_epoch() - p.sendTime)
                                      .count());
  CHttpResponseSO response;
  response.seq = p.seq;
  if (errorCode != 0) {
    if (errorCode > kStatusMark) {
      response.errorCode = errorCode - kStatusMark;
      response.errorText = "HTTP status " + std::to_string(response.errorCode);
    } else {
      response.errorCode = errorCode;
      response.errorText = bytes;
    }
    HARL_LOG(1, kSysEngineTag,
             "hRecvError:%s, seqId:%d, connId:%llu, errCode:%d, errDesp:%s, tc:%d - %s",
             p.cmd.c_str(), p.seq, static_cast<unsigned long long>(conn), response.errorCode,
             response.errorText.c_str(), tc, kSysEngineVersion);
  } else {
    response.body = bytes;
    HARL_LOG(1, kSysEngineTag, "hRecv:%s, seqId:%d, connId:%llu, body size:%d, tc:%d - %s",
             p.cmd.c_str(), p.seq, static_cast<unsigned long long>(conn),
             static_cast<int>(bytes.size()), tc, kSysEngineVersion);
  }
  p.event->onHttpSysEngineResponse(response, tc, tag);
}

}  // namespace harl
