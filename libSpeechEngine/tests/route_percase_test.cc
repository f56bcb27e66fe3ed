// Output route changes through the device layer's data-source hook: the listener reports the
// route to the engine state, which rebuilds the device state; other data sources are only
// logged. Each case runs in a process of its own (the device object is a singleton).

#include <gtest/gtest.h>

#include "libSpeechEngine/AudioObjects.h"
#include "libSpeechEngine/AudioUnitCapture.h"
#include "libSpeechEngine/AudioUnitGenericImpl.h"
#include "libSpeechEngine/tests/support/DevicePortFakes.h"
#include "platform/Clock.h"

namespace VELM_AACLIB_SDK {
namespace {

namespace audio = platform::audio;

// Counts emissions of the unit's state-switched signal. It derives from HasSlots so that the
// signal can be connected to one of its methods.
class RouteSwitchCounter final : public platform::HasSlots {
 public:
  void OnSwitched() { ++count; }
  int count = 0;
};

class RouteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::Clock::setProcessClockForTesting(&clock_);
    CEngineStatPort::SetInstance(&stat_);
    unit_ = AudioUnitGenericImpl::GetInstance();
    // A default Config selects the null device, so the cases need no sound hardware.
    unit_->SetDeviceConfig(audio::Config{});
    unit_->m_sigStateSwitched.connect(&switches_, &RouteSwitchCounter::OnSwitched);
  }
  // The unit, the process clock and the stat port outlive the fixture, so the pointers to clock_
  // and stat_ must be taken back before those members are destroyed. The unit is cleared first,
  // while both are still installed.
  void TearDown() override {
    unit_->ClearAllState();
    audio::setOutputDataSourceForTesting(audio::kDataSourceSpeaker);
    CEngineStatPort::SetInstance(nullptr);
    platform::Clock::setProcessClockForTesting(nullptr);
  }

  platform::ManualClock clock_;
  testing::FakeEngineStat stat_;
  testing::LogCollector log_;
  RouteSwitchCounter switches_;
  AudioUnitGenericImpl* unit_ = nullptr;
};

// The route code ends in FakeEngineStat, which compares it with its headphones flag. Code 3 turns
// the flag on, so the fake asks the unit for a new state and gets 8; code 2 turns it off again and
// brings back 0. Both directions are started first, so the rebuild is tried on a unit in use.
TEST_F(RouteTest, HeadphonesRebuildStateEightAndSpeakerBringsZeroBack) {
  ASSERT_EQ(unit_->InitAudioUnit(), 0);
  ASSERT_EQ(unit_->StartRecording(), 0);
  ASSERT_EQ(unit_->StartPlayout(), 0);
  ASSERT_EQ(unit_->GetDevState(), 0);

  audio::setOutputDataSourceForTesting(audio::kDataSourceHeadphones);
  EXPECT_EQ(stat_.routes, std::vector<int>{3});
  EXPECT_EQ(unit_->GetDevState(), 8);
  EXPECT_EQ(unit_->GetScene(), 0);
  // State 8 runs on two devices and state 0 on one, so the count shows that the devices were
  // rebuilt and not just the state number changed.
  EXPECT_EQ(unit_->DeviceCountForTesting(), 2);
  EXPECT_EQ(switches_.count, 1);
  EXPECT_EQ(log_.Count("Current Output Route: hdpn"), 1);

  audio::setOutputDataSourceForTesting(audio::kDataSourceSpeaker);
  EXPECT_EQ(stat_.routes, (std::vector<int>{3, 2}));
  EXPECT_EQ(unit_->GetDevState(), 0);
  EXPECT_EQ(unit_->DeviceCountForTesting(), 1);
  EXPECT_EQ(switches_.count, 2);

  audio::setOutputDataSourceForTesting(audio::fourCc("ltrl"));
  // A source that is neither headphones nor speaker adds no route, so the fake never recalculates
  // and the switch count stays at 2.
  EXPECT_EQ(stat_.routes.size(), 2u);
  EXPECT_EQ(unit_->GetDevState(), 0);
  EXPECT_EQ(switches_.count, 2);
  EXPECT_EQ(log_.Count("Current Output Route: ltrl"), 1);
}

// InitAudioUnit is not called here. Since route changes are reported only between init and uninit,
// reaching state 8 depends on the capture's start calls having brought the unit up.
TEST_F(RouteTest, SwitchResetsTheRunningCaptureTickCount) {
  CAudioUnitCapture* capture = CAudioUnitCapture::Create();
  ASSERT_NE(capture, nullptr);
  ASSERT_EQ(capture->SetOutputFormat(48000, 1), 0);
  ASSERT_EQ(capture->BeforeStartParser(), 0);
  ASSERT_EQ(capture->AfterStartParser(), 0);
  audio::setOutputDataSourceForTesting(audio::kDataSourceHeadphones);
  EXPECT_EQ(unit_->GetDevState(), 8);
  EXPECT_EQ(log_.Count("ResetCapTS2, nCapTickCnt set to 0"), 1);
  EXPECT_EQ(capture->CapTickCountForTesting(), 0);
  ASSERT_EQ(capture->BeforeStopParser(), 0);
  // Stopped: a later switch no longer reaches it.
  audio::setOutputDataSourceForTesting(audio::kDataSourceSpeaker);
  EXPECT_EQ(log_.Count("ResetCapTS2, nCapTickCnt set to 0"), 1);
  delete capture;
}

TEST_F(RouteTest, ListenerLivesFromInitToUninit) {
  audio::setOutputDataSourceForTesting(audio::kDataSourceHeadphones);
  EXPECT_TRUE(stat_.routes.empty());
  ASSERT_EQ(unit_->InitAudioUnit(), 0);
  // The headphone change before init was never reported, so the fake's headphones flag is still
  // false. Route 2 is therefore recorded without a rebuild.
  audio::setOutputDataSourceForTesting(audio::kDataSourceSpeaker);
  EXPECT_EQ(stat_.routes, std::vector<int>{2});
  ASSERT_EQ(unit_->UninitAudioUnit(), 0);
  audio::setOutputDataSourceForTesting(audio::kDataSourceHeadphones);
  EXPECT_EQ(stat_.routes, std::vector<int>{2});
}

TEST_F(RouteTest, ObjectReadersRefuseNullAndUnknown) {
  AudioObjectID id = 0;
  EXPECT_EQ(VelmAudioObjectDefaultDevice(audio::kSelectorDefaultOutput, nullptr), -1);
  EXPECT_EQ(VelmAudioObjectDefaultDevice(audio::kSelectorDefaultOutput, &id), 0);
  std::uint32_t source = 0;
  EXPECT_EQ(VelmAudioObjectDataSourceID(id, nullptr), -1);
  EXPECT_EQ(VelmAudioObjectDataSourceID(id, &source), 0);
  EXPECT_EQ(source, audio::kDataSourceSpeaker);
  EXPECT_NE(VelmAudioObjectDataSourceID(id + 100, &source), 0);
  // Two reads were refused above, one for the null pointer and one for the unknown object, yet a
  // single line is expected: only one of the two refusals logs it.
  EXPECT_EQ(log_.Count("getting 'outp' data source id failed"), 1);
  // Removing a listener that is not there logs the add text.
  EXPECT_NE(AudioObjectPropertyListenerManager::GetInstance().SetDataSourceListener(false, id), 0);
  EXPECT_EQ(log_.Count("AudioObjectAddPropertyListener failed"), 1);
}

}  // namespace
}  // namespace VELM_AACLIB_SDK
