#pragma once
// An in-process stand-in for the SSO packet module: it takes the framework adapter's request
// records, turns each into a request frame, lets an `SsoCommandRouter` answer it, decodes the
// answer frames and reports packet states through the real `HarlCallbackAdapter`, exactly as
// the packet module does. Fast manual-clock tests of the access layer run against it; the TCP
// peer serves the same router for the real link.
//
// Switches, besides the router's own scripts (drop = no answer, duplicate, delay, empty body,
// return codes):
//   - a request whose answer never comes fails with reason 6 when its time-out passes on the
//     clock (a dropped answer, or `SetNoAnswer`);
//   - `SetLinkClosed`: requests fail at once with reason 2;
//   - `SetReplyFails`: requests fail at once with reason 4;
//   - a reply with a return code of -10001, -10003 or -10004 raises the SSO return and fails the
//     request with reason 4.
// Pushes go up under sequence 0 with receive time "0"; connection states 2, 3, 5, 7 through the
// callback adapter's network state. Records sent without awaiting an answer get no state.
//
// Header-only so that it compiles into the test that uses it (it needs the framework library).
// Threads: the framework calls it on "harlthread"; time-outs run there too. The switches and
// the records are guarded by mu_.

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "harl/HarlSDK/source/HarlAdapter.h"
#include "harl/HarlSDK/source/HarlCallbackAdapter.h"
#include "harl/net/IHarlPacketAdapterInterface.h"
#include "harl/net/NetworkRecords.h"
#include "harl/net/ResponseMsg.h"
#include "platform/Clock.h"
#include "platform/RunLoopThread.h"
#include "tests/peer/sso/SsoCommandRouter.h"

namespace peer::sso {

class InProcessPacketModule : public harl::IHarlPacketAdapterInterface {
 public:
  // `set` is the framework's module set (its callback adapter answers upward); `thread` is
  // "harlthread", where time-outs are scheduled.
  InProcessPacketModule(SsoCommandRouter& router, SsoPeerAccounts& accounts,
                        harl::HarlModuleSet& set, platform::RunLoopThread& thread)
      : router_(router), accounts_(accounts), set_(set), thread_(thread) {}
  ~InProcessPacketModule() override {
    for (auto id : timers_) thread_.cancelTimer(id);
  }

  void SetNoAnswer(bool on) {
    std::lock_guard<std::mutex> l(mu_);
    noAnswer_ = on;
  }
  void SetLinkClosed(bool on) {
    std::lock_guard<std::mutex> l(mu_);
    linkClosed_ = on;
  }
  void SetReplyFails(bool on) {
    std::lock_guard<std::mutex> l(mu_);
    replyFails_ = on;
  }

  std::vector<harl::CNetworkRequestSO> records() const {
    std::lock_guard<std::mutex> l(mu_);
    return records_;
  }
  std::vector<harl::CNetworkRequestSO> recordsOf(const std::string& cmd) const {
    std::vector<harl::CNetworkRequestSO> out;
    for (const auto& r : records())
      if (r.event.serviceCmd == cmd) out.push_back(r);
    return out;
  }

  // A push from the server (call on any thread; it is raised on "harlthread").
  void Push(const std::string& uin, const std::string& cmd, const std::string& body) {
    const std::string frame = BuildPush(accounts_, uin, cmd, body, 0);
    thread_.post([this, frame] { Deliver(frame, nullptr); });
  }
  // A connection state (2 connecting, 3 connected, 5 disconnected, 7 authentication needed).
  void ConnectionState(int state) {
    thread_.post([this, state] {
      set_.callbackAdapter->NotifyNetworkState(2, 1, state, "127.0.0.1", 8080, 1);
    });
  }

  // IHarlPacketInterface.
  void QueuePriorityRequest(std::unique_ptr<harl::CNetworkRequestSO> r) override {
    HarlSendPacket(std::move(r), false);
  }
  void QueueRequest(std::unique_ptr<harl::CNetworkRequestSO> r) override {
    HarlSendPacket(std::move(r), false);
  }

  // IHarlPacketAdapterInterface.
  void Init() override {}
  void OnLoginSuccess() override {}
  void OnRefreshSigs() override {}
  void OnLogout() override { FailPending(harl::kFailNoAuthOnReq); }
  void ClearSendQueue() override { FailPending(harl::kFailNoAuthOnReq); }
  void HarlCancelPacket(std::int32_t seq) override {
    std::lock_guard<std::mutex> l(mu_);
    pending_.erase(std::remove_if(pending_.begin(), pending_.end(),
                                  [seq](const Pending& p) { return p.seq == seq; }),
                   pending_.end());
  }
  std::int32_t GetBlockPacketCount() override { return 0; }

