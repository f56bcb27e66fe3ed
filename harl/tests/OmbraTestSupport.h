#pragma once
// Fixture of the access layer's tests: the framework on a manual clock and a test-driven main
// loop, fake transport modules, a recording login SDK and status component, recording
// listeners, and request callbacks that check they are answered exactly once.

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "harl/HarlSDK/source/HarlAdapter.h"
#include "harl/HarlSDK/source/HarlSDK.h"
#include "harl/OMBRASDK/HarlDelegate.h"
#include "harl/OMBRASDK/IGantHelper.h"
#include "harl/OMBRASDK/IOmbraStatusOps.h"
#include "harl/OMBRASDK/OmbraSDKProxy.h"
#include "harl/tests/HarlFakeModules.h"
#include "harl/tests/HarlTestThreads.h"
#include "harl/tests/TestSupport.h"
#include "tests/peer/sso/InProcessPacketModule.h"

namespace harl::testing {

class Calls {
 public:
  void add(const std::string& c) {
    std::lock_guard<std::mutex> lock(mu_);
    calls_.push_back(c);
  }
  std::vector<std::string> all() const {
    std::lock_guard<std::mutex> lock(mu_);
    return calls_;
  }
  int count(const std::string& c) const {
    int n = 0;
    for (const auto& x : all()) n += x == c;
    return n;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mu_);
    calls_.clear();
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> calls_;
};

class RecordingReqCallback : public OmbraReqCallbackProtocol {
 public:
  explicit RecordingReqCallback(std::string thread = "") {}
  void onReqSucc(const platform::Bytes& body) override {
    answers++;
    calls.add("succ:" + std::string(body.begin(), body.end()));
  }
  void onReqFail(int code) override {
    answers++;
    calls.add("fail:" + std::to_string(code));
    thread = platform::RunLoopThread::current() ? platform::RunLoopThread::current()->name() : "";
  }
  void onReqFailWithText(int code, const std::string& text) override {
    if (text.empty()) return onReqFail(code);
    answers++;
    calls.add("fail:" + std::to_string(code) + ":" + text);
  }
  bool answersInnerReq() const override { return true; }
  void onInnerReqSucc(const std::string& uin, const platform::Bytes& body) override {
    answers++;
    calls.add("innersucc:" + uin + ":" + std::string(body.begin(), body.end()));
  }
  void onInnerReqFail(const std::string& uin, int reason) override {
    answers++;
    calls.add("innerfail:" + uin + ":" + std::to_string(reason));
  }
  std::atomic<int> answers{0};
  Calls calls;
  std::string thread;
};

class RecordingPushListener : public OmbraPushListenerProtocol {
 public:
  RecordingPushListener(std::string name, Calls& order) : name_(std::move(name)), order_(order) {}
  void onPushSucc(const platform::Bytes& body, const std::string& cmd,
                  const std::optional<std::string>& identifier) override {
    order_.add(name_ + ":succ:" + cmd + ":" + identifier.value_or("<nil>"));
  }
  void onPushFail(int reason) override { order_.add(name_ + ":fail:" + std::to_string(reason)); }

 private:
  std::string name_;
  Calls& order_;
};

class RecordingConn : public OmbraConnListenerProtocol {
 public:
  void onConnSucc(const std::string& ip, const std::string& port) override {
    calls.add("succ:" + ip + ":" + port);
  }
  void onDisconnected() override { calls.add("disconnected"); }
  void onConnecting() override { calls.add("connecting"); }
  void onNeedAuth() override { calls.add("needauth"); }
  Calls calls;
};

class RecordingLog : public OmbraLogListenerProtocol {
 public:
  void log(int level, const std::string& tag, const std::string& msg) override { calls.add(msg); }
  bool contains(const std::string& text) const {
    for (const auto& c : calls.all())
      if (c.find(text) != std::string::npos) return true;
    return false;
  }
  Calls calls;
};

class RecordingStatus : public OmbraUserStatusListenerProtocol {
 public:
  explicit RecordingStatus(platform::MainLoop& main) : main_(main) {}
  void onRegSucc(const std::string& id) override { calls.add("regsucc:" + id); }
  void onRegFail(int code, const std::string& msg, const std::string& id) override {
    calls.add("regfail:" + std::to_string(code));
  }
  void onForceOffLine(const std::string& id) override { calls.add("forceoffline:" + id); }
  void onTicketError(const std::string& id, const std::string& code) override {
    calls.add("ticketerror:" + id + ":" + code + (main_.isMainThread() ? ":main" : ":other"));
  }
  Calls calls;

