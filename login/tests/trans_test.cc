// The trans SDK and its transport against the login peer.
#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <random>

#include "login/Tessel64_OstrelTranSdk.h"
#include "login/Tessel64_TesselPlatformInfo.h"
#include "login/TesselHelpers.h"
#include "login/TesselLog.h"
#include "login/tests/TransTestAdapter.h"
#include "platform/Clock.h"
#include "platform/RunLoopThread.h"
#include "tests/peer/login/LoginPeer.h"

namespace gant {
namespace {

using Bytes = std::vector<std::uint8_t>;
using peer::login::LoginPeer;
using Script = LoginPeer::Script;

struct Event {
  std::string kind;  // "v2", "plain", "failed_v2", "failed_msg", "failed_data"
  std::int32_t code = 0;
  std::optional<std::string> message;
  Bytes data;
};

class Recorder {
 public:
  void add(Event e) {
    std::lock_guard<std::mutex> lock(mu_);
    events_.push_back(std::move(e));
    cv_.notify_all();
  }
  bool waitFor(std::size_t n) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return events_.size() >= n; });
  }
  std::vector<Event> events() {
    std::lock_guard<std::mutex> lock(mu_);
    return events_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Event> events_;
};

Bytes bytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }

class LoginTrans : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    home_ = std::filesystem::temp_directory_path() / ("login_trans_" + std::to_string(::getpid()));
    std::filesystem::create_directories(home_);
    ::setenv("LANTREL_HOME", home_.c_str(), 1);
    keys_ = LoginPeer::makeClientKeys();
    ASSERT_EQ(keys_.compressedPub.size(), 25u);
    platform_info_shared().setECDHShareKey(keys_.shareKey.data(), keys_.compressedPub.data(),
                                           keys_.compressedPub.size());
    platform_info_shared().setDwMyVer(0x51);
  }
  static void TearDownTestSuite() { std::filesystem::remove_all(home_); }

  void SetUp() override {
    thread_ = std::make_unique<platform::RunLoopThread>("login-adapter", &clock_);
    installAdapters(false);
    delegate_ = std::make_shared<Tessel64_OstrelTranDelegate>();
    delegate_->tranSuccess_v2 = [this](Tessel64_OstrelTranSdk&, const Bytes& d) {
      recorder_.add({"v2", 0, std::nullopt, d});
    };
    delegate_->tranFailed_v2 = [this](Tessel64_OstrelTranSdk&, std::int32_t c,
                                      const std::optional<std::string>& m) {
      recorder_.add({"failed_v2", c, m, {}});
    };
    delegate_->tranFailed_withData = [this](std::int32_t c, const Bytes& d) {
      recorder_.add({"failed_data", c, std::nullopt, d});
    };
    sdk_ = Tessel64_OstrelTranSdk::initWithTesselSdk(nullptr, delegate_);
    platform_info_shared().setTestHost("");
    platform_info_shared().setBIsTest(false);
  }

  void TearDown() override {
    sdk_->resetTranProcess();
    thread_->shutdown();
    sdk_.reset();
    setTesselSocketAdapterFactory(nullptr);
  }

  void installAdapters(bool sync) {
    setTesselSocketAdapterFactory([this, sync](auto delegate) {
      return std::make_shared<testing::TransTestAdapter>(delegate, &peer_, thread_.get(), sync,
                                                         &log_);
    });
  }

  std::size_t packetCount() {
    std::lock_guard<std::mutex> lock(log_.mu);
    return log_.packets.size();
  }
  Bytes packet(std::size_t i) {
    std::lock_guard<std::mutex> lock(log_.mu);
    return log_.packets.at(i);
  }
  // Waits until the peer has seen `n` requests.
  bool waitForRequests(std::size_t n) {
    for (int i = 0; i < 1000; ++i) {
      if (peer_.requests().size() >= n) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  // Lets the adapter thread run what is posted so far.
  void drainAdapter() {
    thread_->postAndWait([] {});
  }

  static inline std::filesystem::path home_;
  static inline LoginPeer::ClientKeys keys_;
  platform::ManualClock clock_;
  std::unique_ptr<platform::RunLoopThread> thread_;
  LoginPeer peer_;
  testing::AdapterLog log_;
  Recorder recorder_;
  std::shared_ptr<Tessel64_OstrelTranDelegate> delegate_;
  std::shared_ptr<Tessel64_OstrelTranSdk> sdk_;
};

TEST_F(LoginTrans, KcPacketLayoutAndRoundTrip) {
  Bytes data(10, 0);
  ASSERT_EQ(sdk_->sendToTesselTran(0, 7, &data), 0);
  ASSERT_TRUE(recorder_.waitFor(1));
  Bytes p = packet(0);
  ASSERT_EQ(p.size(), 89u);
  EXPECT_EQ(p[0], 0x02);
  EXPECT_EQ(p[1], 0x00);
  EXPECT_EQ(p[2], 0x59);
  Bytes head(p.begin() + 3, p.begin() + 32);
  Bytes want = {0x1F, 0x41, 0x08, 0x38};
  want.resize(14, 0);  // sequence and account number
  for (std::uint8_t b : {0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01}) want.push_back(b);
  want.resize(29, 0);  // pub no and instance id
  EXPECT_EQ(head, want);
  EXPECT_EQ(p.back(), 0x03);

  auto reqs = peer_.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].error, "");
  EXPECT_EQ(reqs[0].route, "tessel64.trans_emp");
  EXPECT_FALSE(reqs[0].ecdhForm);
  EXPECT_EQ(reqs[0].tranType, 0);
  EXPECT_EQ(reqs[0].role, 7u);
  EXPECT_EQ(reqs[0].data, data);
  EXPECT_FALSE(reqs[0].structure);
  auto ev = recorder_.events();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].kind, "v2");
  EXPECT_EQ(ev[0].data, data);
  EXPECT_EQ(sdk_->iInTranProcess(), 0);
  {
    std::lock_guard<std::mutex> lock(log_.mu);
    EXPECT_EQ(log_.params[0], (TesselAdapterParams{{"cmd", "tessel64.trans_emp"}}));
    EXPECT_EQ(log_.timeouts[0], 10.0);
  }
}

