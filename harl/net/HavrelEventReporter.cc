/*
 * Measures how long a connection takes to come up and adds the outcome, as a length-prefixed
 * protobuf record, to a bounded report file; the second half packs keyed lists into text and keeps
 * three smaller event records. A measurement is open while `event_` holds a value: start opens it,
 * the update calls refresh its times, and the end call, a cancel or the HTTP check's answer closes
 * it, as the time-out may. Timers belong to the run loop start was called on. The two HTTP/TCP
 * switch events report only while `eventName` is set, and the decode counters roll over by local
 * date.
 */
#include "harl/net/HavrelEventReporter.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <deque>

#include "harl/base/HarlDataFiles.h"
#include "harl/base/HarlLog.h"
#include "harl/net/HarlInvoker.h"
#include "harl/net/HarlParamMgr.h"
#include "harl/net/SSIDMgr.h"
#include "platform/Clock.h"
#include "platform/Paths.h"
#include "platform/RunLoopThread.h"
#include "platform/Value.h"
#include "proto/harl/monitor.pb.h"

namespace harl {
namespace {

constexpr char kHavrelEventReporterTag[] = "@XX";
constexpr char kEventName[] = "harl_connAndRecv";
constexpr char kSdkVersion[] = "1.4.0";
// A record longer than this is taken for damage, not read.
constexpr std::uint64_t kMaxRecordBytes = 1 << 20;

// Writes seven bits per byte, lowest group first; a set high bit says another byte follows. 300
// becomes AC 02, and 0 still takes one byte, so an empty record keeps its length prefix.
void AppendVarint(std::string* out, std::uint64_t v) {
  while (v >= 0x80) {
    out->push_back(static_cast<char>((v & 0x7f) | 0x80));
    v >>= 7;
  }
  out->push_back(static_cast<char>(v));
}

}  // namespace

// Alternates between decoding a length and cutting out that many bytes. Empty content is valid and
// gives no records.
bool ReadConnReports(const std::string& content, std::vector<std::string>* records) {
  records->clear();
  size_t pos = 0;
  while (pos < content.size()) {
    std::uint64_t length = 0;
    int shift = 0;
    bool done = false;
    // The shift limit stops a run of continuation bytes after ten (shifts 0 to 63); `done` then
    // stays false and the content counts as malformed.
    while (pos < content.size() && shift < 64) {
      auto byte = static_cast<std::uint8_t>(content[pos++]);
      length |= static_cast<std::uint64_t>(byte & 0x7f) << shift;
      shift += 7;
      if (!(byte & 0x80)) {
        done = true;
        break;
      }
    }
    // `pos` never exceeds the size here, so the subtraction cannot wrap, whereas adding a huge
    // `length` to `pos` could.
    if (!done || length > kMaxRecordBytes || length > content.size() - pos) return false;
    records->push_back(content.substr(pos, length));
    pos += length;
  }
  return true;
}

HarlHavrelEventReporter::HarlHavrelEventReporter(Neighbours neighbours)
    : n_(std::move(neighbours)), alive_(std::make_shared<HarlHavrelEventReporter*>(this)) {}

// The handle goes first, so a timer task that still runs finds its weak pointer expired and leaves
// the object alone.
HarlHavrelEventReporter::~HarlHavrelEventReporter() {
  alive_.reset();
  StopTimers();
}

std::int64_t HarlHavrelEventReporter::NowMs() const {
  return n_.clock ? n_.clock->wallMs() : platform::Clock::real().wallMs();
}

// An id of 0 means no timer, which makes repeated calls harmless. The ids are zeroed even without
// a loop, so a stale one cannot be cancelled later.
void HarlHavrelEventReporter::StopTimers() {
  if (loop_) {
    if (connAndRecvTimer_) loop_->cancelTimer(connAndRecvTimer_);
    if (gatherInfoTimer_) loop_->cancelTimer(gatherInfoTimer_);
  }
  connAndRecvTimer_ = 0;
  gatherInfoTimer_ = 0;
}

// Starting again while a measurement is open discards the old one without writing a record.
// `toConnTime_` stays 0 until a connection attempt is reported, which the time-out uses to tell
// that connecting never began.
void HarlHavrelEventReporter::startConnAndRecvEvent(int flag) {
  LANTREL_DCHECK_ON(checker_);
  event_ = HarlHavrelEvent{NowMs() / 1000.0, kEventName};
  type_ = flag;
  info1_.clear();
  info2_.clear();
  toConnTime_ = connSuccessTime_ = sendTime_ = recvTime_ = 0;
  // Must come before `loop_` is reassigned below, because the old timer ids belong to the old
  // loop.
  StopTimers();
  gatherInfoCount_ = 0;
  samples_.clear();  // each record carries the samples of its own measurement
  // Takes the first sample at once; the repeating timer supplies the other four and is cancelled
  // by `onGatherInfo` at the fifth.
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

// Each connection attempt moves the baseline, so the recorded cost covers the latest attempt and
// not the failed ones before it. The 480 s timer and the samples are left as they are.
void HarlHavrelEventReporter::updateConnAndRecvEvent_ToConnTime() {
  LANTREL_DCHECK_ON(checker_);
  if (!event_) return;
  std::int64_t now = NowMs();
  event_->startTime = now / 1000.0;
  toConnTime_ = now;
  connSuccessTime_ = sendTime_ = recvTime_ = 0;
}

// The latest `info2` replaces the earlier one and ends up as the record's `server_ip_port`.
// Network-error ends add up over the whole measurement and decide in `onConnAndRecvTimeout`
// whether the HTTP check is made.
void HarlHavrelEventReporter::updateConnAndRecvEvent(int endState, const std::string& info2,
                                                     bool ipEnd) {
  LANTREL_DCHECK_ON(checker_);
  if (!event_) return;
  info2_ = info2;
  if (endState == kNetErrorEndState) ++netErrorCount_;
}

// Packet times from an earlier link are dropped, so `updateConnAndRecvEvent_PacketTime` can take
// the first pair of the new one.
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
  // Keeps the first send time until the first reply arrives, then freezes the pair. Calls with
  // (100, 0), (200, 0), (100, 150), (300, 350) store 100/0, ignore the second, store 100/150 and
  // ignore the last.
  if ((recvTimeMs != 0 || sendTime_ == 0) && (sendTime_ == 0 || recvTime_ == 0)) {
    sendTime_ = static_cast<std::int64_t>(sendTimeMs);
    recvTime_ = static_cast<std::int64_t>(recvTimeMs);
  }
}

// Combines the measurement's data with the state at the moment of writing: timestamp, foreground
// flag and gateway are read now, while the samples come from the time of waiting. `result` must be
// a valid Request_Result number; the callers here pass 1, 2 or 3.
std::string HarlHavrelEventReporter::BuildRecord(std::int32_t costTime, int result,
                                                 bool osVersionAlways) const {
  Morvane::Ombra::Monitor::Request_Conn conn;
  conn.set_timestamp(static_cast<std::uint32_t>(NowMs() / 1000));
  conn.set_cost_time(costTime);
  conn.set_result(static_cast<Morvane::Ombra::Monitor::Request_Result>(result));
  conn.set_os(Morvane::Ombra::Monitor::Request_OS_iOS);
  std::string osVersion = HarlInvoker::GetOSVersion();
  // With `osVersionAlways` the field is marked as set even when the version is empty; otherwise an
  // empty version leaves it out.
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

// A reply that comes early also ends the sampling: after 2.5 s the record normally holds three
// samples, taken at 0, 1 and 2 s.
void HarlHavrelEventReporter::endConnAndRecvEvent(int result) {
  LANTREL_DCHECK_ON(checker_);
  if (!event_) return;
  StopTimers();
  // The cost is the time from the connection attempt to its success, not to the reply: an attempt
  // at 1,000 ms that succeeds at 1,250 ms gives 250. A non-zero `result` is recorded as 1, zero as
  // 2.
  std::string record =
      BuildRecord(static_cast<std::int32_t>(connSuccessTime_ - toConnTime_), result ? 1 : 2, false);
  saveConnReportInfo(record);
  event_.reset();
}

// Drops the measurement without a record. Clearing `httpRequestRunning_` also makes a late answer
// of the HTTP check go unheeded.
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

// Runs once per start. If no connection attempt was reported there is no time to record, so the
// measurement is dropped silently.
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
  // With a limit of 5, four network errors still lead to the check but five do not; the
  // measurement then stays open without a time-out until it is ended, cancelled or restarted.
  if (netErrorCount_ < limit) {
    // Set before the request goes out, because an answer delivered during the call would otherwise
    // be ignored by `updateConnAndRecvEvent_HttpRequestRes`.
    httpRequestRunning_ = true;
    if (n_.requestHttpServerList) n_.requestHttpServerList(1);
  }
}

// Accepts one answer per request. If the first reply closed the measurement while the check was
// running, the answer only clears the flag and no second record is written.
void HarlHavrelEventReporter::updateConnAndRecvEvent_HttpRequestRes(std::uint8_t result) {
  LANTREL_DCHECK_ON(checker_);
  if (!httpRequestRunning_) return;
  httpRequestRunning_ = false;
  if (!event_) return;
  StopTimers();
  // No connection success is needed here, so the cost runs from the last attempt to now. A
  // non-zero answer is recorded as 3, zero as 2.
  std::string record =
      BuildRecord(static_cast<std::int32_t>(NowMs() - toConnTime_), result ? 3 : 2, true);
  event_.reset();
  saveConnReportInfo(record);
}

// Called directly by start and then by the repeating timer. Without a network type source the type
// is -1, and the apn is filled only for type 1.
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
  // Cancels the repeating timer at the fifth sample; without this, `samples_` would keep growing
  // for as long as the measurement is open.
  if (gatherInfoCount_ >= kGatherSamples) {
    if (loop_ && gatherInfoTimer_) loop_->cancelTimer(gatherInfoTimer_);
    gatherInfoTimer_ = 0;
    gatherInfoCount_ = 0;
  }
}

