// The sound effects by sound id on real WAV files: the interface's off switch, the ten slots
// (the eleventh id refused, a restart keeping its slot, stopped and failed slots freed), the gain
// limit, the volumes, and the pump freeing a finished effect's slot 220 ms after its end. One
// process per case: the observer, the log callback and the process clock are process-wide.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "libSpeechEngine/tests/support/DevicePortFakes.h"
#include "libVELM/AudioFileAccompany.h"
#include "libVELM/VELMAudioPlayers.h"
#include "libVELM/VELMDataObserver.h"
#include "platform/Clock.h"
#include "tests/peer/audio/WavFile.h"

using namespace VELM_AACLIB_SDK;

namespace {

// Plays sound effects through the interface the data observer hands out, and checks the outcome by
// return code, log line, slot state and registered volume. A fresh observer starts with effects
// off, so a test that wants sound calls SetEffectInterfaceType(1) first. Calls go in through fx_
// by sound id, and the results are read back through obs_ by slot. The process clock is a manual
// one that moves only when a test advances it, which makes the delay before a slot is freed exact.
class EffectsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::Clock::setProcessClockForTesting(&clock_);
    clock_.advance(std::chrono::seconds(10));
    log_ = std::make_unique<VELM_AACLIB_SDK::testing::LogCollector>();
    char dir[] = "/tmp/velm_effects_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    // 100 ms of a constant stereo level.
    path_ = dir_ + "/pop.wav";
    // 9600 interleaved samples are 4800 per channel, which at 48000 Hz last 100 ms.
    ASSERT_TRUE(peer::audio::writeWav(path_, 2, 48000, std::vector<std::int16_t>(9600, 1000)));
    obs_ = CVELMDataObserver::CreateInstance();
    obs_->SetRunningForTesting(true);
    fx_ = static_cast<CVELMEffectInterface*>(obs_->GetNamedInterface("velm_EFFECT"));
    ASSERT_NE(fx_, nullptr);
  }
  void TearDown() override {
    obs_->SetRunningForTesting(false);
    CVELMDataObserver::DestroyInstance();
    log_.reset();
    std::system(("rm -rf " + dir_).c_str());
    // The process clock points at a member of the fixture, so it is put back before the fixture
    // dies, and only after the observer is gone.
    platform::Clock::setProcessClockForTesting(nullptr);
  }
  int Logged(const std::string& text) { return log_->Count(text); }
  // k counts from 0, while the log lines and data callbacks for effects count from 1: slot 2 is
  // number 3 there.
  CAudioFileAccompany& Slot(int k) { return obs_->Players().EffectPlayerForTesting(k); }

  platform::ManualClock clock_;
  std::unique_ptr<VELM_AACLIB_SDK::testing::LogCollector> log_;
  std::string dir_, path_;
  // Not owned here: DestroyInstance ends it, and fx_, which came from it, must not be used
  // afterwards.
  CVELMDataObserver* obs_ = nullptr;
  CVELMEffectInterface* fx_ = nullptr;
};

// While off, calls return 0 even for an id that never played, so a 0 alone doesn't show that
// anything happened; the slot state does.
TEST_F(EffectsTest, OffUntilSwitchedOn) {
  EXPECT_EQ(fx_->playEffect(7, path_.c_str(), true, 1.0, 0.0, 1.0), 0);
  EXPECT_EQ(Logged("playEffect soundId: 7 filePath = " + path_ + " loop = true"), 1);
  EXPECT_EQ(Slot(0).State(), CAudioFileAccompany::KAccompanyState_Stop) << "not played";
  EXPECT_EQ(fx_->stopEffect(7), 0);
  EXPECT_EQ(fx_->setVolumeOfEffect(7, 2.0), 0);
  EXPECT_EQ(fx_->SetEffectInterfaceType(2), -1);
  EXPECT_EQ(Logged("set EffectInterface failed, wrong type: 2"), 1);
  fx_->setEffectsVolume(0.5);
  EXPECT_EQ(fx_->getEffectsVolume(), 0.0) << "still off";
  EXPECT_EQ(fx_->preloadEffect(7, path_.c_str()), 0);
  EXPECT_EQ(fx_->unloadEffect(7), 0);
  EXPECT_EQ(Logged("unloadEffect soundId = 7 "), 1);
}

