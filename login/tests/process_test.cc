// Login processes and their pool against the login peer's ticket-login service.
#include <gtest/gtest.h>

#include <climits>

#include "login/Tessel64_UserLoginProcess.h"
#include "login/tests/ProtocolTestSupport.h"

namespace gant::testing {
namespace {

using peer::login::LoginService;

struct OwnerEvent {
  std::string call;
  std::int32_t tag = 0;
  std::int32_t result = 0;
};

class RecordingOwner : public Tessel64_ProcessCallback {
 public:
  void protocolLoginSuccess(Tessel64_UserLoginProcess& p) override { add("success", p); }
  void protocolLoginFailed(Tessel64_UserLoginProcess& p, std::int32_t r,
                           const Tessel64_OstrelErrInfo&) override {
    add("failed", p, r);
  }
  void protocolLoginError(Tessel64_UserLoginProcess& p, std::int32_t r,
                          const Tessel64_OstrelErrInfo&) override {
    add("error", p, r);
  }
  void protocolShowPicture(Tessel64_UserLoginProcess& p) override { add("picture", p); }
  void protocolRefreshPictureSucc(Tessel64_UserLoginProcess& p) override { add("refresh", p); }
  void protocolInputSmsCodeBySmsVerifyLogin(Tessel64_UserLoginProcess& p, std::int32_t f) override {
    add("sms", p, f);
  }
  bool waitFor(std::size_t n) {
    return waiter.waitUntil([&] { return events.size() >= n; }, std::chrono::seconds(10));
  }
  std::vector<OwnerEvent> snapshot() {
    std::lock_guard<std::mutex> lock(waiter.mutex());
    return events;
  }

 private:
  void add(const char* call, Tessel64_UserLoginProcess& p, std::int32_t r = 0) {
    OwnerEvent ev{call, p.dwProcessIndex(), r};
    waiter.notify([&] { events.push_back(ev); });
  }
  Waiter waiter;
  std::vector<OwnerEvent> events;
};

class LoginProcesses : public ProtocolFixture {
 protected:
  void SetUp() override {
    ProtocolFixture::SetUp();
    Tessel64_UserLoginProcess::resetIndexCounterForTesting(0);
    owner_ = std::make_shared<RecordingOwner>();
    onQueue([&] {
      manager_ = std::make_unique<Tessel64_UserLoginProcessManager>(
          8001, "1.0", 1, 1, owner_, std::weak_ptr<Tessel64_OstrelSdkDelegate>{}, &clock_);
      manager_->setProcessDispatchQueue(&queue_);
    });
  }
  void TearDown() override {
    onQueue([&] { manager_.reset(); });
    ProtocolFixture::TearDown();
  }

  // A process ready to log the fixture account in.
  std::shared_ptr<Tessel64_UserLoginProcess> prepared() {
    std::shared_ptr<Tessel64_UserLoginProcess> p;
    onQueue([&] {
      p = manager_->emptyUserLoginProcess();
      p->setSrcAppid(kProtoSrcAppid, 1, kProtoDstAppid, 1);
      p->setPkgHeadUin(kProtoUin);
      p->tmpUserAccount = "alice";
      auto name = std::make_shared<Tessel64_OstrelTlv_String>(0x112);
      name->setSString("alice");
      p->addBasicTlv(name);
      p->addBasicTlv(std::make_shared<Tessel64_OstrelTlv_0x502>());
    });
    return p;
  }
  Tessel64_MemSig tgtgtOf(Tessel64_UserLoginProcess& p, const std::string& password) {
    Tessel64_MemSig sig;
    Bytes md5 = protoMd5(password);
    onQueue([&] {
      EXPECT_TRUE(
          p.ostrelProtocol().genTGTGTbyPasswd(md5.data(), 1, &sig, 0, kProtoSalt, "alice", 0));
    });
    return sig;
  }
  std::int32_t step(const std::function<std::int32_t()>& f) {
    std::int32_t rc = -1;
    onQueue([&] { rc = f(); });
    drain();
    return rc;
  }

