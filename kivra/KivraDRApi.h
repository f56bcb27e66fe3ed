#pragma once
// The facade's data-report API: the platform-facing half of the data reports. It turns its
// arguments into the report engine's plain calls (KivraDataReportBase.h), which keep the
// events and send them to the report service.
//
// The facade itself sends only daily-active-user reports (id, code, text, SDK id 10, the
// facade version and the application ext info): 1100 initialisation, 1101 room entry, 1102
// camera switch. The general events, the helper object and the keychain store are offered to
// facade code.
//
// Threads: any; no state of its own.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "platform/Value.h"

namespace kivra {

// The description of one event kind.
struct KivraExtInfo {
  int32_t sdk_id = 0;
  std::optional<std::string> command_id_comm;  // sent as the common value "evt_comm"
  std::optional<std::string> url;              // the event's stream URL
  std::optional<std::string> sdk_version;      // goes into the frame head
  bool report_common = true;
  bool report_status = false;
};

// One daily-active-user report as handed to an installed engine (tests).
struct KivraDAUReport {
  int32_t reportId = 0;
  int32_t errCode = 0;
  std::string errInfo;
  int32_t sdkId = 0;
  std::string sdkVersion;
  // False for the form without a dictionary (the report's "ext" is then an empty text); true
  // with `extInfo` none for a nil dictionary (the report then has no "ext").
  bool withExtInfo = false;
  std::optional<std::map<std::string, std::string>> extInfo;
};

class KivraDRApi {
 public:
  using Engine = std::function<void(const KivraDAUReport& report)>;

  static std::string kivraDeviceModelName() { return "Mac"; }
  // A new random UUID, 36 characters.
  static std::string kivraCreateToken();

  static void InitReportEvent(const std::string& token, int32_t commandId, int32_t moduleId,
                              const KivraExtInfo& extInfo);
  static void SetCommonValue(const std::string& key, const std::string& value);
  static void SetEventValue(const std::string& token, int32_t commandId, const std::string& key,
                            const std::string& value);
  // The value as a signed decimal.
  static void SetEventIntValue(const std::string& token, int32_t commandId,
                               const std::string& key, int64_t value);
  static void ReportEvent(const std::string& token, int32_t commandId);

  static void kivraReportDAU(int32_t reportId, int32_t errCode, const std::string& errInfo,
                             int32_t sdkId, const std::string& sdkVersion);
  // The dictionary's pretty-printed JSON text becomes the "ext" value; none sends no "ext".
  static void kivraReportDAU(int32_t reportId, int32_t errCode, const std::string& errInfo,
                             int32_t sdkId, const std::string& sdkVersion,
                             const std::optional<std::map<std::string, std::string>>& extInfo);

  // The "ext" text of a dictionary: pretty-printed JSON, keys in byte order.
  static std::string extText(const std::map<std::string, std::string>& extInfo);

  // Test seam: reports go to `engine` instead of the report service; null restores the
  // service.
  static void setDAUEngine(Engine engine);
};

// An object bound to one event.
class KivraDRHelper {
 public:
  // A new token.
  KivraDRHelper(int32_t commandId, int32_t moduleId, const KivraExtInfo& extInfo);
  KivraDRHelper(const std::string& token, int32_t commandId, int32_t moduleId,
                const KivraExtInfo& extInfo);
  void SetCommonValue(const std::string& key, const std::string& value);
  void SetEventValue(const std::string& key, const std::string& value);
  void SetEventIntValue(const std::string& key, int64_t value);
  void ReportEvent();

  const std::string& token() const { return token_; }
  int32_t commadnId() const { return commadnId_; }
  int32_t moduleId() const { return moduleId_; }

 private:
  std::string token_;
  int32_t commadnId_;
  int32_t moduleId_;
};

// The facade's keychain entries on the platform keychain: one item per entry name (service and
// account both the name) whose data is the JSON text of a dictionary.
class KivraCPDKeyChain {
 public:
  static constexpr const char* kUuidEntry = "com.morvane.zephra.uuidkeychainKey";
  static constexpr const char* kUuidKey = "com.morvane.zephra.uuidDictionaryKey";

  static void keyChainSave(const platform::Value& object);
  static std::optional<platform::Value> keyChainLoad();
  static void keyChainDelete();

  static std::map<std::string, std::string> getKeychainQuery(const std::string& name);
  // Replaces any item of `name` with the object.
  static void save(const std::string& name, const platform::Value& object);
  // None when no item matches or it cannot be read.
  static std::optional<platform::Value> load(const std::string& name);
  static void remove(const std::string& name);
};

}  // namespace kivra
