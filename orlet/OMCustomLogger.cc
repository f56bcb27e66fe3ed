#include "orlet/OMCustomLogger.h"

#include <cstdarg>
#include <cstdio>

#include "orlet/VixClassRegistry.h"
#include "orlet/VixGlobalConfig.h"
#include "orlet/VixManager.h"
#include "platform/StringFormat.h"

namespace orlet {

OMCustomLogger& OMCustomLogger::sharedInstance() {
  static OMCustomLogger* logger = new OMCustomLogger();
  if (VixGlobalConfig::sharedInstance().enableIM()) {
    if (auto core = VixClassRegistry::imcoreLogger()) core->ensure();
  }
  return *logger;
}

void OMCustomLogger::initLogger(const std::string& logPath, const std::string& level,
                                const std::string& cbLevel, bool isPrint) {
  if (!VixGlobalConfig::sharedInstance().enableIM()) return;
  if (auto core = VixClassRegistry::imcoreLogger())
    core->initLogger(logPath, level, cbLevel, isPrint);
}

void OMCustomLogger::log(int32_t level, const std::string& tag, const char* file,
                         const char* function, uint64_t line, const std::string& msg) {
  if (!hasExtLogger()) {
    const int64_t managerLevel = VixManager::sharedInstance().getLogLevel();
    if (managerLevel == 0 || managerLevel < level) return;
  }
  if (VixGlobalConfig::sharedInstance().enableIM()) {
    if (auto core = VixClassRegistry::imcoreLogger()) {
      core->log(level, tag, file, function, line, msg);
      return;
    }
  }
  std::fprintf(stderr, "[%s]%s\n", tag.c_str(), msg.c_str());
}

void OMCustomLogger::logToFile(int32_t level, const std::string& tag, const std::string& msg) {
  if (!hasExtLogger()) {
    const int64_t managerLevel = VixManager::sharedInstance().getLogLevel();
    if (managerLevel == 0 || managerLevel < level) return;
  }
  if (!VixGlobalConfig::sharedInstance().enableIM()) return;
  if (auto core = VixClassRegistry::imcoreLogger())
    core->logToFile(level, tag, nullptr, nullptr, 0, msg);
}

void OMCustomLogger::logf(int32_t level, const std::string& tag, const char* file,
                          const char* function, uint64_t line, const char* format, ...) {
  if (!format) return;
  va_list args;
  va_start(args, format);
  std::string msg = platform::stringFormatV(0, format, args);
  va_end(args);
  log(level, tag, file, function, line, msg);
}

void OMCustomLogger::callback(int64_t level, const std::string& msg) {
  std::shared_ptr<ExtLogger> ext;
  {
    std::lock_guard<std::mutex> lock(mu_);
    ext = extLogger_;
  }
  if (ext && *ext) (*ext)(level, msg);
}

void OMCustomLogger::setExtLogger(ExtLogger logger) {
  std::lock_guard<std::mutex> lock(mu_);
  extLogger_ = logger ? std::make_shared<ExtLogger>(std::move(logger)) : nullptr;
}

bool OMCustomLogger::hasExtLogger() const {
  std::lock_guard<std::mutex> lock(mu_);
  return extLogger_ != nullptr;
}

void VixLog(int32_t level, const std::string& msg) {
  OMCustomLogger::sharedInstance().log(level, "Orlet", nullptr, nullptr, 0, msg);
}

void VixLogf(int32_t level, const char* format, ...) {
  if (!format) return;
  va_list args;
  va_start(args, format);
  std::string msg = platform::stringFormatV(0, format, args);
  va_end(args);
  VixLog(level, msg);
}

void VixLogToFile(int32_t level, const std::string& msg) {
  OMCustomLogger::sharedInstance().logToFile(level, "Orlet", msg);
}

void VixLogToFilef(int32_t level, const char* format, ...) {
  if (!format) return;
  va_list args;
  va_start(args, format);
  std::string msg = platform::stringFormatV(0, format, args);
  va_end(args);
  VixLogToFile(level, msg);
}

}  // namespace orlet
