// The ticket-login SDK's steps and report handling against the login peer's ticket-login
// service; the SDK delegate's reports are recorded on the run queue.
#include <gtest/gtest.h>

#include "login/Tessel64_OstrelSdk.h"
#include "login/Tessel64_OstrelWording.h"
#include "login/tests/ProtocolTestSupport.h"
#include "login/tlv/TlvListReader.h"
#include "platform/MainLoop.h"

namespace gant::testing {
namespace {

using peer::login::LoginService;

struct SdkEvent {
  std::string call;
  std::int32_t result = 0;
  std::int32_t tag = 0;
  bool hasErr = false;
  Tessel64_OstrelErrInfo err;
  std::vector<Tessel64_MemSig> sigs;
  Tessel64_OstrelUserInfo user;
  std::optional<Bytes> pwdSig;
  std::thread::id thread;
};

class RecordingSdkDelegate : public Tessel64_OstrelSdkDelegate {
 public:
  void loginSuccessSig(const std::vector<Tessel64_MemSig>& sigs,
                       const Tessel64_OstrelUserInfo& user, const std::optional<Bytes>& pwdSig,
                       std::int32_t tag) override {
    SdkEvent e;
    e.call = "success";
    e.tag = tag;
    e.sigs = sigs;
    e.user = user;
    e.pwdSig = pwdSig;
    add(std::move(e));
  }
  void loginFailed(std::int32_t r, const Tessel64_OstrelErrInfo* err, std::int32_t tag) override {
    addErr("failed", r, err, tag);
  }
  void SmsVerifyLoginFailed(std::int32_t r, const Tessel64_OstrelErrInfo* err,
                            std::int32_t tag) override {
    addErr("smsFailed", r, err, tag);
  }
  void showPicture(const Bytes&, const std::map<std::string, std::string>&,
                   std::int32_t tag) override {
    addErr("picture", 0, nullptr, tag);
  }
  void inputSmsCodeBySmsVerifyLogin(std::uint16_t, std::uint16_t, const std::string&,
                                    std::int32_t flag, std::int32_t tag) override {
    addErr("smsPrompt", flag, nullptr, tag);
  }
  void SmsCodeSuccessBySmsVerifyLogin(std::int32_t tag) override {
    addErr("smsOk", 0, nullptr, tag);
  }

  bool waitFor(std::size_t n) {
    return waiter.waitUntil([&] { return events.size() >= n; }, std::chrono::seconds(10));
  }
  std::vector<SdkEvent> snapshot() {
    std::lock_guard<std::mutex> lock(waiter.mutex());
    return events;
  }

 private:
  void addErr(const char* call, std::int32_t r, const Tessel64_OstrelErrInfo* err,
              std::int32_t tag) {
    SdkEvent e;
    e.call = call;
    e.result = r;
    e.tag = tag;
    if (err) {
      e.hasErr = true;
      e.err = *err;
    }
    add(std::move(e));
  }
  void add(SdkEvent e) {
    e.thread = std::this_thread::get_id();
    waiter.notify([&] { events.push_back(std::move(e)); });
  }
  Waiter waiter;
  std::vector<SdkEvent> events;
};

class LoginSteps : public ProtocolFixture {
 protected:
  void SetUp() override {
    ProtocolFixture::SetUp();
    // A fresh program: the default process has index 0.
    Tessel64_UserLoginProcess::resetIndexCounterForTesting(0);
    delegate_ = std::make_shared<RecordingSdkDelegate>();
    sdk_ = std::make_shared<Tessel64_OstrelSdk>("1.0", 1, delegate_, &clock_);
    sdk_->setSdkDispatchQueue(queue_);
    platform_info_shared().setDdwSmsVerifyLoginMUin(0);
    queueThread_ = [&] {
      std::thread::id id;
      onQueue([&] { id = std::this_thread::get_id(); });
      return id;
    }();
  }
  void TearDown() override {
    onQueue([&] { sdk_.reset(); });
    ProtocolFixture::TearDown();
  }
  std::int32_t call(const std::function<std::int32_t()>& f) {
    std::int32_t rc = -99;
    onQueue([&] { rc = f(); });
    drain();
    return rc;
  }
  std::int32_t passwordLogin(const std::string& account, const std::string& password) {
    return call([&] {
      Tessel64_OstrelSdk::Passwd pw;
      pw.text = password;
      return sdk_->loginWithPasswd(account, 0, kProtoDstAppid, pw, 0x40040, 1);
    });
  }
  Tessel64_UserLoginProcess& defaultProcess() {
    return *sdk_->userLoginProcessManager().defaultUserLoginProcess();
  }
  // Waits for the n-th report and checks it came on the run queue.
  SdkEvent report(std::size_t n) {
    EXPECT_TRUE(delegate_->waitFor(n));
    drain();
    auto events = delegate_->snapshot();
    EXPECT_EQ(events.size(), n);
    if (events.size() < n) return {};
    EXPECT_EQ(events[n - 1].thread, queueThread_);
    return events[n - 1];
  }

