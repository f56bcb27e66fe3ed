// Start-up registration of the SDK entry's optional components: the messaging core's bridge
// class (`VixIMCoreImpl`), the core's logger, and the SDK services the bridge calls back.
#include <memory>

#include "imcore/src/core_parts.h"
#include "orlet/IMCoreImpl.h"
#include "orlet/OMCustomLogger.h"
#include "orlet/OmbraAccessLayer.h"
#include "orlet/OrletNeighbours.h"
#include "orlet/OrletStartup.h"
#include "orlet/VixClassRegistry.h"
#include "orlet/VixGlobalConfig.h"
#include "orlet/VixIMCoreLogger.h"
#include "orlet/VixInnerListener.h"
#include "orlet/VixManager.h"
#include "orlet/VixSdkServices.h"

namespace orlet {

namespace {

class CoreBridge final : public VixIMCoreBridge {
 public:
  CoreBridge(const VixUserConfig& config, const VixInnerUser& user) : impl_(config, user) {}
  void update(const VixUserConfig& config, const VixInnerUser& user) override {
    impl_.setUserConfig(config);
    impl_.setUser(user);
  }
  int32_t initUser(const std::string& tinyid, Success succ, Failure fail) override {
    return impl_.initUser(tinyid, std::move(succ), std::move(fail));
  }
  void loginSyncMsg() override { impl_.loginSyncMsg(); }
  void logoutSdk() override { impl_.logoutSdk(); }
  int32_t manualPush(const std::string& payload) override { return impl_.manualPush(payload); }
  void runOnTaskThread(std::function<void()> block) override {
    impl_.runOnTaskThread(std::move(block));
  }

 private:
  VixIMCoreImpl impl_;
};

class CoreLogger final : public VixIMCoreLoggerClass {
 public:
  void ensure() override { VixIMCoreLogger::sharedInstance(); }
  void initLogger(const std::string& logPath, const std::string& level, const std::string& cbLevel,
                  bool isPrint) override {
    VixIMCoreLogger::sharedInstance().initLogger(logPath, level, cbLevel, isPrint);
  }
  void log(int32_t level, const std::string& tag, const char* file, const char* function,
           uint64_t line, const std::string& msg) override {
    VixIMCoreLogger::sharedInstance().log(level, tag, file, function, line, msg);
  }
  void logToFile(int32_t level, const std::string& tag, const char* file, const char* function,
                 uint64_t line, const std::string& msg) override {
    VixIMCoreLogger::sharedInstance().logToFile(level, tag, file, function, line, msg);
  }
};

class SdkServices final : public VixSdkServices {
 public:
  std::string getLogPath() override { return VixManager::sharedInstance().getLogPath(); }
  std::string getVideoCachePath() override {
    return VixManager::sharedInstance().getVideoCachePath();
  }
  bool getIsLogPrintEnabled() override {
    return VixManager::sharedInstance().getIsLogPrintEnabled();
  }
  void uploadLogFile(const std::string& identifier, const std::string& path, const std::string& tag,
                     const std::string& logId, uint32_t logSizeM) override {
    std::shared_ptr<VixManager> m = VixManager::managerFor(identifier);
    if (!m) m = VixManager::sharedPtr();
    m->uploadLogFile(path, tag, logId, logSizeM);
  }
  std::optional<std::string> getCurrentIdentifier() override {
    return VixManager::sharedInstance().getCurrentIdentifier();
  }
  std::optional<std::string> getLoginUser() override {
    return VixManager::sharedInstance().getLoginUser();
  }
  std::string dbPath() override { return VixGlobalConfig::sharedInstance().dbPath().value_or(""); }
  std::string logLevel() override { return VixGlobalConfig::sharedInstance().logLevel(); }
  void request(const std::string& identifier, const std::string& cmd, const std::string& body,
               int32_t timeoutS, Success succ, Failure fail) override {
    VixInnerRequest::requestAnsweredOnArrival(identifier, cmd, body, timeoutS, std::move(succ),
                                              std::move(fail));
  }
  void log(int32_t level, const std::string& tag, const std::string& text) override {
    OMCustomLogger::sharedInstance().log(level, tag, nullptr, nullptr, 0, text);
  }
  bool hasExtLogger() override { return OMCustomLogger::sharedInstance().hasExtLogger(); }
  void callback(int32_t level, const std::string& line) override {
    OMCustomLogger::sharedInstance().callback(level, line);
  }
};

}  // namespace

void registerOrletClasses() {
  setVixSdkServices(std::make_shared<SdkServices>());
  auto cls = std::make_shared<VixIMCoreClass>();
  cls->create = [](const VixUserConfig& c, const VixInnerUser& u) {
    return std::make_unique<CoreBridge>(c, u);
  };
  cls->initTarsk = [] { return VixIMCoreImpl::initTarsk(); };
  cls->reportEvent = [](VixInnerReportItem* item) { VixIMCoreImpl::ReportEvent(item); };
  cls->reportSimulateIDFA = [](const std::string& s) { VixIMCoreImpl::ReportSimulateIDFA(s); };
  cls->getVersion = [] { return VixIMCoreImpl::getVersion(); };
  VixClassRegistry::registerIMCore(std::move(cls));
  VixClassRegistry::registerIMCoreLogger(std::make_shared<CoreLogger>());
}

void registerOrletStartup() {
  imcore::InstallCoreParts();  // the core's own parts, into empty slots only
  registerOrletLoginBridges();
  registerOrletNeighbours();
  registerOrletAccessLayer();
  registerOrletClasses();
  registerOrletIntHandlers();
}

}  // namespace orlet
