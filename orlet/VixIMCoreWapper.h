#pragma once
// The manager's bridge to the messaging core: the registered core class's bridge object, or
// nothing when no core is registered (every operation then does nothing and returns 0, except
// `manualPush`, which returns 1).
//
// The manager hands its current configuration and user with a snapshot function; each
// forwarded call takes a fresh snapshot so the core sees the identifier of the moment.
//
// Thread safety: any thread; the bridge object is created once, at construction, and the
// forwarded calls are serialised by `mu_`.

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

 private:
  VixIMCoreBridge* bridge();

  Snapshot snapshot_;
  std::unique_ptr<VixIMCoreBridge> imcoreObject_;
  // Held from the hand-over of a snapshot to the end of the forwarded call, so two threads
  // never interleave their snapshots (recursive: a forwarded call may reach the wrapper again).
  std::recursive_mutex mu_;
};

}  // namespace orlet
