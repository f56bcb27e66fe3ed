#pragma once
// Fixture of the binding and status tests: the access layer on the fake framework modules with
// the real status component, a login SDK holding tickets, and helpers that answer the status
// registration as the packet module reports it.

#include <gtest/gtest.h>

#include <map>

#include "harl/OMBRASDK/OmbraStatusAdapter.h"
#include "harl/OMBRASDK/OmbraUserData.h"
#include "harl/service/CAuthModule.h"
#include "harl/tests/OmbraTestSupport.h"
#include "proto/harl/stat_hello.pb.h"
#include "proto/harl/stat_reg.pb.h"

namespace harl::testing {

class TicketGant : public IGantHelper {
 public:
  void init(std::int32_t, const std::string&) override {}
  std::optional<platform::ValueMap> getSSOTicket(const std::string& id) override {
    std::lock_guard<std::mutex> lock(mu);
    auto it = tickets.find(id);
    if (it == tickets.end()) return std::nullopt;
    return it->second;
  }
  std::optional<std::string> getSSOId() override { return ssoId; }
  bool needLogin(const std::string&) override { return needsLogin; }
  std::int64_t getLastRefreshTime(const std::string&) override { return lastRefresh; }
  // Each call is recorded once its answer is pending: a test that saw the call may complete it.
  void refreshTicket(const std::string& id, Done done) override {
    hold(std::move(done));
    calls.add("refresh:" + id);
  }
  void exchangeTicket(const std::string& id, const std::string& sig, Done done) override {
    hold(std::move(done));
    calls.add("exchange:" + id + ":" + sig);
  }
  std::int32_t guestLogin(Done done) override {
    hold(std::move(done));
    calls.add("guestLogin");
    return 0;
  }
  void addTicket(const std::string& id, const std::string& tiny) {
    std::lock_guard<std::mutex> lock(mu);
    tickets[id] = platform::ValueMap{{"tinyID", tiny},
                                     {"identifier", id},
                                     {"A2", ToBytes("A2-" + id)},
                                     {"D2", ToBytes("D2-" + id)},
                                     {"D2Key", ToBytes("0123456789abcdef")}};
  }
  // Completes the oldest pending asynchronous call.
  void complete(const Result& r) {
    Done d;
    {
      std::lock_guard<std::mutex> lock(mu);
      ASSERT_FALSE(pending.empty());
      d = std::move(pending.front());
      pending.erase(pending.begin());
    }
    d(r);
  }

  void hold(Done done) {
    std::lock_guard<std::mutex> lock(mu);
    pending.push_back(std::move(done));
  }

  std::mutex mu;
  std::map<std::string, platform::ValueMap> tickets;
  std::vector<Done> pending;
  std::optional<std::string> ssoId;
  bool needsLogin = false;
  std::int64_t lastRefresh = 0;
  Calls calls;
};

class RecordingBind : public OmbraBindCallbackProtocol {
 public:
  explicit RecordingBind(Calls* order = nullptr) : order_(order) {}
  void onSucc() override { add("succ"); }
  void onFail(int code) override { add("fail:" + std::to_string(code)); }
  Calls calls;

 private:
  void add(const std::string& c) {
    calls.add(c);
    if (order_) order_->add("bind:" + c);
  }
  Calls* order_;
};

inline std::string Framed(const std::string& message) { return FromBytes(FrameOmbraBody(message)); }

inline std::string RegReply(int code) {
  morvane::im::im_service::stat_reg::RspBody r;
  r.mutable_msg_cmd_error_code()->set_uint32_err_code(code);
  r.set_uint32_hello_interval(300);
  return Framed(r.SerializeAsString());
}

class StatusFixture : public ProxyFixture {
 protected:
  void SetUp() override {
    // The framework's run-loop threads keep the clock they were made with: make them anew on
    // this test's manual clock.
    HarlSDK::resetForTesting();
    ProxyFixture::SetUp();
    ticketGant_ = std::make_shared<TicketGant>();
    ticketGant_->addTicket("alice", "1001");
    ticketGant_->addTicket("bob", "1002");
    SetGantHelper(ticketGant_);
    status_ = std::make_shared<RecordingStatus>(main_);
  }
  void TearDown() override {
    ops_.reset();
    ProxyFixture::TearDown();
    HarlSDK::resetForTesting();
  }
  OmbraSDKProxy& start() {
    proxy().setUserStatusListener(status_);
    auto& p = init();
    ops_ = InstallOmbraStatusOps(p);
    // The user-data report goes out with the first request; send it now so that the tests see
    // only their own records.
    p.sendMsgWithID(std::string(), "tessel64.warmup", ToBytes("w"), 5, nullptr);
    drain();
    clearRecords();
    return p;
  }
  std::vector<Dict> recordsOf(const std::string& cmd) {
    std::vector<Dict> out;
    for (auto& r : records())
      if (DictString(r, "cmd") == cmd) out.push_back(r);
    return out;
  }
  std::string lastSeq(const std::string& cmd) {
    auto rs = recordsOf(cmd);
    return rs.empty() ? "" : DictString(rs.back(), "seqId");
  }
  // A packet state as the framework reports it, on "harlsafethread".
  void deliver(const Dict& d) {
    HarlSafeRunloop::instance().thread().postAndWait(
        [&] { proxy().delegate()->onHarlPacketState(d); });
    drain();
  }
  void reply(const std::string& cmd, const std::string& seq, const std::string& uin,
             const std::string& body) {
    deliver(Dict{{"state", "3"},
                 {"serviceCmd", cmd},
                 {"seq", seq},
                 {"recvUin", uin},
                 {"recvTime", "1700000000000"},
                 {"recvData", ToBytes(body)}});
  }
  void fail(const std::string& cmd, const std::string& seq, int reason) {
    deliver(Dict{{"state", "4"},
                 {"serviceCmd", cmd},
                 {"seq", seq},
                 {"failReason", std::to_string(reason)},
                 {"recvTime", "0"}});
  }
  void advance(int seconds) {
    clock_.advance(std::chrono::seconds(seconds));
    drain();
  }
  // Binds and answers the registration with code 0.
  void bindOnline(const std::string& id, const std::string& tiny) {
    proxy().bindID(id, nullptr);
    drain();
    reply(OmbraStatusAdapter::kStatRegCmd, lastSeq(OmbraStatusAdapter::kStatRegCmd), tiny,
          RegReply(0));
  }

  std::shared_ptr<TicketGant> ticketGant_;
  std::shared_ptr<RecordingStatus> status_;
  std::shared_ptr<OmbraStatusOps> ops_;
};

}  // namespace harl::testing
