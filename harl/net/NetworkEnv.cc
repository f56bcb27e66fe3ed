/*
 * Turns reachability notices and system clock changes into calls on the event and the hooks, and
 * caches the network type. A notice travels from the monitor through the class-wide observer list
 * to reachabilityChanged, which tells the event first and refreshes the cache last. A clock change
 * travels from the timer descriptor through OnClockFd to a task posted on the creating thread's
 * loop. Both paths hold a weak handle to the object, so destruction cuts them off.
 */
#include "harl/net/NetworkEnv.h"

#include <errno.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <cassert>

#include "harl/base/HarlLog.h"
#include "harl/net/HarlNetReachability.h"
#include "harl/net/SSIDMgr.h"
#include "platform/RunLoopThread.h"

namespace harl {
namespace {

constexpr char kNetworkEnvTag[] = "@NN";

// Process-wide counts; touched on "harlthread" only.
int g_reachChangeCount = 0;
// Shared by all environments of the process, so creating a new one does not renew the allowance of
// clock corrections.
int g_clockChangeCount = 0;

}  // namespace

HarlNetworkEnv::HarlNetworkEnv(Hooks hooks, std::unique_ptr<HarlNetReachability> reach,
                               bool watchClock)
    : hooks_(std::move(hooks)),
      loop_(platform::RunLoopThread::current()),
      alive_(std::make_shared<HarlNetworkEnv*>(this)) {
  // The observer list belongs to the monitor class, not to this object, so the callback must not
  // hold a bare pointer.
  std::weak_ptr<HarlNetworkEnv*> weak = alive_;
  observerId_ = HarlNetReachability::AddChangeObserver([weak](HarlNetReachability* monitor) {
    if (auto self = weak.lock()) (*self)->reachabilityChanged(monitor);
  });
  if (watchClock) ArmClockWatch();
  reach_ = reach ? std::move(reach) : HarlNetReachability::reachabilityForInternetConnection();
  if (reach_ && !reach_->startNotifier()) {
    HARL_LOG(1, kNetworkEnvTag, "reachability notifier did not start");
  }
  networkType_ = -1;
  // The first type goes to the hook only; no event can be set yet, so its owner gets no
  // onNetChange for the starting state.
  updateNetworkType();
  if (hooks_.notifyPhoneNetworkType) hooks_.notifyPhoneNetworkType(networkType_);
}

HarlNetworkEnv::~HarlNetworkEnv() {
  HarlNetReachability::RemoveChangeObserver(observerId_);
  alive_.reset();
  if (clockFd_ >= 0) {
    // The watch callback captures a bare this, so it is removed here. It must go before the close,
    // or the loop would keep watching a number the system may hand out again.
    if (loop_) loop_->removeWatch(clockWatch_);
    ::close(clockFd_);
  }
  if (reach_) reach_->stopNotifier();
}

int HarlNetworkEnv::netStatus() {
  LANTREL_DCHECK_ON(checker_);
  return reach_ ? reach_->currentReachabilityStatus() : 0;
}

int HarlNetworkEnv::currentNetWorkType() {
  LANTREL_DCHECK_ON(checker_);
  if (networkType_ == -1) {
    updateNetworkType();
    if (hooks_.notifyPhoneNetworkType) hooks_.notifyPhoneNetworkType(networkType_);
  }
  return networkType_;
}

void HarlNetworkEnv::updateNetworkType() {
  LANTREL_DCHECK_ON(checker_);
  int status = netStatus();
  if (status == kReachableViaWiFi) {
    networkType_ = 1;
    HARL_LOG(1, kNetworkEnvTag, "## staReach == ReachableViaWiFi????");
  } else if (status == kNotReachable) {
    networkType_ = 0;
    HARL_LOG(1, kNetworkEnvTag, "## staReach == NotReachable????");
  } else {
    // Any status that is neither Wi-Fi nor unreachable counts as mobile.
    networkType_ = 2;
    HARL_LOG(1, kNetworkEnvTag, "## networktype:%d", status);
  }
}

void HarlNetworkEnv::reachabilityChanged(HarlNetReachability* monitor) {
  LANTREL_DCHECK_ON(checker_);
  assert(!loop_ || loop_->isCurrent());
  // Notices of every monitor in the process arrive here, so those of other monitors are dropped.
  if (!monitor || monitor != reach_.get()) return;
  int status = netStatus();
  switch (status) {
    case kReachableViaWWAN:
      ++g_reachChangeCount;
      HARL_LOG(1, kNetworkEnvTag, "## Reach XG, count:%d", g_reachChangeCount);
      if (event_) event_->onNetChange(2);
      break;
    case kReachableViaWiFi: {
      // Zeroed, so the log shows an empty name when no Wi-Fi identity manager is wired.
      char ssid[64] = {};
      if (hooks_.ssidMgr) hooks_.ssidMgr->getSSID(ssid, sizeof(ssid), nullptr, 0);
      ++g_reachChangeCount;
      HARL_LOG(1, kNetworkEnvTag, "## Reach WiFi:%s, count:%d", ssid, g_reachChangeCount);
      if (event_) event_->onNetChange(1);
      if (hooks_.startPortalDetect) hooks_.startPortalDetect();
      break;
    }
    case kNotReachable:
      ++g_reachChangeCount;
      HARL_LOG(1, kNetworkEnvTag, "## Reach Not, count:%d", g_reachChangeCount);
      if (event_) event_->onNetChange(0);
      if (hooks_.startPortalDetect) hooks_.startPortalDetect();
      break;
    default:
      break;
  }
  // Runs after the event, so during onNetChange the cached type is still the previous one; a
  // handler that needs the new state must read netStatus().
  updateNetworkType();
  if (hooks_.notifyPhoneNetworkType) hooks_.notifyPhoneNetworkType(networkType_);
}

void HarlNetworkEnv::onSystemClockChanged() {
  HARL_LOG(1, kNetworkEnvTag, "SystemClockDidChangeNotification");
  std::weak_ptr<HarlNetworkEnv*> weak = alive_;
  auto task = [weak] {
    if (auto self = weak.lock()) (*self)->onSystemClockChangedImpl();
  };
  // With a loop the work is queued even when called on its own thread; without one it runs at once
  // on the caller's thread.
  if (loop_) {
    loop_->post(task);
  } else {
    task();
  }
}

void HarlNetworkEnv::onSystemClockChangedImpl() {
  assert(!loop_ || loop_->isCurrent());
  if (hooks_.setClockChangedMark) hooks_.setClockChangedMark();
  // The mark above is set on every change, but the correction stops at the limit: the 100th change
  // still sends one, the 101st does not.
  if (g_clockChangeCount < kMaxClockCorrections) {
    ++g_clockChangeCount;
    if (hooks_.sendCorrectTimeRequest) hooks_.sendCorrectTimeRequest(true);
  }
}

void HarlNetworkEnv::ArmClockWatch() {
  // Without a loop clockFd_ stays -1, which tells the destructor there is nothing to remove or
  // close.
  if (!loop_) return;
  clockFd_ = ::timerfd_create(CLOCK_REALTIME, TFD_NONBLOCK | TFD_CLOEXEC);
  if (clockFd_ < 0) {
    HARL_LOG(1, kNetworkEnvTag, "clock watch unavailable, errno %d", errno);
    return;
  }
  // Arming fails harmlessly only on exotic kernels; the watch then never fires.
  struct itimerspec spec {};
  spec.it_value.tv_sec = 0x7fffffff;  // far in the future: only a clock change wakes it
  ::timerfd_settime(clockFd_, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &spec, nullptr);
  clockWatch_ =
      loop_->addWatch(clockFd_, platform::RunLoopThread::kRead, [this](unsigned) { OnClockFd(); });
}

void HarlNetworkEnv::OnClockFd() {
  std::uint64_t expirations = 0;
  ssize_t n = ::read(clockFd_, &expirations, sizeof(expirations));
  // A read with nothing pending also fails, and then the timer is still armed and needs no new
  // setting. Past this line a negative result can only mean ECANCELED.
  if (n < 0 && errno != ECANCELED) return;
  struct itimerspec spec {};
  spec.it_value.tv_sec = 0x7fffffff;
  ::timerfd_settime(clockFd_, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &spec, nullptr);
  if (n < 0) onSystemClockChanged();  // ECANCELED: the clock was set
}

void HarlNetworkEnv::ResetCountsForTesting() {
  g_reachChangeCount = 0;
  g_clockChangeCount = 0;
}

}  // namespace harl