// Reads the whole file, adds the record and writes everything back. A file that cannot be read
// counts as empty; a damaged one keeps the records before the damage, and this rewrite drops the
// rest.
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
  // The comparison guards the unsigned subtraction. With 200 records on file the new one makes
  // 201, so `drop` is 1 and the oldest goes.
  size_t drop = records.size() > kMaxConnReports ? records.size() - kMaxConnReports : 0;
  std::string out;
  for (size_t i = drop; i < records.size(); ++i) {
    AppendVarint(&out, records[i].size());
    out += records[i];
  }
  // A failed write is only logged; the record is not held for another attempt.
  if (!Serialize(path, out, false))
    HARL_LOG(1, kHavrelEventReporterTag, "connection report not saved");
}

}  // namespace harl

// ---- Parameter packer and connection event records -----------------------------------------

namespace harl {
namespace {

constexpr char kHavrelRecordsTag[] = "@XX";

// Returns the text up to the next '#' and the position after it. An empty field is valid, an
// unterminated one is not. `pos` is passed by value, so callers may hand in the same variable for
// `nextPos`.
bool HavrelField(const std::string& text, std::size_t pos, std::string* out, std::size_t* nextPos) {
  if (pos >= text.size()) return false;
  const std::size_t hash = text.find('#', pos);
  if (hash == std::string::npos) return false;
  *out = text.substr(pos, hash - pos);
  *nextPos = hash + 1;
  return true;
}

double HavrelNowSec(platform::Clock* clock) { return clock->wallMs() / 1000.0; }

}  // namespace

// Keys and texts must not contain '#', since nothing escapes it and the reader ends a field at the
// first one. {a: 5, b: "x"} becomes "2#a#n#5#b#s#x#". The count leads the text but is known only
// after the loop, hence the separate body.
std::string HarlHavrelParamPacker::pack(const Dict& d) {
  std::string body;
  int count = 0;
  for (const auto& [key, value] : d) {
    if (const auto* n = std::get_if<std::int64_t>(&value)) {
      body += key + "#n#" + std::to_string(*n) + "#";
    } else if (const auto* s = std::get_if<std::string>(&value)) {
      body += key + "#s#" + *s + "#";
    } else {
      continue;
    }
    ++count;
  }
  str = std::to_string(count) + "#" + body;
  return str;
}

// Entries read before a break are kept: "3#a#n#5#" yields the single entry a = 5, because the
// second key is missing. The result also stays in `dict` until the next call.
HarlHavrelParamPacker::Dict HarlHavrelParamPacker::unpack(const std::string& text) {
  dict.clear();
  std::size_t pos = 0;
  std::int64_t count = 0;
  if (!getInt(text, pos, &count, &pos)) return dict;
  for (std::int64_t i = 0; i < count; ++i) {
    std::string key;
    char type = 0;
    if (!getString(text, pos, &key, &pos) || !getChar(text, pos, &type, &pos)) break;
    if (type == 's') {
      std::string value;
      if (!getString(text, pos, &value, &pos)) break;
      dict.emplace_back(key, value);
    } else if (type == 'n') {
      std::int64_t value = 0;
      if (!getInt(text, pos, &value, &pos)) break;
      dict.emplace_back(key, value);
    } else {
      break;  // an unknown letter: the rest cannot be framed
    }
  }
  return dict;
}

// Takes decimal digits with an optional leading '-'; an empty field, a lone '-', a '+' or a blank
// fails. On failure `*out` is untouched, but `*nextPos` may already be past the field, so a caller
// should stop there as `unpack` does.
bool HarlHavrelParamPacker::getInt(const std::string& text, std::size_t pos, std::int64_t* out,
                                   std::size_t* nextPos) {
  std::string field;
  if (!HavrelField(text, pos, &field, nextPos) || field.empty() || field.size() > 19) return false;
  std::size_t i = field[0] == '-' ? 1 : 0;
  if (i == field.size()) return false;
  std::int64_t v = 0;
  for (; i < field.size(); ++i) {
    if (field[i] < '0' || field[i] > '9') return false;
    v = v * 10 + (field[i] - '0');
  }
  *out = field[0] == '-' ? -v : v;
  return true;
}

bool HarlHavrelParamPacker::getString(const std::string& text, std::size_t pos, std::string* out,
                                      std::size_t* nextPos) {
  return HavrelField(text, pos, out, nextPos);
}

// The field must be exactly one character long, so a type such as "nn" is refused and not read as
// 'n'.
bool HarlHavrelParamPacker::getChar(const std::string& text, std::size_t pos, char* out,
                                    std::size_t* nextPos) {
  std::string field;
  if (!HavrelField(text, pos, &field, nextPos) || field.size() != 1) return false;
  *out = field[0];
  return true;
}

HarlHavrelEvent_ConnHttpToTcp::HarlHavrelEvent_ConnHttpToTcp(platform::Clock* clock)
    : clock_(clock != nullptr ? clock : &platform::Clock::real()) {}

HarlHavrelEvent_ConnHttpToTcp& HarlHavrelEvent_ConnHttpToTcp::instance() {
  // Allocated once and not deleted, so the object is still there while other statics are destroyed
  // at exit.
  static auto* shared = new HarlHavrelEvent_ConnHttpToTcp();
  return *shared;
}

void HarlHavrelEvent_ConnHttpToTcp::startEvent(bool wifi, const std::string& name,
                                               const std::string& ip, std::int32_t port) {
  // Resets the fields first, so counts and the TCP check mark of an earlier switch cannot appear
  // in this one's report.
  cancelEvent();
  eventName = "harl_connHttpToTcp";
  startTime = HavrelNowSec(clock_);
  isWifi = wifi;
  netName = name;
  httpIP = ip;
  httpPort = port;
}

void HarlHavrelEvent_ConnHttpToTcp::updateEventHttp_SetNetIP(const std::string& netIP,
                                                             std::int32_t port) {
  if (eventName.empty()) return;
  httpNetIP = netIP;
  httpNetPort = port;
}

// The figures replace the earlier ones and are not added up, so the caller passes totals.
void HarlHavrelEvent_ConnHttpToTcp::updateEventHttp(std::int32_t sent, std::int32_t received,
                                                    std::int32_t duration) {
  if (eventName.empty()) return;
  sendNum = sent;
  recvNum = received;
  dt = duration;
}

void HarlHavrelEvent_ConnHttpToTcp::updateEventTcpCheckOk() {
  if (!eventName.empty()) isTcpCheck = true;
}

// Finishes the switch and builds its report, but only when a switch is open and
// `updateEventHttp_SetNetIP` has supplied a non-empty address. Otherwise the call has no effect
// and the event stays as it was.
void HarlHavrelEvent_ConnHttpToTcp::updateEventTcp(const std::string& tcpIP, std::int32_t tcpPort) {
  if (eventName.empty() || httpNetIP.empty()) return;
  // Field order matters to whoever splits this text. With the check passed, on Wi-Fi "home", 3
  // sent, 2 received and a dt of 40, it ends in "|1|wifi|home|3|2|40".
  const std::string info = httpNetIP + "|" + std::to_string(httpNetPort) + "|" + httpIP + "|" +
                           std::to_string(httpPort) + "|" + tcpIP + "|" + std::to_string(tcpPort) +
                           "|" + (isTcpCheck ? "1" : "2") + "|" + (isWifi ? "wifi" : "xg") + "|" +
                           netName + "|" + std::to_string(sendNum) + "|" + std::to_string(recvNum) +
                           "|" + std::to_string(dt);
  lastReport = {{"param_Info", info}};
  HARL_LOG(3, kHavrelRecordsTag, "%s: %s", eventName.c_str(), info.c_str());
  // The empty name closes the event, so a second call cannot report the same switch again.
  eventName.clear();
  httpIP.clear();
  httpNetIP.clear();
}

// Assigning a fresh object resets the fields to their defaults, so `lastReport` is moved aside
// first and put back, and the clock is handed on.
void HarlHavrelEvent_ConnHttpToTcp::cancelEvent() {
  HarlHavrelReport keep = std::move(lastReport);
  *this = HarlHavrelEvent_ConnHttpToTcp(clock_);
  lastReport = std::move(keep);
}

HarlHavrelEvent_ConnTcpToHttp::HarlHavrelEvent_ConnTcpToHttp(platform::Clock* clock)
    : clock_(clock != nullptr ? clock : &platform::Clock::real()) {}

HarlHavrelEvent_ConnTcpToHttp& HarlHavrelEvent_ConnTcpToHttp::instance() {
  static auto* shared = new HarlHavrelEvent_ConnTcpToHttp();
  return *shared;
}

void HarlHavrelEvent_ConnTcpToHttp::startEvent(bool wifi, const std::string& name) {
  eventName = "harl_connTcpToHttp";
  startTime = HavrelNowSec(clock_);
  isWifi = wifi;
  netName = name;
  info1.clear();
  info2.clear();
  failCode = kFailCodeStart;
  netErrorCount = 0;
  httpPort = 0;
}

void HarlHavrelEvent_ConnTcpToHttp::updateEvent_Info1(const std::string& text) { info1 = text; }

// Keeps the first decisive failure. From 170, state 8 gives 172, state 4 gives 176 and state 5
// gives 171; a following state 7 changes nothing, but state 10 still sets 177. The error count and
// `info2` are updated whatever the code is.
void HarlHavrelEvent_ConnTcpToHttp::updateEvent(std::int32_t state, const std::string& text,
                                                bool ipEnd) {
  info2 = text;
  if (state == 5) ++netErrorCount;
  // These three states override whatever code is set, which is why they are handled before the
  // check below.
  switch (state) {
    case 9:
      failCode = 178;
      return;
    case 10:
      failCode = 177;
      return;
    case 11:
      failCode = 173;
      return;
    default:
      break;
  }
  // Only 170, 172 and 176 are provisional; once another code is set, the states below no longer
  // replace it.
  if (failCode != 170 && failCode != 172 && failCode != 176) return;
  switch (state) {
    case 4:
      failCode = 176;
      break;
    case 5:
      failCode = 171;
      break;
    case 6:
      failCode = 179;
      break;
    case 7:
      failCode = 180;
      break;
    case 8:
      failCode = 172;
      break;
    default:
      break;
  }
}

void HarlHavrelEvent_ConnTcpToHttp::updateEvent_HttpIP(const std::string& ip, std::int32_t port) {
  httpIP = ip;
  httpPort = port;
}

// The last step of the switch: it needs an open event and an address from `updateEvent_HttpIP`, so
// that call must come first. Clearing the name afterwards limits each start to one report.
void HarlHavrelEvent_ConnTcpToHttp::updateEvent_SetNetIP(const std::string& netIP,
                                                         std::int32_t port) {
  if (eventName.empty() || httpIP.empty()) return;
  const std::string info = netIP + "|" + std::to_string(port) + "|" + info2 + httpIP + "|" +
                           std::to_string(httpPort) + "|http|0|" + (isWifi ? "wifi" : "xg") + "|" +
                           netName;
  lastReport = {{"param_Info", info}};
  HARL_LOG(3, kHavrelRecordsTag, "%s: %s", eventName.c_str(), info.c_str());
  eventName.clear();
}

void HarlHavrelEvent_ConnTcpToHttp::cancelEvent() {
  info1.clear();
  info2.clear();
  failCode = kFailCodeStart;
}

HarlHavrelEvent_DecPack::HarlHavrelEvent_DecPack(std::string path, platform::Clock* clock)
    : path_(path.empty() ? GetDecPackReportPath() : std::move(path)),
      clock_(clock != nullptr ? clock : &platform::Clock::real()) {}

HarlHavrelEvent_DecPack& HarlHavrelEvent_DecPack::instance() {
  static auto* shared = new HarlHavrelEvent_DecPack();
  return *shared;
}

// The date is local, so a change of time zone or of the system clock can also start a new day in
// `increment`.
std::string HarlHavrelEvent_DecPack::today() const {
  const std::time_t t = static_cast<std::time_t>(clock_->wallMs() / 1000);
  std::tm local{};
  localtime_r(&t, &local);
  char date[40];  // room for any int the fields could hold
  std::snprintf(date, sizeof(date), "%.4d-%.2d-%.2d", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday);
  return date;
}

void HarlHavrelEvent_DecPack::load() {
  // Set before reading, so a missing or unreadable file is tried only once and counting goes on
  // from the current values.
  loaded_ = true;
  std::string text;
  if (!platform::Paths::readFile(path_, &text)) return;
  platform::Value v;
  if (!platform::Value::fromJson(text, &v) || v.asMap() == nullptr) return;
  if (const auto* s = v["EventDate"].asString()) eventDate = *s;
  // A key that is absent or not an integer leaves its counter unchanged.
  auto read = [&](const char* key, std::int32_t* out) {
    if (const auto* n = v[key].asInt()) *out = static_cast<std::int32_t>(*n);
  };
  read("TotalCount", &totalCount);
  read("KeyFailCount1", &keyFailCount1);
  read("KeyFailCount2", &keyFailCount2);
  read("NullKeyFailCount", &nullKeyFailCount);
  read("KeySuccessCount2", &keySuccessCount2);
}

void HarlHavrelEvent_DecPack::save() {
  // Noted before the write, so a failed save also waits out the interval and is not retried on
  // every count.
  lastSaveSec_ = clock_->wallMs() / 1000;
  if (eventDate.empty()) {
    std::remove(path_.c_str());
    return;
  }
  platform::ValueMap m{{"EventDate", eventDate},
                       {"TotalCount", totalCount},
                       {"KeyFailCount1", keyFailCount1},
                       {"KeyFailCount2", keyFailCount2},
                       {"NullKeyFailCount", nullKeyFailCount},
                       {"KeySuccessCount2", keySuccessCount2}};
  if (!platform::Paths::writeFileAtomically(path_, platform::Value(m).toJson(), 0600)) {
    HARL_LOG(1, kHavrelRecordsTag, "decode counters not saved");
  }
}

// Loading has to come first, or the stored values would overwrite the new count. The day change is
// handled before adding, so the first count after midnight belongs to the new day and the old
// totals go into `lastReport`.
void HarlHavrelEvent_DecPack::increment(std::int32_t* counter) {
  if (!loaded_) load();
  const std::string date = today();
  if (eventDate != date) {
    if (!eventDate.empty()) {
      lastReport = {{"param_appSpec", eventDate + "|" + std::to_string(totalCount) + "|" +
                                          std::to_string(keyFailCount1) + "|" +
                                          std::to_string(keyFailCount2) + "|" +
                                          std::to_string(nullKeyFailCount) + "|" +
                                          std::to_string(keySuccessCount2)}};
    }
    totalCount = keyFailCount1 = keyFailCount2 = nullKeyFailCount = keySuccessCount2 = 0;
    eventDate = date;
  }
  ++*counter;
  // `lastSaveSec_` starts at 0, so with a normal wall clock the first count saves at once. After a
  // save at second 1,000, a count at 1,600 does not save and one at 1,601 does; counts in between
  // exist only in memory.
  if (clock_->wallMs() / 1000 - lastSaveSec_ > kSaveIntervalSec) save();
}

void HarlHavrelEvent_DecPack::incTotalCount() { increment(&totalCount); }
void HarlHavrelEvent_DecPack::incKeyFailCount1() { increment(&keyFailCount1); }
void HarlHavrelEvent_DecPack::incKeyFailCount2() { increment(&keyFailCount2); }
void HarlHavrelEvent_DecPack::incNullKeyFailCount() { increment(&nullKeyFailCount); }
void HarlHavrelEvent_DecPack::incKeySuccessCount2() { increment(&keySuccessCount2); }

}  // namespace harl
