/*
 * Lets a VixManager login run in memory, without a network or a real core: functions set by the
 * test answer the ticket exchange and the bind, and a worker queue answers the core's initUser.
 * installFakeCore registers the bridge class and returns the state its bridges share with the
 * test; acceptLogins scripts the other two fakes, and must come before loginAs, which pumps the
 * main loop until the login succeeds. The methods record under a mutex but run scripts, callbacks
 * and task blocks after releasing it, so these may call back into the same fake.
 */
#pragma once
// Fakes of the SDK entry's neighbours for unit tests: the access layer, the login SDK and a
// core bridge class. Each records what it was asked and answers from a script.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "harl/OMBRASDK/OmbraProtocols.h"
#include "login/GantRecords.h"
#include "orlet/OrletNeighbours.h"
#include "orlet/VixClassRegistry.h"
#include "orlet/VixManager.h"
#include "platform/MainLoop.h"
#include "platform/ProcessEnd.h"
#include "platform/SerialQueue.h"

namespace orlet::testing {

// Without onBind a bind stays pending, and a sent request is never answered here: the test
// finishes either one by calling the recorded callback.
class FakeOmbra final : public OrletOmbra {
 public:
  struct Sent {
    std::optional<std::string> identifier;
    std::string cmd;
    std::string body;
    int32_t timeout = 0;
    std::shared_ptr<harl::OmbraReqCallbackProtocol> cb;
  };

  bool initWithAppid(int32_t harlAppid, int32_t sdkAppid, int32_t accType) override {
    std::lock_guard<std::mutex> lock(mu);
    ++inits;
    lastAccType = accType;
    lastSdkAppid = sdkAppid;
    return initOk;
  }
  void setEnv(int32_t e) override { env = e; }
  void setLogListener(std::shared_ptr<harl::OmbraLogListenerProtocol> l) override {
    std::lock_guard<std::mutex> lock(mu);
    logListener = std::move(l);
  }
  void setConnectionListener(std::shared_ptr<harl::OmbraConnListenerProtocol> l) override {
    std::lock_guard<std::mutex> lock(mu);
    connListener = std::move(l);
  }
  void setUserStatusListener(std::shared_ptr<harl::OmbraUserStatusListenerProtocol> l) override {
    std::lock_guard<std::mutex> lock(mu);
    statusListener = std::move(l);
  }
  void addPushListener(const std::string& cmd,
                       std::shared_ptr<harl::OmbraPushListenerProtocol> l) override {
    std::lock_guard<std::mutex> lock(mu);
    pushCmds.push_back(cmd);
    pushListeners.push_back(std::move(l));
  }
  void setOpenAppid(const std::string& appid) override {
    std::lock_guard<std::mutex> lock(mu);
    openAppid = appid;
  }
  void bindID(const std::string& identifier,
              std::shared_ptr<harl::OmbraBindCallbackProtocol> cb) override {
    // The script is copied under the lock and run after it, because a bind that succeeds at once
    // may lead straight to sendMsgWithID on this thread, which locks mu again.
    std::function<void(std::shared_ptr<harl::OmbraBindCallbackProtocol>)> script;
    {
      std::lock_guard<std::mutex> lock(mu);
      binds.push_back(identifier);
      bindCbs.push_back(cb);
      script = onBind;
    }
    if (script) script(cb);
  }
  void unbindID(const std::string& identifier,
                std::shared_ptr<harl::OmbraBindCallbackProtocol> cb) override {
    {
      std::lock_guard<std::mutex> lock(mu);
      unbinds.push_back(identifier);
    }
    // Unbinding succeeds on the caller's thread, before unbindID returns.
    if (cb) cb->onSucc();
  }
  int32_t sendMsgWithID(const std::optional<std::string>& identifier, const std::string& cmd,
                        const platform::Bytes& body, int32_t timeout,
                        std::shared_ptr<harl::OmbraReqCallbackProtocol> cb) override {
    std::lock_guard<std::mutex> lock(mu);
    sent.push_back({identifier, cmd, std::string(body.begin(), body.end()), timeout, cb});
    // The id is the count after adding, so it is above 0: the first request gets 1, and id n is
    // sent[n - 1] as long as the test removes nothing.
    return static_cast<int32_t>(sent.size());
  }
  bool isConnected() override { return connected.load(); }
  uint32_t getNetType() override { return netType.load(); }
  std::string getHarlAppid() override { return "537049206"; }
  std::string getSDKVer() override { return "ombra-test"; }

  size_t sentCount() {
    std::lock_guard<std::mutex> lock(mu);
    return sent.size();
  }
  // Returns a copy, so a test can walk the requests while other threads go on sending.
  std::vector<Sent> sentCopy() {
    std::lock_guard<std::mutex> lock(mu);
    return sent;
  }

