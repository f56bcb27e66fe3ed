// The data observer's configuration face: the singleton's count, registration and the switch it
// drives, formats, volumes and levels, mutes, user ids, the loss-concealment switch, the trace
// and log lines, and the refusal of every index outside 0..12. One process per case: the
// observer and the log callback are process-wide.

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "libOSCpp/RingBuf.h"
#include "libOSCpp/SysLog.h"
#include "libSpeechEngine/tests/support/DevicePortFakes.h"
#include "libStreamFramework/ObserverPort.h"
#include "libVELM/VELMDataObserver.h"
#include "libVELM/VELMEngineStat.h"

using namespace VELM_AACLIB_SDK;

namespace {

// The engine's log lines of the current case.
VELM_AACLIB_SDK::testing::LogCollector* gObsCaptureLog = nullptr;
// Counts lines caught since SetUp, so a check on a line that can repeat has to subtract an earlier
// count. Valid only while the fixture holds its collector.
int ObsCount(const std::string& text) { return gObsCaptureLog->Count(text); }

// The two callbacks do nothing; what matters is that their addresses differ, because registrations
// are told apart by function pointer.
int ObsCallbackA(int, unsigned char*, int*, CVELMDataInterface::audio_param*, CallbackContext*) {
  return 0;
}
int ObsCallbackB(int, unsigned char*, int*, CVELMDataInterface::audio_param*, CallbackContext*) {
  return 0;
}

// Holds one counted reference to the shared observer for the length of a case. The collector is
// made before the observer and dropped after it, so lines logged while it is created or destroyed
// are caught too. A case that creates another instance must destroy it again, or the observer
// outlives TearDown.
class ObserverApiTest : public ::testing::Test {
 protected:
  std::unique_ptr<VELM_AACLIB_SDK::testing::LogCollector> log_;
  void SetUp() override {
    log_ = std::make_unique<VELM_AACLIB_SDK::testing::LogCollector>();
    gObsCaptureLog = log_.get();
    obs_ = CVELMDataObserver::CreateInstance();
  }
  void TearDown() override {
    CVELMDataObserver::DestroyInstance();
    log_.reset();
  }
  CVELMDataObserver* obs_ = nullptr;
};

TEST_F(ObserverApiTest, SingletonCountsInstancesAndIsThePort) {
  EXPECT_EQ(CVELMDataObserver::GetInstance(), obs_);
  EXPECT_EQ(CObserverPort::GetInstance(), static_cast<CObserverPort*>(obs_));
  EXPECT_EQ(CVELMDataObserver::CreateInstance(), obs_) << "a second engine shares it";
  // Takes the count from two back to one, so the observer must survive until TearDown gives up the
  // last reference.
  CVELMDataObserver::DestroyInstance();
  EXPECT_EQ(CVELMDataObserver::GetInstance(), obs_);
  EXPECT_EQ(ObsCount("CVELMDataObserver [CreateInstance] exit, ins_count_: 2"), 1);
  // Ring capacities: 240 ms of 48 kHz stereo, the loopback source small while no device runs,
  // the external capture 400 ms.
  EXPECT_EQ(obs_->GetSrcRingBufSize(0), 46080);
  // The same 240 ms at the loopback's 16 kHz mono: 3840 frames of 2 bytes. The format checked
  // below explains the small size.
  EXPECT_EQ(obs_->GetSrcRingBufSize(9), 7680);
  // 400 ms of 48 kHz stereo: 19200 frames of 4 bytes.
  EXPECT_EQ(obs_->GetSrcRingBufSize(10), 76800);
  CVELMDataInterface::audio_param f;
  ASSERT_EQ(obs_->GetAudioDataFormat(9, &f), 0);
  EXPECT_EQ(f.sampleRate, 16000);
  EXPECT_EQ(f.channels, 1);
  // The call takes no index; it resizes the ring of source 9, the loopback.
  obs_->ReInitRingbufSize(38400);
  EXPECT_EQ(obs_->GetSrcRingBufSize(9), 38400);
  EXPECT_EQ(ObsCount(" ReInitRingbufSize = 38400,src = eLoopback"), 1);
}

TEST_F(ObserverApiTest, RegistrationDrivesTheSwitch) {
  int data1 = 0, data2 = 0;
  EXPECT_FALSE(obs_->IsDataSrcOn(0));
  ASSERT_EQ(obs_->RegisterDataCallback(0, &ObsCallbackA, &data1), 0);
  EXPECT_TRUE(obs_->IsDataSrcOn(0)) << "registering switches the source on";
  // Registering the same function again succeeds but changes nothing: the entry and its first user
  // data stay, and the new pointer is dropped. To replace the user data, a caller has to
  // unregister first.
  EXPECT_EQ(obs_->RegisterDataCallback(0, &ObsCallbackA, &data2), 0);
  ASSERT_EQ(obs_->RecordForTesting(0).callbacks.size(), 1u) << "one entry";
  EXPECT_EQ(obs_->RecordForTesting(0).callbacks[0]->userData, &data1) << "the first user data";
  // The duplicate registration is logged as well, hence two lines for one entry.
  EXPECT_EQ(ObsCount("[DataObServer]reg  src = eMic ,fcb = "), 2);
  char trace[128];
  // The expected trace text contains this observer's address, so it has to be built at run time.
  std::snprintf(trace, sizeof trace, "1111 PM %p|M|D_B ", static_cast<void*>(obs_));
  EXPECT_GE(ObsCount(trace), 1);
  EXPECT_GE(ObsCount("|V|m_strSrc|'eMic'"), 1);
  EXPECT_GE(ObsCount("|V|m_bSrcEnable|true"), 1);

  // Switching to the current state only logs and keeps the buffered bytes.
  CRingBuf* ring = obs_->RecordForTesting(0).ring.ring;
  const unsigned char bytes[100] = {1};
  CRingBuf::Write(ring, bytes, 100);
  // The source is already on, so this must not go through the path that empties the ring; the 100
  // bytes written above prove it.
  EXPECT_EQ(obs_->SetDataSrc(0, true), 0);
  EXPECT_EQ(ObsCount("[DataObServer]DataSrc eMic has 1"), 1);
  EXPECT_EQ(obs_->GetSrcRingBufDataSize(0), 100);

  // A failed removal must leave the other callback registered and the source on, which the next
  // call relies on.
  EXPECT_EQ(obs_->UnregisterDataCallback(0, &ObsCallbackB), -1) << "not registered";
  EXPECT_EQ(obs_->UnregisterDataCallback(0, &ObsCallbackA), 0);
  EXPECT_FALSE(obs_->IsDataSrcOn(0)) << "the last unregistration switches it off";
  EXPECT_EQ(obs_->GetSrcRingBufDataSize(0), 0) << "and empties the ring";

  // UnregisterAll keeps source 12 on, switches others off.
  obs_->RegisterDataCallback(12, &ObsCallbackA, nullptr);
  // Two callbacks on source 12 show that UnregisterAll clears the whole list and not just one
  // entry.
  obs_->RegisterDataCallback(12, &ObsCallbackB, nullptr);
  obs_->RegisterDataCallback(4, &ObsCallbackB, nullptr);
  EXPECT_EQ(obs_->UnregisterAll(12), 0);
  EXPECT_TRUE(obs_->RecordForTesting(12).callbacks.empty());
  EXPECT_TRUE(obs_->IsDataSrcOn(12));
  EXPECT_EQ(obs_->UnregisterAll(4), 0);
  EXPECT_FALSE(obs_->IsDataSrcOn(4));

  // The two ways of registering log different texts for a null callback, and neither text contains
  // the other, so each can be counted alone.
  EXPECT_EQ(obs_->RegisterDataCallback(2, nullptr, nullptr), -1);
  EXPECT_EQ(ObsCount("[Error][DataObserver]src callback is null"), 1);
  EXPECT_EQ(obs_->RegisterDataCallbackWithVolume(2, nullptr, nullptr, 1.0f), -1);
  EXPECT_EQ(ObsCount("[Error][Info][DataObserver]src callback is null"), 1);

  // Paused, an enabled source reads as off.
  obs_->SetDataSrc(3, true);
  // The pause hides the switch without changing it: source 3 reads as on again afterwards with no
  // new SetDataSrc call.
  obs_->SetPausedForTesting(true);
  EXPECT_FALSE(obs_->IsDataSrcOn(3));
  EXPECT_FALSE(obs_->IsSrcOn(3));
  obs_->SetPausedForTesting(false);
  EXPECT_TRUE(obs_->IsSrcOn(3));
}

TEST_F(ObserverApiTest, SwitchingTheSendMixEmitsAndFlags) {
  // The receiver derives from HasSlots because the signal connects to member functions of such
  // objects.
  struct Counter : platform::HasSlots {
    void OnChanged() { ++count; }
    int count = 0;
  } counter;
  obs_->SigDataSrcChanged.connect(&counter, &Counter::OnChanged);
  // Switching source 1 on emits once and leaves the flag clear.
  obs_->SetDataSrc(1, true);
  EXPECT_EQ(counter.count, 1);
  EXPECT_FALSE(obs_->m_bSendMixOff.load());
  // Both directions of source 7 emit, which takes the count from one to three. The flag is checked
  // after the switch-off, when it has to be set.
  obs_->SetDataSrc(7, true);
  obs_->SetDataSrc(7, false);
  EXPECT_EQ(counter.count, 3);
  EXPECT_TRUE(obs_->m_bSendMixOff.load());
  EXPECT_EQ(ObsCount("[DataObServer] emit bitstrem signal"), 3);
  obs_->SetDataSrc(2, true);
  EXPECT_EQ(counter.count, 3) << "other sources do not emit";
}

TEST_F(ObserverApiTest, Formats) {
  struct Row {
    int rate, channels, bits, result;
    const char* line;
  };
  // Three channels and a rate of 11025 are refused. A depth of 24 bits only draws a warning and
  // still succeeds. The order matters: the last accepted row, 22050 Hz stereo, is the format read
  // back after the loop.
  const Row rows[] = {
      {44100, 3, 16, -1, "[DataObserver]setoutput format error,pOutputFormatParam: (44100,3,16)"},
      {11025, 1, 16, -1, "[DataObserver]setoutput format error,pOutputFormatParam: (11025,1,16)"},
      {16000, 1, 24, 0,
       "[warning] bit not 16,may be casue exception of audio,we need 16,but your set is 24"},
      {22050, 2, 16, 0, "[DataObserver]src = eSend,audioparam sr= 22050,ch = 2,bits = 16"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.line);
    const CVELMDataInterface::audio_param f{r.rate, r.channels, r.bits};
    EXPECT_EQ(obs_->SetAudioDataFormat(2, &f), r.result);
    EXPECT_EQ(ObsCount(r.line), 1);
  }
  CVELMDataInterface::audio_param f;
  ASSERT_EQ(obs_->GetAudioDataFormat(2, &f), 0);
  EXPECT_EQ(f.sampleRate, 22050);
  EXPECT_EQ(f.channels, 2);
  // Equal in rate and channels: nothing changes, bits included.
  const CVELMDataInterface::audio_param same{22050, 2, 8};
  EXPECT_EQ(obs_->SetAudioDataFormat(2, &same), 0);
  obs_->GetAudioDataFormat(2, &f);
  EXPECT_EQ(f.bits, 16);
  EXPECT_EQ(obs_->SetAudioDataFormat(2, nullptr), -1);
  EXPECT_EQ(obs_->GetAudioDataFormat(2, nullptr), -1);
  EXPECT_GE(ObsCount("2333 PM "), 1);
  EXPECT_GE(ObsCount("|V|m_nSrcSr|22050"), 1);
}

TEST_F(ObserverApiTest, VolumesAndLevels) {
  // Volume belongs to a callback on a source, not to the source alone, so a registration has to
  // exist before it can be set or read.
  ASSERT_EQ(obs_->RegisterDataCallback(4, &ObsCallbackA, nullptr), 0);
  struct Row {
    float set, stored;
    bool maxWarning;
  };
  // Values are linear factors, and the top one, 31.622776, is 10 to the power 30/20, which is 30
  // dB. The limit acts below that factor: 30.5 is already replaced by 31.622776, while 29 is kept.
  // Negative values become 0. The last row leaves 1.0 behind for the level check after the loop.
  const Row rows[] = {{30.5f, 31.622776f, true}, {100.0f, 31.622776f, true},
                      {29.0f, 29.0f, false},     {-2.0f, 0.0f, false},
                      {0.0f, 0.0f, false},       {1.0f, 1.0f, false}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.set);
    // Two rows cause this warning, so each row looks at the increase and not at the total.
    const int warnings = ObsCount("[DataObserver][Warning]max 30db,src = ePlay");
    ASSERT_EQ(obs_->SetAudioDataVolume(4, &ObsCallbackA, r.set), 0);
    // Starts at a value that is not a possible stored volume, so a getter that wrote nothing would
    // be noticed.
    float v = -1;
    ASSERT_EQ(obs_->GetAudioDataVolume(4, &ObsCallbackA, &v), 0);
    EXPECT_NEAR(v, r.stored, 1e-5);
    EXPECT_EQ(ObsCount("[DataObserver][Warning]max 30db,src = ePlay") - warnings, r.maxWarning ? 1 : 0);
  }
  EXPECT_EQ(ObsCount("[DataObserver][Warning] src = ePlay,fcb = "), 1) << "the negative volume";
  EXPECT_GE(ObsCount("|V|m_nSrcVolume|1.000000"), 1);
  int level = -1;
  ASSERT_EQ(obs_->GetAudioDataVolumeLevel(4, &ObsCallbackA, &level), 0);
  // A factor of 1.0, left by the last row, reads back as level 61.
  EXPECT_EQ(level, 61);
  // Levels beyond the table are held at its ends: 200 acts as 121 and gives 31.622776, while -5
  // acts as 0 and gives silence.
  ASSERT_EQ(obs_->SetAudioDataVolumeLevel(4, &ObsCallbackA, 200), 0);
  float v = 0;
  obs_->GetAudioDataVolume(4, &ObsCallbackA, &v);
  EXPECT_NEAR(v, 31.622776f, 1e-5);
  ASSERT_EQ(obs_->SetAudioDataVolumeLevel(4, &ObsCallbackA, -5), 0);
  obs_->GetAudioDataVolume(4, &ObsCallbackA, &v);
  EXPECT_EQ(v, 0.0f);
  obs_->GetAudioDataVolumeLevel(4, &ObsCallbackA, &level);
  EXPECT_EQ(level, 0);
  // Callback B exists but has no entry on source 4, so there is no volume to set.
  EXPECT_EQ(obs_->SetAudioDataVolume(4, &ObsCallbackB, 1.0f), -1) << "not registered";
  EXPECT_EQ(obs_->GetAudioDataVolume(4, &ObsCallbackA, nullptr), -1);
  EXPECT_EQ(obs_->GetAudioDataVolumeLevel(4, &ObsCallbackA, nullptr), -1);
  // Registration with a volume stores it before the switch.
  ASSERT_EQ(obs_->RegisterDataCallbackWithVolume(0, &ObsCallbackB, nullptr, 2.0f), 0);
  obs_->GetAudioDataVolume(0, &ObsCallbackB, &v);
  EXPECT_EQ(v, 2.0f);
  // The [Info] mark belongs to the form with a volume, so the plain registration above is not
  // counted here.
  EXPECT_EQ(ObsCount("[Info][DataObServer]reg  src = eMic ,fcb = "), 1);
  EXPECT_FLOAT_EQ(VolumeLevelTable()[121], 31.622776f);
  EXPECT_EQ(VolumeLevelTable()[0], 0.0f);
}