  std::shared_ptr<RecordingSdkDelegate> delegate_;
  std::shared_ptr<Tessel64_OstrelSdk> sdk_;
  std::thread::id queueThread_;
};

TEST_F(LoginSteps, TextPasswordLooksTheNameUpThenLogsIn) {
  ASSERT_EQ(passwordLogin("  alice\t", "secret1"), 0);
  SdkEvent ev = report(1);
  ASSERT_EQ(ev.call, "success");
  auto reqs = service_.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].subCmd, 25);
  EXPECT_EQ(reqs[1].subCmd, 9);
  // The bitmap goes out with 0xC0 added.
  auto t100 = peer::login::decodeReq0x100(reqs[1].find(0x100)->value);
  ASSERT_TRUE(t100);
  EXPECT_EQ(t100->getSig, 0x400C0u);
  EXPECT_EQ(platform_info_shared().ddwSmsVerifyLoginMUin(), kProtoSalt);
  // D2 before TGT (fixed order), the issued values, the user and a password signature.
  auto issued = service_.issued().back();
  std::map<std::string, Bytes> byName;
  for (const auto& s : ev.sigs) byName[s.sigName] = s.sig;
  EXPECT_EQ(byName["D2"], issued.d2);
  EXPECT_EQ(byName["TGT"], issued.tgt);
  EXPECT_EQ(ev.user.dwUserUin, kProtoUin);
  EXPECT_EQ(ev.user.sUserMainAccount, "alice");
  ASSERT_TRUE(ev.pwdSig);
  onQueue([&] {
    EXPECT_EQ(sdk_->getTinyId("alice"), std::to_string(kProtoUin));
    std::vector<Tessel64_MemSig> sigs;
    ASSERT_TRUE(sdk_->userSigArray(&sigs, "alice", kProtoDstAppid, 0x40040, 0, {}, -1));
    EXPECT_EQ(sigs[0].sig, issued.d2);
    EXPECT_EQ(sigs[0].sigKey, issued.d2Key);
    EXPECT_EQ(sigs[1].sigKey, issued.tgtKey);
    EXPECT_EQ(defaultProcess().iLoginState, 0);
    EXPECT_TRUE(defaultProcess().tmpUserPasswd.empty());
  });
  EXPECT_EQ(platform_info_shared().lastLoginUserAccount(), "alice");

  // The remembered signatures make an exchange possible: sub-command 15, the issued TGTGT.
  std::int32_t tag = -1;
  ASSERT_EQ(call([&] {
              return sdk_->loginByExchangeSig("alice", 0, kProtoDstAppid, kProtoDstAppid, 0x40040,
                                              &tag);
            }),
            0);
  EXPECT_EQ(tag, 10);
  ev = report(2);
  ASSERT_EQ(ev.call, "success");
  EXPECT_EQ(ev.tag, 10);
  EXPECT_EQ(service_.requests().back().subCmd, 15);
  EXPECT_EQ(service_.requests().back().find(0x106)->value, issued.tgtgt);
}

TEST_F(LoginSteps, StepRefusals) {
  struct Case {
    const char* name;
    std::function<void()> prepare;
    std::function<std::int32_t()> step;
    std::int32_t expected;
  };
  const Case cases[] = {
      {"exchange of an unknown account", [] {},
       [&] { return sdk_->loginByExchangeSig("nobody", 0, 1, 1, 0x40040); }, -2202},
      {"text password with flag 64", [] {},
       [&] {
         Tessel64_OstrelSdk::Passwd pw;
         pw.text = "x";
         return sdk_->loginWithPasswd("alice", 0, 1, pw, 0, 64);
       },
       -2202},
      {"bytes password with flag 1", [] {},
       [&] {
         Tessel64_OstrelSdk::Passwd pw;
         pw.bytes = Bytes(16, 1);
         return sdk_->loginWithPasswd("alice", 0, 1, pw, 0, 1);
       },
       -2202},
      {"guest digest under 16 bytes", [] {},
       [&] {
         Tessel64_OstrelSdk::Passwd pw;
         pw.bytes = Bytes(15, 1);
         return sdk_->loginWithPasswd("g", 0, 1, pw, 0, 64);
       },
       -2202},
      {"SMS login on a process in state 1", [&] { defaultProcess().iLoginState = 1; },
       [&] {
         Tessel64_OstrelSdk::Passwd pw;
         pw.bytes = Bytes(16, 1);
         return sdk_->loginBySmsVerifyLogin("smsuser", 0, 1, pw, 0, 32);
       },
       -2201},
      {"picture step with no login", [&] { defaultProcess().iLoginState = 0; },
       [&] { return sdk_->refreshPictureData("alice"); }, -2201},
      {"picture step with a request waiting",
       [&] {
         defaultProcess().iLoginState = 1;
         defaultProcess().iInProcess = 1;
       },
       [&] { return sdk_->checkPictureAndLogin("alice", "abcd"); }, -2201},
      {"a tag naming no process", [] {}, [&] { return sdk_->refreshPictureData("alice", 77); },
       -2202},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    onQueue([&] { sdk_->__resetLoginProcess__(defaultProcess()); });
    onQueue(c.prepare);
    std::size_t before = service_.requests().size();
    EXPECT_EQ(call(c.step), c.expected);
    EXPECT_EQ(service_.requests().size(), before);
  }
  // A wrong kind leaves the process untouched, though the last account is recorded.
  onQueue([&] { EXPECT_EQ(defaultProcess().tmpUserAccount, ""); });
  EXPECT_EQ(platform_info_shared().lastLoginUserAccount(), "smsuser");
  EXPECT_TRUE(delegate_->snapshot().empty());
}

