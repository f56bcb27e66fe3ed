#pragma once
// The framework's network reachability monitor.
//
// A monitor reads reachability flags from its source and maps them to a status: 0 not
// reachable, 1 reachable (reported as Wi-Fi: the only reachable status on this platform), 2
// reachable through a mobile network (never produced by the flag mappings here). Every change
// the source sees is posted to the process-wide observers of
// "kHarlNetworkReachabilityChangedNotification", with the monitor as the object, on the thread
// whose run loop the notifier was started on.
//
// The Linux source: a netlink route socket (link, address and route groups) watched on the
// notifier's run loop. Flags: reachable when a default route leaves through an up interface
// with a non-loopback address; is-direct when such an interface exists. All four constructors
// use it (the host name and the address only name the monitor in logs).
//
// A monitor lives on the thread that starts its notifier ("harlthread").

#include <netinet/in.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace platform {
class RunLoopThread;
}

namespace harl {

enum HarlReachabilityFlag : std::uint32_t {
  kReachFlagTransientConnection = 1u << 0,
  kReachFlagReachable = 1u << 1,
  kReachFlagConnectionRequired = 1u << 2,
  kReachFlagConnectionOnTraffic = 1u << 3,
  kReachFlagInterventionRequired = 1u << 4,
  kReachFlagConnectionOnDemand = 1u << 5,
  kReachFlagIsLocalAddress = 1u << 16,
  kReachFlagIsDirect = 1u << 17,
};

enum HarlNetworkStatus : int { kNotReachable = 0, kReachableViaWiFi = 1, kReachableViaWWAN = 2 };

class IReachabilitySource {
 public:
  virtual ~IReachabilitySource() = default;
  // Starts watching on `loop`; `onChange` runs on the loop's thread after every change.
  virtual bool Start(platform::RunLoopThread& loop, std::function<void()> onChange) = 0;
  // Stops watching; nothing is called afterwards. Safe when not started.
  virtual void Stop() = 0;
  // False when the flags cannot be read.
  virtual bool GetFlags(std::uint32_t* flags) = 0;

  static std::unique_ptr<IReachabilitySource> CreateSystem();
};

class HarlNetReachability {
 public:
  using Observer = std::function<void(HarlNetReachability* monitor)>;

  // `source` null: the Linux source. Each answers null when the platform refuses.
  static std::unique_ptr<HarlNetReachability> reachabilityWithHostName(
      const std::string& hostName, std::unique_ptr<IReachabilitySource> source = nullptr);
  static std::unique_ptr<HarlNetReachability> reachabilityWithAddress(
      const sockaddr_in& address, std::unique_ptr<IReachabilitySource> source = nullptr);
  static std::unique_ptr<HarlNetReachability> reachabilityForInternetConnection(
      std::unique_ptr<IReachabilitySource> source = nullptr);
  static std::unique_ptr<HarlNetReachability> reachabilityForLocalWiFi(
      std::unique_ptr<IReachabilitySource> source = nullptr);

  virtual ~HarlNetReachability();
  HarlNetReachability(const HarlNetReachability&) = delete;
  HarlNetReachability& operator=(const HarlNetReachability&) = delete;

  // Starts the notifier on the calling thread's run loop; false without one or when the
  // source refuses.
  bool startNotifier();
  void stopNotifier();

  // 0 when the flags cannot be read.
  virtual int currentReachabilityStatus();
  bool connectionRequired();
  static int networkStatusForFlags(std::uint32_t flags);
  static int localWiFiStatusForFlags(std::uint32_t flags);

  bool localWiFi() const { return localWiFiRef_; }
  const std::string& name() const { return name_; }

  // "kHarlNetworkReachabilityChangedNotification". Any thread.
  static std::uint64_t AddChangeObserver(Observer observer);
  static void RemoveChangeObserver(std::uint64_t id);

 protected:
  HarlNetReachability(std::unique_ptr<IReachabilitySource> source, bool localWiFi,
                      std::string name);
  // Tells every observer that this monitor changed.
  void PostChanged();

 private:
  std::unique_ptr<IReachabilitySource> reachabilityRef_;
  bool localWiFiRef_;
  std::string name_;
  bool started_ = false;
};

}  // namespace harl