  std::shared_ptr<RecordingOwner> owner_;
  std::unique_ptr<Tessel64_UserLoginProcessManager> manager_;
};

TEST_F(LoginProcesses, IndicesAndHandingOut) {
  onQueue([&] {
    EXPECT_EQ(manager_->defaultUserLoginProcess()->dwProcessIndex(), 0);
    auto a = manager_->emptyUserLoginProcess();
    auto b = manager_->emptyUserLoginProcess();
    EXPECT_EQ(a->dwProcessIndex(), 10);
    EXPECT_EQ(b->dwProcessIndex(), 20);
    EXPECT_TRUE(a->isInUse);
    // Two idle listed processes: the later one is handed out; the default is never listed.
    a->resetLoginProcess();
    b->resetLoginProcess();
    EXPECT_EQ(manager_->emptyUserLoginProcess(), b);
    EXPECT_EQ(manager_->emptyUserLoginProcess(), a);
    EXPECT_EQ(manager_->processCountForTesting(), 2u);
    EXPECT_EQ(manager_->userLoginProcessByTag(20), b);
    EXPECT_EQ(manager_->userLoginProcessByTag(0), manager_->defaultUserLoginProcess());
    EXPECT_EQ(manager_->userLoginProcessByTag(30), nullptr);
  });
  // The counter restarts at 10 before it would overflow.
  Tessel64_UserLoginProcess::resetIndexCounterForTesting(INT32_MAX - 15);
  onQueue([&] {
    auto c = manager_->emptyUserLoginProcess();
    auto d = manager_->emptyUserLoginProcess();
    EXPECT_EQ(c->dwProcessIndex(), INT32_MAX - 15);
    EXPECT_EQ(d->dwProcessIndex(), 10);
  });
}

TEST_F(LoginProcesses, PublicSettingsReachTheNextProcessOnce) {
  onQueue([&] {
    auto older = std::make_shared<Tessel64_OstrelTlv_0x166>();
    older->setCImgType(1);
    auto newer = std::make_shared<Tessel64_OstrelTlv_0x166>();
    newer->setCImgType(2);
    manager_->setPublicBasicInfoTlv(older);
    manager_->setPublicBasicInfoTlv(newer);
    manager_->setDwTmpSubAppid(5);
    EXPECT_EQ(manager_->publicTlvCountForTesting(), 1u);
    auto p = manager_->emptyUserLoginProcess();
    auto got = std::dynamic_pointer_cast<Tessel64_OstrelTlv_0x166>(p->basicTlvByTag(0x166));
    ASSERT_TRUE(got);
    EXPECT_EQ(got->cImgType(), 2);
    EXPECT_EQ(p->dwTmpSubAppid, 5u);
    EXPECT_EQ(manager_->publicTlvCountForTesting(), 0u);
    EXPECT_EQ(manager_->dwTmpSubAppid(), 0u);
    auto q = manager_->emptyUserLoginProcess();
    EXPECT_EQ(q->basicTlvByTag(0x166), nullptr);
    EXPECT_EQ(q->dwTmpSubAppid, 1u);
  });
}

TEST_F(LoginProcesses, ResendOnDisabledKeyAgreement) {
  struct Case {
    const char* name;
    bool lookup;
    bool always180;  // else 180 (with the ECDH-back signature) once
    std::size_t requests;
    const char* call;
    std::int32_t result;
  };
  const Case cases[] = {
      {"lookup: reported at once", true, true, 1, "failed", 256},
      {"login: one resend in key mode 2, then success", false, false, 2, "success", 0},
      {"login: a second 256 is reported", false, true, 2, "failed", 256},
  };
  std::size_t n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    service_.clearRequests();
    if (c.always180) {
      service_.setScript([](const peer::login::LoginRequest&) {
        return std::optional<LoginService::Forced>(LoginService::Forced{
            180, {peer::login::reply0x161({peer::login::replyBytes(0x172, Bytes{0xEC})})}});
      });
    } else {
      service_.setScript({});
      service_.editAccount("alice", [](peer::login::LoginAccount& a) { a.ecdhBackOnce = true; });
    }
    auto p = prepared();
    if (c.lookup) {
      ASSERT_EQ(step([&] { return p->getRandSalt(); }), 0);
    } else {
      Tessel64_MemSig tgtgt = tgtgtOf(*p, "secret1");
      ASSERT_EQ(step([&] { return p->loginWithPasswd(tgtgt, std::nullopt, 1); }), 0);
    }
    ASSERT_TRUE(owner_->waitFor(++n));
    drain();
    auto events = owner_->snapshot();
    ASSERT_EQ(events.size(), n);
    EXPECT_EQ(events.back().call, c.call);
    EXPECT_EQ(events.back().result, c.result);
    EXPECT_EQ(events.back().tag, p->dwProcessIndex());
    auto reqs = service_.requests();
    ASSERT_EQ(reqs.size(), c.requests);
    if (c.requests == 2) {
      EXPECT_EQ(reqs[0].mode, 1);
      EXPECT_EQ(reqs[1].mode, 2);
      EXPECT_EQ(reqs[1].error, "");
      EXPECT_NE(reqs[1].find(0x172), nullptr);
      EXPECT_EQ(reqs[1].find(0x106)->value, reqs[0].find(0x106)->value);
    }
    onQueue([&] {
      EXPECT_EQ(p->isEcdhBackFlag(), 1u);  // every 180 above carried 0x172
      p->resetLoginProcess();
      EXPECT_EQ(p->isEcdhBackFlag(), 0u);
      EXPECT_TRUE(p->ecdhBackSig().empty());
    });
  }
}

TEST_F(LoginProcesses, NoPasswordFlagStoredForTheAccount) {
  service_.editAccount("alice", [](peer::login::LoginAccount& a) { a.pwdFlag = 1; });
  auto p = prepared();
  Tessel64_MemSig tgtgt = tgtgtOf(*p, "secret1");
  ASSERT_EQ(step([&] { return p->loginWithPasswd(tgtgt, std::nullopt, 1); }), 0);
  ASSERT_TRUE(owner_->waitFor(1));
  EXPECT_EQ(owner_->snapshot().back().call, "success");
  EXPECT_TRUE(platform_info_shared().getNoPwdFlagForUser("alice"));
}

TEST_F(LoginProcesses, OperationRecords) {
  auto p = prepared();
  onQueue([&] {
    EXPECT_FALSE(p->setProcessEnd("login", 0));
    EXPECT_TRUE(p->setProcessBegin("login", 1, std::string("alice")));
    EXPECT_TRUE(p->setProcessBegin("refresh"));
    EXPECT_FALSE(p->setProcessEnd("other", 0));
    EXPECT_EQ(p->openRecordForTesting().at("type"), "login");
    EXPECT_EQ(p->openRecordForTesting().at("ltype"), "1");
    EXPECT_TRUE(p->setProcessStep("login", 3));
    EXPECT_EQ(p->openRecordForTesting().at("rst1"), "3");
  });
  clock_.advanceMs(40);
  ASSERT_EQ(step([&] { return p->getRandSalt(); }), 0);
  ASSERT_TRUE(owner_->waitFor(1));
  onQueue([&] {
    EXPECT_EQ(p->openRecordLogSizeForTesting(), 1u);
    // Ending the waiting record swaps it in first; the login record stays open.
    EXPECT_TRUE(p->setProcessEnd("refresh", 0));
    EXPECT_EQ(p->openRecordForTesting().at("type"), "login");
    EXPECT_TRUE(p->setProcessEnd(std::nullopt, -2204));
    EXPECT_TRUE(p->openRecordForTesting().empty());
  });
}

}  // namespace
}  // namespace gant::testing
