/*
 * Holds the SDK's process-wide settings in one shared object. Texts are copied in and out under
 * one mutex, so a caller never holds a reference into a setting that another thread may replace.
 */
#include "orlet/VixGlobalConfig.h"

#include "orlet/VixClassRegistry.h"

namespace orlet {

VixGlobalConfig& VixGlobalConfig::sharedInstance() {
  // The object is never deleted, so it stays valid for threads and static destructors still
  // running at process exit.
  static VixGlobalConfig* config = new VixGlobalConfig();
  return *config;
}

bool VixGlobalConfig::enableIM() const {
  return enableIM_.load() && VixClassRegistry::imcore() != nullptr;
}

std::string VixGlobalConfig::logLevel() const {
  std::lock_guard<std::mutex> lock(mu_);
  return logLevel_;
}

void VixGlobalConfig::setLogLevel(const std::string& name) {
  std::lock_guard<std::mutex> lock(mu_);
  logLevel_ = name;
}

std::string VixGlobalConfig::logListenerLevel() const {
  std::lock_guard<std::mutex> lock(mu_);
  return logListenerLevel_;
}

void VixGlobalConfig::setLogListenerLevel(const std::string& name) {
  std::lock_guard<std::mutex> lock(mu_);
  logListenerLevel_ = name;
}

std::optional<std::string> VixGlobalConfig::dbPath() const {
  std::lock_guard<std::mutex> lock(mu_);
  return dbPath_;
}

void VixGlobalConfig::setDbPath(const std::string& path) {
  std::lock_guard<std::mutex> lock(mu_);
  dbPath_ = path;
}

}  // namespace orlet