TEST_F(LoginSteps, ReturnValueMapping) {
  struct Case {
    std::int32_t code, returned, inProcess;
  };
  const Case cases[] = {{0, 0, 1},     {1, -2200, 0}, {5, -2200, 0}, {2, 2, 0},
                        {3, -2202, 0}, {4, -2202, 0}, {6, -2202, 0}};
  onQueue([&] {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.code);
      Tessel64_UserLoginProcess& p = defaultProcess();
      p.iInProcess = 0;
      EXPECT_EQ(sdk_->returnValue(c.code, p), c.returned);
      EXPECT_EQ(p.iInProcess, c.inProcess);
    }
    EXPECT_FALSE(sdk_->resetLoginProcess(55));
    EXPECT_TRUE(sdk_->resetLoginProcess(0));
    EXPECT_EQ(defaultProcess().iInProcess, 0);
  });
}

TEST_F(LoginSteps, FailureResults) {
  struct Case {
    const char* name;
    std::uint8_t code;      // forced reply code (the login proper)
    std::int32_t reported;  // result the delegate gets
    bool forgetsUin;
  };
  const Case cases[] = {
      {"wrong password (16)", 1, -2202, true},
      {"other refusal (19)", 77, -2202, true},
      {"unusable reply (6) reaches the user as a time-out", 0, -2200, false},
      {"disabled key agreement twice (256)", 180, -2200, false},
  };
  std::size_t n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform_info_shared().setNameToConfig("alice", kProtoUin);
    bool unusable = std::string(c.name).find("unusable") != std::string::npos;
    std::uint8_t code = c.code;
    service_.setScript(
        [code,
         unusable](const peer::login::LoginRequest& r) -> std::optional<LoginService::Forced> {
          if (r.subCmd != 9) return std::nullopt;
          if (unusable) return LoginService::Forced{0, {}};
          return LoginService::Forced{code, {}};
        });
    if (unusable) service_.setFault(LoginService::Fault::kNoEtx, 1);
    platform_info_shared().setDdwSmsVerifyLoginMUin(kProtoSalt);
    ASSERT_EQ(call([&] {
                Tessel64_OstrelSdk::Passwd pw;
                pw.text = "secret1";
                return sdk_->__loginWithPasswd(defaultProcess(), "alice", 0, kProtoDstAppid, pw,
                                               0x40040, 1, 0);
              }),
              0);
    SdkEvent ev = report(++n);
    EXPECT_EQ(ev.call, "failed");
    EXPECT_EQ(ev.result, c.reported);
    EXPECT_TRUE(ev.hasErr);
    onQueue([&] {
      EXPECT_EQ(sdk_->getTinyId("alice").has_value(), !c.forgetsUin);
      EXPECT_EQ(defaultProcess().iLoginState, 0);
    });
  }
  service_.setScript({});
}

TEST_F(LoginSteps, LoginWithoutUserRecordIsReportedWithWordings) {
  service_.setScript([](const peer::login::LoginRequest& r) -> std::optional<LoginService::Forced> {
    if (r.subCmd != 9) return std::nullopt;
    return LoginService::Forced{0, {}};
  });
  ASSERT_EQ(passwordLogin("alice", "secret1"), 0);
  SdkEvent ev = report(1);
  EXPECT_EQ(ev.call, "failed");
  EXPECT_EQ(ev.result, -2202);
  ASSERT_TRUE(ev.hasErr);
  EXPECT_EQ(ev.err.sErrorTitle,
            Tessel64_OstrelWording::singleton().wording("Tessel64_kWordingLoginFailed"));
  EXPECT_EQ(ev.err.sErrorMsg,
            Tessel64_OstrelWording::singleton().wording("Tessel64_kWordingLoginFailedAndTry"));
}

