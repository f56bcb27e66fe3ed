#pragma once
// Fixture of `OrletInt`'s tests: the real access layer (on a manual clock and a test-driven
// main loop) whose packet module is the in-process stand-in serving an SSO command router with
// the audio/video relay peer mounted; the shared manager logged in as "alice" (tiny id 1001,
// application id 1400000001) through the login SDK and bind fakes. `OrletInt`'s requests leave
// through `VixInnerRequest` to the real access layer.
//
// `AnswerSlot` records every block a request calls: how often, on which thread, and whether
// it ran inside the call on the caller's thread.

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "harl/OMBRASDK/OmbraSDKProxy.h"
#include "harl/tests/OmbraTestSupport.h"
#include "orlet/OrletInt.h"
#include "orlet/OrletNeighbours.h"
#include "orlet/VixManager.h"
#include "orlet/tests/support/OrletFakes.h"
#include "platform/MainLoop.h"
#include "platform/RunLoopThread.h"
#include "tests/peer/sso/AvRelayPeer.h"

namespace orlet::testing {

// The login SDK's and the bind's fakes, with requests sent through the real access layer.
class ProxyRoutedOmbra final : public OrletOmbra {
 public:
  explicit ProxyRoutedOmbra(std::shared_ptr<FakeOmbra> fake) : fake_(std::move(fake)) {}
  bool initWithAppid(int32_t h, int32_t s, int32_t a) override {
    return fake_->initWithAppid(h, s, a);
  }
  void setEnv(int32_t env) override { fake_->setEnv(env); }
  void setLogListener(std::shared_ptr<harl::OmbraLogListenerProtocol> l) override {
    fake_->setLogListener(std::move(l));
  }
  void setConnectionListener(std::shared_ptr<harl::OmbraConnListenerProtocol> l) override {
    fake_->setConnectionListener(std::move(l));
  }
  void setUserStatusListener(std::shared_ptr<harl::OmbraUserStatusListenerProtocol> l) override {
    fake_->setUserStatusListener(std::move(l));
  }
  void addPushListener(const std::string& cmd,
                       std::shared_ptr<harl::OmbraPushListenerProtocol> l) override {
    fake_->addPushListener(cmd, std::move(l));
  }
  void setOpenAppid(const std::string& appid) override { fake_->setOpenAppid(appid); }
  void bindID(const std::string& id, std::shared_ptr<harl::OmbraBindCallbackProtocol> cb) override {
    fake_->bindID(id, std::move(cb));
  }
  void unbindID(const std::string& id,
                std::shared_ptr<harl::OmbraBindCallbackProtocol> cb) override {
    fake_->unbindID(id, std::move(cb));
  }
  int32_t sendMsgWithID(const std::optional<std::string>& identifier, const std::string& cmd,
                        const platform::Bytes& body, int32_t timeout,
                        std::shared_ptr<harl::OmbraReqCallbackProtocol> cb) override {
    return harl::OmbraSDKProxy::sharedInstance().sendMsgWithID(identifier, cmd, body, timeout,
                                                               std::move(cb));
  }
  bool isConnected() override { return true; }
  uint32_t getNetType() override { return 1; }
  std::string getHarlAppid() override { return fake_->getHarlAppid(); }
  std::string getSDKVer() override { return fake_->getSDKVer(); }

 private:
  std::shared_ptr<FakeOmbra> fake_;
};

// The frames of `all` that carry `cmd`, in order.
inline std::vector<peer::sso::SsoRequestFrame> framesOf(
    const std::vector<peer::sso::SsoRequestFrame>& all, const std::string& cmd) {
  std::vector<peer::sso::SsoRequestFrame> out;
  for (const auto& r : all)
    if (r.command == cmd) out.push_back(r);
  return out;
}

// One request's answers.
struct AnswerSlot {
  std::atomic<int> calls{0};
  std::atomic<bool> returned{false};
  std::atomic<bool> beforeReturn{false};
  const std::thread::id caller = std::this_thread::get_id();
  std::mutex mu;
  std::vector<std::string> what;  // guarded by mu
  std::string thread;             // guarded by mu

  void note(const std::string& w) {
    // Inside the call, on the caller's own thread (another thread may answer at any time).
    if (!returned.load() && std::this_thread::get_id() == caller) beforeReturn = true;
    calls++;
    std::lock_guard<std::mutex> lock(mu);
    what.push_back(w);
    auto* t = platform::RunLoopThread::current();
    thread = t ? t->name() : (platform::MainLoop::instance().isMainThread() ? "main" : "other");
  }
  std::vector<std::string> all() {
    std::lock_guard<std::mutex> lock(mu);
    return what;
  }
  std::string threadName() {
    std::lock_guard<std::mutex> lock(mu);
    return thread;
  }
};

class AvRelayRoad : public harl::testing::ProxyFixture {
 protected:
  static constexpr int32_t kSdkAppId = 1400000001;

