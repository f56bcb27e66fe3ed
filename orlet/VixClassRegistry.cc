#include "orlet/VixClassRegistry.h"

#include <mutex>

namespace orlet {

namespace {

struct Slots {
  std::mutex mu;
  std::shared_ptr<const VixIMCoreClass> core;        // guarded by mu
  std::shared_ptr<VixIMCoreLoggerClass> coreLogger;  // guarded by mu
};

Slots& slots() {
  static Slots* s = new Slots();
  return *s;
}

}  // namespace

void VixClassRegistry::registerIMCore(std::shared_ptr<const VixIMCoreClass> cls) {
  std::lock_guard<std::mutex> lock(slots().mu);
  slots().core = std::move(cls);
}

void VixClassRegistry::registerIMCoreLogger(std::shared_ptr<VixIMCoreLoggerClass> logger) {
  std::lock_guard<std::mutex> lock(slots().mu);
  slots().coreLogger = std::move(logger);
}

std::shared_ptr<const VixIMCoreClass> VixClassRegistry::imcore() {
  std::lock_guard<std::mutex> lock(slots().mu);
  return slots().core;
}

std::shared_ptr<VixIMCoreLoggerClass> VixClassRegistry::imcoreLogger() {
  std::lock_guard<std::mutex> lock(slots().mu);
  return slots().coreLogger;
}

}  // namespace orlet