TEST_F(LoginTrans, EcdhRoundTripsUnderEitherKey) {
  for (bool underShare : {false, true}) {
    SCOPED_TRACE(underShare);
    peer_.setReplyUnderShareKey(underShare);
    Bytes data = bytesOf("ticket request");
    std::size_t before = peer_.requests().size();
    ASSERT_EQ(sdk_->sendToTesselTranECDH(0, 0x810, &data), 0);
    ASSERT_TRUE(recorder_.waitFor(before + 1));
    Bytes p = packet(before);
    EXPECT_EQ(p[3 + 15], 6);  // cCmdVer
    EXPECT_EQ(p[32], 1);
    EXPECT_EQ(p[33], 1);  // type 1
    EXPECT_EQ(p[50], 0x01);
    EXPECT_EQ(p[51], 0x02);
    EXPECT_EQ(p[52], 0);
    EXPECT_EQ(p[53], 25);
    EXPECT_EQ(Bytes(p.begin() + 54, p.begin() + 79), keys_.compressedPub);
    auto r = peer_.requests().at(before);
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.shareKey, keys_.shareKey);
    EXPECT_FALSE(r.hasBackBlock);
    EXPECT_EQ(r.role, 0x810u);
    EXPECT_EQ(r.data, data);
    auto ev = recorder_.events();
    EXPECT_EQ(ev.back().kind, "v2");
    EXPECT_EQ(ev.back().data, data);
  }
}

TEST_F(LoginTrans, FrameworkVariantCarriesTheInnerStructure) {
  Bytes data = bytesOf("structured");
  ASSERT_EQ(sdk_->sendToTesselTranHarl(1400, 3, &data), 0);
  ASSERT_TRUE(recorder_.waitFor(1));
  auto r = peer_.requests().at(0);
  EXPECT_EQ(r.error, "");
  EXPECT_TRUE(r.structure);
  EXPECT_EQ(r.tranType, 3);
  EXPECT_EQ(r.appid, 1400u);
  EXPECT_EQ(r.account, "0");
  EXPECT_EQ(r.sdkVer, 0x51u);
  auto guid = platform_info_shared().guid();
  EXPECT_EQ(r.guid, Bytes(guid.begin(), guid.end()));
  EXPECT_EQ(r.data, data);
}

