#include "harl/net/HarlWifiWebAuthDetector.h"

#include <atomic>
#include <chrono>

#include "harl/HarlSettings.h"
#include "harl/base/HarlDataFiles.h"
#include "harl/base/HarlLog.h"
#include "harl/base/NetSeqIdMgr.h"
#include "harl/net/HarlTransportInterfaces.h"
#include "harl/net/HavrelEventReporter.h"
#include "harl/net/ISSIDMgr.h"
#include "harl/net/NetworkRecords.h"
#include "platform/Clock.h"
#include "platform/Crypto.h"
#include "platform/Http.h"
#include "platform/RunLoopThread.h"
#include "proto/harl/monitor.pb.h"

namespace harl {
namespace {

constexpr char kPortalTag[] = "@WA";
constexpr char kPortalMarker[] = "RovidaRi";
constexpr char kUploadCmd[] = "CliLogSvc.OmbraUpload";

std::atomic<bool> gForeground{false};
HarlWifiWebAuthDetector* gDetector = nullptr;  // read and written on "harlthread"

void PortalPost(std::function<void()> f) {
  platform::RunLoopThread* loop = HarlThread();
  if (loop == nullptr) loop = platform::RunLoopThread::current();
  if (loop != nullptr) loop->post(std::move(f));
}

}  // namespace

HarlWifiWebAuthDetectorInternal::HarlWifiWebAuthDetectorInternal(HarlWifiWebAuthDetector* delegate,
                                                                 std::string ssid, std::string url,
                                                                 platform::HttpClient& client)
    : delegate_(delegate), ssid_(std::move(ssid)), url_(std::move(url)), client_(client) {}

HarlWifiWebAuthDetectorInternal::~HarlWifiWebAuthDetectorInternal() {
  token_.reset();
  if (request_ != 0) client_.cancel(request_);
}

void HarlWifiWebAuthDetectorInternal::start() {
  platform::HttpRequest request;
  request.method = "GET";
  request.url = url_;
  request.headers = {{"Cache-Control", "no-cache"}};
  request.timeout = std::chrono::seconds(kTimeoutSec);
  request.followRedirects = true;
  std::weak_ptr<bool> token = token_;
  request_ = client_.send(
      std::move(request), [](std::function<void()> f) { PortalPost(std::move(f)); },
      [this, token](platform::HttpResult result) {
        if (token.expired()) return;
        request_ = 0;
        int code = 0;
        if (result.error != platform::HttpError::kNone) {
          HARL_LOG(1, kPortalTag, "wifi web auth detection fail:%s", result.errorText.c_str());
          code = 3;
        } else {
          const std::string& page = result.response.body;
          HARL_LOG(3, kPortalTag, "wifi web auth detection return:%d bytes",
                   static_cast<int>(page.size()));
          code = page.compare(0, 8, kPortalMarker) == 0 ? 0 : 1;
        }
        if (delegate_ == nullptr) {
          HARL_LOG(1, kPortalTag, "no delegate");
          return;
        }
        delegate_->onProbeResult(this, code);
      });
}

HarlWifiWebAuthDetector::HarlWifiWebAuthDetector(Neighbours n) : n_(std::move(n)) {
  gForeground = false;
  if (n_.client == nullptr) n_.client = &platform::HttpClient::shared();
  if (n_.clock == nullptr) n_.clock = &platform::Clock::real();
  if (!n_.random) {
    n_.random = [] {
      std::uint32_t v = 0;
      platform::crypto::randomBytes(&v, sizeof(v));
      return static_cast<long>(v >> 1);
    };
  }
  if (n_.probeUrl.empty()) n_.probeUrl = PortalProbeUrlSetting();
}

HarlWifiWebAuthDetector::~HarlWifiWebAuthDetector() {
  delayTimer_.reset();
  inprogress_.clear();
  if (gDetector == this) gDetector = nullptr;
}

HarlWifiWebAuthDetector* HarlWifiWebAuthDetector::instance() { return gDetector; }
void HarlWifiWebAuthDetector::setInstance(HarlWifiWebAuthDetector* detector) {
  gDetector = detector;
}
bool HarlWifiWebAuthDetector::isForeground() { return gForeground; }

std::int64_t HarlWifiWebAuthDetector::nowSec() const { return n_.clock->wallMs() / 1000; }

std::string HarlWifiWebAuthDetector::currentSsid(std::string* bssid) {
  std::string ssid, b;
  if (n_.ssidMgr != nullptr) n_.ssidMgr->getSSID(&ssid, &b, 64);
  if (bssid != nullptr) *bssid = b;
  return ssid;
}

// The configured address with its "%ld" replaced by `r`; the setting is never a format string.
std::string HarlWifiWebAuthDetector::probeUrlFor(long r) const {
  std::string url = n_.probeUrl;
  auto at = url.find("%ld");
  if (at != std::string::npos) url.replace(at, 3, std::to_string(r));
  return url;
}

void HarlWifiWebAuthDetector::start() {
  LANTREL_DCHECK_ON(checker_);
  std::string bssid;
  const std::string ssid = currentSsid(&bssid);
  const std::int64_t now = nowSec();
  auto passed = timemap_.find(ssid);
  if (passed != timemap_.end() && now - passed->second <= kPassValiditySec) {
    HARL_LOG(1, kPortalTag, "ssid:%s, bssid:%s, last time:%ld, now:%ld", ssid.c_str(),
             bssid.c_str(), static_cast<long>(passed->second), static_cast<long>(now));
    return;
  }
  if (inprogress_.count(ssid) != 0) {
    HARL_LOG(1, kPortalTag, "in progress");
    return;
  }
  const long r = n_.random();
  HarlWifiWebAuthDetectorItem& item = inprogress_[ssid];
  item.detector1 =
      std::make_unique<HarlWifiWebAuthDetectorInternal>(this, ssid, probeUrlFor(r), *n_.client);
  item.detector2 =
      std::make_unique<HarlWifiWebAuthDetectorInternal>(this, ssid, probeUrlFor(r + 1), *n_.client);
  item.detector1->start();
  item.detector2->start();
}

void HarlWifiWebAuthDetector::startDetect() {
  std::weak_ptr<bool> token = token_;
  PortalPost([this, token] {
    if (!token.expired()) start();
  });
}

void HarlWifiWebAuthDetector::onProbeResult(HarlWifiWebAuthDetectorInternal* probe, int result) {
  LANTREL_DCHECK_ON(checker_);
  HARL_LOG(1, kPortalTag, "detector result:%d", result);
  const std::string ssid = probe->ssid();
  auto it = inprogress_.find(ssid);
  if (it == inprogress_.end()) return;
  HarlWifiWebAuthDetectorItem& item = it->second;
  // The probe is inside its own callback: it is released on a later turn.
  std::unique_ptr<HarlWifiWebAuthDetectorInternal> done;
  if (item.detector1.get() == probe) done = std::move(item.detector1);
  if (item.detector2.get() == probe) done = std::move(item.detector2);
  if (done) {
    std::shared_ptr<HarlWifiWebAuthDetectorInternal> held(std::move(done));
    PortalPost([held] {});
  }
  if (item.detector1 || item.detector2) {
    item.lastResult = result;
    return;
  }
  const int first = item.lastResult;
  lastResult_ = first;
  inprogress_.erase(it);

  const std::string current = currentSsid();
  if (current != ssid) {
    HARL_LOG(1, kPortalTag, "started with ssid:%s, current ssid:%s", ssid.c_str(), current.c_str());
    return;
  }
  if (result == 0) {
    timemap_[ssid] = nowSec();
    restartCount_ = kRestartCount;
    HARL_LOG(1, kPortalTag, "ssid:%s detect ok", ssid.c_str());
    return;
  }
  HARL_LOG(1, kPortalTag, "first:%d, second:%d", first, result);
  if (n_.isPingSuccess && n_.isPingSuccess()) {
    HARL_LOG(1, kPortalTag, "already connected");
    return;
  }
  if (first == 1 && result == 1) {
    if (n_.notifyNetworkState) n_.notifyNetworkState(14, 1, 7);
    restartCount_ = kRestartCount;
  } else if (restartCount_ < 1) {
    HARL_LOG(1, kPortalTag, "must be error");
    if (n_.notifyNetworkState) n_.notifyNetworkState(11, 1, 6);
  } else {
    HARL_LOG(1, kPortalTag, "error, detect later");
    scheduleStart(kRetryDelaySec);
    --restartCount_;
  }
}

void HarlWifiWebAuthDetector::scheduleStart(double delaySec) {
  delayTimer_ = std::make_unique<TimerHolder>();
  delayTimer_->Start(false, &delayCb_, delaySec);
}

int HarlWifiWebAuthDetector::OnDelayedStart(void* self) {
  auto* d = static_cast<HarlWifiWebAuthDetector*>(self);
  // The timer is released after its call returns.
  std::shared_ptr<TimerHolder> held(std::move(d->delayTimer_));
  PortalPost([held] {});
  d->start();
  return 0;
}

void HarlWifiWebAuthDetector::applicationDidFinishLaunching() {
  LANTREL_DCHECK_ON(checker_);
  foreground_ = true;
  gForeground = true;
  HARL_LOG(1, kPortalTag, "didFinishLaunching: start detect");
  scheduleStart(kLifecycleDelaySec);
}

void HarlWifiWebAuthDetector::applicationWillEnterForeground() {
  LANTREL_DCHECK_ON(checker_);
  foreground_ = true;
  gForeground = true;
  HARL_LOG(1, kPortalTag, "willEnterForeground: start detect");
  scheduleStart(kLifecycleDelaySec);
}

void HarlWifiWebAuthDetector::applicationWillEnterBackground() {
  LANTREL_DCHECK_ON(checker_);
  foreground_ = false;
  gForeground = false;
  std::weak_ptr<bool> token = token_;
  PortalPost([this, token] {
    if (!token.expired()) onReportConn();
  });
}

void HarlWifiWebAuthDetector::onReportConn() {
  LANTREL_DCHECK_ON(checker_);
  const std::string path = GetConnReportPath();
  HARL_LOG(1, kPortalTag, "get ConnReportPath|%s", path.c_str());
  std::string content;
  if (!DeSerialize(path, &content, false) || content.empty()) return;
  std::vector<std::string> records;
  if (!ReadConnReports(content, &records)) {
    HARL_LOG(1, kPortalTag, "connection report file damaged, %d records read",
             static_cast<int>(records.size()));
  }
  Morvane::Ombra::Monitor::Request request;
  if (n_.seq != nullptr) request.set_seqno(static_cast<std::uint32_t>(n_.seq->getNextSeq()));
  for (const std::string& record : records) {
    Morvane::Ombra::Monitor::Request::Conn in;
    if (!in.ParseFromString(record)) continue;
    auto* out = request.add_conn();
    out->set_timestamp(in.timestamp());
    out->set_cost_time(in.cost_time());
    out->set_result(in.result());
    out->set_os(in.os());
    out->set_os_version(in.os_version());
    out->set_sdk_version(in.sdk_version());
    out->set_process_status(in.process_status());
    if (in.has_server_ip_port()) out->set_server_ip_port(in.server_ip_port());
    if (in.has_gateway_ip()) out->set_gateway_ip(in.gateway_ip());
    for (const auto& e : in.env()) {
      auto* env = out->add_env();
      if (e.has_apn()) env->set_apn(e.apn());
      if (e.has_wifi_ssid()) env->set_wifi_ssid(e.wifi_ssid());
      if (e.has_wifi_bssid()) env->set_wifi_bssid(e.wifi_bssid());
      if (e.has_rat()) env->set_rat(e.rat());
    }
  }
  const std::string serialized = request.SerializeAsString();
  const std::uint32_t length = static_cast<std::uint32_t>(serialized.size() + 4);
  std::string body;
  for (int i = 0; i < 4; ++i) body.push_back(static_cast<char>(length >> (24 - 8 * i)));
  body += serialized;

  auto upload = std::make_unique<CNetworkRequestSO>();
  upload->seq = n_.seq != nullptr ? n_.seq->getNextSeq() : 0;
  upload->event.serviceCmd = kUploadCmd;
  upload->event.data = std::move(body);
  upload->event.uin = CVoUin(20, n_.currentUin ? n_.currentUin() : std::string());
  upload->answerFlag = 0;
  if (n_.packets != nullptr) n_.packets->QueueRequest(std::move(upload));

  if (records.size() > kKeepRecords) Serialize(path, std::string(), false);
}

}  // namespace harl