  void HarlSendPacket(std::unique_ptr<harl::CNetworkRequestSO> r, bool) override {
    bool linkClosed, replyFails, noAnswer;
    {
      std::lock_guard<std::mutex> l(mu_);
      records_.push_back(*r);
      linkClosed = linkClosed_;
      replyFails = replyFails_;
      noAnswer = noAnswer_;
    }
    const bool awaited = (r->answerFlag & harl::CNetworkRequestSO::kAnswerAwaited) != 0;
    if (linkClosed || replyFails) {
      Fail(linkClosed ? harl::kFailNoNetOnResp : harl::kFailSSOError, *r);
      return;
    }
    SsoRequestFrame f;
    f.encryptType = 0;
    f.accountType = 20;
    f.account = r->event.uin.uin;
    f.seq = static_cast<std::uint32_t>(r->seq);
    f.command = r->event.serviceCmd;
    f.body = r->event.data;
    const SsoAnswer answer = router_.Handle(EncodeRequest(f, kZeroKey));
    if (!awaited) return;
    Pending p{r->seq, r->event.serviceCmd};
    {
      std::lock_guard<std::mutex> l(mu_);
      pending_.push_back(p);
    }
    // The time-out: reason 6 unless an answer came first.
    const auto timeoutId =
        thread_.addTimer(std::chrono::seconds(r->timeout), [this, p] { TimeOut(p); });
    {
      std::lock_guard<std::mutex> l(mu_);
      timers_.push_back(timeoutId);
    }
    if (noAnswer) return;
    for (const auto& frame : answer.frames) {
      if (answer.delayMs > 0) {
        auto id = thread_.addTimer(std::chrono::milliseconds(answer.delayMs),
                                   [this, frame] { Deliver(frame, nullptr); });
        std::lock_guard<std::mutex> l(mu_);
        timers_.push_back(id);
      } else {
        Deliver(frame, nullptr);
      }
    }
  }

 private:
  struct Pending {
    std::int32_t seq;
    std::string cmd;
  };

  // Decodes one answer or push frame and reports it.
  void Deliver(const std::string& frame, const harl::CNetworkRequestSO*) {
    std::string bytes = frame;
    harl::CHarlBufStream stream(bytes);
    harl::CResponseBase base;
    if (!base.DeSerializeL(stream)) return;
    harl::CHarlBufStream blockStream(base.block);
    harl::CResponseContent content;
    if (!content.DeSerializeL(blockStream)) return;
    const std::string uin = base.uin.uin;
    const std::uint64_t now = static_cast<std::uint64_t>(thread_.clock().wallMs());
    if (content.seq == 0) {
      set_.callbackAdapter->NotifyPacketSuccess(content.command, 0, base.totalLength, 0, 0, uin,
                                                content.body, false);
      return;
    }
    if (!TakePending(content.seq)) {
      // A second answer: the framework no longer waits for it, so it goes up as unclaimed.
      set_.callbackAdapter->NotifyPacketSuccess(content.command, content.seq, base.totalLength, now,
                                                0, uin, content.body, false);
      return;
    }
    if (content.retCode == -10001 || content.retCode == -10003 || content.retCode == -10004) {
      set_.callbackAdapter->NotifySSOReturn(uin, content.retCode, content.errMsg);
      set_.callbackAdapter->NotifyPacketFail(harl::kFailSSOError, content.command, content.seq,
                                             base.totalLength, now, now, content.errMsg);
      return;
    }
    set_.callbackAdapter->NotifyPacketSuccess(content.command, content.seq, base.totalLength, now,
                                              now, uin, content.body, false);
  }

  bool TakePending(std::int32_t seq) {
    std::lock_guard<std::mutex> l(mu_);
    for (auto it = pending_.begin(); it != pending_.end(); ++it) {
      if (it->seq == seq) {
        pending_.erase(it);
        return true;
      }
    }
    return false;
  }

  void TimeOut(const Pending& p) {
    if (!TakePending(p.seq)) return;
    set_.callbackAdapter->NotifyPacketFail(harl::kFailTimeoutOnResp, p.cmd, p.seq, 0, 0, 0,
                                           "process request timeout(recv)");
  }

  void Fail(int reason, const harl::CNetworkRequestSO& r) {
    set_.callbackAdapter->NotifyPacketFail(reason, r.event.serviceCmd, r.seq, 0, 0, 0, "");
  }

  void FailPending(int reason) {
    std::vector<Pending> pending;
    {
      std::lock_guard<std::mutex> l(mu_);
      pending.swap(pending_);
    }
    for (const auto& p : pending) {
      set_.callbackAdapter->NotifyPacketFail(reason, p.cmd, p.seq, 0, 0, 0, "");
    }
  }

  SsoCommandRouter& router_;
  SsoPeerAccounts& accounts_;
  harl::HarlModuleSet& set_;
  platform::RunLoopThread& thread_;
  mutable std::mutex mu_;
  bool noAnswer_ = false;                                 // guarded by mu_
  bool linkClosed_ = false;                               // guarded by mu_
  bool replyFails_ = false;                               // guarded by mu_
  std::vector<harl::CNetworkRequestSO> records_;          // guarded by mu_
  std::vector<Pending> pending_;                          // guarded by mu_
  std::vector<platform::RunLoopThread::TimerId> timers_;  // guarded by mu_
};

}  // namespace peer::sso
