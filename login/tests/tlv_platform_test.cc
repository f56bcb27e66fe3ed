// The field layer over the real shared platform information and wordings (temporary
// LANTREL_HOME): the device values the factory fills in, the values the reply fields set, and
// the OK wording of the tips alert.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "login/Tessel64_TesselPlatformInfo.h"
#include "login/tests/TlvTestSupport.h"
#include "login/tlv/Tessel64_OstrelTlvFactory.h"
#include "login/tlv/TlvDeviceFields.h"
#include "login/tlv/TlvListReader.h"
#include "login/tlv/TlvPlatform.h"
#include "platform/MainLoop.h"
#include "tests/peer/login/TlvPeerCodec.h"

namespace gant {
namespace {

namespace pl = peer::login;

class TlvSharedPlatform : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    home_ = std::filesystem::temp_directory_path() /
            ("login_tlv_platform_" + std::to_string(::getpid()));
    std::filesystem::create_directories(home_);
    ::setenv("LANTREL_HOME", home_.c_str(), 1);
    installDefaultTlvPlatform();
  }
  static void TearDownTestSuite() {
    setTlvPlatform(nullptr);
    std::filesystem::remove_all(home_);
  }
  static std::filesystem::path home_;
};
std::filesystem::path TlvSharedPlatform::home_;

TEST_F(TlvSharedPlatform, FactoryAndReaderUseTheSharedObject) {
  Tessel64_TesselPlatformInfo& info = platform_info_shared();
  auto dev = std::static_pointer_cast<Tessel64_OstrelTlv_0x128>(
      Tessel64_OstrelTlvFactory::initTlvWithTag(0x128));
  const auto guid = info.guid();
  EXPECT_EQ(dev->guid(), TlvBytes(guid.begin(), guid.end()));
  EXPECT_EQ(dev->deviceType(), info.devType());
  EXPECT_EQ(dev->cGUIDSrc(), info.cGUIDSrc());
  auto os = std::static_pointer_cast<Tessel64_OstrelTlv_0x124>(
      Tessel64_OstrelTlvFactory::initTlvWithTag(0x124));
  EXPECT_EQ(os->sOs(), "Mac OS X");
  EXPECT_EQ(os->sNetDetail(), "Unknown");

  ASSERT_TRUE(info.setKsidToConfig({4, 5}, "acct"));
  auto ksid = std::dynamic_pointer_cast<Tessel64_OstrelTlv_Buff>(
      Tessel64_OstrelTlvFactory::initTlvWithTag(0x108, "acct"));
  ASSERT_TRUE(ksid);
  EXPECT_EQ(ksid->acSigBuff(), (TlvBytes{4, 5}));

  platform::MainLoop::instance().setMainThread();
  std::vector<TlvTipsAlert> alerts;
  setTlvTipsAlertHook([&](const TlvTipsAlert& a) { alerts.push_back(a); });
  info.setLang(1028);
  const std::uint8_t key[16] = {7};
  const TlvBytes list = pl::encodeList({
      pl::replyBytes(0x183, {0, 0, 0, 0, 0, 0, 0x30, 0x39}),
      pl::replyText(0x189, "139"),
      pl::reply0x138({{0x40, 99}}),
      pl::reply0x119({pl::reply0x149(1, "t", "c", "")}, key),
  });
  testing::RecordingSink sink;
  const std::uint8_t* cur = list.data();
  std::int32_t left = static_cast<std::int32_t>(list.size());
  ASSERT_TRUE(decodeTlvList(&cur, &left, key, sink));
  EXPECT_EQ(info.ddwSmsVerifyLoginMUin(), 12345u);
  EXPECT_EQ(info.SmsVerifyLoginPhone(), "139");
  EXPECT_EQ(info.sigVailidateBySigType(0x40), 99u);
  platform::MainLoop::instance().runPending();
  setTlvTipsAlertHook({});
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0].okTitle, "確定");
  info.setLang(2052);
}

}  // namespace
}  // namespace gant