  void SetUp() override {
    ProxyFixture::SetUp();
    platform::MainLoop::instance().setMainThread();
    router_ = std::make_unique<peer::sso::SsoCommandRouter>(accounts_,
                                                            [this] { return clock_.wallMs(); });
    users_ = std::make_unique<peer::group::GroupPeer>(*router_);
    relay_ = std::make_unique<peer::sso::AvRelayPeer>(*router_, *users_);
    installInProcessModule(*router_, accounts_, &module_);
    init();
    proxy().connDic().setObject(std::string("1001"), "alice");
    fakeOmbra_ = std::make_shared<FakeOmbra>();
    gant_ = std::make_shared<FakeGant>();
    acceptLogins(*gant_, *fakeOmbra_);
    setOrletOmbra(std::make_shared<ProxyRoutedOmbra>(fakeOmbra_));
    setOrletGant(gant_);
    OrletInt::sharedInstance().resetForTesting();
  }
  void TearDown() override {
    settle();
    for (size_t i = 0; i < slots_.size(); ++i) {
      EXPECT_EQ(slots_[i]->calls.load(), 1) << "request " << i << " answered once";
      EXPECT_FALSE(slots_[i]->beforeReturn.load()) << "request " << i << " answered late";
    }
    OrletInt::sharedInstance().resetForTesting();
    setOrletOmbra(nullptr);
    setOrletGant(nullptr);
    ProxyFixture::TearDown();
  }

  void login() {
    {
      std::lock_guard<std::mutex> lock(gant_->mu);
      gant_->ticket["tinyID"] = std::string("1001");
    }
    VixLoginParam p;
    p.identifier = "alice";
    p.userSig = "sig";
    p.accountType = "36862";
    p.appidAt3rd = "1400000001";
    p.sdkAppId = kSdkAppId;
    bool ok = false;
    VixManager::sharedInstance().login(
        p, [&] { ok = true; }, nullptr);
    ASSERT_TRUE(platform::MainLoop::instance().runUntil([&] { return ok; }));
  }
  void logout() {
    bool done = false;
    VixManager::sharedInstance().logout([&] { done = true; },
                                        [&](int32_t, const std::string&) { done = true; });
    platform::MainLoop::instance().runUntil([&] { return done; });
  }

  // Both main loops and the access layer's threads, until nothing moves.
  void settle() {
    for (int i = 0; i < 3; ++i) {
      drain();
      platform::MainLoop::instance().runPending();
    }
  }

  std::shared_ptr<AnswerSlot> slot() {
    slots_.push_back(std::make_shared<AnswerSlot>());
    return slots_.back();
  }
  // Marks the request behind `s` returned (call right after the method).
  static void returned(const std::shared_ptr<AnswerSlot>& s) { s->returned = true; }
  // A slot for a request the method refused (-1): no block may run.
  void expectNoBlock(const std::shared_ptr<AnswerSlot>& s) {
    slots_.erase(std::remove(slots_.begin(), slots_.end(), s), slots_.end());
    noBlock_.push_back(s);
  }

  OrletInt::OkBlock ok(const std::shared_ptr<AnswerSlot>& s) {
    return [s](const OMCommandResp& r) { s->note("ok:" + r.rspbody); };
  }
  OrletInt::ErrBlock err(const std::shared_ptr<AnswerSlot>& s) {
    return [s](const OMErrResp& e) {
      s->note("err:" + std::to_string(e.errCode) + ":" + e.errTips + ":seq" +
              std::to_string(e.seq));
    };
  }

  peer::sso::SsoPeerAccounts accounts_;
  std::unique_ptr<peer::sso::SsoCommandRouter> router_;
  std::unique_ptr<peer::group::GroupPeer> users_;  // the conversions' table
  std::unique_ptr<peer::sso::AvRelayPeer> relay_;
  peer::sso::InProcessPacketModule* module_ = nullptr;
  std::shared_ptr<FakeOmbra> fakeOmbra_;
  std::shared_ptr<FakeGant> gant_;
  std::vector<std::shared_ptr<AnswerSlot>> slots_;
  std::vector<std::shared_ptr<AnswerSlot>> noBlock_;
};

}  // namespace orlet::testing
