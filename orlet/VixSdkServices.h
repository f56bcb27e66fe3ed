#pragma once
// What the bridge to the messaging core, its platform environment and its logger need of the
// messaging SDK's other classes (manager, global configuration, inner request, SDK logger) and
// of the access layer. Each is an interface registered once at start-up by its owner; tests
// register fakes. Until one is registered, the calls below find nothing and answer as the
// comments say.
//
// Thread safety: register before the core starts; look up from any thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace orlet {

// The SDK manager, its global configuration, its inner request class and its logger.
class VixSdkServices {
 public:
  using Success = std::function<void(const std::string& reply)>;
  using Failure = std::function<void(int32_t code, const std::string& text)>;

  virtual ~VixSdkServices() = default;

  // VixManager: log folder (ends with "/"), video cache folder, print switch, log upload
  // (the manager for `identifier`, or the shared one).
  virtual std::string getLogPath() = 0;
  virtual std::string getVideoCachePath() = 0;
  virtual bool getIsLogPrintEnabled() = 0;
  virtual void uploadLogFile(const std::string& identifier, const std::string& path,
                             const std::string& tag, const std::string& logId,
                             uint32_t logSizeM) = 0;

  // VixManager: the current identifier of the user configuration, and the identifier of the
  // logged-in user (none while nobody is logged in).
  virtual std::optional<std::string> getCurrentIdentifier() { return std::nullopt; }
  virtual std::optional<std::string> getLoginUser() { return std::nullopt; }

  // VixGlobalConfig.
  virtual std::string dbPath() = 0;
  virtual std::string logLevel() = 0;

  // VixInnerRequest request:cmd:body:timeout:succ:fail:, answered once where the answer arrives
  // (the access layer's thread; inside the call when it is refused at once): the caller makes
  // its own hop to the main loop.
  virtual void request(const std::string& identifier, const std::string& cmd,
                       const std::string& body, int32_t timeoutS, Success succ, Failure fail) = 0;

  // OMCustomLogger: a finished SDK line; whether the application's log block is set; hand a
  // core line to that block.
  virtual void log(int32_t level, const std::string& tag, const std::string& text) = 0;
  virtual bool hasExtLogger() = 0;
  virtual void callback(int32_t level, const std::string& line) = 0;
};

// The access layer as the core's environment and bridge use it.
class OrletAccessLayer {
 public:
  virtual ~OrletAccessLayer() = default;
  virtual bool isConnected() = 0;
  // Sends without a callback; nothing answers.
  virtual void sendMsgWithID(const std::string& identifier, const std::string& cmd,
                             const std::string& body, int32_t timeoutS) = 0;
  virtual std::string getHarlAppid() = 0;
  virtual int32_t getServerTimeDiff() = 0;
};

void setVixSdkServices(std::shared_ptr<VixSdkServices> services);
std::shared_ptr<VixSdkServices> vixSdkServices();
void setOrletAccessLayer(std::shared_ptr<OrletAccessLayer> access);
std::shared_ptr<OrletAccessLayer> orletAccessLayer();

// SDK log line with the tag "Orlet" (dropped while no services are registered).
void OrletLog(int32_t level, const std::string& text);

}  // namespace orlet
