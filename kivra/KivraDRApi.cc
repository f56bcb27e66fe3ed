/*
 * Turns typed C++ arguments into the report engine's C-string calls, and keeps small JSON records
 * in the platform keychain. An event is addressed by its token and command id together;
 * `KivraDRHelper` stores that pair and makes the init call in its constructor, so values and the
 * final report always follow it. Daily reports take another path: both overloads fill one record,
 * and `sendDAU` chooses where it goes. The only state shared between calls here is the installed
 * engine, guarded by a mutex.
 */
#include "kivra/KivraDRApi.h"

#include <mutex>

#include "kivra/KivraDRPlatform.h"
#include "kivra/KivraDataReportBase.h"
#include "platform/Keychain.h"

namespace kivra {

namespace {

// Allocated once and never freed, like the engine below, so a report sent from another thread
// while the process exits still finds both alive.
std::mutex& dauEngineMutex() {
  static std::mutex* mu = new std::mutex;
  return *mu;
}
// Callers hold `dauEngineMutex()` while they read or replace the returned engine.
KivraDRApi::Engine& dauEngine() {
  static auto* engine = new KivraDRApi::Engine;
  return *engine;
}

// The report goes to an installed test engine, else to the report engine.
void sendDAU(const KivraDAUReport& report) {
  // The engine is copied under the lock and called after its release. Calling it under the lock
  // would deadlock if it sent a report or called `setDAUEngine` itself. A report already under way
  // may therefore still reach an engine that has just been replaced.
  KivraDRApi::Engine engine;
  {
    std::lock_guard<std::mutex> lock(dauEngineMutex());
    engine = dauEngine();
  }
  if (engine) {
    engine(report);
    return;
  }
  if (!report.withExtInfo) {
    KivraDRReportDAU(report.reportId, report.errCode, report.errInfo.c_str(), report.sdkId,
                     report.sdkVersion.c_str());
    return;
  }
  // `ext` is a named local because the call below takes a pointer into it. A missing dictionary is
  // passed as null, which keeps it distinct from an empty one, whose text is a pair of braces.
  const std::string ext = report.extInfo ? KivraDRApi::extText(*report.extInfo) : "";
  KivraDRReportDAUWithExt(report.reportId, report.errCode, report.errInfo.c_str(), report.sdkId,
                          report.sdkVersion.c_str(), report.extInfo ? ext.c_str() : nullptr);
}

std::string drJsonString(const std::string& s) {
  std::string out = "\"";
  // The unsigned type matters: with a signed char, bytes from 0x80 up would be negative and fall
  // into the control-character branch.
  for (unsigned char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '/':
        out += "\\/";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          static const char* digits = "0123456789abcdef";
          out += "\\u00";
          out += digits[c >> 4];
          out += digits[c & 15];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

// The limit counts bytes, so a 300-byte value cut at 255 keeps its first 255 bytes. An unset value
// becomes an empty string, and the two look alike afterwards.
std::string drCut(const std::optional<std::string>& s, size_t max) {
  if (!s) return "";
  return s->size() <= max ? *s : s->substr(0, max);
}

}  // namespace

std::string KivraDRApi::kivraCreateToken() { return kivraNewToken(); }

void KivraDRApi::InitReportEvent(const std::string& token, int32_t commandId, int32_t moduleId,
                                 const KivraExtInfo& extInfo) {
  KivraCExtInfo c;
  c.sdk_id = extInfo.sdk_id;
  c.command_id_comm = drCut(extInfo.command_id_comm, 255);
  c.url = drCut(extInfo.url, 2047);
  c.sdk_version = drCut(extInfo.sdk_version, 255);
  c.report_common = extInfo.report_common;
  c.report_status = extInfo.report_status;
  KivraDRInitReportEvent(token.c_str(), commandId, moduleId, c);
}

void KivraDRApi::SetCommonValue(const std::string& key, const std::string& value) {
  KivraDRSetCommonValue(key.c_str(), value.c_str());
}

void KivraDRApi::SetEventValue(const std::string& token, int32_t commandId,
                               const std::string& key, const std::string& value) {
  KivraDRSetEventValue(token.c_str(), commandId, key.c_str(), value.c_str());
}

// Goes through `SetEventValue`, so the engine receives text: -5 arrives as "-5".
void KivraDRApi::SetEventIntValue(const std::string& token, int32_t commandId,
                                  const std::string& key, int64_t value) {
  SetEventValue(token, commandId, key, std::to_string(value));
}

void KivraDRApi::ReportEvent(const std::string& token, int32_t commandId) {
  KivraDRReportEvent(token.c_str(), commandId);
}

void KivraDRApi::kivraReportDAU(int32_t reportId, int32_t errCode, const std::string& errInfo,
                                int32_t sdkId, const std::string& sdkVersion) {
  KivraDAUReport r;
  r.reportId = reportId;
  r.errCode = errCode;
  r.errInfo = errInfo;
  r.sdkId = sdkId;
  r.sdkVersion = sdkVersion;
  sendDAU(r);
}

void KivraDRApi::kivraReportDAU(int32_t reportId, int32_t errCode, const std::string& errInfo,
                                int32_t sdkId, const std::string& sdkVersion,
                                const std::optional<std::map<std::string, std::string>>& extInfo) {
  KivraDAUReport r;
  r.reportId = reportId;
  r.errCode = errCode;
  r.errInfo = errInfo;
  r.sdkId = sdkId;
  r.sdkVersion = sdkVersion;
  // Set even when `extInfo` is none; otherwise `sendDAU` would take the call without a dictionary
  // instead of passing a null one.
  r.withExtInfo = true;
  r.extInfo = extInfo;
  sendDAU(r);
}

// Each pair sits on its own line, indented by two spaces, with " : " between key and value. For a
// = 1 and b = 2 the lines are {, then "a" : "1", with a comma, then "b" : "2", then }. The comma
// is written before every pair but the first, so none trails.
std::string KivraDRApi::extText(const std::map<std::string, std::string>& extInfo) {
  if (extInfo.empty()) return "{\n\n}";
  std::string out = "{\n";
  bool first = true;
  for (const auto& [k, v] : extInfo) {
    if (!first) out += ",\n";
    first = false;
    out += "  " + drJsonString(k) + " : " + drJsonString(v);
  }
  return out + "\n}";
}

void KivraDRApi::setDAUEngine(Engine engine) {
  std::lock_guard<std::mutex> lock(dauEngineMutex());
  dauEngine() = std::move(engine);
}

KivraDRHelper::KivraDRHelper(int32_t commandId, int32_t moduleId, const KivraExtInfo& extInfo)
    : KivraDRHelper(KivraDRApi::kivraCreateToken(), commandId, moduleId, extInfo) {}

KivraDRHelper::KivraDRHelper(const std::string& token, int32_t commandId, int32_t moduleId,
                             const KivraExtInfo& extInfo)
    : token_(token), commadnId_(commandId), moduleId_(moduleId) {
  KivraDRApi::InitReportEvent(token_, commadnId_, moduleId_, extInfo);
}

// Neither the token nor the command id is passed on, so the value is not tied to this helper's
// event.
void KivraDRHelper::SetCommonValue(const std::string& key, const std::string& value) {
  KivraDRApi::SetCommonValue(key, value);
}

void KivraDRHelper::SetEventValue(const std::string& key, const std::string& value) {
  KivraDRApi::SetEventValue(token_, commadnId_, key, value);
}

void KivraDRHelper::SetEventIntValue(const std::string& key, int64_t value) {
  KivraDRApi::SetEventIntValue(token_, commadnId_, key, value);
}

void KivraDRHelper::ReportEvent() { KivraDRApi::ReportEvent(token_, commadnId_); }

// The object is wrapped in a dictionary with one key, and `keyChainLoad` unwraps it under the same
// key. Changing `kUuidKey` or `kUuidEntry` would make items already stored unreachable.
void KivraCPDKeyChain::keyChainSave(const platform::Value& object) {
  platform::ValueMap dict;
  dict[kUuidKey] = object;
  save(kUuidEntry, platform::Value(dict));
}

// None covers several cases alike: no readable item, data that is not a dictionary, or a
// dictionary without the key.
std::optional<platform::Value> KivraCPDKeyChain::keyChainLoad() {
  auto dict = load(kUuidEntry);
  if (!dict || !dict->asMap()) return std::nullopt;
  auto it = dict->asMap()->find(kUuidKey);
  if (it == dict->asMap()->end()) return std::nullopt;
  return it->second;
}

void KivraCPDKeyChain::keyChainDelete() { remove(kUuidEntry); }

std::map<std::string, std::string> KivraCPDKeyChain::getKeychainQuery(const std::string& name) {
  return {{"class", "genericPassword"},
          {"service", name},
          {"account", name},
          {"accessible", "afterFirstUnlock"}};
}

// The old item is removed first so that `set` writes a new one. The result of `remove` is not
// checked, since having no earlier item is normal on a first save.
void KivraCPDKeyChain::save(const std::string& name, const platform::Value& object) {
  platform::Keychain& kc = platform::Keychain::standard();
  kc.remove(name, name);
  const std::string json = object.toJson();
  kc.set(name, name, std::vector<std::uint8_t>(json.begin(), json.end()));
}

std::optional<platform::Value> KivraCPDKeyChain::load(const std::string& name) {
  std::vector<std::uint8_t> bytes;
  if (platform::Keychain::standard().get(name, name, &bytes) != platform::Keychain::kOk)
    return std::nullopt;
  platform::Value v;
  // Text that does not parse as JSON gives the same result as a missing item.
  if (!platform::Value::fromJson(std::string(bytes.begin(), bytes.end()), &v)) return std::nullopt;
  return v;
}

void KivraCPDKeyChain::remove(const std::string& name) {
  platform::Keychain::standard().remove(name, name);
}

}  // namespace kivra
