// Quality reports against the loopback router behind the real access layer, the failed ones in
// the real SQLite store and resent from it. One process per case.
#include <gtest/gtest.h>
#include <sys/utsname.h>

#include "orlet/OrletInt.h"
#include "orlet/QualityReportDAOImp.h"
#include "orlet/VixInnerPush.h"
#include "orlet/tests/support/AvRelayRoad.h"
#include "platform/Clock.h"
#include "proto/orlet/quality_report.pb.h"
#include "tests/peer/detail/ProtoWire.h"
#include "tests/peer/sso/AvServicesPeer.h"

namespace orlet {
namespace {

namespace qr = morvane::im::quality::report;
constexpr const char* kQualityReportCmd = "AVQualityReportSvc.C2S";

class QualityReportTest : public testing::AvRelayRoad {
 protected:
  void SetUp() override {
    AvRelayRoad::SetUp();
    platform::Clock::setProcessClockForTesting(&clock_);
    answerWith(0, "");
  }
  void TearDown() override {
    settleAll();
    platform::Clock::setProcessClockForTesting(nullptr);
    AvRelayRoad::TearDown();
  }
  OrletInt& oi() { return OrletInt::sharedInstance(); }
  QualityReportDAOImp& store() { return QualityReportDAOImp::sharedInstance(); }
  // The service's answer: RspBody {1 code, 2 err_msg}.
  void answerWith(uint32_t code, const std::string& err) {
    peer::sso::SsoScript s;
    std::string m = peer::detail::VarintField(1, code);
    if (!err.empty()) m += peer::detail::BytesField(2, err);
    s.body = peer::detail::Frame(m);
    router_->Script(kQualityReportCmd, s);
  }
  void settleAll() {
    for (int i = 0; i < 3; ++i) {
      settle();
      VixInnerRunloop::instance().postAndWait([] {});
    }
    settle();
  }
  std::shared_ptr<testing::AnswerSlot> report(const std::string& data, uint32_t type = 7) {
    auto s = slot();
    EXPECT_EQ(oi().requestQualityReport(
                  data, type, [s] { s->note("succ"); },
                  [s](int32_t c, const std::string& t) {
                    s->note("fail:" + std::to_string(c) + ":" + t);
                  }),
              0);
    returned(s);
    settleAll();
    return s;
  }
  std::vector<std::string> sentBodies() {
    std::vector<std::string> out;
    for (const auto& f : testing::framesOf(router_->requests(), kQualityReportCmd))
      out.push_back(f.body);
    return out;
  }
};

TEST_F(QualityReportTest, RequestFieldsAtThePeer) {
  login();
  oi().setReqTimeout(10);
  EXPECT_EQ(report("sample", 7)->all(), (std::vector<std::string>{"succ"}));
  auto bodies = sentBodies();
  ASSERT_EQ(bodies.size(), 1u);
  qr::ReqBody got;
  ASSERT_TRUE(got.ParseFromString(bodies[0].substr(4)));
  EXPECT_EQ(bodies[0].size(), got.ByteSizeLong() + 4);
  EXPECT_EQ(static_cast<uint8_t>(bodies[0][3]), bodies[0].size());
  EXPECT_EQ(got.sdkappid(), static_cast<uint32_t>(kSdkAppId));
  EXPECT_EQ(got.tinyid(), 1001u);
  EXPECT_EQ(got.report_time(), static_cast<uint32_t>(clock_.wallMs() / 1000));
  EXPECT_TRUE(got.has_report_seq());
  EXPECT_EQ(got.report_content().report_type(), 7u);
  EXPECT_EQ(got.report_content().report_data(), "sample");
  const auto& device = got.common_info().device();
  EXPECT_FALSE(device.has_device_type());
  EXPECT_EQ(device.manufacturer(), "Apple");
  EXPECT_EQ(device.device_model(), "MAC");
  EXPECT_FALSE(device.has_device_extra());
  struct utsname u {};
  ASSERT_EQ(uname(&u), 0);
  EXPECT_EQ(device.machine_arch(), u.machine);
  EXPECT_EQ(got.common_info().system().os_type(), qr::SYSTEM_TYPE_2);
  EXPECT_EQ(got.common_info().system().os_version(), "MAC OS X 10.10");
  EXPECT_TRUE(got.common_info().has_network());
  EXPECT_EQ(got.common_info().network().ByteSizeLong(), 0u);
  EXPECT_EQ(module_->recordsOf(kQualityReportCmd).at(0).timeout, 10);

  // Refusals and replies that do not parse are answered, not stored.
  answerWith(9, "bad report");
  EXPECT_EQ(report("x")->all(), (std::vector<std::string>{"fail:9:bad report"}));
  peer::sso::SsoScript garbage;
  garbage.body = std::string("\x00\x00", 2);
  router_->Script(kQualityReportCmd, garbage);
  EXPECT_EQ(report("y")->all(),
            (std::vector<std::string>{"fail:6001:parse response package fail"}));
  EXPECT_TRUE(store().fetchBatchItems(10).empty());

  // No data: refused at once.
  std::vector<std::string> nilAnswers;
  EXPECT_EQ(oi().requestQualityReport(std::nullopt, 1, nullptr,
                                      [&](int32_t c, const std::string& t) {
                                        nilAnswers.push_back(std::to_string(c) + ":" + t);
                                      }),
            0);
  EXPECT_EQ(nilAnswers, (std::vector<std::string>{"6017:data is nil"}));
}

TEST_F(QualityReportTest, FailedReportsAreStoredAndResentByteForByte) {
  login();
  module_->SetLinkClosed(true);
  EXPECT_EQ(report("lost")->all(),
            (std::vector<std::string>{"fail:6201:packet failed: no net on response"}));
  module_->SetLinkClosed(false);
  auto stored = store().fetchBatchItems(10);
  ASSERT_EQ(stored.size(), 1u);
  const auto records = module_->recordsOf(kQualityReportCmd);
  ASSERT_EQ(records.size(), 1u);
  qr::ReqBody first;
  ASSERT_TRUE(first.ParseFromString(stored[0].data.substr(4)));
  EXPECT_EQ(first.report_content().report_data(), "lost");

  // Eleven more waiting; a refused fresh report resends ten, byte for byte, and each answered
  // one leaves the store.
  for (int i = 0; i < 11; ++i) oi().storeReport("stored-" + std::to_string(i));
  settleAll();
  ASSERT_EQ(store().fetchBatchItems(100).size(), 12u);
  clock_.advance(std::chrono::seconds(30));
  answerWith(5, "refused");
  EXPECT_EQ(report("fresh")->all(), (std::vector<std::string>{"fail:5:refused"}));
  auto bodies = sentBodies();
  ASSERT_EQ(bodies.size(), 11u) << "the fresh report and ten resent";
  EXPECT_EQ(bodies[1], stored[0].data) << "resent unchanged, its first time kept";
  auto left = store().fetchBatchItems(100);
  EXPECT_EQ(left.size(), 2u);
  for (size_t i = 1; i < bodies.size(); ++i)
    for (const auto& l : left) EXPECT_NE(bodies[i], l.data);

  // A resend that fails keeps its item.
  module_->SetLinkClosed(true);
  oi().uploadLocalReports();
  settleAll();
  module_->SetLinkClosed(false);
  EXPECT_EQ(store().fetchBatchItems(100).size(), 2u);
  answerWith(0, "");
  EXPECT_EQ(report("next")->all(), (std::vector<std::string>{"succ"}));
  EXPECT_TRUE(store().fetchBatchItems(100).empty());
}

TEST_F(QualityReportTest, AgainstTheServicePeersSwitches) {
  login();
  oi().setReqTimeout(10);
  router_->Unscript(kQualityReportCmd);
  peer::sso::AvServicesPeer services(*router_);
  using Fault = peer::sso::AvServicesPeer::Fault;
  struct Row {
    Fault fault;
    const char* want;
  };
  const Row rows[] = {
      {Fault::kOk, "succ"},
      {Fault::kErrorCode, "fail:9:bad report"},
      {Fault::kGarbage, "fail:6001:parse response package fail"},
      {Fault::kShort, "fail:6001:parse response package fail"},
  };
  for (const Row& row : rows) {
    services.SetFault(kQualityReportCmd, row.fault, 9, "bad report");
    EXPECT_EQ(report("r")->all(), (std::vector<std::string>{row.want})) << row.want;
  }
  EXPECT_TRUE(store().fetchBatchItems(10).empty());
  // Silence: the time-out fails the report, which is kept for a resend.
  services.SetFault(kQualityReportCmd, Fault::kSilence);
  auto s = report("silent");
  EXPECT_EQ(s->calls.load(), 0);
  clock_.advance(std::chrono::seconds(10));
  settleAll();
  EXPECT_EQ(s->all(),
            (std::vector<std::string>{"fail:6012:operation timeout: please check your network"}));
  EXPECT_EQ(store().fetchBatchItems(10).size(), 1u);
  auto got = services.receivedOf(kQualityReportCmd);
  ASSERT_EQ(got.size(), 5u);
  EXPECT_TRUE(got[0].framed);
  EXPECT_EQ(got[0].numbers.at(1), (std::vector<uint64_t>{static_cast<uint64_t>(kSdkAppId)}));
  EXPECT_EQ(got[0].numbers.at(2), (std::vector<uint64_t>{1001}));
}

}  // namespace
}  // namespace orlet
