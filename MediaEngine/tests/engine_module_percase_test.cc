// The media engine module's entry points: the degree-fixed flag, the user's hardware-codec
// choice as the AV SDK finds it, the configuration payload log and the audio engine's log
// callback. Each case runs in its own process (the values and the log writer are process-wide).

#include <gtest/gtest.h>

#include "MediaEngine/MediaEngine/MediaEngineModule.h"
#include "MediaEngine/VideoCtrl/VideoPipelineFactory.h"
#include "MediaEngine/tests/support/AvLogCapture.h"
#include "MediaEngine/include/MEServices.h"
#include "platform/ComponentRegistry.h"

namespace {

TEST(EngineModule, DegreeFixedFlagIsKeptAndLogged) {
  lantrel_test::AvLogCapture log;
  EXPECT_FALSE(GetIsDegreeFixed());
  SetIsDegreeFixed(true);
  EXPECT_TRUE(GetIsDegreeFixed());
  SetIsDegreeFixed(false);
  EXPECT_EQ(log.Count("SetIsDegreeFixed m_bIsDegreeFixed=0 isDegreeFixed= 1"), 1);
  EXPECT_EQ(log.Count("SetIsDegreeFixed m_bIsDegreeFixed=1 isDegreeFixed= 0"), 1);
  EXPECT_EQ(log.Count("GetIsDegreeFixed m_bIsDegreeFixed=1"), 1);
}

TEST(EngineModule, TheHardwareChoiceIsFoundByTheSdk) {
  lantrel_test::AvLogCapture log;
  RegisterMediaEngineModule();
  auto choice = platform::ComponentRegistry::instance().get<morvane::av::AVHwCodecChoice>(
      morvane::av::kAVHwCodecChoiceName);
  ASSERT_TRUE(choice);
  EXPECT_TRUE(platform::ComponentRegistry::instance().get<IVideoPipelineFactory>(
      kVideoPipelineFactoryName));
  EXPECT_EQ(choice->set_mulhwcodec_ablity_flag_byuser(true, true), 1);
  EXPECT_TRUE(GetUserHwDecodeChoice());
  EXPECT_EQ(choice->set_mulhwcodec_ablity_flag_byuser(true, false), 1);
  EXPECT_FALSE(GetUserHwDecodeChoice());
  platform::ComponentRegistry::instance().clearForTesting();
}

TEST(EngineModule, PayloadAndAudioEngineLogs) {
  EXPECT_STREQ(MultiSpeechEngineLog("before any writer"), "before any writer");
  lantrel_test::AvLogCapture log;
  EXPECT_EQ(SetNelvoConfigPayloadForMulti("abc"), 1);
  EXPECT_EQ(SetNelvoConfigPayloadForMulti(nullptr), 1);
  EXPECT_EQ(log.Count("NelvoConfigPayload = [abc], len = 3"), 1);
  EXPECT_EQ(log.Count("NelvoConfigPayload = [], len = 0"), 1);
  EXPECT_EQ(MultiSpeechEngineLog("aec on"), nullptr);
  EXPECT_EQ(log.Count("AudioEngineLog aec on"), 1);
}

}  // namespace
