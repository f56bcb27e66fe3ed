#pragma once
// The manager's bridge to the messaging core: the registered core class's bridge object, or
// nothing when no core is registered (every operation then does nothing and returns 0, except
// `manualPush`, which returns 1).
//
// The manager hands its current configuration and user with a snapshot function; each
// forwarded call takes a fresh snapshot so the core sees the identifier of the moment.
//
// Thread safety: any thread; the bridge object is created once, at construction. A snapshot is
// taken and handed over under `mu_` (so hand-overs keep the order of their snapshots); the
// forwarded call runs after it is released, as the core may call back into the manager.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "orlet/VixClassRegistry.h"
#include "orlet/VixRecords.h"

namespace orlet {

class VixIMCoreWapper {
 public:
  using Snapshot = std::function<std::pair<VixUserConfig, VixInnerUser>()>;

  explicit VixIMCoreWapper(Snapshot snapshot);

  static int32_t initTarsk();
  static void ReportEvent(VixInnerReportItem* item);
  static void ReportSimulateIDFA(const std::string& idfa);
  static std::string getVersion();

  int32_t initUser(const std::string& tinyid, VixIMCoreBridge::Success succ,
                   VixIMCoreBridge::Failure fail);
  void loginSyncMsg();
  void logoutSdk();
  int32_t manualPush(const std::string& payload);
  void runOnTaskThread(std::function<void()> block);

  bool hasCore() const { return imcoreObject_ != nullptr; }
  // Hands the manager's current configuration and user to the core now (listeners set after
  // login reach the adapters the core already holds).
  void syncConfig() { bridge(); }

 private:
  VixIMCoreBridge* bridge();

  Snapshot snapshot_;
  std::unique_ptr<VixIMCoreBridge> imcoreObject_;
  std::mutex mu_;  // held across one snapshot and its hand-over only
};

}  // namespace orlet