TEST_F(EffectsTest, TenSlotsByIdAndTheirRefusals) {
  ASSERT_EQ(fx_->SetEffectInterfaceType(1), 0);
  fx_->setEffectsVolume(0.5);
  EXPECT_EQ(fx_->getEffectsVolume(), 0.5);
  fx_->setEffectsVolume(1.0);
  // Slots are filled from 0 upwards, so id 100 + k sits in slot k; the checks below rely on that.
  for (int id = 100; id < 110; ++id)
    ASSERT_EQ(fx_->playEffect(id, path_.c_str(), true, 1, 0, 1), 0);
  EXPECT_EQ(fx_->playEffect(110, path_.c_str(), true, 1, 0, 1), -1);
  EXPECT_EQ(Logged("playEffect, new soundId 110, but not find free accompany,FILE ACCOMPANY > 10"),
            1);
  EXPECT_EQ(fx_->playEffect(104, path_.c_str(), true, 1, 0, 1), 0) << "a playing id restarts";
  // Still refused, so the restart of 104 released no slot.
  EXPECT_EQ(fx_->playEffect(111, path_.c_str(), true, 1, 0, 1), -1);

  // The calls run in row order while the table is being built, before the loop compares anything;
  // the pause and the volume change have therefore taken effect for the checks that follow.
  struct Case {
    const char* what;
    int rc;
    int expect;
  } cases[] = {
      {"stop of an unknown id", fx_->stopEffect(5), -1},
      {"pause of an unknown id", fx_->pauseEffect(5), -1},
      {"resume of an unknown id", fx_->resumeEffect(5), -1},
      {"volume of an unknown id", fx_->setVolumeOfEffect(5, 1.0), -1},
      {"pause", fx_->pauseEffect(103), 0},
      {"volume", fx_->setVolumeOfEffect(102, 2.0), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(c.rc, c.expect) << c.what;
  EXPECT_EQ(Slot(3).State(), CAudioFileAccompany::KAccompanyState_Pause) << "id 103 in slot 3";
  // Id 102 sits in slot 2, logged as 3.
  EXPECT_EQ(Logged("SetSoundIdVolume 3, volume: 2.000000, m_nGlobalVolume: 1.000000"), 1);
  float v = 0;
  ASSERT_EQ(obs_->GetAudioDataVolume(3, CAudioFileAccompany::GetAudioDataCbForSrcMixToPlay(3), &v),
            0);
  EXPECT_FLOAT_EQ(v, 2.0f);

  // A stopped slot is free again; a file that does not open frees the slot it took.
  EXPECT_EQ(fx_->stopEffect(103), 0);
  EXPECT_EQ(Slot(3).State(), CAudioFileAccompany::KAccompanyState_Stop);
  EXPECT_EQ(fx_->playEffect(120, (dir_ + "/none.wav").c_str(), false, 1, 0, 1), -1);
  // The other nine slots are still taken, so this succeeds only if both the stop of 103 and the
  // failed open of 120 gave slot 3 back.
  EXPECT_EQ(fx_->playEffect(121, path_.c_str(), false, 1, 0, 45.0), 0) << "slot 3 again";
  EXPECT_EQ(Logged("playEffect, gain is too large, change 45.000000 to 30.0"), 1);
  ASSERT_EQ(obs_->GetAudioDataVolume(3, CAudioFileAccompany::GetAudioDataCbForSrcMixToPlay(4), &v),
            0);
  // +30 dB is a factor of 10^(30/20) = 31.62, whereas a plain factor of 30 would be about 29.5 dB.
  EXPECT_FLOAT_EQ(v, 31.622776f) << "30 is snapped to the registration's +30 dB";
  EXPECT_EQ(obs_->GetAudioDataVolume(1, CAudioFileAccompany::GetAudioDataCbForSrcMixToSend(4), &v),
            -1)
      << "effects play locally only";

  fx_->stopAllEffects();
  for (int k = 0; k < CVELMAudioPlayers::kEffectSlots; ++k) {
    EXPECT_EQ(Slot(k).State(), CAudioFileAccompany::KAccompanyState_Stop) << k;
  }
  // Ten new ids fit only if stopping everything also released the old ids.
  for (int id = 200; id < 210; ++id)
    EXPECT_EQ(fx_->playEffect(id, path_.c_str(), true, 1, 0, 1), 0);
}

TEST_F(EffectsTest, PumpFreesAFinishedEffect220MsAfterItsEnd) {
  ASSERT_EQ(fx_->SetEffectInterfaceType(1), 0);
  ASSERT_EQ(fx_->playEffect(9, path_.c_str(), false, 1, 0, 1), 0);
  CAudioFileAccompany& p = Slot(0);
  // Room for 20 ms of 48000 Hz stereo: 960 samples per channel.
  std::vector<std::int16_t> frame(1920);
  for (int i = 0; i < 4000 && !p.IsPlayEnd(); ++i) {
    int len = 0;
    CVELMDataInterface::audio_param ap{};
    if (p.ReadOneFrameMixToPlay(reinterpret_cast<unsigned char*>(frame.data()), &len, &ap) != 0) {
      // A real sleep, as nothing moves the manual clock here; the play end is thus stamped at the
      // time from which the 219 ms below count.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  ASSERT_TRUE(p.IsPlayEnd());
  EXPECT_EQ(p.GetCurPlayedTimeMs(), 100);
  clock_.advance(std::chrono::milliseconds(219));
  obs_->Players().CheckPlayEnds();
  // Setting the volume serves as a probe: it returns 0 while the id holds a slot and -1 once it
  // doesn't. At 219 ms the slot is held, and one more millisecond frees it.
  EXPECT_EQ(fx_->setVolumeOfEffect(9, 1.0), 0) << "still held";
  clock_.advance(std::chrono::milliseconds(1));
  obs_->Players().CheckPlayEnds();
  EXPECT_EQ(Logged("m_nIndex 0, StopAccompany !!, currentPlay: 100"), 1);
  EXPECT_EQ(fx_->setVolumeOfEffect(9, 1.0), -1) << "the slot was freed";
  EXPECT_EQ(p.State(), CAudioFileAccompany::KAccompanyState_Stop);
}

}  // namespace