TEST_F(ObserverApiTest, MutesUinsPlcAndStatLine) {
  EXPECT_FALSE(obs_->IsDataSrcMute(4));
  EXPECT_EQ(obs_->MuteDataSrc(4, true), 0);
  EXPECT_TRUE(obs_->IsDataSrcMute(4));
  EXPECT_EQ(ObsCount("[DataObServer]MuteDataSrc ePlay to 1"), 1);

  // Index 3 is within range, but this source keeps no user ids, so the refusal has its own message
  // instead of the range error.
  EXPECT_EQ(obs_->AddUin(3, 1, 2), -1);
  EXPECT_EQ(ObsCount("[DataObserver]Unspport this src = 3"), 1);
  EXPECT_EQ(obs_->AddUin(5, 1, 2), 0);
  // Adding a pair twice returns success and logs again, but the list holds it once: two entries
  // after three calls.
  EXPECT_EQ(obs_->AddUin(5, 1, 2), 0);
  EXPECT_EQ(obs_->AddUin(5, 3, 4), 0);
  EXPECT_EQ(obs_->RecordForTesting(5).uins.List().size(), 2u);
  EXPECT_EQ(ObsCount(" AddUin highid = 1,lowid = 2"), 2);
  EXPECT_EQ(obs_->RemoveUin(5, 9, 9), -1);
  EXPECT_EQ(obs_->RemoveUin(5, 1, 2), 0);
  // With 1,2 removed, the pair 3,4 moves up to the front.
  EXPECT_EQ(obs_->RecordForTesting(5).uins.List()[0].highid, 3u);
  EXPECT_EQ(obs_->ClearUin(5), 0);
  EXPECT_TRUE(obs_->RecordForTesting(5).uins.List().empty());
  CUinList list;
  // The 64-bit form splits into halves: the upper 32 bits give highid 5 and the lower 32 bits give
  // lowid 6.
  list.AddUin(std::uint64_t{0x0000000500000006});
  EXPECT_EQ(list.List()[0].highid, 5u);
  EXPECT_EQ(list.List()[0].lowid, 6u);
  EXPECT_EQ(list.RemoveUin(std::uint64_t{0x0000000500000006}), 0);

  // The switch sets one value that is visible in two places, the free function and the engine
  // statistics, and both must agree on 2. Switching off brings it back to 0.
  EXPECT_EQ(obs_->EnablePLC(true), 0);
  EXPECT_EQ(VelmPlcKind(), 2);
  VelmAudioEngineInfo info;
  CVELMEngineStat::GetInstance()->getAudioEngineInfo(&info);
  EXPECT_EQ(info.plcKind, 2);
  EXPECT_EQ(ObsCount("enablePLC m_memplckind = 2"), 1);
  obs_->EnablePLC(false);
  EXPECT_EQ(VelmPlcKind(), 0);

  obs_->SetDataSrc(0, true);
  // Name and state are padded to a minimum width, so the spaces are part of the expected text. The
  // volume shows 1.000 although no callback is registered.
  EXPECT_STREQ(obs_->FormatSrcStatLine(0), "eMic :On  F:48000_2V:1.000 0 0 0 0 0\n");
  EXPECT_STREQ(obs_->FormatSrcStatLine(9), "eLoopback:Off F:16000_1V:1.000 0 0 0 0 0\n");
}

