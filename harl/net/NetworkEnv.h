#pragma once
// The network manager's window on the device's network: owns the reachability monitor for the
// internet connection, turns each change of it into one `onNetChange` on its event, keeps the
// cached network type (-1 not yet known, 0 none, 1 Wi-Fi, 2 WWAN), reports that type upward,
// and answers a change of the system clock with the clock-changed mark and, for the first 100
// clock changes of the process, a forced time correction.
//
// Clock changes: a timerfd armed on the real-time clock with cancel-on-set, watched on the
// creating thread's run loop; a read failing with ECANCELED means the clock was set (re-armed
// each time).
//
// Created, used and destroyed on "harlthread" (the creating thread's RunLoopThread), except
// `onSystemClockChanged`, which may be called from any thread.

#include <cstdint>
#include <functional>
#include <memory>

#include "harl/base/HarlThreadChecker.h"
#include "harl/net/IHarlNetworkEnv.h"

namespace platform {
class RunLoopThread;
}

namespace harl {

class HarlNetReachability;
class SSIDMgr;

class IHarlNetEnvEvent {
 public:
  virtual ~IHarlNetEnvEvent() = default;
  // 0 not reachable, 1 Wi-Fi, 2 WWAN.
  virtual void onNetChange(int type) = 0;
};

class HarlNetworkEnv : public IHarlNetworkEnv {
 public:
  static constexpr int kMaxClockCorrections = 100;

  struct Hooks {
    std::function<void(int type)> notifyPhoneNetworkType;    // NotifyPhoneNetworkType
    std::function<void()> startPortalDetect;                 // captive-portal detector's start
    std::function<void()> setClockChangedMark;               // the last-send record's mark
    std::function<void(bool force)> sendCorrectTimeRequest;  // CConfigModule
    SSIDMgr* ssidMgr = nullptr;                              // Wi-Fi name for the log
  };

  // `reach` null: the internet monitor over the system source. `watchClock` false leaves the
  // system clock unwatched (tests call onSystemClockChanged themselves).
  explicit HarlNetworkEnv(Hooks hooks, std::unique_ptr<HarlNetReachability> reach = nullptr,
                          bool watchClock = true);
  ~HarlNetworkEnv() override;
  HarlNetworkEnv(const HarlNetworkEnv&) = delete;
  HarlNetworkEnv& operator=(const HarlNetworkEnv&) = delete;

  int netStatus() override;
  int currentNetWorkType() override;
  int networkType() const { return networkType_; }
  void updateNetworkType();
  IHarlNetEnvEvent* event() const { return event_; }
  void setEvent(IHarlNetEnvEvent* event) {
    LANTREL_DCHECK_ON(checker_);
    event_ = event;
  }

  // The reachability notice; ignored unless `monitor` is this environment's own.
  void reachabilityChanged(HarlNetReachability* monitor);
  // Any thread: moves the work to the environment's thread without waiting.
  void onSystemClockChanged();

  // The process-wide counts (reachability changes, clock changes handled).
  static void ResetCountsForTesting();

 private:
  void onSystemClockChangedImpl();
  void ArmClockWatch();
  void OnClockFd();

  platform::ThreadChecker checker_ = HarlThreadChecker();
  Hooks hooks_;
  platform::RunLoopThread* loop_;
  std::unique_ptr<HarlNetReachability> reach_;
  int networkType_ = -1;
  IHarlNetEnvEvent* event_ = nullptr;
  std::uint64_t observerId_ = 0;
  int clockFd_ = -1;
  std::uint64_t clockWatch_ = 0;
  // Tasks posted to the loop hold a weak handle: after destruction they do nothing.
  std::shared_ptr<HarlNetworkEnv*> alive_;
};

}  // namespace harl