  // Hold it when reading the records directly while other threads may add to them. It is not
  // recursive, so sentCount or sentCopy must not be called under it.
  std::mutex mu;
  int inits = 0;
  int32_t lastAccType = -1, lastSdkAppid = -1;
  bool initOk = true;
  std::atomic<int32_t> env{0};
  std::atomic<bool> connected{false};
  std::atomic<uint32_t> netType{1};
  std::string openAppid;
  std::shared_ptr<harl::OmbraLogListenerProtocol> logListener;
  std::shared_ptr<harl::OmbraConnListenerProtocol> connListener;
  std::shared_ptr<harl::OmbraUserStatusListenerProtocol> statusListener;
  std::vector<std::string> pushCmds;
  // Entry i belongs to pushCmds[i]; addPushListener appends to both under one lock. binds and
  // bindCbs pair up the same way.
  std::vector<std::shared_ptr<harl::OmbraPushListenerProtocol>> pushListeners;
  std::vector<std::string> binds, unbinds;
  std::vector<std::shared_ptr<harl::OmbraBindCallbackProtocol>> bindCbs;
  std::function<void(std::shared_ptr<harl::OmbraBindCallbackProtocol>)> onBind;
  std::vector<Sent> sent;
};

class FakeGant final : public OrletGant {
 public:
  struct Call {
    // True for the overload that takes the app ids; the short one records 0 for both numbers and
    // an empty appidAt3rd.
    bool longForm = false;
    uint32_t sdkAppId = 0, accountType = 0;
    std::string identifier, appidAt3rd, userSig;
  };
  int32_t GantExchangeTicket(uint32_t sdkAppId, uint32_t accountType, const std::string& identifier,
                             const std::string& appidAt3rd, const std::string& userSig,
                             std::shared_ptr<gant::GantExchangeTicketListener> l) override {
    return take({true, sdkAppId, accountType, identifier, appidAt3rd, userSig}, std::move(l));
  }
  int32_t GantExchangeTicket(const std::string& identifier, const std::string& userSig,
                             std::shared_ptr<gant::GantExchangeTicketListener> l) override {
    return take({false, 0, 0, identifier, "", userSig}, std::move(l));
  }
  // The identifier is ignored and the one ticket is returned for any account, which is why loginAs
  // rewrites its "identifier" entry before logging in.
  platform::ValueMap getSSOTicket(const std::string& identifier) override {
    std::lock_guard<std::mutex> lock(mu);
    return ticket;
  }

  std::mutex mu;
  int32_t refuse = 0;
  std::vector<Call> calls;
  std::vector<std::shared_ptr<gant::GantExchangeTicketListener>> listeners;
  platform::ValueMap ticket{
      {"tinyID", "144115198"}, {"identifier", "alice"}, {"A2", platform::Bytes{1, 2, 3}}};
  // Answers at once (on the caller's thread) when set.
  std::function<void(gant::GantExchangeTicketListener&)> script;

 private:
  // Both overloads end here, so refusal and script apply to them alike.
  int32_t take(Call c, std::shared_ptr<gant::GantExchangeTicketListener> l) {
    std::function<void(gant::GantExchangeTicketListener&)> s;
    {
      std::lock_guard<std::mutex> lock(mu);
      calls.push_back(std::move(c));
      // A refused call is recorded but its listener is not: with refuse at 5, one exchange returns
      // 5 and leaves one entry in calls and none in listeners, so their indexes no longer match.
      if (refuse != 0) return refuse;
      listeners.push_back(l);
      s = script;
    }
    // Runs before the return, so the listener hears the result before the caller has the return
    // value.
    if (s) s(*l);
    return 0;
  }
};

// A core bridge class whose objects record their calls; `initUser` answers on a worker thread
// from the script; `manualPush` answers `pushResult`.
struct FakeCoreState {
  std::mutex mu;
  std::vector<VixInnerReportItem> reports;
  std::vector<std::string> initUserTinyIds;
  std::vector<std::string> pushes;
  std::vector<std::string> identifiersSeen;
  int loginSyncs = 0, logouts = 0, initTarsks = 0, tasksRun = 0;
  int32_t pushResult = 0;
  int32_t initUserCode = 0;  // 0: success
  std::string initUserText = "core failed";
  bool holdInitUser = false;  // keep the answer until `releaseInitUser`
  // Complete answers, each with the code and text that were set when its initUser was called.
  std::vector<std::function<void()>> held;

