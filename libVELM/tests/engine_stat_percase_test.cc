// Engine state and statistics. One process per case: the object is process-wide and is never
// reset for a test; cases that read durations install the process clock first.

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "libOSCpp/SysLog.h"
#include "libSpeechEngine/tests/support/FakeAudioUnit.h"
#include "libStreamFramework/AudioUnitGeneric.h"
#include "libStreamFramework/ObserverPort.h"
#include "libVELM/VELMEngineStat.h"
#include "platform/Clock.h"

using namespace VELM_AACLIB_SDK;

namespace {

// StatLogged only says that some line since the process began held the text, neither how often nor
// when, so a check proves something only if no earlier step could have written the same words.
std::mutex gStatLinesMu;
std::vector<std::string> gStatLines;
void StatCapture(const char* line) {
  std::lock_guard<std::mutex> g(gStatLinesMu);
  gStatLines.emplace_back(line);
}
bool StatLogged(const std::string& text) {
  std::lock_guard<std::mutex> g(gStatLinesMu);
  for (const auto& l : gStatLines) {
    if (l.find(text) != std::string::npos) return true;
  }
  return false;
}

using FakeUnit = VELM_AACLIB_SDK::testing::FakeAudioUnit;

// Stands in for the data observer: it keeps the ring sizes asked for, in order, and gives a text
// line for source 0 alone.
class FakeObserver final : public CObserverPort {
 public:
  void ReInitRingbufSize(int size) override { sizes.push_back(size); }
  const char* FormatSrcStatLine(int src) override { return src == 0 ? "eMic :On\n" : ""; }
  std::vector<int> sizes;
};

class EngineStatTest : public ::testing::Test {
 protected:
  void SetUp() override { CVELMExtLog::SetCallback(&StatCapture); }
  void TearDown() override { CVELMExtLog::SetCallback(nullptr); }
  CVELMEngineStat& stat = *CVELMEngineStat::GetInstance();
};

}  // namespace

TEST_F(EngineStatTest, TextIsEmptyUntilEnabledThenStartsWithTheVersion) {
  char text[4096];
  std::memset(text, 'x', sizeof text);
  EXPECT_EQ(stat.strcatAudioEngineStat(text, sizeof text), 0);
  EXPECT_EQ(text[0], '\0');
  stat.SetEnabled(true);
  int n = stat.strcatAudioEngineStat(text, sizeof text);
  EXPECT_GT(n, 0);
  EXPECT_EQ(static_cast<int>(std::strlen(text)), n);
  EXPECT_EQ(std::string(text).rfind("V:Release_Brisa1.9.5-19483 State:E_UNKOWN ", 0), 0u);
  EXPECT_NE(std::string(text).find("\nBufStatistic:\n"), std::string::npos);

  char small[100];
  // A buffer too small for the text is left empty with result 0, not given a cut-off text.
  std::memset(small, 'x', sizeof small);
  EXPECT_EQ(stat.strcatAudioEngineStat(small, sizeof small), 0);
  EXPECT_EQ(small[0], '\0');
  EXPECT_EQ(stat.strcatAudioEngineStat(nullptr, 10), 0);
}

TEST_F(EngineStatTest, StateSwitchesAreLoggedAndKeptInTheHistory) {
  stat.EngineStateSwitch(E_INIT);
  stat.EngineStateSwitch(E_START);
  EXPECT_TRUE(StatLogged("[EngineStateSwitch] E_UNKOWN to E_INIT \n"));
  EXPECT_TRUE(StatLogged("[EngineStateSwitch] E_INIT to E_START \n"));
  char history[2048];
  stat.GetStateHistory(history, sizeof history);
  // The state before the first switch counts too, and each name ends in a space, so two switches
  // give three names.
  EXPECT_STREQ(history, "E_UNKOWN E_INIT E_START ");
  EXPECT_STREQ(VelmCurrentEngineStateName(), "E_START");
  EXPECT_TRUE(StatLogged("|M|E_S "));
  EXPECT_TRUE(StatLogged("|V|m_eStrEngineState|'E_START'"));
}

