// Start-up registration of the audio engine: after `registerAVStartup` the talk topology's node
// factories make the real nodes (the encoder node excepted until it exists), the gain control is
// there, and the media engine's audio entry reaches the one process-wide audio engine instance
// through the engine's own entry table.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "MediaEngine/MediaEngine/MEAudioEngineEntry.h"
#include "av/client/AVStartup.h"
#include "libSpeechEngine/GainControlPort.h"
#include "libSpeechEngine/include/VELMEntry.h"
#include "libVELM/TopoNodes.h"
#include "platform/ComponentRegistry.h"

namespace {

class AVStartupAudioTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = std::filesystem::temp_directory_path() / ("av_startup_" + std::to_string(::getpid()));
    std::filesystem::remove_all(home_);
    setenv("LANTREL_HOME", home_.c_str(), 1);
    morvane::av::registerAVStartup();
  }
  void TearDown() override { std::filesystem::remove_all(home_); }
  std::filesystem::path home_;
};

TEST_F(AVStartupAudioTest, RealNodesAndGainControlAreRegistered) {
  const VELM_AACLIB_SDK::TopoNodeFactories f = VELM_AACLIB_SDK::GetTopoNodeFactories();
  for (bool present : {static_cast<bool>(f.netSrc), static_cast<bool>(f.netSink),
                       static_cast<bool>(f.mix), static_cast<bool>(f.auxInMix),
                       static_cast<bool>(f.prep), static_cast<bool>(f.jitter),
                       static_cast<bool>(f.autoDec), static_cast<bool>(f.aec)}) {
    EXPECT_TRUE(present);
  }
  std::unique_ptr<VELM_AACLIB_SDK::CMixCtl> mix(f.mix());
  ASSERT_NE(mix, nullptr);
  ASSERT_NE(mix->Node(), nullptr);
  mix->SetOutputWeight(60);
  EXPECT_EQ(mix->GetOutputWeight(), 60);
  EXPECT_EQ(mix->GetInputUserId(0), 0u) << "no talker yet";
  EXPECT_NE(VELM_AACLIB_SDK::CreateGainControl(), nullptr);
}

TEST_F(AVStartupAudioTest, MediaEngineEntryReachesTheOneEngineInstance) {
  auto& registry = platform::ComponentRegistry::instance();
  ASSERT_NE(registry.get<VELM_AACLIB_SDK::VelmEntryTable>(VELM_AACLIB_SDK::kVelmEntryTableName),
            nullptr);
  auto entry = registry.get<IMEAudioEngineEntry>(kMEAudioEngineEntryName);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->CreateInstanceConfigStr("", 8), nullptr) << "no audio scene 8";
  VELM_AACLIB_SDK::CVELMInstance* a = entry->CreateInstanceConfigStr("", 0);
  ASSERT_NE(a, nullptr);
  VELM_AACLIB_SDK::CVELMInstance* b = entry->CreateInstance();
  EXPECT_EQ(a, b) << "one process-wide instance, counted";
  EXPECT_EQ(VELM_WinDLL_CreateInstance(), a);
  EXPECT_EQ(entry->SetLogCallback(nullptr), 0);
  EXPECT_EQ(VELM_WinDLL_DestroyInstance(a), 0);
  EXPECT_EQ(entry->DestroyInstance(b), 0);
  EXPECT_EQ(entry->DestroyInstance(a), 0);
  // The last reference is gone: a new create makes the engine anew.
  VELM_AACLIB_SDK::CVELMInstance* c = entry->CreateInstance();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(entry->DestroyInstance(c), 0);
}

}  // namespace
