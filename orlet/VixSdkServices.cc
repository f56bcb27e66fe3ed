#include "orlet/VixSdkServices.h"

#include <mutex>

namespace orlet {

namespace {

std::mutex& registryMutex() {
  static std::mutex mu;
  return mu;
}
// Both slots are never destroyed: the SDK's threads log and reach the access layer through them
// while the process exits.
std::shared_ptr<VixSdkServices>& servicesSlot() {
  static auto* const slot = new std::shared_ptr<VixSdkServices>;
  return *slot;
}
std::shared_ptr<OrletAccessLayer>& accessSlot() {
  static auto* const slot = new std::shared_ptr<OrletAccessLayer>;
  return *slot;
}

}  // namespace

void setVixSdkServices(std::shared_ptr<VixSdkServices> services) {
  std::lock_guard<std::mutex> lock(registryMutex());
  servicesSlot() = std::move(services);
}

std::shared_ptr<VixSdkServices> vixSdkServices() {
  std::lock_guard<std::mutex> lock(registryMutex());
  return servicesSlot();
}

void setOrletAccessLayer(std::shared_ptr<OrletAccessLayer> access) {
  std::lock_guard<std::mutex> lock(registryMutex());
  accessSlot() = std::move(access);
}

std::shared_ptr<OrletAccessLayer> orletAccessLayer() {
  std::lock_guard<std::mutex> lock(registryMutex());
  return accessSlot();
}

void OrletLog(int32_t level, const std::string& text) {
  if (auto s = vixSdkServices()) s->log(level, "Orlet", text);
}

}  // namespace orlet
