#pragma once
// The SDK entry's registry of optional components, filled by explicit calls at program start
// (`registerOrletClasses`): the messaging core's bridge class and its logger. Tests register
// fakes, or nothing for a process without a core.
//
// Thread safety: register and look up from any thread; registrations are meant for start-up.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "orlet/VixRecords.h"

namespace orlet {

// One bridge object per manager: the per-user half of the core's entry class.
class VixIMCoreBridge {
 public:
  using Success = std::function<void()>;
  using Failure = std::function<void(int32_t code, const std::string& text)>;
  virtual ~VixIMCoreBridge() = default;

  // The manager's current configuration and user, handed over before each call below.
  virtual void update(const VixUserConfig& config, const VixInnerUser& user) = 0;
  // Starts the core user; 0, then exactly one of the blocks later, on a thread of the core.
  virtual int32_t initUser(const std::string& tinyid, Success succ, Failure fail) = 0;
  virtual void loginSyncMsg() = 0;
  virtual void logoutSdk() = 0;
  // 0 when handled (or unparsable), non-zero for a message type the core does not know.
  virtual int32_t manualPush(const std::string& payload) = 0;
  virtual void runOnTaskThread(std::function<void()> block) = 0;
};

// The class half of the core's entry class.
struct VixIMCoreClass {
  std::function<std::unique_ptr<VixIMCoreBridge>(const VixUserConfig&, const VixInnerUser&)> create;
  std::function<int32_t()> initTarsk;
  std::function<void(VixInnerReportItem*)> reportEvent;
  std::function<void(const std::string&)> reportSimulateIDFA;
  std::function<std::string()> getVersion;
};

// The core's logger.
class VixIMCoreLoggerClass {
 public:
  virtual ~VixIMCoreLoggerClass() = default;
  // Makes sure the logger exists (its first creation starts the core's log file).
  virtual void ensure() = 0;
  virtual void initLogger(const std::string& logPath, const std::string& level,
                          const std::string& cbLevel, bool isPrint) = 0;
  virtual void log(int32_t level, const std::string& tag, const char* file, const char* function,
                   uint64_t line, const std::string& msg) = 0;
  // The same line for the log file only, never for the application's log block.
  virtual void logToFile(int32_t level, const std::string& tag, const char* file,
                         const char* function, uint64_t line, const std::string& msg) = 0;
};

class VixClassRegistry {
 public:
  static void registerIMCore(std::shared_ptr<const VixIMCoreClass> cls);
  static void registerIMCoreLogger(std::shared_ptr<VixIMCoreLoggerClass> logger);
  // Nullptr while none is registered.
  static std::shared_ptr<const VixIMCoreClass> imcore();
  static std::shared_ptr<VixIMCoreLoggerClass> imcoreLogger();
};

// Registers the core bridge, the core logger and the SDK's services for the core.
void registerOrletClasses();
// Everything the SDK entry needs at program start, once, before the SDK is initialised: the
// bridges between the access layer and the login SDK (`registerOrletLoginBridges`), the real
// access layer and login SDK (`registerOrletNeighbours`), the access layer as the core's
// environment reaches it, and `registerOrletClasses`.
void registerOrletStartup();
// The manager's handlers served by `OrletInt` (the audio/video push entry).
void registerOrletIntHandlers();

}  // namespace orlet
