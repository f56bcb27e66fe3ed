// Wordings in every language and the user and custom login records.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "login/Tessel64_OstrelUserInfo.h"
#include "login/Tessel64_OstrelWording.h"
#include "login/Tessel64_TesselPlatformInfo.h"

namespace gant {
namespace {

class LoginRecords : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    home_ =
        std::filesystem::temp_directory_path() / ("login_records_" + std::to_string(::getpid()));
    std::filesystem::create_directories(home_);
    ::setenv("LANTREL_HOME", home_.c_str(), 1);
  }
  static void TearDownTestSuite() { std::filesystem::remove_all(home_); }
  static std::filesystem::path home_;
};
std::filesystem::path LoginRecords::home_;

TEST_F(LoginRecords, WordingFollowsLangAtEveryCall) {
  Tessel64_TesselPlatformInfo& info = platform_info_shared();
  const Tessel64_OstrelWording& w = Tessel64_OstrelWording::singleton();
  EXPECT_EQ(w.dict().size(), 84u);
  struct Row {
    int lang;
    const char* ok;
    const char* andTry;
    const char* soTry;
  } rows[] = {
      {1033, "OK", "Unable to login, please try again.", "Unable to login, please try again."},
      {2052, "确定", "登录失败请稍后重试", "登录失败，请稍后重试"},
      {1028, "確定", "登錄失敗請稍後重試", "登錄失敗，請稍後重試"},
      {7, "确定", "登录失败请稍后重试", "登录失败，请稍后重试"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.lang);
    info.setLang(r.lang);
    EXPECT_EQ(w.wording("Tessel64_kWordingOK"), r.ok);
    EXPECT_EQ(w.wording("Tessel64_kWordingLoginFailedAndTry"), r.andTry);
    EXPECT_EQ(w.wording("Tessel64_kWordingLoginFailedSoTry"), r.soTry);
    EXPECT_EQ(w.wording("Tessel64_kWordingNoSuchKey"), "Tessel64_kWordingNoSuchKey");
  }
  EXPECT_EQ(w.wordingForLang(kWordingNetTimeOutAndTry, 1028), "網路超時，請稍後重試");
  EXPECT_EQ(w.wordingForLang("Tessel64_kWordingQrTimeExpired", 1028),
            "二維碼已過期，請重新獲取二維碼");
  info.setLang(2052);
}

TEST_F(LoginRecords, UserInfoArchivesOnlyPresentFields) {
  Tessel64_OstrelUserInfo u;
  u.dwUserUin = 0xFFFFFFFFFFFFFFF0ull;  // survives the archive's signed integers
  u.wFaceId = 7;
  u.cAge = 30;
  u.cGender = 1;
  platform::Value archive = u.encodeWithCoder();
  ASSERT_NE(archive.asMap(), nullptr);
  std::vector<std::string> keys;
  for (const auto& [k, v] : *archive.asMap()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"cAge", "cGender", "dwUserUin", "wFaceId"}));

  platform::Value reread;
  ASSERT_TRUE(platform::Value::fromJson(archive.toJson(), &reread));
  Tessel64_OstrelUserInfo back = Tessel64_OstrelUserInfo::initWithCoder(reread);
  EXPECT_EQ(back.dwUserUin, u.dwUserUin);
  EXPECT_EQ(back.wFaceId, 7);
  EXPECT_EQ(back.cAge, 30);
  EXPECT_EQ(back.cGender, 1);
  EXPECT_FALSE(back.sUserMainAccount);
  EXPECT_FALSE(back.sNickName);
  EXPECT_FALSE(back.sFaceUrl);
  EXPECT_EQ(back.dwUserVo, 0u);

  u.sUserMainAccount = "main";
  u.sNickName = "nick";
  u.sFaceUrl = "https://x/y";
  u.dwUserVo = 9;
  back = Tessel64_OstrelUserInfo::initWithCoder(u.encodeWithCoder());
  EXPECT_EQ(back.sUserMainAccount, "main");
  EXPECT_EQ(back.sNickName, "nick");
  EXPECT_EQ(back.sFaceUrl, "https://x/y");
  EXPECT_EQ(back.dwUserVo, 9u);
  EXPECT_EQ(back.description(),
            " MainAccount:main dwUserUin:18446744073709551600 wFaceId:7 cAge:30 cGender:1 "
            "sNickName:nick sFaceUrl:https://x/y");
}

TEST_F(LoginRecords, CustomDataStartsEmptyAndPrintsBitmapInHex) {
  Tessel64_TesselCustomDataForV2 d;
  EXPECT_EQ(d.dwLoginAppid, 0u);
  EXPECT_FALSE(d.isInProcoess_v2);
  EXPECT_FALSE(d.loginDelegate);
  d.dwLoginAppid = 1400;
  d.dwLoginBitmap = 0x1F0;
  d.loginUserAccount = "alice";
  d.loginType = 3;
  EXPECT_EQ(d.description(),
            "********dd*******  dwLoginAppid=1400, dwLoginBitmap=1f0, loginUserAccount=alice, "
            "LoginType=3, cSmsVerifyLoginFlag=0, delegate=(null)");
}

}  // namespace
}  // namespace gant
