#include "kivra/KivraDataReportBase.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "kivra/KivraDRPlatform.h"
#include "kivra/KivraDataReportNetThread.h"
#include "platform/Clock.h"

namespace kivra {

namespace {

std::atomic<platform::Clock*> gDrClock{nullptr};

void drVarint(std::string* out, uint64_t v) {
  do {
    uint8_t b = v & 0x7F;
    v >>= 7;
    if (v) b |= 0x80;
    out->push_back(static_cast<char>(b));
  } while (v);
}

void drVarintField(std::string* out, uint32_t field, uint64_t v) {
  drVarint(out, uint64_t{field} << 3);
  drVarint(out, v);
}

void drBytesField(std::string* out, uint32_t field, const std::string& bytes) {
  drVarint(out, (uint64_t{field} << 3) | 2);
  drVarint(out, bytes.size());
  out->append(bytes);
}

std::string drEntry(const std::string& key, const std::string& value) {
  std::string entry;
  drBytesField(&entry, 1, key);
  drBytesField(&entry, 2, value);
  std::string out;
  drBytesField(&out, 1, entry);
  return out;
}

void drPut32(std::string* out, uint32_t v) {
  for (int i = 3; i >= 0; --i) out->push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

bool drStartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// The leading decimal digits of a text; 0 when there are none.
int32_t drLeadingNumber(const std::string& s) {
  int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') break;
    v = v * 10 + (c - '0');
    if (v > INT32_MAX) return INT32_MAX;
  }
  return static_cast<int32_t>(v);
}

void drTick() { KivraDataReportBase::instance(); }

// Reads protobuf fields of a reply; false drops the reply.
class DrReplyReader {
 public:
  explicit DrReplyReader(const std::string& d) : d_(d) {}
  bool varint(uint64_t* v) {
    *v = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      if (at_ >= d_.size()) return false;
      const auto b = static_cast<uint8_t>(d_[at_++]);
      *v |= uint64_t{b & 0x7Fu} << shift;
      if (!(b & 0x80)) return true;
    }
    return false;
  }
  bool skip(size_t n) {
    if (d_.size() - at_ < n) return false;
    at_ += n;
    return true;
  }
  bool done() const { return at_ >= d_.size(); }

 private:
  const std::string& d_;
  size_t at_ = 0;
};

}  // namespace

KivraDataReportBase& KivraDataReportBase::instance() {
  static KivraDataReportBase* base = [] {
    auto* b = new KivraDataReportBase();
    return b;
  }();
  return *base;
}

KivraDataReportBase::KivraDataReportBase() {
  KivraDataReportNetThread::instance().AddTick(&drTick);
}

void KivraDataReportBase::setClockForTesting(platform::Clock* clock) { gDrClock.store(clock); }

uint64_t KivraDataReportBase::nowSeconds() {
  platform::Clock* c = gDrClock.load();
  platform::Clock& clock = c ? *c : platform::Clock::real();
  // The wall clock is read once; later changes of it do not move report times.
  static const int64_t offsetMs = clock.wallMs() - clock.nowMs();
  return static_cast<uint64_t>((clock.nowMs() + offsetMs) / 1000);
}

void KivraDataReportBase::setCommonValue(const std::string& key, const std::string& value) {
  lock_.Lock();
  if (drStartsWith(key, "platform")) {
    platform_ = drLeadingNumber(value);
  } else if (drStartsWith(key, "sdk_version")) {
    sdkVersion_ = value;
  } else {
    commonValues_[key] = value;
  }
  lock_.Unlock();
}

void KivraDataReportBase::setEventValue(const std::string& token, int32_t commandId,
                                        const std::string& key, const std::string& value) {
  lock_.Lock();
  auto& byCommand = events_[token];
  auto it = byCommand.find(commandId);
  if (it == byCommand.end()) {
    it = byCommand.emplace(commandId, KivraSTEvtItem{}).first;
    it->second.commandId = commandId;
  }
  KivraSTEvtItem& item = it->second;
  if (drStartsWith(key, "u32_module_id")) {
    item.moduleId = drLeadingNumber(value);
  } else if (drStartsWith(key, "str_stream_url")) {
    item.streamUrl = value;
  } else if (drStartsWith(key, "report_common")) {
    item.reportCommon = !drStartsWith(value, "no");
  } else if (drStartsWith(key, "report_status")) {
    item.reportStatus = !drStartsWith(value, "no");
  } else {
    item.values[key] = value;
  }
  lock_.Unlock();
}

