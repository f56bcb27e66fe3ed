// The engine environment and the engine object: each case runs in a fresh process, so the
// first one sees the record as it is built on first use.

#include <gtest/gtest.h>

#include <string>

#include "av/engine/Include/AVGEnvParam.h"
#include "av/engine/Include/IZERIZA.h"
#include "av/engine/tests/support/LogCapture.h"
#include "avbase/common/xpstream.h"

namespace {

using namespace morvane::av;

TEST(EngineEnv, GettersAnswerZeroAndEmptyBeforeSet) {
  EXPECT_EQ(AVGAPI_GetSDKUin(), 0u);
  EXPECT_EQ(AVGAPI_GetSDKType(), 0u);
  EXPECT_EQ(AVGAPI_GetSDKVer(), 0u);
  EXPECT_EQ(AVGAPI_GetSDKUselevel(), 0u);
  EXPECT_TRUE(AVGAPI_GetSDKDataDir().empty());
}

TEST(EngineEnv, StoresValuesAndKeepsNonAsciiDirectoryAsUtf16) {
  avengine_test::LogCapture log;
  // "/home/学生/数据": the directory must come back unit for unit, not through a narrow form.
  const std::u16string dir = u"/home/\u5b66\u751f/\u6570\u636e";
  const std::uint64_t uin = 0x1234567890ABCDEFull;
  ASSERT_TRUE(AVGAPI_SetSDKEnv(uin, 7, 0x01950392, xp::strutf16(dir.data(), dir.size()), 1));

  EXPECT_EQ(AVGAPI_GetSDKUin(), uin);
  EXPECT_EQ(AVGAPI_GetSDKType(), 7u);
  EXPECT_EQ(AVGAPI_GetSDKVer(), 0x01950392u);
  EXPECT_EQ(AVGAPI_GetSDKUselevel(), 1u);
  const xp::strutf16 got = AVGAPI_GetSDKDataDir();
  EXPECT_EQ(std::u16string(got.data(), got.length()), dir);

  // The log line shows the 64-bit uin whole and the directory converted for the log.
  const std::string line = log.Find("AVGAPI_SetSDKEnv Uin=");
  ASSERT_FALSE(line.empty());
  EXPECT_NE(line.find("Uin=1311768467294899695, Type=7, Ver=26542994, DataDir=/home/"),
            std::string::npos)
      << line;
  EXPECT_NE(line.find(", Uselevel=1"), std::string::npos) << line;

  // A later call overwrites all five values, the directory with an empty one too.
  ASSERT_TRUE(AVGAPI_SetSDKEnv(5, 2, 3, xp::strutf16(), 4));
  EXPECT_EQ(AVGAPI_GetSDKUin(), 5u);
  EXPECT_EQ(AVGAPI_GetSDKUselevel(), 4u);
  EXPECT_TRUE(AVGAPI_GetSDKDataDir().empty());
}

TEST(EngineEnv, EngineObjectIsOneAndRefusesWithoutOutPlace) {
  IZERIZA& engine = AVGAPI_GetSDK();
  EXPECT_EQ(&engine, &AVGAPI_GetSDK());
  EXPECT_FALSE(engine.CreateSession(nullptr, nullptr));
}

}  // namespace
