#pragma once
// The framework's threads for tests: a manual clock, a main loop driven by the test thread,
// "harlthread", "harlsafethread" and the callback adapter's queue; and an upper callback object
// that records every call with the thread it arrived on.

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "harl/HarlSDK/source/HarlCallbackAdapter.h"
#include "harl/HarlSDK/source/HarlSDKCallbackProtocol.h"
#include "platform/Clock.h"
#include "platform/MainLoop.h"
#include "platform/RunLoopThread.h"
#include "platform/SerialQueue.h"

namespace harl::testing {

// Name of the calling thread as the framework sees it: a run-loop thread's name, "main" on the
// main loop, "" elsewhere.
inline std::string ThreadLabel(platform::MainLoop& main) {
  if (auto* loop = platform::RunLoopThread::current()) return loop->name();
  if (main.isMainThread()) return "main";
  return "";
}

struct TestThreads {
  platform::ManualClock clock;
  platform::MainLoop main{clock};
  platform::RunLoopThread harl{"harlthread", &clock};
  platform::RunLoopThread safe{"harlsafethread", &clock};
  platform::SerialQueue queue{"HarlCallbackAdapter queue", &clock};

  TestThreads() { main.setMainThread(); }
  ~TestThreads() {
    safe.shutdown();
    harl.shutdown();
    queue.shutdown();
  }
  HarlCallbackAdapter::Threads threads() { return {&main, &harl, &safe, &queue}; }
  // Lets the safe thread and the main loop run what is queued now.
  void drain() {
    safe.postAndWait([] {});
    harl.postAndWait([] {});
    main.runPending();
  }
};

struct UpperCall {
  std::string method;
  Dict info;
  std::vector<Dict> flows;
  std::string thread;
};

class RecordingUpper : public HarlSDKCallbackProtocol {
 public:
  explicit RecordingUpper(platform::MainLoop& main) : main_(main) {}
  void onHarlIllegalApp() override { add("onHarlIllegalApp", {}); }
  void onHarlNotGrayUser(const Dict& d) override { add("onHarlNotGrayUser", d); }
  void onHarlNetworkState(const Dict& d) override { add("onHarlNetworkState", d); }
  void onHarlApnState(const Dict& d) override { add("onHarlApnState", d); }
  void onHarlPacketState(const Dict& d) override { add("onHarlPacketState", d); }
  void onHarlSocketFlow(const std::vector<Dict>& f) override {
    std::lock_guard<std::mutex> lock(mu_);
    calls_.push_back({"onHarlSocketFlow", {}, f, ThreadLabel(main_)});
  }
  void onHarlSSOReturn(const Dict& d) override { add("onHarlSSOReturn", d); }
  void onHarlNetworkSocketHandle(const Dict& d) override { add("onHarlNetworkSocketHandle", d); }
  void onHarlServerTimeUpdated(const Dict& d) override { add("onHarlServerTimeUpdated", d); }
  void onHarlPhoneNetworkType(int type) override {
    add("onHarlPhoneNetworkType", Dict{{"type", std::to_string(type)}});
  }

  std::vector<UpperCall> calls() const {
    std::lock_guard<std::mutex> lock(mu_);
    return calls_;
  }
  std::vector<UpperCall> callsOf(const std::string& method) const {
    std::vector<UpperCall> out;
    for (auto& c : calls())
      if (c.method == method) out.push_back(c);
    return out;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mu_);
    calls_.clear();
  }

 private:
  void add(const char* m, const Dict& d) {
    std::lock_guard<std::mutex> lock(mu_);
    calls_.push_back({m, d, {}, ThreadLabel(main_)});
  }
  platform::MainLoop& main_;
  mutable std::mutex mu_;
  std::vector<UpperCall> calls_;
};

}  // namespace harl::testing
