#include "orlet/VixClassRegistry.h"

#include <mutex>

namespace orlet {

namespace {

struct RegistrySlots {
  std::mutex mu;
  std::shared_ptr<const VixIMCoreClass> core;        // guarded by mu
  std::shared_ptr<VixIMCoreLoggerClass> coreLogger;  // guarded by mu
};

RegistrySlots& registrySlots() {
  static RegistrySlots* s = new RegistrySlots();
  return *s;
}

}  // namespace

void VixClassRegistry::registerIMCore(std::shared_ptr<const VixIMCoreClass> cls) {
  std::lock_guard<std::mutex> lock(registrySlots().mu);
  registrySlots().core = std::move(cls);
}

void VixClassRegistry::registerIMCoreLogger(std::shared_ptr<VixIMCoreLoggerClass> logger) {
  std::lock_guard<std::mutex> lock(registrySlots().mu);
  registrySlots().coreLogger = std::move(logger);
}

std::shared_ptr<const VixIMCoreClass> VixClassRegistry::imcore() {
  std::lock_guard<std::mutex> lock(registrySlots().mu);
  return registrySlots().core;
}

std::shared_ptr<VixIMCoreLoggerClass> VixClassRegistry::imcoreLogger() {
  std::lock_guard<std::mutex> lock(registrySlots().mu);
  return registrySlots().coreLogger;
}

}  // namespace orlet