TEST_F(LoginSteps, ExpiredA2ClearsTheAppsSignatures) {
  ASSERT_EQ(passwordLogin("alice", "secret1"), 0);
  ASSERT_EQ(report(1).call, "success");
  service_.setScript([](const peer::login::LoginRequest&) {
    return std::optional<LoginService::Forced>(LoginService::Forced{15, {}});
  });
  ASSERT_EQ(call([&] {
              return sdk_->loginByExchangeSig("alice", 0, kProtoDstAppid, kProtoDstAppid, 0x40040,
                                              nullptr);
            }),
            0);
  SdkEvent ev = report(2);
  EXPECT_EQ(ev.result, -2202);
  onQueue([&] {
    auto store = sdk_->userSigStore(std::to_string(kProtoUin));
    ASSERT_TRUE(store);
    EXPECT_EQ(store->sigByAppid(kProtoDstAppid, "D2"), nullptr);
  });
}

TEST_F(LoginSteps, PictureChallenge) {
  service_.editAccount("alice", [](peer::login::LoginAccount& a) { a.pictureFirst = true; });
  ASSERT_EQ(passwordLogin("alice", "secret1"), 0);
  SdkEvent ev = report(1);
  ASSERT_EQ(ev.call, "picture");
  onQueue([&] {
    EXPECT_EQ(defaultProcess().iLoginState, 1);
    EXPECT_EQ(defaultProcess().iInProcess, 0);
  });
  ASSERT_EQ(call([&] { return sdk_->checkPictureAndLogin("alice", "zzzz"); }), 0);
  EXPECT_EQ(report(2).call, "picture");
  ASSERT_EQ(call([&] { return sdk_->checkPictureAndLogin("alice", "abcd"); }), 0);
  EXPECT_EQ(report(3).call, "success");
}

TEST_F(LoginSteps, HarvestTable) {
  // Two app ids carry a D2: both are stored, only the first enters the list; ST (0x11d) records
  // are appended for each.
  onQueue([&] {
    Tessel64_UserLoginProcess& p = defaultProcess();
    p.iLoginState = 3;
    p.setPkgHeadUin(kProtoUin);
    auto put = [&](std::uint32_t dst, std::uint16_t tag, Bytes v) {
      p.setSrcAppid(1, 1, dst, 1);
      auto t = std::make_shared<Tessel64_OstrelTlv_Buff>(tag);
      t->setAcSigBuff(std::move(v));
      p.addBasicTlv(t);
    };
    put(101, 0x143, {1});
    put(202, 0x143, {2});
    put(101, 0x305, {9});
    sdk_->protocolLoginSuccess(p);
  });
  SdkEvent ev = report(1);
  ASSERT_EQ(ev.sigs.size(), 1u);
  EXPECT_EQ(ev.sigs[0].sigName, "D2");
  EXPECT_FALSE(ev.pwdSig);  // no new TGTGT
  onQueue([&] {
    auto store = sdk_->userSigStore(std::to_string(kProtoUin));
    ASSERT_TRUE(store);
    ASSERT_NE(store->sigByAppid(101, "D2"), nullptr);
    ASSERT_NE(store->sigByAppid(202, "D2"), nullptr);
    EXPECT_EQ(store->sigByAppid(101, "D2")->sigKey, Bytes{9});
    EXPECT_EQ(store->sigByAppid(202, "D2")->sig, Bytes{2});
  });
  // A failure with no login under way reports nothing.
  onQueue([&] { sdk_->protocolLoginFailed(defaultProcess(), 1, Tessel64_OstrelErrInfo{}); });
  drain();
  EXPECT_EQ(delegate_->snapshot().size(), 1u);
}

TEST_F(LoginSteps, TestEnvironmentAlertStoresNothing) {
  platform::MainLoop::instance().setMainThread();
  std::vector<TlvTipsAlert> alerts;
  setTlvTipsAlertHook([&](const TlvTipsAlert& a) { alerts.push_back(a); });
  std::string host = platform_info_shared().testHost();
  onQueue([&] { sdk_->setRemortServer("10.0.0.9", 8443); });
  platform::MainLoop::instance().runPending();
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0].content,
            Tessel64_OstrelWording::singleton().wording("Tessel64_kWordingUsingTestEnv"));
  EXPECT_EQ(platform_info_shared().testHost(), host);
  setTlvTipsAlertHook({});
}

}  // namespace
}  // namespace gant::testing
