#pragma once
// The signalling channel and the logger of the whole process.
//
// The engine sends every application command and identifier conversion through the channel that
// `sharedInst` answers, and takes its log settings and line sinks from the logger. The built-in
// channels (the messaging relay "SorelORLETChannel" and the HTTPS channel "SorelWendChannel")
// are made by factories start-up registers in the component registry under those names; each is
// also a logger.
//
// Protocols are records of optional closures: an unset member is a method the object does not
// answer. A request closure returns false when it turned the request down; it may have called
// the result before (the relay channel answers its refusals) or not (the HTTPS channel, and
// every closure of a channel that has gone): the caller answers its own caller in that case,
// once.
//
// Thread safety: every method from any thread. The values are guarded by one mutex (the engine
// reads them from its own threads); closures are called without it.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "av/client/SorelParams.h"

namespace morvane::av {

// Login of the HTTPS channel.
struct WendLoginParam {
  std::int32_t sdkAppId = 0;
  std::string identifier;
  std::string appidAt3rd;
  std::string userSig;
};

// (code, error text, reply body), called once when the answer arrives.
using SorelCmdResult =
    std::function<void(std::int32_t code, const std::optional<std::string>& error,
                       const std::optional<SorelBytes>& reply)>;
using SorelUserIDResult =
    std::function<void(std::int32_t code, const std::vector<SorelUserID>& users)>;

struct SorelAppChannel {
  virtual ~SorelAppChannel() = default;
  std::function<std::uint64_t()> getTinyId;
  std::function<bool(const SorelBytes& body, SorelCmdResult result)> requestAppCmd;
  std::function<bool(const SorelBytes& body, std::uint32_t roomId, SorelCmdResult result)>
      requestAppCmdWithRoomId;
  std::function<bool(const SorelBytes& body, SorelCmdResult result)> requestInfoCmd;
  std::function<bool(const SorelBytes& body, std::uint32_t type, SorelCmdResult result)>
      requestReportCmd;
  std::function<bool(const SorelBytes& body, const std::string& cmdName, SorelCmdResult result)>
      requestCmd;
  // `buffer`: a 4-byte big-endian total length L (counting itself), then L - 4 body bytes.
  std::function<bool(const SorelBytes& buffer, const std::string& cmd, std::int32_t* seq,
                     std::function<void(std::int32_t code)> result)>
      SendGavroBufferBase;
  // Optional.
  std::function<bool(const std::vector<SorelUserID>& users, SorelUserIDResult result)>
      identifierToTinyId;
  std::function<bool(const std::vector<SorelUserID>& users, SorelUserIDResult result)>
      tinyIDToIdentifier;
  std::function<void(const WendLoginParam& param)> loginWithParam;
};

struct SorelLogger {
  virtual ~SorelLogger() = default;
  std::function<std::optional<std::string>()> getLogPath;  // required
  std::function<bool()> isLogWrite;
  std::function<bool()> isLogPrint;
  std::function<std::int32_t()> maxFileSize;
  std::function<void(const std::string& line, std::int32_t level)> logToReport;
  std::function<void(const std::string& line, std::int32_t level)> logToAPP;
  std::function<void(bool)> setIsEnablePrintLog;
  std::function<void(bool)> setIsEnableWriteLog;
};

// The built-in channels answer both protocols.
struct SorelChannelAndLogger : SorelAppChannel, SorelLogger {};

// What start-up registers under "SorelORLETChannel" and "SorelWendChannel".
inline constexpr char kSorelORLETChannelName[] = "SorelORLETChannel";
inline constexpr char kSorelWendChannelName[] = "SorelWendChannel";
class SorelChannelFactory {
 public:
  virtual ~SorelChannelFactory() = default;
  virtual std::shared_ptr<SorelChannelAndLogger> Create() = 0;
};

inline constexpr std::int32_t kSorelDefaultMaxLogFileSize = 52428800;

class SorelAppChannelMgr {
 public:
  // The channel: the external one, else the relay channel (made on first demand while the
  // channel type is 0), else null.
  static std::shared_ptr<SorelAppChannel> sharedInst();
  static std::shared_ptr<SorelLogger> sharedLoggerInst();
  static void setExternalChannel(std::shared_ptr<SorelAppChannel> channel);
  static void setExternalLogger(std::shared_ptr<SorelLogger> logger);
  // 0 messaging relay, 1 HTTPS channel, 2 neither; other values are ignored.
  static void setIMChannelType(std::int64_t type);
  static std::int64_t getIMChannelType();
  static void setSSOHost(const std::string& host) {}

  // The context's channel choices.
  static void setHttpsInternalChannel();
  static void setOrletChannel();

  static void ResetForTesting();
};

// The engine's log settings from the logger (the app-sink flag is always true).
void GetLogSettings(std::int32_t* size, bool* write, bool* print, std::string* path, bool* appSink);
// The two line sinks of the engine's log writer: each reaches the current logger's
// `logToReport` / `logToAPP` when it answers it. A null line is ignored.
void SorelLogToReportSink(const char* line, std::int32_t level);
void SorelLogToAppSink(const char* line, std::int32_t level);

}  // namespace morvane::av
