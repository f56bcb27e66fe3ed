#include "harl/net/NetworkTester.h"

#include <atomic>
#include <cstdio>
#include <ctime>

#include "harl/HarlSettings.h"
#include "harl/base/HarlDataFiles.h"
#include "harl/base/HarlLog.h"
#include "harl/net/NetworkRecords.h"
#include "platform/Clock.h"
#include "platform/Paths.h"
#include "platform/Value.h"

namespace harl {
namespace {

constexpr char kTesterTag[] = "@XX";
std::atomic<bool> gTesterEnabled{false};

}  // namespace

HarlNetTestWhiteList::HarlNetTestWhiteList(std::string path, platform::Clock* clock)
    : path_(path.empty() ? GetNetTestWhiteListPath() : std::move(path)),
      clock_(clock != nullptr ? clock : &platform::Clock::real()) {}

HarlNetTestWhiteList& HarlNetTestWhiteList::instance() {
  static auto* shared = new HarlNetTestWhiteList();
  return *shared;
}

bool HarlNetTestWhiteList::isInWhiteList() {
  if (isIn_) return true;
  if (isLoad_) return false;
  isLoad_ = true;
  std::string text;
  platform::Value v;
  if (!platform::Paths::readFile(path_, &text) || !platform::Value::fromJson(text, &v)) {
    return false;
  }
  const std::string* time = v["time"].asString();
  if (time == nullptr || time->empty() || time->size() > 19) return false;
  std::int64_t stored = 0;
  for (char c : *time) {
    if (c < '0' || c > '9') return false;
    stored = stored * 10 + (c - '0');
  }
  isIn_ = clock_->wallMs() / 1000 - stored <= kValiditySec;
  return isIn_;
}

void HarlNetTestWhiteList::setInWhiteList(const std::string& uin) {
  isIn_ = true;
  platform::ValueMap m{{"uin", uin}, {"time", std::to_string(clock_->wallMs() / 1000)}};
  platform::Paths::writeFileAtomically(path_, platform::Value(m).toJson(), 0600);
}

void CHarlNetworkTester::setEnabled(bool enabled) { gTesterEnabled = enabled; }
bool CHarlNetworkTester::enabled() { return gTesterEnabled; }

CHarlNetworkTester::CHarlNetworkTester(IHarlHttpSysEngine* engine, HarlNetTestWhiteList* whiteList,
                                       platform::Clock* clock, std::string imageUrl)
    : engine_(engine),
      whiteList_(whiteList),
      clock_(clock),
      imageUrl_(imageUrl.empty() ? NetTestImageUrlSetting() : std::move(imageUrl)) {}

void CHarlNetworkTester::DoConnCheck(std::int32_t value, const std::string& account,
                                     std::int32_t value2) {
  LANTREL_DCHECK_ON(checker_);
  if (!enabled() || whiteList_ == nullptr || !whiteList_->isInWhiteList()) return;
  const std::int32_t seq = ++lastSeq_;
  HARL_LOG(1, kTesterTag, "do conn check start,seq:%d", seq);
  records_.clear();
  const std::int64_t ms = clock_->wallMs();
  const std::time_t t = static_cast<std::time_t>(ms / 1000);
  std::tm local{};
  localtime_r(&t, &local);
  char when[32];
  std::snprintf(when, sizeof(when), "%02d-%02d %02d:%02d:%02d:%03d", local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                static_cast<int>(ms % 1000));
  Record r;
  r.value = value;
  r.account = account;
  r.value2 = value2;
  r.startTimeStr = when;
  r.startSec = ms / 1000;
  records_[seq] = r;
  CHttpRequestSO request;
  request.Set(0, imageUrl_, {}, std::string());
  request.seq = seq;
  request.cmd = "NetworkTester.ConnCheck";
  if (engine_ == nullptr || engine_->SendHttpRequest(request, this) < 0) records_.erase(seq);
}

void CHarlNetworkTester::onHttpSysEngineResponse(const CHttpResponseSO& response, int turnaroundMs,
                                                 int tag) {
  LANTREL_DCHECK_ON(checker_);
  auto it = records_.find(response.seq);
  if (it == records_.end()) return;
  if (response.errorCode != 0) {
    HARL_LOG(1, kTesterTag, "do conn check end[err],seq:%d,%d:%s", response.seq, turnaroundMs,
             response.errorText.c_str());
    records_.erase(it);
    return;
  }
  HARL_LOG(1, kTesterTag, "do conn check end[ok],seq:%d,%d:%d", response.seq, turnaroundMs,
           static_cast<int>(response.body.size()));
  it->second.turnaroundMs = turnaroundMs;
  it->second.success = true;
  lastAnswered_ = response.seq;
}

std::string CHarlNetworkTester::CheckResult(std::int32_t seq, bool late) {
  LANTREL_DCHECK_ON(checker_);
  auto it = records_.find(seq);
  if (it == records_.end() || !it->second.success || it->second.value != 0) return std::string();
  Record& r = it->second;
  if (late) {
    const std::int64_t passed = clock_->wallMs() / 1000 - r.startSec;
    if (passed <= 5) return std::string();
    r.lateSec = passed;
    r.lateMark = true;
  }
  char text[256];
  std::snprintf(text, sizeof(text), "v20140506|%s|%d|%s|%d|%d|%d", r.account.c_str(), r.value2,
                r.startTimeStr.c_str(), static_cast<int>(r.lateSec), r.lateMark ? 1 : 0,
                r.turnaroundMs);
  HARL_LOG(5, kTesterTag, "harl conn check report:%s", text);
  return text;
}

}  // namespace harl