 private:
  platform::MainLoop& main_;
};

class RecordingStatusOps : public IOmbraStatusOps {
 public:
  void regStatus(const std::string& tinyId, std::shared_ptr<OmbraBindCallbackProtocol>) override {
    calls.add("reg:" + tinyId);
  }
  void unregStatus(const std::string& tinyId, std::shared_ptr<OmbraBindCallbackProtocol>) override {
    calls.add("unreg:" + tinyId);
  }
  std::shared_ptr<OmbraReqCallbackProtocol> statusCallback() override { return callback; }
  void guestLogin() override { calls.add("guestLogin"); }
  void refreshGuestTicket() override { calls.add("refresh"); }
  std::shared_ptr<RecordingReqCallback> callback = std::make_shared<RecordingReqCallback>();
  Calls calls;
};

class RecordingGant : public IGantHelper {
 public:
  void init(std::int32_t appid, const std::string& ver) override {
    calls.add("init:" + std::to_string(appid) + ":" + ver +
              (HarlSDK::sharedInstance() ? ":after-framework" : ":before-framework"));
  }
  std::optional<platform::ValueMap> getSSOTicket(const std::string&) override {
    return std::nullopt;
  }
  std::optional<std::string> getSSOId() override { return std::nullopt; }
  bool needLogin(const std::string&) override { return true; }
  std::int64_t getLastRefreshTime(const std::string&) override { return 0; }
  Calls calls;
};

class ProxyFixture : public HomeFixture {
 protected:
  void SetUp() override {
    HomeFixture::SetUp();
    main_.setMainThread();
    SetHarlEnvironment({&main_, &clock_});
    fakeLog_ = std::make_shared<FakeLog>();
    InstallFakeModules(fakeLog_, &net_);
    gant_ = std::make_shared<RecordingGant>();
    SetGantHelper(gant_);
    statusOps_ = std::make_shared<RecordingStatusOps>();
  }
  void TearDown() override {
    OmbraSDKProxy::resetForTesting();
    SetGantHelper(nullptr);
    SetHarlModuleFactory(nullptr);
    SetHarlEnvironment({});
    HomeFixture::TearDown();
  }
  // Before `init`: the framework gets the in-process packet module answering through `router`
  // (kept in `*module` once built) next to the fake connection manager.
  void installInProcessModule(peer::sso::SsoCommandRouter& router,
                              peer::sso::SsoPeerAccounts& accounts,
                              peer::sso::InProcessPacketModule** module) {
    SetHarlModuleFactory([this, &router, &accounts, module](HarlModuleSet& set) {
      HarlTransportModules m;
      auto built = std::make_unique<peer::sso::InProcessPacketModule>(
          router, accounts, set, HarlRunloop::instance().thread());
      *module = built.get();
      m.packetModule = std::move(built);
      m.networkMgr = std::make_unique<FakeNetworkMgr>(fakeLog_);
      return m;
    });
  }
  OmbraSDKProxy& proxy() { return OmbraSDKProxy::sharedInstance(); }
  // Initialises with the recorders attached and watches every record sent.
  OmbraSDKProxy& init(std::int32_t harlAppid = 0) {
    auto& p = proxy();
    p.setLogListener(logListener_);
    p.setStatusOps(statusOps_);
    p.initWithAppid(harlAppid, 1400001, 1);
    p.harlSDK()->setSendObserverForTesting([this](const Dict& d) {
      std::lock_guard<std::mutex> lock(recordMu_);
      records_.push_back(d);
    });
    drain();
    return p;
  }
  void drain() {
    HarlRunloop::instance().thread().postAndWait([] {});
    main_.runPending();
    HarlRunloop::instance().thread().postAndWait([] {});
    HarlSafeRunloop::instance().thread().postAndWait([] {});
    main_.runPending();
  }
  std::vector<Dict> records() {
    std::lock_guard<std::mutex> lock(recordMu_);
    return records_;
  }
  void clearRecords() {
    std::lock_guard<std::mutex> lock(recordMu_);
    records_.clear();
  }

  platform::ManualClock clock_;
  platform::MainLoop main_{clock_};
  std::shared_ptr<FakeLog> fakeLog_;
  FakeNetworkMgr* net_ = nullptr;
  std::shared_ptr<RecordingGant> gant_;
  std::shared_ptr<RecordingStatusOps> statusOps_;
  std::shared_ptr<RecordingLog> logListener_ = std::make_shared<RecordingLog>();
  std::mutex recordMu_;
  std::vector<Dict> records_;
};

}  // namespace harl::testing