// Every operation that takes an index refuses -1 and 13 with the same line.
TEST_F(ObserverApiTest, IndexesOutsideTheRangeAreRefused) {
  // Valid arguments throughout, so the index alone can be the cause of a refusal.
  CVELMDataInterface::audio_param f{48000, 2, 16};
  float v = 0;
  int level = 0;
  // The nearest values on either side of the valid range 0 to 12.
  for (int src : {-1, 13}) {
    SCOPED_TRACE(src);
    // The collector keeps lines from both rounds, so the second round has to subtract those of the
    // first.
    const int before = ObsCount("[Error][DataObserver]src type  is unkown,");
    EXPECT_EQ(obs_->RegisterDataCallback(src, &ObsCallbackA, nullptr), -1);
    EXPECT_EQ(obs_->RegisterDataCallbackWithVolume(src, &ObsCallbackA, nullptr, 1.0f), -1);
    EXPECT_EQ(obs_->UnregisterDataCallback(src, &ObsCallbackA), -1);
    EXPECT_EQ(obs_->UnregisterAll(src), -1);
    EXPECT_EQ(obs_->SetDataSrc(src, true), -1);
    EXPECT_FALSE(obs_->IsDataSrcOn(src));
    EXPECT_EQ(obs_->AddUin(src, 1, 1), -1);
    EXPECT_EQ(obs_->RemoveUin(src, 1, 1), -1);
    EXPECT_EQ(obs_->ClearUin(src), -1);
    EXPECT_EQ(obs_->SetAudioDataFormat(src, &f), -1);
    EXPECT_EQ(obs_->GetAudioDataFormat(src, &f), -1);
    EXPECT_EQ(obs_->SetAudioDataVolume(src, &ObsCallbackA, 1.0f), -1);
    EXPECT_EQ(obs_->GetAudioDataVolume(src, &ObsCallbackA, &v), -1);
    EXPECT_EQ(obs_->SetAudioDataVolumeLevel(src, &ObsCallbackA, 3), -1);
    EXPECT_EQ(obs_->GetAudioDataVolumeLevel(src, &ObsCallbackA, &level), -1);
    EXPECT_EQ(obs_->GetSrcRingBufSize(src), -1);
    EXPECT_EQ(obs_->GetSrcRingBufDataSize(src), -1);
    EXPECT_EQ(obs_->MuteDataSrc(src, true), -1);
    // Yes-or-no questions answer false instead of -1, and the stat line is an empty string rather
    // than a null pointer, so callers can print it unchecked.
    EXPECT_FALSE(obs_->IsDataSrcMute(src));
    EXPECT_FALSE(obs_->IsSrcOn(src));
    EXPECT_STREQ(obs_->FormatSrcStatLine(src), "");
    // The round makes 21 calls but expects 20 lines, so calls and lines do not match one to one.
    // Whoever adds a call here has to find out whether it logs before changing the number.
    EXPECT_EQ(ObsCount("[Error][DataObserver]src type  is unkown,") - before, 20);
  }
  // The index ends the line, so this counts the round for 13 alone and shows that the refused
  // value itself is reported.
  EXPECT_EQ(ObsCount("[Error][DataObserver]src type  is unkown,13"), 20);
}

}  // namespace