  size_t reportCount() {
    std::lock_guard<std::mutex> lock(mu);
    return reports.size();
  }
  int logoutCount() {
    std::lock_guard<std::mutex> lock(mu);
    return logouts;
  }
  void releaseInitUser();
};

// Declared ahead of its definition because FakeBridge and releaseInitUser post to it.
inline platform::SerialQueue& fakeCoreWorker();

namespace detail {

// Bridges made after one installFakeCore call write to the same state, so their counts add up;
// only current_ belongs to the single bridge.
class FakeBridge final : public VixIMCoreBridge {
 public:
  explicit FakeBridge(std::shared_ptr<FakeCoreState> s) : s_(std::move(s)) {}
  void update(const VixUserConfig& config, const VixInnerUser&) override {
    std::lock_guard<std::mutex> lock(s_->mu);
    current_ = config.currentUser.value_or("");
  }
  int32_t initUser(const std::string& tinyid, Success succ, Failure fail) override {
    std::function<void()> answer;
    {
      std::lock_guard<std::mutex> lock(s_->mu);
      s_->initUserTinyIds.push_back(tinyid);
      // Same index as the tiny id just added; empty if update has not yet named a user.
      s_->identifiersSeen.push_back(current_);
      // Code and text are copied now, so a test that changes them later does not alter an answer
      // already due.
      const int32_t code = s_->initUserCode;
      const std::string text = s_->initUserText;
      answer = [succ, fail, code, text] {
        if (code == 0) {
          if (succ) succ();
        } else if (fail) {
          fail(code, text);
        }
      };
      if (s_->holdInitUser) {
        s_->held.push_back(answer);
        return 0;
      }
    }
    // The answer comes on the worker thread and may arrive before this call has returned.
    fakeCoreWorker().post(answer);
    return 0;
  }
  void loginSyncMsg() override {
    std::lock_guard<std::mutex> lock(s_->mu);
    ++s_->loginSyncs;
  }
  void logoutSdk() override {
    std::lock_guard<std::mutex> lock(s_->mu);
    ++s_->logouts;
  }
  int32_t manualPush(const std::string& payload) override {
    std::lock_guard<std::mutex> lock(s_->mu);
    s_->pushes.push_back(payload);
    return s_->pushResult;
  }
  void runOnTaskThread(std::function<void()> block) override {
    // Captures the state rather than the bridge, so a queued block can still run after its bridge
    // is gone.
    fakeCoreWorker().post([s = s_, block] {
      {
        std::lock_guard<std::mutex> lock(s->mu);
        // Counted before the block starts: tasksRun at 1 does not mean the first block has
        // finished.
        ++s->tasksRun;
      }
      block();
    });
  }

 private:
  std::shared_ptr<FakeCoreState> s_;
  std::string current_;
};

}  // namespace detail

// Posts the held answers in the order they were kept, each once, since the swap empties the list.
// holdInitUser is left as it is, so later initUser calls are held too until the test clears it.
inline void FakeCoreState::releaseInitUser() {
  std::vector<std::function<void()>> h;
  {
    std::lock_guard<std::mutex> lock(mu);
    h.swap(held);
  }
  for (auto& f : h) fakeCoreWorker().post(f);
}

// The core's task thread the fake stands for; stopped at the process's end before the SDK it
// calls into.
inline platform::SerialQueue& fakeCoreWorker() {
  // Allocated once and never deleted, so the returned reference stays valid while statics are
  // destroyed; only the thread is stopped.
  static platform::SerialQueue* q = [] {
    auto* made = new platform::SerialQueue("fake.core.worker");
    if (!platform::ProcessEnd::process().add(platform::EndStage::kApplication, "fake core worker",
                                             [made] { return made->shutdown(); })) {
      // When the process's end takes no more entries, nothing would stop the queue later, so it is
      // shut down here.
      made->shutdown();
    }
    return made;
  }();
  return *q;
}

inline std::shared_ptr<FakeCoreState> installFakeCore() {
  auto s = std::make_shared<FakeCoreState>();
  auto cls = std::make_shared<VixIMCoreClass>();
  // The config is ignored: a bridge learns its user only through update.
  cls->create = [s](const VixUserConfig&, const VixInnerUser&) {
    return std::make_unique<detail::FakeBridge>(s);
  };
  cls->initTarsk = [s] {
    std::lock_guard<std::mutex> lock(s->mu);
    ++s->initTarsks;
    return 0;
  };
  cls->reportEvent = [s](VixInnerReportItem* item) {
    std::lock_guard<std::mutex> lock(s->mu);
    // Stores a copy, so the caller's item need not outlive the call.
    s->reports.push_back(*item);
  };
  cls->getVersion = [] { return std::string("2.5.4.10420"); };
  VixClassRegistry::registerIMCore(std::move(cls));
  return s;
}

// Scripts the login SDK's ticket exchange and the access layer's bind to succeed at once.
inline void acceptLogins(FakeGant& gant, FakeOmbra& ombra) {
  gant.script = [](gant::GantExchangeTicketListener& l) { l.OnExchangeTicketSuccess(); };
  ombra.onBind = [](std::shared_ptr<harl::OmbraBindCallbackProtocol> cb) { cb->onSucc(); };
}

// Logs `m` in as `id` against `gant` (scripted to accept, as `acceptLogins` does); true once
// the login succeeded on the main loop.
inline bool loginAs(VixManager& m, FakeGant& gant, const std::string& id) {
  {
    std::lock_guard<std::mutex> lock(gant.mu);
    gant.ticket["identifier"] = id;
  }
  VixLoginParam p;
  p.identifier = id;
  p.userSig = "sig";
  p.accountType = "0";
  p.appidAt3rd = "0";
  p.sdkAppId = 1400000001;
  bool ok = false;
  // No failure callback is given, so a failed login shows only as a false result once runUntil
  // gives up.
  m.login(
      p, [&] { ok = true; }, nullptr);
  return platform::MainLoop::instance().runUntil([&] { return ok; });
}

}  // namespace orlet::testing