TEST_F(LoginTrans, SubCmdDataUnderTheZeroStKey) {
  peer_.setScript(Script::kCode0);
  peer_.setPayloadHandler([](const peer::login::TransRequest& r) {
    return peer::login::TransAnswer{0, 1, bytesOf("under st")};
  });
  Bytes data = bytesOf("x");
  ASSERT_EQ(sdk_->sendToTesselTranECDH(0, 1, &data), 0);
  ASSERT_TRUE(recorder_.waitFor(1));
  EXPECT_EQ(recorder_.events()[0].kind, "v2");
  EXPECT_EQ(recorder_.events()[0].data, bytesOf("under st"));
}

TEST_F(LoginTrans, TestHostOverRawTcp) {
  std::mt19937 gen(std::random_device{}());
  std::string host = "127." + std::to_string(1 + gen() % 250) + "." +
                     std::to_string(1 + gen() % 250) + "." + std::to_string(2 + gen() % 250);
  ASSERT_TRUE(peer_.listenTcp(host, 8080)) << host;
  platform_info_shared().setTestHost(host);
  Bytes data = bytesOf("over tcp");
  ASSERT_EQ(sdk_->sendToTesselTranECDH(0, 2, &data), 0);
  ASSERT_TRUE(recorder_.waitFor(1));
  EXPECT_EQ(recorder_.events()[0].kind, "v2");
  EXPECT_EQ(recorder_.events()[0].data, data);
  auto r = peer_.requests().at(0);
  EXPECT_EQ(r.route, "tcp");
  EXPECT_EQ(r.error, "");
  {
    std::lock_guard<std::mutex> lock(log_.mu);
    EXPECT_EQ(log_.params[0], (TesselAdapterParams{{"host", host}, {"port", "8080"}}));
  }
  platform_info_shared().setTestHost("");
  peer_.stopTcp();
}

TEST_F(LoginTrans, KeyAgreementSwitchedOffAndResendFromTheCallback) {
  const Bytes back = {0xB1, 0xB2, 0xB3};
  for (bool ecdhResend : {true, false}) {
    SCOPED_TRACE(ecdhResend);
    peer_.setScript(Script::kCode180);
    peer_.set180Tlvs({{0x0099, {1, 2, 3, 4}}, {0x0172, back}});
    std::size_t base = peer_.requests().size();
    std::size_t events = recorder_.events().size();
    Bytes data = bytesOf("exchange");
    std::int32_t resendResult = -1;
    delegate_->tranFailed_withData = [&, this](std::int32_t c, const Bytes& d) {
      recorder_.add({"failed_data", c, std::nullopt, d});
      peer_.setScript(Script::kEcho);
      resendResult = ecdhResend ? sdk_->sendToTesselTranECDH(0, 9, &data)
                                : sdk_->sendToTesselTran(0, 9, &data);
    };
    ASSERT_EQ(sdk_->sendToTesselTranECDH(0, 9, &data), 0);
    ASSERT_TRUE(recorder_.waitFor(events + 2));
    auto ev = recorder_.events();
    EXPECT_EQ(ev[events].kind, "failed_data");
    EXPECT_EQ(ev[events].code, 180);
    EXPECT_EQ(ev[events + 1].kind, "v2");
    EXPECT_EQ(resendResult, 0);
    EXPECT_EQ(sdk_->transport().ecdhBackSig(), back);
    auto resent = peer_.requests().at(base + 1);
    EXPECT_EQ(resent.error, "");
    if (ecdhResend) {
      EXPECT_TRUE(resent.ecdhForm);
      EXPECT_EQ(resent.encType, 3);
      EXPECT_TRUE(resent.clientPub.empty());
      EXPECT_TRUE(resent.hasBackBlock);
      EXPECT_EQ(resent.backSig, back);
    } else {
      EXPECT_FALSE(resent.ecdhForm);
      EXPECT_FALSE(resent.hasBackBlock);
    }
    // Key agreement is back on for the next request.
    ASSERT_EQ(sdk_->sendToTesselTranECDH(0, 9, &data), 0);
    ASSERT_TRUE(recorder_.waitFor(events + 3));
    auto next = peer_.requests().at(base + 2);
    EXPECT_EQ(next.encType, 1);
    EXPECT_FALSE(next.hasBackBlock);
  }
}