void KivraDataReportBase::reportEvent(const std::string& token, int32_t commandId) {
  KivraSTEvtItem item;
  lock_.Lock();
  auto t = events_.find(token);
  if (t != events_.end()) {
    auto it = t->second.find(commandId);
    if (it != t->second.end()) {
      item = it->second;
      t->second.erase(it);
    }
    if (t->second.empty()) events_.erase(t);
  }
  lock_.Unlock();
  if (item.values.empty() || item.moduleId < 0) return;
  item.commandId = commandId;
  item.token = token;
  const std::string frame = buildFrame(item);
  KivraDataReportNetThread& sender = KivraDataReportNetThread::instance();
  sender.PushFrame(reinterpret_cast<const uint8_t*>(frame.data()),
                   static_cast<int32_t>(frame.size()));
  auto reply = ReadReply([&sender](uint8_t* b, int32_t n) { return sender.Read(b, n); });
  if (reply && (!reply->hasKeepAlive || reply->keepAlive != 1)) sender.RequestClose();
}

std::string KivraDataReportBase::buildFrame(const KivraSTEvtItem& item) {
  const uint64_t now = nowSeconds();
  lock_.Lock();
  const int32_t platform = platform_;
  const std::string sdkVersion = sdkVersion_;
  std::map<std::string, std::string> common;
  if (item.reportCommon) common = commonValues_;
  lock_.Unlock();
  return BuildFrame(item, platform, sdkVersion, common, now);
}

std::string KivraDataReportBase::StreamName(const std::string& url) {
  const std::string path = url.substr(0, url.find('?'));
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return "";
  return path.substr(slash + 1);
}

std::string KivraDataReportBase::BuildFrame(const KivraSTEvtItem& item, int32_t platform,
                                            const std::string& sdkVersion,
                                            const std::map<std::string, std::string>& common,
                                            uint64_t nowSeconds) {
  std::string head;
  drVarintField(&head, 1, 1);
  drVarintField(&head, 2, static_cast<uint32_t>(platform));
  drBytesField(&head, 3, sdkVersion);
  drVarintField(&head, 4, 0);
  drBytesField(&head, 5, "5000");
  drBytesField(&head, 6, StreamName(item.streamUrl));
  drVarintField(&head, 7, static_cast<uint32_t>(item.moduleId));
  drVarintField(&head, 8, item.reportStatus ? 2 : 1);
  drVarintField(&head, 9, static_cast<uint32_t>(item.commandId));
  drVarintField(&head, 10, nowSeconds);
  drBytesField(&head, 11, item.token);
  if (head.size() > kBufferSize) head.resize(kBufferSize);

  std::string body;
  const auto add = [&body](const std::string& k, const std::string& v) {
    const std::string entry = drEntry(k, v);
    if (body.size() + entry.size() <= kBufferSize) body += entry;
  };
  if (item.reportCommon) {
    for (const auto& [k, v] : common) add(k, v);
  } else {
    add("str_stream_url", item.streamUrl);
  }
  for (const auto& [k, v] : item.values) add(k, v);

  std::string frame = "(";
  drPut32(&frame, static_cast<uint32_t>(head.size()));
  drPut32(&frame, static_cast<uint32_t>(body.size()));
  return frame + head + body + ")";
}

std::optional<KivraDRReply> KivraDataReportBase::ReadReply(
    const std::function<int32_t(uint8_t*, int32_t)>& read) {
  uint8_t b = 0;
  do {
    if (read(&b, 1) != 1) return std::nullopt;
  } while (b != '(');
  uint8_t len4[4];
  if (read(len4, 4) != 4) return std::nullopt;
  const uint32_t len = (uint32_t{len4[0]} << 24) | (uint32_t{len4[1]} << 16) |
                       (uint32_t{len4[2]} << 8) | len4[3];
  if (len < 1 || len > 1024) return std::nullopt;
  std::string message(len, '\0');
  if (read(reinterpret_cast<uint8_t*>(message.data()), static_cast<int32_t>(len)) !=
      static_cast<int32_t>(len))
    return std::nullopt;
  if (read(&b, 1) != 1 || b != ')') return std::nullopt;

  KivraDRReply reply;
  DrReplyReader r(message);
  while (!r.done()) {
    uint64_t tag;
    if (!r.varint(&tag)) return std::nullopt;
    const uint64_t field = tag >> 3;
    const int type = static_cast<int>(tag & 7);
    uint64_t v = 0;
    switch (type) {
      case 0:
        if (!r.varint(&v)) return std::nullopt;
        if (field == 5) reply.hasKeepAlive = true, reply.keepAlive = static_cast<uint32_t>(v);
        if (field == 3) reply.field3 = static_cast<uint32_t>(v);
        break;
      case 1:
        if (!r.skip(8)) return std::nullopt;
        break;
      case 2:
        if (!r.varint(&v)) return std::nullopt;
        if ((field == 2 || field == 4) && v > 511) return std::nullopt;
        if (!r.skip(v)) return std::nullopt;
        break;
      case 5:
        if (!r.skip(4)) return std::nullopt;
        break;
      default:
        return std::nullopt;
    }
  }
  return reply;
}

