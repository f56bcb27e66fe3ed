#pragma once
// The engine half of the facade's data reports: pending events under (token, command id), the
// common values sent with every event, the binary frame of a reported event, and the reader of
// the report service's short replies. Frames go to the sender (KivraDataReportNetThread).
//
// Frame (all integers of the envelope big-endian):
//   0          1   "(" (0x28)
//   1          4   H, the head's length
//   5          4   B, the body's length
//   9          H   head: protobuf, every field written, in this order:
//                    1 varint 1 | 2 varint platform | 3 bytes SDK version | 4 varint 0
//                    | 5 bytes "5000" | 6 bytes stream name | 7 varint module id
//                    | 8 varint 2 for a status report else 1 | 9 varint command id
//                    | 10 varint seconds since 1970 | 11 bytes token
//   9+H        B   body: repeated field 1 {1 key, 2 value}: the common values in key order
//                  (or the single "str_stream_url" when common values are not reported), then
//                  the event's values in key order; an entry that does not fit the 10240-byte
//                  buffer is left out
//   9+H+B      1   ")" (0x29)
// Reply: bytes up to "(" skipped; BE u32 length L (1 … 1024); L bytes of protobuf (1, 3, 5, 6,
// 7 varints; 2, 4 strings of at most 511 bytes; others skipped by wire type 0, 1, 2, 5; any
// other wire type, an over-long string or truncated data drops it); ")". A reply whose field 5
// is not 1 makes the sender close its connection after every exchange from then on.
//
// Special keys (recognised by their beginning): of an event value "u32_module_id" (module id,
// leading decimal digits), "str_stream_url", "report_common" and "report_status" (true unless
// the text begins with "no"); of a common value "platform" (leading digits) and
// "sdk_version".
//
// Threads: entry points from any thread. `lock` guards events, commonValues, platform and
// sdkVersion; frame building, handing over and reply reading run outside it.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "kivra/KivraThreadBase.h"

namespace platform {
class Clock;
}

namespace kivra {

struct KivraCExtInfo {
  int32_t sdk_id = 0;
  std::string command_id_comm;  // at most 255 bytes
  std::string url;              // at most 2047 bytes
  std::string sdk_version;      // at most 255 bytes
  bool report_common = true;
  bool report_status = false;
};

struct KivraSTEvtItem {
  virtual ~KivraSTEvtItem() = default;
  int32_t commandId = 0;
  std::string token;
  std::map<std::string, std::string> values;
  int32_t moduleId = -1;
  std::string streamUrl;
  bool reportCommon = true;
  bool reportStatus = false;
};

// What a read reply carried.
struct KivraDRReply {
  bool hasKeepAlive = false;  // field 5
  uint32_t keepAlive = 0;
  uint32_t field3 = 0;
};

class KivraDataReportBase {
 public:
  static constexpr int32_t kDauCommandId = 49999;
  static constexpr int32_t kDauModuleId = 1004;
  static constexpr size_t kBufferSize = 10240;

  static KivraDataReportBase& instance();
  virtual ~KivraDataReportBase() = default;

  void setCommonValue(const std::string& key, const std::string& value);
  void setEventValue(const std::string& token, int32_t commandId, const std::string& key,
                     const std::string& value);
  void reportEvent(const std::string& token, int32_t commandId);

  // The frame of `item` with the common values of this moment.
  std::string buildFrame(const KivraSTEvtItem& item);

  // Builds a frame without touching the shared state (tests).
  static std::string BuildFrame(const KivraSTEvtItem& item, int32_t platform,
                                const std::string& sdkVersion,
                                const std::map<std::string, std::string>& commonValues,
                                uint64_t nowSeconds);
  // The stream name of a URL: of the part before the first "?", what follows the last "/";
  // empty without "/" there.
  static std::string StreamName(const std::string& url);
  // Reads one reply through `read` (which hands out exactly the bytes asked for, or 0).
  static std::optional<KivraDRReply> ReadReply(
      const std::function<int32_t(uint8_t*, int32_t)>& read);

  // The clock of the frame time (the real clock unless set before the first frame).
  static void setClockForTesting(platform::Clock* clock);
  std::map<std::string, std::string> commonValuesForTesting();
  int32_t platformForTesting();

 private:
  KivraDataReportBase();
  uint64_t nowSeconds();

  KivraCMutex lock_;
  int32_t platform_ = 8;    // guarded by lock_
  std::string sdkVersion_;  // guarded by lock_
  const std::string businessText_ = "5000";
  std::map<std::string, std::map<int32_t, KivraSTEvtItem>> events_;  // guarded by lock_
  std::map<std::string, std::string> commonValues_;                  // guarded by lock_
};

// The engine's entry points. A null token, key or value makes the value setters and the event
// report do nothing (so does a command id of 0 for the report); the DAU reports take a null
// error text or version as empty.
void KivraDRInitReportEvent(const char* token, int32_t commandId, int32_t moduleId,
                            const KivraCExtInfo& ext);
void KivraDRSetCommonValue(const char* key, const char* value);
void KivraDRSetEventValue(const char* token, int32_t commandId, const char* key, const char* value);
// The number is written as a signed 64-bit decimal.
void KivraDRSetEventIntValue(const char* token, int32_t commandId, const char* key, uint64_t value);
void KivraDRReportEvent(const char* token, int32_t commandId);
size_t KivraDRCreateToken(char* buffer, size_t capacity);
void KivraDRReportDAU(int32_t reportId, int32_t errCode, const char* errInfo, int32_t sdkId,
                      const char* sdkVersion);
// A null `ext` sets no "ext" value.
void KivraDRReportDAUWithExt(int32_t reportId, int32_t errCode, const char* errInfo, int32_t sdkId,
                             const char* sdkVersion, const char* ext);

// One event's helper: a token and a command id.
class KivraCDRHelper {
 public:
  KivraCDRHelper(int32_t commandId, int32_t moduleId, const KivraCExtInfo& ext);
  KivraCDRHelper(const char* token, int32_t commandId, int32_t moduleId, const KivraCExtInfo& ext);
  void SetCommonValue(const char* key, const char* value);
  void SetEventValue(const char* key, const char* value);
  void SetEventIntValue(const char* key, uint64_t value);
  void ReportEvent();
  const char* token() const { return token_; }

 private:
  char token_[1024] = {};
  int32_t commandId_;
};

}  // namespace kivra
