#include "orlet/VixIMCoreLogger.h"

#include "imcore/src/ctx.h"
#include "orlet/VixSdkServices.h"
#include "platform/Clock.h"

namespace orlet {

VixIMCoreLogger& VixIMCoreLogger::sharedInstance() {
  static VixIMCoreLogger* logger = new VixIMCoreLogger();
  return *logger;
}

VixIMCoreLogger::VixIMCoreLogger() {
  std::shared_ptr<VixSdkServices> services = vixSdkServices();
  const std::string logPath = services ? services->getLogPath() : std::string();
  const std::string level = services ? services->logLevel() : std::string();
  imcore::IMCoreCtx& ctx = imcore::IMCoreCtx::GetInstance();
  // Runs before the core starts its "LOG" queue, so the file is still the caller's to set.
  ctx.GetLogFile().Init(logPath + "orlet", level, 3600,
                        static_cast<time_t>(ctx.clock().wallMs() / 1000));
}

void VixIMCoreLogger::initLogger(const std::string& logPath, const std::string& level,
                                 const std::string& cbLevel, bool isPrint) {
  imcore::IMCoreCtx& ctx = imcore::IMCoreCtx::GetInstance();
  ctx.LOGGER_SETLOGCBLEVEL(cbLevel);
  std::shared_ptr<VixSdkServices> services = vixSdkServices();
  imcore::ILogMsgCallback* cb =
      services && services->hasExtLogger() ? new VixInnerLogMsgCallback() : nullptr;
  ctx.LOGGER_INIT(logPath, level, isPrint, cb);
}

void VixIMCoreLogger::log(int32_t level, const std::string& tag, const char* file,
                          const char* function, uint64_t line, const std::string& msg) {
  imcore::IMCoreCtx::GetInstance().LOGGER_LOG(level, file, static_cast<int32_t>(line), function,
                                              tag.c_str(), msg);
}

void VixIMCoreLogger::logToFile(int32_t level, const std::string& tag, const char* file,
                                const char* function, uint64_t line, const std::string& msg) {
  imcore::IMCoreCtx::GetInstance().LOGGER_LOG_TO_FILE(level, file, static_cast<int32_t>(line),
                                                      function, tag.c_str(), msg);
}

void VixInnerLogMsgCallback::OnLogMsg(const std::string& line, int32_t level,
                                      const std::string& tag) {
  if (auto services = vixSdkServices()) services->callback(level, line);
}

}  // namespace orlet
