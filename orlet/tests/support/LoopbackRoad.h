#pragma once
// What the end-to-end tests against the loopback peers share: a network always reachable
// directly, on the classroom Wi-Fi, the access layer pointed at the loopback SSO service, and a
// filter of the frames that service received.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "harl/HarlSDK/source/HarlAdapter.h"
#include "harl/HarlSDK/source/HarlTransportFactory.h"
#include "harl/net/HarlNetReachability.h"
#include "harl/net/WifiInfoProvider.h"
#include "platform/RunLoopThread.h"
#include "platform/Settings.h"
#include "tests/peer/sso/SsoPeerCodec.h"

namespace orlet::testing {

class Reachable : public harl::IReachabilitySource {
 public:
  bool Start(platform::RunLoopThread&, std::function<void()>) override { return true; }
  void Stop() override {}
  bool GetFlags(std::uint32_t* flags) override {
    *flags = harl::kReachFlagReachable | harl::kReachFlagIsDirect;
    return true;
  }
};

// A network the test takes away and gives back: `set` changes the flags every source made from
// it reads, and tells each started source's watcher on its loop, as the system's monitor does.
class ReachSwitch {
 public:
  void set(std::uint32_t flags) {
    flags_.store(flags);
    std::lock_guard<std::mutex> lock(mu_);  // a stopping source waits until its post is queued
    for (auto& [id, w] : watchers_) w.first->post(w.second);
  }
  std::uint32_t flags() const { return flags_.load(); }
  int watch(platform::RunLoopThread* loop, std::function<void()> onChange) {
    std::lock_guard<std::mutex> lock(mu_);
    watchers_.emplace(++next_, std::make_pair(loop, std::move(onChange)));
    return next_;
  }
  void unwatch(int id) {
    std::lock_guard<std::mutex> lock(mu_);
    watchers_.erase(id);
  }

 private:
  std::atomic<std::uint32_t> flags_{harl::kReachFlagReachable | harl::kReachFlagIsDirect};
  std::mutex mu_;
  int next_ = 0;  // guarded by mu_
  std::map<int, std::pair<platform::RunLoopThread*, std::function<void()>>> watchers_;  // mu_
};

class SwitchedReach : public harl::IReachabilitySource {
 public:
  explicit SwitchedReach(std::shared_ptr<ReachSwitch> s) : switch_(std::move(s)) {}
  ~SwitchedReach() override { Stop(); }
  bool Start(platform::RunLoopThread& loop, std::function<void()> onChange) override {
    Stop();
    id_ = switch_->watch(&loop, std::move(onChange));
    return true;
  }
  void Stop() override {
    if (id_ != 0) switch_->unwatch(id_);
    id_ = 0;
  }
  bool GetFlags(std::uint32_t* flags) override {
    *flags = switch_->flags();
    return true;
  }

 private:
  std::shared_ptr<ReachSwitch> switch_;
  int id_ = 0;
};

class ClassroomWifi : public harl::WifiInfoProvider {
 public:
  void CurrentWifi(std::string* ssid, std::string* bssid) override {
    *ssid = "classroom";
    *bssid = "aa:bb:cc:dd:ee:ff";
  }
};

// Every built-in server address names 127.0.0.1:`port`, and the access layer's transport runs
// on the classroom network (always reachable, or as `reach` says).
inline void pointAccessLayerAt(uint16_t port, std::shared_ptr<ReachSwitch> reach = nullptr) {
  const std::string address = "127.0.0.1:" + std::to_string(port);
  for (const char* s : {"harl.builtin_foreign", "harl.builtin_group_a", "harl.builtin_group_b",
                        "harl.builtin_group_c", "harl.builtin_wifi", "harl.fallback_address",
                        "harl.common_address"}) {
    platform::Settings::set(s, address);
  }
  harl::HarlTransportOptions options;
  options.reachabilitySource = [reach]() -> std::unique_ptr<harl::IReachabilitySource> {
    if (reach) return std::make_unique<SwitchedReach>(reach);
    return std::make_unique<Reachable>();
  };
  options.wifiInfo = [] { return std::make_unique<ClassroomWifi>(); };
  harl::SetHarlModuleFactory(harl::MakeHarlTransportFactory(options));
}

// The frames of `all` that carry `cmd`, in order.
inline std::vector<peer::sso::SsoRequestFrame> of(
    const std::vector<peer::sso::SsoRequestFrame>& all, const std::string& cmd) {
  std::vector<peer::sso::SsoRequestFrame> out;
  for (const auto& r : all) {
    if (r.command == cmd) out.push_back(r);
  }
  return out;
}

}  // namespace orlet::testing