TEST_F(EngineStatTest, BadKindsAndChannelsAreRefused) {
  stat.onReportPCMStrmType(8, 44100, 2);
  EXPECT_TRUE(StatLogged("onReportPCMStrmType Wrong pcm strmtype"));
  stat.onReportPCMStrmType(7, 48000, 2);
  VelmAudioEngineInfo info;
  ASSERT_EQ(stat.getAudioEngineInfo(&info), 0);
  EXPECT_EQ(info.encSampleRate, 48000);
  EXPECT_EQ(stat.getAudioEngineInfo(nullptr), -1);

  stat.addDeleteDecChannel(10, true, 77);
  EXPECT_TRUE(StatLogged("[addDeleteDecChannel], WRONG nChIdex!!,nChIdex: 10"));
  stat.addDeleteDecChannel(3, true, 77);
  EXPECT_TRUE(stat.IsDecChannelActive(3));
  EXPECT_EQ(stat.GetDecChannelUin(3), 77u);
  // Index 10 was refused, so besides channel 3 no slot may look active; a refused index that
  // wrapped into 0 to 9 would show here.
  for (int i = 0; i < 10; ++i) {
    if (i != 3) {
      EXPECT_FALSE(stat.IsDecChannelActive(i));
    }
  }
  // Both start at 1 so that the 0 checked in a must have been written by the call.
  std::int32_t a = 1, b = 1;
  EXPECT_EQ(stat.GetLastPlayTimeStamps(77, 0, &a, &b), 0);
  EXPECT_EQ(a, 0);
  EXPECT_EQ(stat.GetLastPlayTimeStamps(78, 0, &a, &b), -1);
  EXPECT_EQ(stat.GetLastPlayTimeStamps(77, 0, nullptr, &b), -1);
  stat.addDeleteDecChannel(3, false, 77);
  EXPECT_FALSE(stat.IsDecChannelActive(3));
  EXPECT_EQ(stat.GetDecChannelUin(3), 0u);

  stat.onReportDevMeter(7, nullptr);
  EXPECT_TRUE(StatLogged("[onReportDevMeter] Val == NULL"));
  const std::int16_t meters[5] = {1, 2, 3, 4, 5};
  stat.onReportDevMeter(7, meters);
  EXPECT_TRUE(StatLogged("onReportDevMeter Wrong TopoNode type"));
}

TEST_F(EngineStatTest, MicOnTimeAddsTheRunningPeriod) {
  platform::ManualClock clock;
  // Installed before Reset() and the first microphone switch, so that the times compared in this
  // case come from the same clock.
  platform::Clock::setProcessClockForTesting(&clock);
  stat.Reset();
  stat.OnMicState(true);
  clock.advanceMs(5000);
  stat.OnMicState(false);
  EXPECT_TRUE(StatLogged("[Warning]Mic State From On To Off Spent 5000 ms\n"));
  clock.advanceMs(3000);
  EXPECT_EQ(stat.GetMicOnSeconds(), 5);
  stat.OnMicState(true);
  clock.advanceMs(2500);
  // 5000 ms from the closed period plus 2500 ms still running make 7500 ms, cut to 7 whole
  // seconds; the 3000 ms with the microphone off are not counted.
  EXPECT_EQ(stat.GetMicOnSeconds(), 7);
  VelmAudioEngineInfo info;
  stat.getAudioEngineInfo(&info);
  EXPECT_EQ(info.switchBits & 1, 1);
  platform::Clock::setProcessClockForTesting(nullptr);
}

