#include "harl/net/HavrelEventReporter.h"

#include <chrono>
#include <deque>

#include "harl/base/HarlDataFiles.h"
#include "harl/base/HarlLog.h"
#include "harl/net/HarlInvoker.h"
#include "harl/net/HarlParamMgr.h"
#include "harl/net/SSIDMgr.h"
#include "platform/Clock.h"
#include "platform/RunLoopThread.h"
#include "proto/harl/monitor.pb.h"

namespace harl {
namespace {

constexpr char kHavrelEventReporterTag[] = "@XX";
constexpr char kEventName[] = "harl_connAndRecv";
constexpr char kSdkVersion[] = "1.4.0";
// A record longer than this is taken for damage, not read.
constexpr std::uint64_t kMaxRecordBytes = 1 << 20;

void AppendVarint(std::string* out, std::uint64_t v) {
  while (v >= 0x80) {
    out->push_back(static_cast<char>((v & 0x7f) | 0x80));
    v >>= 7;
  }
  out->push_back(static_cast<char>(v));
}

}  // namespace

bool ReadConnReports(const std::string& content, std::vector<std::string>* records) {
  records->clear();
  size_t pos = 0;
  while (pos < content.size()) {
    std::uint64_t length = 0;
    int shift = 0;
    bool done = false;
    while (pos < content.size() && shift < 64) {
      auto byte = static_cast<std::uint8_t>(content[pos++]);
      length |= static_cast<std::uint64_t>(byte & 0x7f) << shift;
      shift += 7;
      if (!(byte & 0x80)) {
        done = true;
        break;
      }
    }
    if (!done || length > kMaxRecordBytes || length > content.size() - pos) return false;
    records->push_back(content.substr(pos, length));
    pos += length;
  }
  return true;
}

HarlHavrelEventReporter::HarlHavrelEventReporter(Neighbours neighbours)
    : n_(std::move(neighbours)), alive_(std::make_shared<HarlHavrelEventReporter*>(this)) {}

HarlHavrelEventReporter::~HarlHavrelEventReporter() {
  alive_.reset();
  StopTimers();
}

std::int64_t HarlHavrelEventReporter::NowMs() const {
  return n_.clock ? n_.clock->wallMs() : platform::Clock::real().wallMs();
}

void HarlHavrelEventReporter::StopTimers() {
  if (loop_) {
    if (connAndRecvTimer_) loop_->cancelTimer(connAndRecvTimer_);
    if (gatherInfoTimer_) loop_->cancelTimer(gatherInfoTimer_);
  }
  connAndRecvTimer_ = 0;
  gatherInfoTimer_ = 0;
}

void HarlHavrelEventReporter::startConnAndRecvEvent(int flag) {
  LANTREL_DCHECK_ON(checker_);
  event_ = HarlHavrelEvent{NowMs() / 1000.0, kEventName};
  type_ = flag;
  info1_.clear();
  info2_.clear();
  toConnTime_ = connSuccessTime_ = sendTime_ = recvTime_ = 0;
  StopTimers();
  gatherInfoCount_ = 0;
  samples_.clear();  // each record carries the samples of its own measurement
  onGatherInfo();
  loop_ = platform::RunLoopThread::current();
  if (loop_) {
    std::weak_ptr<HarlHavrelEventReporter*> weak = alive_;
    connAndRecvTimer_ = loop_->addTimer(std::chrono::seconds(kConnAndRecvTimeoutSec), [weak] {
      if (auto self = weak.lock()) (*self)->onConnAndRecvTimeout();
    });
    gatherInfoTimer_ = loop_->addRepeatingTimer(std::chrono::seconds(1), [weak] {
      if (auto self = weak.lock()) (*self)->onGatherInfo();
    });
  } else {
    HARL_LOG(1, kHavrelEventReporterTag,
             "connAndRecv event started off the framework thread: no timers");
  }
  netErrorCount_ = 0;
  httpRequestRunning_ = false;
}

void HarlHavrelEventReporter::updateConnAndRecvEvent_ToConnTime() {
  LANTREL_DCHECK_ON(checker_);
  if (!event_) return;
  std::int64_t now = NowMs();
  event_->startTime = now / 1000.0;
  toConnTime_ = now;
  connSuccessTime_ = sendTime_ = recvTime_ = 0;
}

void HarlHavrelEventReporter::updateConnAndRecvEvent(int endState, const std::string& info2,
                                                     bool ipEnd) {
  LANTREL_DCHECK_ON(checker_);
  if (!event_) return;
  info2_ = info2;
  if (endState == kNetErrorEndState) ++netErrorCount_;
}

void HarlHavrelEventReporter::updateConnAndRecvEvent_ConnSuccessTime() {
  LANTREL_DCHECK_ON(checker_);
  if (!event_) return;
  connSuccessTime_ = NowMs();
  sendTime_ = recvTime_ = 0;
}

void HarlHavrelEventReporter::updateConnAndRecvEvent_PacketTime(std::uint64_t sendTimeMs,
                                                                std::uint64_t recvTimeMs) {
  LANTREL_DCHECK_ON(checker_);
  if (!event_) return;
  if ((recvTimeMs != 0 || sendTime_ == 0) && (sendTime_ == 0 || recvTime_ == 0)) {
    sendTime_ = static_cast<std::int64_t>(sendTimeMs);
    recvTime_ = static_cast<std::int64_t>(recvTimeMs);
  }
}

std::string HarlHavrelEventReporter::BuildRecord(std::int32_t costTime, int result,
                                                 bool osVersionAlways) const {
  Morvane::Ombra::Monitor::Request_Conn conn;
  conn.set_timestamp(static_cast<std::uint32_t>(NowMs() / 1000));
  conn.set_cost_time(costTime);
  conn.set_result(static_cast<Morvane::Ombra::Monitor::Request_Result>(result));
  conn.set_os(Morvane::Ombra::Monitor::Request_OS_iOS);
  std::string osVersion = HarlInvoker::GetOSVersion();
  if (!osVersion.empty() || osVersionAlways) conn.set_os_version(osVersion);
  conn.set_sdk_version(kSdkVersion);
  bool foreground = n_.isForeground && n_.isForeground();
  conn.set_process_status(foreground ? Morvane::Ombra::Monitor::Request_ProcessStatus_Foreground
                                     : Morvane::Ombra::Monitor::Request_ProcessStatus_Background);
  if (!info2_.empty()) conn.set_server_ip_port(info2_);
  std::string gateway = n_.gatewayIp ? n_.gatewayIp() : std::string();
  if (!gateway.empty()) conn.set_gateway_ip(gateway);
  for (const Sample& s : samples_) {
    auto* env = conn.add_env();
    env->set_apn(s.apn);
    env->set_wifi_ssid(s.ssid);
    env->set_wifi_bssid(s.bssid);
    env->set_rat(s.networkType);
  }
  // A record without os_version misses a required field; it is written all the same.
  return conn.SerializePartialAsString();
}

void HarlHavrelEventReporter::endConnAndRecvEvent(int result) {
  LANTREL_DCHECK_ON(checker_);
  if (!event_) return;
  StopTimers();
  std::string record =
      BuildRecord(static_cast<std::int32_t>(connSuccessTime_ - toConnTime_), result ? 1 : 2, false);
  saveConnReportInfo(record);
  event_.reset();
}

void HarlHavrelEventReporter::cancelConnAndRecvEvent() {
  LANTREL_DCHECK_ON(checker_);
  StopTimers();
  event_.reset();
  info1_.clear();
  info2_.clear();
  toConnTime_ = connSuccessTime_ = sendTime_ = recvTime_ = 0;
  netErrorCount_ = 0;
  httpRequestRunning_ = false;
  gatherInfoCount_ = 0;
}

void HarlHavrelEventReporter::onConnAndRecvTimeout() {
  LANTREL_DCHECK_ON(checker_);
  if (loop_ && connAndRecvTimer_) loop_->cancelTimer(connAndRecvTimer_);
  connAndRecvTimer_ = 0;
  if (!event_) return;
  if (toConnTime_ == 0) {
    event_.reset();
    return;
  }
  int limit = n_.params ? n_.params->regInTimeNetErrorNum() : 5;
  HARL_LOG(1, kHavrelEventReporterTag, "connAndRecv timeout, net error count:%d, limit:%d",
           netErrorCount_, limit);
  if (netErrorCount_ < limit) {
    httpRequestRunning_ = true;
    if (n_.requestHttpServerList) n_.requestHttpServerList(1);
  }
}

void HarlHavrelEventReporter::updateConnAndRecvEvent_HttpRequestRes(std::uint8_t result) {
  LANTREL_DCHECK_ON(checker_);
  if (!httpRequestRunning_) return;
  httpRequestRunning_ = false;
  if (!event_) return;
  StopTimers();
  std::string record =
      BuildRecord(static_cast<std::int32_t>(NowMs() - toConnTime_), result ? 3 : 2, true);
  event_.reset();
  saveConnReportInfo(record);
}

void HarlHavrelEventReporter::onGatherInfo() {
  LANTREL_DCHECK_ON(checker_);
  ++gatherInfoCount_;
  Sample s;
  s.networkType = n_.phoneNetworkType ? n_.phoneNetworkType() : -1;
  s.apn = s.networkType == 1 ? "WiFi" : "";
  if (n_.ssidMgr) {
    char ssid[64] = {}, bssid[64] = {};
    n_.ssidMgr->getSSID(ssid, sizeof(ssid), bssid, sizeof(bssid));
    s.ssid = ssid;
    s.bssid = bssid;
  }
  samples_.push_back(std::move(s));
  if (gatherInfoCount_ >= kGatherSamples) {
    if (loop_ && gatherInfoTimer_) loop_->cancelTimer(gatherInfoTimer_);
    gatherInfoTimer_ = 0;
    gatherInfoCount_ = 0;
  }
}

void HarlHavrelEventReporter::saveConnReportInfo(const std::string& record) {
  LANTREL_DCHECK_ON(checker_);
  std::string path = GetConnReportPath();
  std::string content;
  std::vector<std::string> records;
  if (DeSerialize(path, &content, false) && !ReadConnReports(content, &records)) {
    HARL_LOG(1, kHavrelEventReporterTag, "connection report file damaged, kept %d records",
             static_cast<int>(records.size()));
  }
  records.push_back(record);
  size_t drop = records.size() > kMaxConnReports ? records.size() - kMaxConnReports : 0;
  std::string out;
  for (size_t i = drop; i < records.size(); ++i) {
    AppendVarint(&out, records[i].size());
    out += records[i];
  }
  if (!Serialize(path, out, false))
    HARL_LOG(1, kHavrelEventReporterTag, "connection report not saved");
}

}  // namespace harl
