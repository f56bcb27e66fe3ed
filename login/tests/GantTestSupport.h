#pragma once
// Test support for the login SDK's transport and ticket tests: a temporary LANTREL_HOME, the
// stand-in access layer that hands "tessel64.*" commands to the in-process login peer and answers
// on a callback thread of its own (with fault switches), and recording listeners.

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "login/GantRecords.h"
#include "login/OmbraSDKProxyInterface.h"
#include "platform/SerialQueue.h"
#include "tests/peer/login/LoginPeer.h"

namespace gant::testing {

using Bytes = std::vector<std::uint8_t>;

inline std::filesystem::path makeTempHome(const std::string& name) {
  auto home = std::filesystem::temp_directory_path() / (name + "_" + std::to_string(::getpid()));
  std::filesystem::remove_all(home);
  std::filesystem::create_directories(home);
  ::setenv("LANTREL_HOME", home.c_str(), 1);
  return home;
}

// Waits for a condition set by another thread.
class Waiter {
 public:
  void notify(std::function<void()> change) {
    std::lock_guard<std::mutex> lock(mu_);
    change();
    cv_.notify_all();
  }
  bool waitUntil(const std::function<bool()>& done,
                 std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, limit, done);
  }
  std::mutex& mutex() { return mu_; }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
};

// The access layer as the login SDK sees it, answering from the in-process login peer.
class PeerSsoSender : public OmbraSDKProxyInterface {
 public:
  enum class Fault {
    kNone,
    kRefuseInline,   // onReqFail(-1) from inside sendMsgWithID
    kReplyInline,    // the peer's answer from inside sendMsgWithID, on the sender's thread
    kFail,           // onReqFail(failCode) on the callback thread
    kShortBody,      // a 3-byte body
    kShortOfLength,  // the reply's last 5 bytes cut off
    kHold,           // kept until release()
  };
  struct Sent {
    std::string identifier, cmd;
    Bytes body;
    std::uint32_t timeout = 0;
  };
  struct Logged {
    int level;
    std::string tag, message;
  };

  explicit PeerSsoSender(peer::login::LoginPeer* peer)
      : peer_(peer), callbackQueue_("sso-callback") {}
  ~PeerSsoSender() override { callbackQueue_.shutdown(); }

  void setFault(Fault f, int count = 1 << 30, std::int32_t failCode = -1) {
    std::lock_guard<std::mutex> lock(mu_);
    fault_ = f;
    faultCount_ = count;
    failCode_ = failCode;
  }

  void sendMsgWithID(const std::string& identifier, const std::string& cmd, const Bytes& body,
                     std::uint32_t timeout,
                     std::shared_ptr<OmbraReqCallbackProtocol> callback) override {
    Fault fault;
    std::int32_t failCode;
    {
      std::lock_guard<std::mutex> lock(mu_);
      sent_.push_back({identifier, cmd, body, timeout});
      fault = faultCount_ > 0 ? fault_ : Fault::kNone;
      if (faultCount_ > 0) --faultCount_;
      failCode = failCode_;
      callerThreads_.push_back(std::this_thread::get_id());
    }
    if (fault == Fault::kRefuseInline) {
      callback->onReqFail(-1);
      return;
    }
    if (fault == Fault::kReplyInline) {
      auto result = peer_->handleSso(cmd, body);
      if (result.disposition == peer::login::LoginPeer::Disposition::kReply) {
        callback->onReqSucc(result.bytes);
      } else {
        callback->onReqFail(-1);
      }
      return;
    }
    if (fault == Fault::kHold) {
      std::lock_guard<std::mutex> lock(mu_);
      held_.push_back({cmd, body, callback});
      return;
    }
    callbackQueue_.post([this, cmd, body, callback, fault, failCode] {
      if (fault == Fault::kFail) {
        callback->onReqFail(failCode);
        return;
      }
      if (fault == Fault::kShortBody) {
        callback->onReqSucc(Bytes{0, 0, 0});
        return;
      }
      auto result = peer_->handleSso(cmd, body);
      using D = peer::login::LoginPeer::Disposition;
      if (result.disposition == D::kClose) {
        callback->onReqFail(-1);
      } else if (result.disposition == D::kReply) {
        Bytes reply = result.bytes;
        if (fault == Fault::kShortOfLength && reply.size() > 5) reply.resize(reply.size() - 5);
        callback->onReqSucc(reply);
      }
    });
  }

  void log(int level, const std::string& tag, const std::string& message) override {
    std::lock_guard<std::mutex> lock(mu_);
    logs_.push_back({level, tag, message});
  }