TEST_F(EngineStatTest, HeadphoneRouteInVoiceChatSwitchesTheDeviceState) {
  FakeUnit unit;
  FakeObserver observer;
  SetAudioUnitGeneric(&unit);
  CObserverPort::SetInstance(&observer);
  stat.OnRouteChange(kRouteHeadphones);
  // Stops here on a shorter list, since the next lines index calls 0 and 1: working out the state
  // comes before switching to it.
  ASSERT_GE(unit.calls.size(), 2u);
  EXPECT_EQ(unit.calls[0], "CaluDevState 0 0");
  EXPECT_EQ(unit.calls[1], "SwitchToDevState 8");
  EXPECT_TRUE(StatLogged("VoiceChat Scece HeadPhone Plugin or out, do state change\n"));
  EXPECT_TRUE(StatLogged(" Dev State = 8\n"));
  EXPECT_TRUE(stat.IsHeadphonePluggedIn());
  EXPECT_EQ(unit.calls.back(), "RequestLoopbackResync");

  // Into and out of the hands-free route resizes the loopback ring.
  stat.OnRouteChange(kRouteBluetoothHFP);
  stat.OnRouteChange(kRouteSpeaker);
  // The list holds exactly these two sizes, so the headphone route before them asked for no
  // resize: 38400 on entering hands-free, 7680 on leaving it.
  EXPECT_EQ(observer.sizes, (std::vector<int>{38400, 7680}));

  // Ignored once the engine is being torn down.
  stat.EngineStateSwitch(E_UNINIT);
  unit.calls.clear();
  stat.OnRouteChange(kRouteHeadphones);
  EXPECT_TRUE(unit.calls.empty());
  // False since the route moved on to Bluetooth and the speaker; it would turn true if the
  // headphone change were still handled in E_UNINIT.
  EXPECT_FALSE(stat.IsHeadphonePluggedIn());

  VelmDeviceInfo dev;
  ASSERT_EQ(stat.GetDeviceInfo(&dev), 0);
  EXPECT_EQ(dev.maxCapMeter, 1234u);
  // Both fakes are locals, so the process-wide pointers to them are cleared before they go out of
  // scope.
  CObserverPort::SetInstance(nullptr);
  SetAudioUnitGeneric(nullptr);
}

TEST_F(EngineStatTest, PlayValueSignalAndJitterReset) {
  struct Listener : platform::HasSlots {
    void onPlay(int v) { values.push_back(v); }
    std::vector<int> values;
  } listener;
  stat.m_sigPlayValue.connect(&listener, &Listener::onPlay);
  stat.ReportPlayValue(40);
  // 40 arrives unchanged because this case has set no decoder or playout delay.
  EXPECT_EQ(listener.values, std::vector<int>{40});
  stat.m_sigPlayValue.disconnect(&listener);

  EXPECT_FALSE(stat.GetNeedJitterReset());
  stat.SetRecvNetStream(false);
  EXPECT_TRUE(stat.GetNeedJitterReset());
  EXPECT_TRUE(StatLogged("SetRecvNetStream_false"));

  stat.onReportTargetJitterMs(5, 120);
  stat.onReportTargetJitterMs(5, 300);
  // The first report for id 5 stands: 300 does not replace 120. An id never reported gives -1.
  EXPECT_EQ(stat.GetTargetJitterMs(5), 120);
  EXPECT_EQ(stat.GetTargetJitterMs(6), -1);
}

