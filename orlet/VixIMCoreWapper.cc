#include "orlet/VixIMCoreWapper.h"

namespace orlet {

VixIMCoreWapper::VixIMCoreWapper(Snapshot snapshot) : snapshot_(std::move(snapshot)) {
  if (auto cls = VixClassRegistry::imcore(); cls && cls->create) {
    auto [config, user] = snapshot_ ? snapshot_() : std::make_pair(VixUserConfig{}, VixInnerUser{});
    imcoreObject_ = cls->create(config, user);
  }
}

int32_t VixIMCoreWapper::initTarsk() {
  if (auto cls = VixClassRegistry::imcore(); cls && cls->initTarsk) cls->initTarsk();
  return 0;
}

void VixIMCoreWapper::ReportEvent(VixInnerReportItem* item) {
  if (auto cls = VixClassRegistry::imcore(); cls && cls->reportEvent) cls->reportEvent(item);
}

void VixIMCoreWapper::ReportSimulateIDFA(const std::string& idfa) {
  if (auto cls = VixClassRegistry::imcore(); cls && cls->reportSimulateIDFA)
    cls->reportSimulateIDFA(idfa);
}

std::string VixIMCoreWapper::getVersion() {
  if (auto cls = VixClassRegistry::imcore(); cls && cls->getVersion) return cls->getVersion();
  return std::string();
}

VixIMCoreBridge* VixIMCoreWapper::bridge() {
  if (!imcoreObject_) return nullptr;
  if (snapshot_) {
    std::lock_guard<std::mutex> lock(mu_);
    auto [config, user] = snapshot_();
    imcoreObject_->update(config, user);
  }
  return imcoreObject_.get();
}

int32_t VixIMCoreWapper::initUser(const std::string& tinyid, VixIMCoreBridge::Success succ,
                                  VixIMCoreBridge::Failure fail) {
  if (VixIMCoreBridge* b = bridge()) return b->initUser(tinyid, std::move(succ), std::move(fail));
  return 0;
}

void VixIMCoreWapper::loginSyncMsg() {
  if (VixIMCoreBridge* b = bridge()) b->loginSyncMsg();
}

void VixIMCoreWapper::logoutSdk() {
  if (VixIMCoreBridge* b = bridge()) b->logoutSdk();
}

int32_t VixIMCoreWapper::manualPush(const std::string& payload) {
  if (VixIMCoreBridge* b = bridge()) return b->manualPush(payload);
  return 1;
}

void VixIMCoreWapper::runOnTaskThread(std::function<void()> block) {
  if (VixIMCoreBridge* b = bridge()) b->runOnTaskThread(std::move(block));
}

}  // namespace orlet
