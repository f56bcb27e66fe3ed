#pragma once
// Test support for the login protocol: a protocol on its own run queue, a recording delegate in
// place of the login process, the trans tests' adapter (SSO route through the login peer to its
// ticket-login service, reports on a run-loop thread whose time-outs run on a manual clock), and
// the peer's account table.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "login/Tessel64_OstrelProtocol.h"
#include "login/Tessel64_TesselPlatformInfo.h"
#include "login/tests/GantTestSupport.h"
#include "login/tests/TransTestAdapter.h"
#include "login/tlv/TlvDeviceFields.h"
#include "login/tlv/TlvPlatform.h"
#include "login/tlv/TlvPromptFields.h"
#include "login/tlv/TlvRequestFields.h"
#include "platform/Clock.h"
#include "platform/Crypto.h"
#include "platform/RunLoopThread.h"
#include "platform/SerialQueue.h"
#include "tests/peer/login/LoginPeer.h"
#include "tests/peer/login/LoginService.h"

namespace gant::testing {

inline constexpr std::uint32_t kProtoSrcAppid = 0x20000001;
inline constexpr std::uint32_t kProtoDstAppid = 1400000001;
inline constexpr std::uint64_t kProtoUin = 144115000000010086ull;
inline constexpr std::uint64_t kProtoSalt = 0x0102030405060708ull;

struct ProtoEvent {
  std::string call;
  std::int32_t result = 0;
  Tessel64_OstrelErrInfo err;
  std::thread::id thread;
};

// Stands in for the login process.
class RecordingProcess : public Tessel64_OstrelSelfCallBackProcotol {
 public:
  void protocolLoginSuccess() override { add("success"); }
  void protocolLoginFailed(std::int32_t r, const Tessel64_OstrelErrInfo& e) override {
    add("failed", r, e);
  }
  void protocolLoginError(std::int32_t r, const Tessel64_OstrelErrInfo& e) override {
    add("error", r, e);
  }
  void protocolShowPicture() override { add("showPicture"); }
  void protocolRefreshPictureSucc() override { add("refreshPicture"); }
  void protocolInputSmsCodeBySmsVerifyLogin(std::int32_t flag) override { add("smsPrompt", flag); }
  void protocolSetPwdFlag(std::int8_t flag) override { pwdFlags.push_back(flag); }
  void networkInfo(const TesselStepInfo& info) override { infos.push_back(info); }
  bool isUserLoginProcess() const override { return true; }
  bool isEcdhBack() const override { return ecdhBack; }
  void setEcdhBackSig(const std::vector<std::uint8_t>& sig) override { backSigs.push_back(sig); }

  bool waitFor(std::size_t n) {
    return waiter.waitUntil([&] { return events.size() >= n; }, std::chrono::seconds(10));
  }
  std::vector<ProtoEvent> snapshot() {
    std::lock_guard<std::mutex> lock(waiter.mutex());
    return events;
  }

  bool ecdhBack = false;
  // Touched on the run queue only:
  std::vector<std::int8_t> pwdFlags;
  std::vector<TesselStepInfo> infos;
  std::vector<std::vector<std::uint8_t>> backSigs;

 private:
  void add(const char* call, std::int32_t r = 0, const Tessel64_OstrelErrInfo& e = {}) {
    ProtoEvent ev{call, r, e, std::this_thread::get_id()};
    waiter.notify([&] { events.push_back(ev); });
  }
  Waiter waiter;
  std::vector<ProtoEvent> events;
};

inline Bytes protoMd5(const std::string& text) {
  auto d = platform::crypto::md5(text.data(), text.size());
  return Bytes(d.begin(), d.end());
}

class ProtocolFixture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    makeTempHome("login_protocol");
    installDefaultTlvPlatform();
    keys_ = peer::login::LoginPeer::makeClientKeys();
    platform_info_shared().setECDHShareKey(keys_.shareKey.data(), keys_.compressedPub.data(),
                                           keys_.compressedPub.size());
  }

  void SetUp() override {
    peer_.setLoginService(&service_);
    thread_ = std::make_unique<platform::RunLoopThread>("proto-adapter", &clock_);
    setTesselSocketAdapterFactory([this](auto delegate) {
      return std::make_shared<TransTestAdapter>(delegate, &peer_, thread_.get(), false, &log_);
    });
    platform_info_shared().setTestHost("");
    platform_info_shared().setBIsTest(false);
    peer::login::LoginAccount account;
    account.name = "alice";
    account.uin = kProtoUin;
    account.salt = kProtoSalt;
    account.pwdMd5 = protoMd5("secret1");
    service_.addAccount(account);
    onQueue([&] {
      proto_ = Tessel64_OstrelProtocol::initWithClientVer(8001, 1, 1, &process_, &clock_);
      proto_->setProtocolDispatchQueue(&queue_);
      proto_->setSrcAppid(kProtoSrcAppid, 1, kProtoDstAppid, 1);
      proto_->setPkgHeadUin(kProtoUin);
      addText(0x112, "alice");
      auto t502 = std::make_shared<Tessel64_OstrelTlv_0x502>();
      t502->setDwAccountType(0);
      proto_->addBasicTlv(t502);
    });
  }

  void TearDown() override {
    onQueue([&] { proto_.reset(); });
    thread_->shutdown();
    queue_.shutdown();
    setTesselSocketAdapterFactory(nullptr);
  }

  void onQueue(const std::function<void()>& task) { queue_.postAndWait(task); }
  // Runs the adapter thread's and the run queue's pending work (twice: each may post to the
  // other).
  void drain() {
    for (int i = 0; i < 4; ++i) {
      thread_->postAndWait([] {});
      queue_.postAndWait([] {});
    }
  }

  void addText(std::uint16_t tag, const std::string& text) {
    auto t = std::make_shared<Tessel64_OstrelTlv_String>(tag);
    t->setSString(text);
    proto_->addBasicTlv(t);
  }
  void addBytes(std::uint16_t tag, const Bytes& bytes) {
    auto t = std::make_shared<Tessel64_OstrelTlv_Buff>(tag);
    t->setAcSigBuff(bytes);
    proto_->addBasicTlv(t);
  }

  // A TGTGT of `password` for the fixture account's salt.
  Tessel64_MemSig tgtgtFor(const std::string& password, std::uint8_t flag = 1) {
    Tessel64_MemSig sig;
    Bytes md5 = protoMd5(password);
    onQueue([&] {
      EXPECT_TRUE(proto_->genTGTGTbyPasswd(md5.data(), flag, &sig, 0, kProtoSalt, "alice", 0));
    });
    return sig;
  }

  std::size_t packetCount() {
    std::lock_guard<std::mutex> lock(log_.mu);
    return log_.packets.size();
  }
  Bytes packet(std::size_t i) {
    std::lock_guard<std::mutex> lock(log_.mu);
    return log_.packets.at(i);
  }
  TesselAdapterParams params(std::size_t i) {
    std::lock_guard<std::mutex> lock(log_.mu);
    return log_.params.at(i);
  }

  static inline peer::login::LoginPeer::ClientKeys keys_;
  platform::ManualClock clock_;
  peer::login::LoginPeer peer_;
  peer::login::LoginService service_;
  std::unique_ptr<platform::RunLoopThread> thread_;
  AdapterLog log_;
  platform::SerialQueue queue_{"Tessel64_test_run_queue"};
  RecordingProcess process_;
  std::shared_ptr<Tessel64_OstrelProtocol> proto_;
};

}  // namespace gant::testing