TEST_F(LoginTrans, NetworkFailureResendsOnceThenReportsOne) {
  struct Row {
    Script script;
    bool advance;  // the failure is a time-out on the clock
    std::size_t attempts;
    const char* result;
  } rows[] = {
      {Script::kDropFirst, true, 2, "v2"},
      {Script::kDropAll, true, 2, "failed_v2"},
      {Script::kCloseLink, false, 2, "failed_v2"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(static_cast<int>(row.script));
    peer_.setScript(row.script);
    std::size_t base = peer_.requests().size();
    std::size_t events = recorder_.events().size();
    Bytes data = bytesOf("again");
    ASSERT_EQ(sdk_->sendToTesselTranECDH(5, 6, &data), 0);
    for (std::size_t a = 1; a <= row.attempts && row.advance; ++a) {
      ASSERT_TRUE(waitForRequests(base + a));
      drainAdapter();
      if (a <= 2 && (row.script == Script::kDropAll || a == 1)) clock_.advanceMs(10'001);
    }
    ASSERT_TRUE(recorder_.waitFor(events + 1));
    auto reqs = peer_.requests();
    ASSERT_EQ(reqs.size(), base + row.attempts);
    const auto& first = reqs[base];
    const auto& second = reqs[base + 1];
    EXPECT_EQ(second.error, "");
    EXPECT_EQ(second.data, first.data);
    EXPECT_EQ(second.appid, first.appid);
    EXPECT_EQ(second.role, first.role);
    EXPECT_EQ(second.svrTime, first.svrTime);
    EXPECT_NE(second.kcKey, first.kcKey);
    auto ev = recorder_.events();
    ASSERT_EQ(ev.size(), events + 1);
    EXPECT_EQ(ev.back().kind, row.result);
    if (std::string(row.result) == "failed_v2") {
      EXPECT_EQ(ev.back().code, 1);
      EXPECT_FALSE(ev.back().message);
    }
    EXPECT_TRUE(sdk_->transport().savedRequestEmptyForTesting());
    EXPECT_EQ(sdk_->iInTranProcess(), 0);
  }
}

TEST_F(LoginTrans, BadRepliesArePacketErrorsOnce) {
  struct Row {
    Script script;
    bool message;
  } rows[] = {
      {Script::kNoStx, true},           {Script::kNoEtx, true},
      {Script::kShortHead, true},       {Script::kTotalBelow21, true},
      {Script::kReservedPastEnd, true}, {Script::kUndecryptable, true},
      {Script::kOtherCode, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(static_cast<int>(row.script));
    peer_.setScript(row.script);
    std::size_t base = peer_.requests().size();
    std::size_t events = recorder_.events().size();
    Bytes data = bytesOf("bad");
    ASSERT_EQ(sdk_->sendToTesselTranECDH(0, 1, &data), 0);
    ASSERT_TRUE(recorder_.waitFor(events + 1));
    drainAdapter();
    clock_.advanceMs(30'000);  // nothing else is pending: no late time-out report
    drainAdapter();
    auto ev = recorder_.events();
    ASSERT_EQ(ev.size(), events + 1);
    EXPECT_EQ(ev.back().kind, "failed_v2");
    EXPECT_EQ(ev.back().code, 16);
    if (row.message) {
      EXPECT_EQ(ev.back().message, "rsp pkg error");
    } else {
      EXPECT_FALSE(ev.back().message);
    }
    EXPECT_EQ(peer_.requests().size(), base + 1);
  }
}

class RecordingLogSink : public TesselLogSink {
 public:
  void write(int level, const char* tag, const std::string& line) override {
    std::lock_guard<std::mutex> lock(mu);
    lines.push_back(line);
  }
  std::mutex mu;
  std::vector<std::string> lines;
};

TEST_F(LoginTrans, KeysNeverReachTheLog) {
  auto sink = std::make_shared<RecordingLogSink>();
  setTesselLogSink(sink);
  peer_.setScript(Script::kUndecryptable);
  Bytes data = bytesOf("secret-free");
  ASSERT_EQ(sdk_->sendToTesselTranECDH(0, 1, &data), 0);
  ASSERT_TRUE(recorder_.waitFor(1));
  setTesselLogSink(nullptr);
  std::string shareHex = bytes_to_hex(keys_.shareKey.data(), 0, keys_.shareKey.size());
  std::string kcHex = bytes_to_hex(peer_.requests().at(0).kcKey.data(), 0, 16);
  std::lock_guard<std::mutex> lock(sink->mu);
  EXPECT_FALSE(sink->lines.empty());
  bool sawError = false;
  for (const std::string& line : sink->lines) {
    EXPECT_EQ(line.find(shareHex), std::string::npos) << line;
    EXPECT_EQ(line.find(kcHex), std::string::npos) << line;
    sawError = sawError || line.find("ECDH decrypt ERROR") != std::string::npos;
  }
  EXPECT_TRUE(sawError);
}

TEST_F(LoginTrans, RefusedSends) {
  peer_.setScript(Script::kDropAll);
  Bytes data = bytesOf("first");
  ASSERT_EQ(sdk_->sendToTesselTran(0, 1, &data), 0);
  ASSERT_TRUE(waitForRequests(1));
  EXPECT_EQ(sdk_->sendToTesselTran(0, 1, &data), 6);
  EXPECT_EQ(sdk_->iInTranProcess(), 1);
  sdk_->resetTranProcess();
  drainAdapter();
  clock_.advanceMs(60'000);  // the dropped adapter's time-out reaches nobody
  drainAdapter();
  EXPECT_TRUE(recorder_.events().empty());
  EXPECT_EQ(peer_.requests().size(), 1u);

  Bytes empty;
  EXPECT_EQ(sdk_->sendToTesselTran(0, 1, &empty), 17);
  EXPECT_EQ(sdk_->sendToTesselTran(0, 1, nullptr), 17);
  Bytes tooBig(31'997, 0x11);
  EXPECT_EQ(sdk_->sendToTesselTran(0, 1, &tooBig), 17);
  Bytes ecdhTooBig(10'300, 0x22);
  EXPECT_EQ(sdk_->sendToTesselTranECDH(0, 1, &ecdhTooBig), 17);
  EXPECT_EQ(sdk_->iInTranProcess(), 0);
  EXPECT_EQ(packetCount(), 1u);
  // The encrypted trans body must fit its 32,000-byte area as well.
  Bytes areaTooSmall(31'973, 0x11);
  EXPECT_EQ(sdk_->sendToTesselTran(0, 1, &areaTooSmall), 17);
  EXPECT_EQ(packetCount(), 1u);
  Bytes fits(31'972, 0x11);
  peer_.setScript(Script::kEcho);
  EXPECT_EQ(sdk_->sendToTesselTran(0, 1, &fits), 0);
  ASSERT_TRUE(recorder_.waitFor(1));
  EXPECT_EQ(recorder_.events()[0].data, fits);

  setTesselSocketAdapterFactory(nullptr);
  EXPECT_EQ(sdk_->sendToTesselTran(0, 1, &data), 18);
  EXPECT_EQ(sdk_->iInTranProcess(), 0);
}

TEST_F(LoginTrans, DelegateRules) {
  // A completion while Idle goes nowhere.
  sdk_->tranSelfSuccess(sdk_->transport(), bytesOf("stray"));
  sdk_->tranSelfFailed(sdk_->transport(), 1, std::nullopt);
  EXPECT_TRUE(recorder_.events().empty());

  // Only the preferred success message is used; an empty one falls back.
  delegate_->tranSuccessWithData = [this](const Bytes& d) {
    recorder_.add({"plain", 0, std::nullopt, d});
  };
  Bytes data = bytesOf("one");
  ASSERT_EQ(sdk_->sendToTesselTran(0, 1, &data), 0);
  ASSERT_TRUE(recorder_.waitFor(1));
  delegate_->tranSuccess_v2 = nullptr;
  ASSERT_EQ(sdk_->sendToTesselTran(0, 1, &data), 0);
  ASSERT_TRUE(recorder_.waitFor(2));
  auto ev = recorder_.events();
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[0].kind, "v2");
  EXPECT_EQ(ev[1].kind, "plain");
}

TEST_F(LoginTrans, ReplyInsideTheWriteIsNotLost) {
  installAdapters(true);
  Bytes data = bytesOf("fast");
  ASSERT_EQ(sdk_->sendToTesselTranECDH(0, 1, &data), 0);
  auto ev = recorder_.events();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].kind, "v2");
  EXPECT_EQ(sdk_->iInTranProcess(), 0);
  ASSERT_EQ(sdk_->sendToTesselTran(0, 1, &data), 0);
  EXPECT_EQ(recorder_.events().size(), 2u);
}

}  // namespace
}  // namespace gant
