// The statistics road end to end, one process per case: the SDK entry wired as at program
// start, the real access layer, transport, login SDK, core bridge and the core's report task,
// against the loopback messaging service. Only the core's other neighbours are the core tests'
// registered parts. Waits end on events.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "harl/HarlSDK/source/HarlSDK.h"
#include "harl/OMBRASDK/OmbraSDKProxy.h"
#include "imcore/src/ctx.h"
#include "imcore/src/store/qr_store.h"
#include "imcore/src/link/qr_task.h"
#include "imcore/src/tests/support/fake_parts.h"
#include "orlet/IMCoreImpl.h"
#include "orlet/OrletStartup.h"
#include "orlet/VixClassRegistry.h"
#include "orlet/VixManager.h"
#include "orlet/VixRecords.h"
#include "orlet/tests/support/LoopbackLogin.h"
#include "orlet/tests/support/LoopbackRoad.h"
#include "orlet/tests/support/RemoveTree.h"
#include "platform/MainLoop.h"
#include "platform/Settings.h"
#include "tests/peer/sso/LoopbackSsoService.h"

namespace orlet {
namespace {

namespace fs = std::filesystem;
using testing::pointAccessLayerAt;

constexpr int32_t kReportSdkAppId = 1400000001;

class ReportRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = fs::temp_directory_path() / ("orlet_report_road_" + std::to_string(::getpid()));
    orlet::test::removeTree(home_);
    setenv("LANTREL_HOME", home_.c_str(), 1);
    main().setMainThread();
    ASSERT_TRUE(service_.ok());
    pointAccessLayerAt(service_.port());
    imcore::testing::InstallFakeParts();
    // The real report task in place of the fakes' one.
    imcore::UserParts::Update([](imcore::UserParts& p) {
      p.report_store = [](const std::string& version, const std::string& build) {
        return std::make_unique<imcore::ReportTask>(version, build);
      };
    });
    registerOrletStartup();
    m().initLogSettings(false, (home_ / "logs").string() + "/");
  }
  void TearDown() override {
    testing::endLoopbackCase(home_);
  }
  static platform::MainLoop& main() { return platform::MainLoop::instance(); }
  static VixManager& m() { return VixManager::sharedInstance(); }

  fs::path home_;
  peer::sso::LoopbackSsoService service_;
};

TEST_F(ReportRoad, TwentyEventsReachTheServiceAsOneBatch) {
  ASSERT_EQ(m().initSdk(kReportSdkAppId, "36862"), 0);
  auto sdk = harl::OmbraSDKProxy::sharedInstance().harlSDK();
  ASSERT_NE(sdk, nullptr);
  sdk->assignSSOSvr("127.0.0.1", service_.port(), 0);
  ASSERT_TRUE(service_.link().waitForPings(1));
  const std::string id = "10086";
  bool ok = false, failed = false;
  ASSERT_EQ(m().login(
                id, service_.userSigOf(id), [&] { ok = true; },
                [&](int32_t, const std::string&) { failed = true; }),
            0);
  ASSERT_TRUE(main().runUntil([&] { return ok || failed; }, std::chrono::seconds(60)));
  ASSERT_TRUE(ok);

  for (int i = 0; i < 20; ++i) {
    VixInnerReportItem item;
    item.event = 3000 + i;
    item.code = i;
    item.desc = "event " + std::to_string(i);
    item.startMs = 1000;
    item.endMs = 1000 + static_cast<uint64_t>(i);
    VixIMCoreImpl::ReportEvent(&item);
  }
  // The SDK's own events of the login share the queue: the 20th waiting row sends the first
  // batch, and its success sends the rest at once.
  auto ours = [&] {
    std::vector<uint32_t> ids;
    for (const auto& r : service_.report().reports()) {
      for (const auto& item : r.items) {
        if (item.eventId >= 3000) ids.push_back(item.eventId);
      }
    }
    return ids;
  };
  ASSERT_TRUE(main().runUntil([&] { return ours().size() == 20; }, std::chrono::seconds(60)));
  auto reports = service_.report().reports();
  const auto& first = reports[0];
  ASSERT_EQ(first.items.size(), 20u);
  EXPECT_TRUE(first.hasSdkVersion);
  EXPECT_TRUE(first.hasBuildVersion);
  EXPECT_EQ(first.sdkVersion, "2.5.4");
  EXPECT_FALSE(first.buildVersion.empty());
  std::vector<uint32_t> want;
  for (uint32_t i = 0; i < 20; ++i) want.push_back(3000 + i);
  EXPECT_EQ(ours(), want);
  for (const auto& item : first.items) {
    if (item.eventId >= 3000) {
      EXPECT_EQ(item.cost, item.eventId - 3000);
    }
  }
  EXPECT_TRUE(service_.report().errors().empty());

  // The rows are gone once the service said yes.
  const std::string path = imcore::IMCoreCtx::GetInstance().GetDataPath() + "/report_v5.msgstore";
  ASSERT_TRUE(main().runUntil(
      [&] {
        imcore::SqliteReportStore look;
        std::vector<imcore::ReportInfo> rows;
        return look.Open(path) && look.ReadReportInfos(20, rows) && rows.empty();
      },
      std::chrono::seconds(60)));
}

}  // namespace
}  // namespace orlet