std::map<std::string, std::string> KivraDataReportBase::commonValuesForTesting() {
  lock_.Lock();
  auto out = commonValues_;
  lock_.Unlock();
  return out;
}

int32_t KivraDataReportBase::platformForTesting() {
  lock_.Lock();
  const int32_t p = platform_;
  lock_.Unlock();
  return p;
}

void KivraDRInitReportEvent(const char* token, int32_t commandId, int32_t moduleId,
                            const KivraCExtInfo& ext) {
  KivraDRFillCommonValues();
  KivraDRSetEventValue(token, commandId, "u32_module_id", std::to_string(moduleId).c_str());
  KivraDRSetEventValue(token, commandId, "str_stream_url", ext.url.c_str());
  if (!ext.report_common) KivraDRSetEventValue(token, commandId, "report_common", "no");
  if (ext.report_status) KivraDRSetEventValue(token, commandId, "report_status", "yes");
  KivraDRSetCommonValue("evt_comm", ext.command_id_comm.c_str());
  KivraDRSetCommonValue("sdk_version", ext.sdk_version.c_str());
  KivraDRSetCommonValue("sdk_id", std::to_string(ext.sdk_id).c_str());
}

void KivraDRSetCommonValue(const char* key, const char* value) {
  if (key == nullptr || value == nullptr) return;
  KivraDataReportBase::instance().setCommonValue(key, value);
}

void KivraDRSetEventValue(const char* token, int32_t commandId, const char* key,
                          const char* value) {
  if (token == nullptr || key == nullptr || value == nullptr) return;
  KivraDataReportBase::instance().setEventValue(token, commandId, key, value);
}

void KivraDRSetEventIntValue(const char* token, int32_t commandId, const char* key,
                             uint64_t value) {
  KivraDRSetEventValue(token, commandId, key,
                       std::to_string(static_cast<int64_t>(value)).c_str());
}

void KivraDRReportEvent(const char* token, int32_t commandId) {
  if (token == nullptr || commandId == 0) return;
  KivraDataReportBase::instance().reportEvent(token, commandId);
}

size_t KivraDRCreateToken(char* buffer, size_t capacity) {
  return KivraDRCopyToken(buffer, capacity);
}

void KivraDRReportDAU(int32_t reportId, int32_t errCode, const char* errInfo, int32_t sdkId,
                      const char* sdkVersion) {
  KivraDRReportDAUWithExt(reportId, errCode, errInfo, sdkId, sdkVersion, "");
}

void KivraDRReportDAUWithExt(int32_t reportId, int32_t errCode, const char* errInfo,
                             int32_t sdkId, const char* sdkVersion, const char* ext) {
  char token[512] = {};
  const size_t n = KivraDRCopyToken(token, sizeof(token) - 1);
  token[n] = '\0';
  KivraCExtInfo info;
  info.sdk_id = sdkId;
  info.report_common = true;
  info.report_status = false;
  info.sdk_version = std::string(sdkVersion ? sdkVersion : "").substr(0, 255);
  info.command_id_comm = "DAU";
  const int32_t cmd = KivraDataReportBase::kDauCommandId;
  KivraDRInitReportEvent(token, cmd, KivraDataReportBase::kDauModuleId, info);
  KivraDRSetEventValue(token, cmd, "event_id", std::to_string(reportId).c_str());
  KivraDRSetEventValue(token, cmd, "err_code", std::to_string(errCode).c_str());
  KivraDRSetEventValue(token, cmd, "err_info", errInfo ? errInfo : "");
  if (ext != nullptr) KivraDRSetEventValue(token, cmd, "ext", ext);
  KivraDRReportEvent(token, cmd);
}

KivraCDRHelper::KivraCDRHelper(int32_t commandId, int32_t moduleId, const KivraCExtInfo& ext)
    : commandId_(commandId) {
  KivraDRCopyToken(token_, sizeof(token_) - 1);
  KivraDRInitReportEvent(token_, commandId_, moduleId, ext);
}

KivraCDRHelper::KivraCDRHelper(const char* token, int32_t commandId, int32_t moduleId,
                               const KivraCExtInfo& ext)
    : commandId_(commandId) {
  if (token) std::strncpy(token_, token, sizeof(token_) - 1);
  KivraDRInitReportEvent(token_, commandId_, moduleId, ext);
}

void KivraCDRHelper::SetCommonValue(const char* key, const char* value) {
  KivraDRSetCommonValue(key, value);
}

void KivraCDRHelper::SetEventValue(const char* key, const char* value) {
  KivraDRSetEventValue(token_, commandId_, key, value);
}

void KivraCDRHelper::SetEventIntValue(const char* key, uint64_t value) {
  KivraDRSetEventIntValue(token_, commandId_, key, value);
}

void KivraCDRHelper::ReportEvent() { KivraDRReportEvent(token_, commandId_); }

}  // namespace kivra