// The nodes' reports through the statistics port reach the engine state: the receive switch and
// its jitter reset, the buffer report in the next text (then cleared), the per-user decode
// channel's format, value and last-played stamps, the play value with the decoder delay, the
// gain levels and the running echo canceller.
TEST_F(EngineStatTest, NodeReportsThroughThePortReachTheEngineState) {
  CEngineStatPort* port = CEngineStatPort::GetInstance();
  ASSERT_NE(port, nullptr);
  stat.SetEnabled(true);

  EXPECT_TRUE(port->IsRecvNetStream());
  port->SetRecvNetStream(false);
  EXPECT_FALSE(port->IsRecvNetStream());
  EXPECT_TRUE(port->GetNeedJitterReset());
  port->ClearNeedJitterReset();
  EXPECT_FALSE(port->GetNeedJitterReset());
  port->onReportTargetJitterMs(9, 160);
  EXPECT_EQ(port->GetTargetJitterMs(9), 160);

  // The upper half is 3 and the lower 44. The port takes the joined number, while the getters
  // below take the halves, low one first, as 44, 3.
  const std::uint64_t uin = (std::uint64_t{3} << 32) | 44;
  // The channel has to be given to the user first, since the reports after it carry only this id.
  // uin + 1 has no channel, and its report must leave DEC2 at 16000,1.
  stat.addDeleteDecChannel(2, true, uin);
  port->onReportDecFormat(uin, false, 16000, 1, 0x1021);
  port->onReportDecValue(uin, 777);
  port->SetLastPlayTimeStamp(uin, 3200, 55);
  port->onReportDecFormat(uin + 1, false, 8000, 2, 0x1001);  // nobody's channel
  EXPECT_EQ(stat.GetDecodeChannelValue(44, 3), 777);
  std::int32_t cap = 0, sys = 0;
  ASSERT_EQ(stat.GetLastPlayTimeStamps(44, 3, &cap, &sys), 0);
  EXPECT_EQ(cap, 3200);
  EXPECT_EQ(sys, 55);

  // Each field gets its own number, so two values swapped on the way to the text would be seen.
  JitterStatRecord record;
  record.leastRequiredMs = 40;
  record.targetMs = 120;
  record.bufferedMs = 100;
  record.compressRate = 5;
  record.stretchRate = 6;
  record.concealRate = 7;
  record.lossRate = 8;
  port->onReportJitterStat(record, 110, true, 3);
  port->onReportPrepAgc(6.5f, -30.0f, 18.0f, -26.0f);
  struct FakeAecAddress {
  } aecStandIn;
  // A registered pointer is what the SoftwareAEC ON check below relies on; nothing may be read
  // through it, as the object behind it is not a CAecmAec.
  port->RegisterAecNode(reinterpret_cast<CAecmAec*>(&aecStandIn));  // only the address is kept
  char text[4096];
  ASSERT_GT(stat.strcatAudioEngineStat(text, sizeof text), 0);
  // Copied, because the next call writes over the same buffer. That second text shows the buffer
  // report back at zero, so producing the text consumes the report.
  std::string s(text);
  EXPECT_NE(s.find("PFnd 1    Least   40   Target 120  Filter 110  CurBuf 100 \n"
                   "Acce  5    Preem 6    Plc      7    Loss 8   (ms)\nFEC:[3 ]"),
            std::string::npos)
      << s;
  EXPECT_NE(s.find("DEC2:    OPUS 16000,1\n"), std::string::npos) << s;
  EXPECT_NE(s.find("G:6.5dB N:-30.0dB M:18.0dB E:-26.0dB"), std::string::npos) << s;
  EXPECT_NE(s.find("SoftwareAEC  :ON "), std::string::npos) << s;
  ASSERT_GT(stat.strcatAudioEngineStat(text, sizeof text), 0);
  EXPECT_NE(std::string(text).find("PFnd 0    Least   0 "), std::string::npos) << "cleared";
  port->RegisterAecNode(nullptr);
  EXPECT_EQ(stat.GetAecNode(), nullptr);

  struct Listener : platform::HasSlots {
    void onPlay(int v) { values.push_back(v); }
    std::vector<int> values;
  } listener;
  stat.m_sigPlayValue.connect(&listener, &Listener::onPlay);
  port->SetDecoderDelay(15);
  port->SetPlayoutDelayMs(100);
  stat.ReportPlayValue(40);
  // 40 reported plus 15 decoder delay plus 100 playout delay make 155; both delays have to be set
  // before the report.
  EXPECT_EQ(listener.values, std::vector<int>{155});
  stat.m_sigPlayValue.disconnect(&listener);
}