  // Answers the held requests from the peer, on the callback thread.
  void release() {
    std::vector<Held> held;
    {
      std::lock_guard<std::mutex> lock(mu_);
      held.swap(held_);
    }
    for (auto& h : held) {
      callbackQueue_.post([this, h] {
        auto result = peer_->handleSso(h.cmd, h.body);
        if (result.disposition == peer::login::LoginPeer::Disposition::kReply) {
          h.callback->onReqSucc(result.bytes);
        } else {
          h.callback->onReqFail(-1);
        }
      });
    }
  }
  std::size_t heldCount() {
    std::lock_guard<std::mutex> lock(mu_);
    return held_.size();
  }
  std::thread::id callbackThread() {
    std::thread::id id;
    callbackQueue_.postAndWait([&] { id = std::this_thread::get_id(); });
    return id;
  }

  std::vector<Sent> sent() {
    std::lock_guard<std::mutex> lock(mu_);
    return sent_;
  }
  std::vector<Logged> logs() {
    std::lock_guard<std::mutex> lock(mu_);
    return logs_;
  }
  bool logged(const std::string& fragment) {
    std::lock_guard<std::mutex> lock(mu_);
    for (const auto& l : logs_) {
      if (l.message.find(fragment) != std::string::npos) return true;
    }
    return false;
  }
  void clearLogs() {
    std::lock_guard<std::mutex> lock(mu_);
    logs_.clear();
  }
  platform::SerialQueue& callbackQueue() { return callbackQueue_; }
  void flush() {
    callbackQueue_.postAndWait([] {});
  }

 private:
  struct Held {
    std::string cmd;
    Bytes body;
    std::shared_ptr<OmbraReqCallbackProtocol> callback;
  };
  peer::login::LoginPeer* peer_;
  std::vector<Held> held_;
  platform::SerialQueue callbackQueue_;
  std::mutex mu_;
  Fault fault_ = Fault::kNone;
  int faultCount_ = 0;
  std::int32_t failCode_ = -1;
  std::vector<Sent> sent_;
  std::vector<Logged> logs_;
  std::vector<std::thread::id> callerThreads_;
};

// Records every listener message with the thread it came on.
struct ListenerEvent {
  std::string message;
  GantErrInfo err;
  GantUserInfo user;
  GantTokenInfo token;
  std::uint32_t value = 0;
  bool hasErr = false;
  std::thread::id thread;
};

class RecordingListener : public GantExchangeTicketListener,
                          public GantOpenLoginListener,
                          public GantOpenQueryListener,
                          public GantOpenBindListener,
                          public GantOpenAccessTokenListener,
                          public GantGuestRegListener,
                          public GantRefreshTicketListener {
 public:
  bool OnExchangeTicketSuccess() override { return add("OnExchangeTicketSuccess"); }
  bool OnExchangeTicketFail(const GantErrInfo& e) override {
    return add("OnExchangeTicketFail", &e);
  }
  bool OnExchangeTicketTimeout(const GantErrInfo& e) override {
    return add("OnExchangeTicketTimeout", &e);
  }
  bool OnOpenLoginSuccess(const GantUserInfo& u) override {
    return add("OnOpenLoginSuccess", nullptr, [&](ListenerEvent& ev) { ev.user = u; });
  }
  bool OnOpenLoginFail(const GantErrInfo& e) override { return add("OnOpenLoginFail", &e); }
  bool OnOpenQuerySuccess(std::uint32_t v) override {
    return add("OnOpenQuerySuccess", nullptr, [&](ListenerEvent& ev) { ev.value = v; });
  }
  bool OnOpenQueryFail(const GantErrInfo& e) override { return add("OnOpenQueryFail", &e); }
  bool OnOpenBindSuccess() override { return add("OnOpenBindSuccess"); }
  bool OnOpenBindFail(const GantErrInfo& e) override { return add("OnOpenBindFail", &e); }
  bool OnOpenAccessTokenSuccess(const GantTokenInfo& t) override {
    return add("OnOpenAccessTokenSuccess", nullptr, [&](ListenerEvent& ev) { ev.token = t; });
  }
  bool OnOpenAccessTokenFail(const GantErrInfo& e) override {
    return add("OnOpenAccessTokenFail", &e);
  }
  bool OnGuestRegSuccess(const GantUserInfo& u) override {
    return add("OnGuestRegSuccess", nullptr, [&](ListenerEvent& ev) { ev.user = u; });
  }
  bool OnGuestRegFail(const GantErrInfo* e) override { return add("OnGuestRegFail", e); }

  bool waitFor(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    return waiter_.waitUntil([&] { return events_.size() >= n; }, limit);
  }
  std::vector<ListenerEvent> events() {
    std::lock_guard<std::mutex> lock(waiter_.mutex());
    return events_;
  }

 private:
  bool add(const char* message, const GantErrInfo* err = nullptr,
           const std::function<void(ListenerEvent&)>& fill = {}) {
    ListenerEvent ev;
    ev.message = message;
    if (err) {
      ev.err = *err;
      ev.hasErr = true;
    }
    if (fill) fill(ev);
    ev.thread = std::this_thread::get_id();
    waiter_.notify([&] { events_.push_back(ev); });
    return true;
  }
  Waiter waiter_;
  std::vector<ListenerEvent> events_;
};

}  // namespace gant::testing
