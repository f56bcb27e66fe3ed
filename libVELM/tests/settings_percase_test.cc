// The sound device configuration read from the engine's settings record, and the talk
// topology's send, FEC, DSP and parameter settings over fake nodes. One process per case: the
// settings, the node factories and the log callback are process-wide.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "libOSCpp/SysLog.h"
#include "libVELM/PNEnc.h"
#include "libVELM/PNTopo.h"
#include "libVELM/VelmSettings.h"
#include "libVELM/tests/support/TopoFakes.h"
#include "platform/Settings.h"

namespace VELM_AACLIB_SDK {
namespace {

using platform::audio::BackendKind;

// Checks how text settings become a sound device configuration, then how the talk topology turns
// setter calls into encoder settings, mixer weights, status records and a serialized block. The
// topology tests share a fixture that installs fake nodes and a log capture before building the
// topology. Setter effects are read back from the fakes or through the topology's own getters, and
// warnings are counted in the captured lines. The first test needs no fixture, but must read the
// defaults before it sets its overrides, and it clears those at the end.
TEST(VelmSettingsTest, AudioConfigFromSettings) {
  platform::audio::Config defaults = VelmAudioConfig();
  EXPECT_EQ(defaults.backend, BackendKind::kAlsa);
  EXPECT_EQ(defaults.loopDelayMs, 120);
  EXPECT_DOUBLE_EQ(defaults.loopGainDb, -6.0);
  EXPECT_EQ(defaults.alsaDevice, "default");
  EXPECT_TRUE(defaults.inFile.empty());
  EXPECT_FALSE(defaults.inLoop);

  struct Case {
    const char* name;
    BackendKind kind;
  } cases[] = {{"null", BackendKind::kNull},
               {"file", BackendKind::kFile},
               {"loop", BackendKind::kLoop},
               {"alsa", BackendKind::kAlsa},
               {"pulse", BackendKind::kAlsa}};  // unknown: logged, ALSA
  // VelmAudioConfig reads the settings again on each call, so every override shows up in the very
  // next configuration.
  for (const Case& c : cases) {
    platform::Settings::set("velm.audio_backend", c.name);
    EXPECT_EQ(VelmAudioConfig().backend, c.kind) << c.name;
  }
  // Values are stored as text and converted on reading: "40" must come back as the integer 40,
  // "-12.5" as a double and "true" as a bool.
  platform::Settings::set("velm.audio_in_file", "/tmp/mic.wav");
  platform::Settings::set("velm.audio_in_loop", "true");
  platform::Settings::set("velm.audio_out_file", "/tmp/spk.wav");
  platform::Settings::set("velm.audio_loop_delay_ms", "40");
  platform::Settings::set("velm.audio_loop_gain_db", "-12.5");
  platform::Settings::set("velm.alsa_device", "hw:1,0");
  const platform::audio::Config c = VelmAudioConfig();
  EXPECT_EQ(c.inFile, "/tmp/mic.wav");
  EXPECT_TRUE(c.inLoop);
  EXPECT_EQ(c.outFile, "/tmp/spk.wav");
  EXPECT_EQ(c.loopDelayMs, 40);
  EXPECT_DOUBLE_EQ(c.loopGainDb, -12.5);
  EXPECT_EQ(c.alsaDevice, "hw:1,0");
  platform::Settings::clearOverrides();
}

// ---- the talk topology's send, FEC, DSP and parameter settings ----

std::mutex gSetLinesMu;
// Guarded by gSetLinesMu, because the log callback writes here while a test reads.
std::vector<std::string> gSetLines;
// The line is copied into a string, so the capture does not depend on the caller's buffer after
// the callback returns.
void SetCapture(const char* line) {
  std::lock_guard<std::mutex> g(gSetLinesMu);
  gSetLines.emplace_back(line);
}
// Counts lines that contain the text, not occurrences within a line. A short fragment can
// therefore match several different messages.
int SetLogged(const std::string& text) {
  std::lock_guard<std::mutex> g(gSetLinesMu);
  int n = 0;
  for (const auto& l : gSetLines) n += l.find(text) != std::string::npos;
  return n;
}

class TopoSettingsTest : public ::testing::Test {
 protected:
  // The order matters: the capture is emptied first so counts start at zero, and the fakes are
  // installed before CPnTopo is constructed so that it is built over them.
  void SetUp() override {
    {
      std::lock_guard<std::mutex> g(gSetLinesMu);
      gSetLines.clear();
    }
    CVELMExtLog::SetCallback(&SetCapture);
    velm_test::InstallTopoFakes(&fakes, &observer);
    topo = std::make_unique<CPnTopo>();
  }
  // Runs the setup backwards: the topology goes while its fake nodes are still installed, and the
  // log callback is removed last, so lines logged during destruction still have a receiver.
  void TearDown() override {
    topo.reset();
    velm_test::RemoveTopoFakes();
    CVELMExtLog::SetCallback(nullptr);
  }
  // Asks the fake encoder afresh each time, so a check sees the settings left by the latest
  // setter.
  AutoEncSettings Enc() { return fakes.enc->GetSettings(); }
  velm_test::TopoFakes fakes;
  velm_test::TopoObserver observer;
  std::unique_ptr<CPnTopo> topo;
};

// Spans go up to the next multiple of 20 and stay within 20 to 80: 30 is stored as 40, 50 as 60
// and 9 as 20. Only 0 and 100 are expected to warn, yet the setter still returns 0 for them and
// stores 20 and 80.
TEST_F(TopoSettingsTest, PacketSpanRoundsToWholeFrames) {
  struct Case {
    int span;
    int stored;
    const char* warning;
  } cases[] = {{0, 20, "Packet span is Wrong, 0."},
               {100, 80, "Packet span is too large, 100."},
               {30, 40, nullptr},
               {50, 60, nullptr},
               {9, 20, nullptr}};
  for (const Case& c : cases) {
    EXPECT_EQ(topo->SetPacketSpan(c.span), 0);
    EXPECT_EQ(topo->PacketSpan(), c.stored) << c.span;
    if (c.warning != nullptr) EXPECT_EQ(SetLogged(c.warning), 1) << c.span;
  }
}

// The span is split between frames per encoder call and encoder outputs per packet. For span 60,
// codec 0x1001 expects 1 encoder frame and 3 packetiser frames, while 0x1006 expects 3 and 1. The
// codec is set before the span in each row, so the final counts reflect both.
TEST_F(TopoSettingsTest, FramesPerPacketFollowTheCodec) {
  struct Case {
    int codec;
    int span;
    int encoderFrames;
    int packetiserFrames;
  } cases[] = {{0x100C, 20, 2, 1}, {0x100C, 40, 4, 1}, {0x100A, 60, 2, 1},
               {0x100A, 80, 4, 1}, {0x1001, 60, 1, 3}, {0x1006, 60, 3, 1}};
  for (const Case& c : cases) {
    ASSERT_EQ(topo->SetCodec(c.codec, false), 0);
    ASSERT_EQ(topo->SetPacketSpan(c.span), 0);
    EXPECT_EQ(Enc().framesPerPacket, c.encoderFrames) << std::hex << c.codec << " " << c.span;
    EXPECT_FALSE(Enc().defaultMode);
    EXPECT_EQ(topo->PnEnc()->ConfiguredFramesPerPacketForTesting(), c.packetiserFrames);
  }
}

// A replaced codec is not an error to the caller: the setter returns 0, and both the getter and
// the encoder report the substitute. The log prints the codec in decimal, so 0x1002 appears as
// 4098.
TEST_F(TopoSettingsTest, CodecReplacements) {
  struct Case {
    int asked;
    int used;
    const char* log;
  } cases[] = {{0x1003, 0x100B, "removed from the engine"},
               {0x1002, 0x1006, "Codec type is Wrong: 4098, use SILK by defualt."},
               {0x100A, 0x100A, nullptr}};
  for (const Case& c : cases) {
    EXPECT_EQ(topo->SetCodec(c.asked, true), 0);
    int codec = 0;
    EXPECT_EQ(topo->GetCodec(&codec), 0);
    EXPECT_EQ(codec, c.used);
    EXPECT_EQ(Enc().codec, c.used);
    EXPECT_TRUE(Enc().ignoreCodec);
    EXPECT_TRUE(Enc().reconfigure);
    if (c.log != nullptr) EXPECT_EQ(SetLogged(c.log), 1);
  }
}

// Refused pairs still return 0 but reach the encoder as 0 and 0, which leaves FEC off. The rows
// sit at the edges: M 9 is more than twice N 4 and is refused, M 20 is exactly twice N 10 and is
// accepted, and N 11 is refused.
TEST_F(TopoSettingsTest, ReedSolomonParametersFromTheServer) {
  struct Case {
    int n, m;
    int usedN, usedM;
    const char* log;
  } cases[] = {{4, 9, 0, 0, "[ERROR][Received From Server]RS FEC N 4 M 9"},
               {11, 2, 0, 0, "[ERROR][Received From Server]RS FEC N 11 M 2"},
               {10, 20, 10, 20, nullptr},
               {0, 0, 0, 0, nullptr}};
  for (const Case& c : cases) {
    // Captured lines pile up over the rows, so the check uses the growth: the second refused pair
    // must raise the count from 1 to 2, and accepted pairs must add nothing.
    const int before = SetLogged("RS FEC N");
    EXPECT_EQ(topo->SetRsFecParam(c.n, c.m, false), 0);
    EXPECT_EQ(Enc().rsN, c.usedN) << c.n << "," << c.m;
    EXPECT_EQ(Enc().rsM, c.usedM);
    EXPECT_EQ(SetLogged("RS FEC N") - before, c.log != nullptr ? 1 : 0);
    if (c.log != nullptr) EXPECT_EQ(SetLogged(c.log), 1);
    // Starting at -1 proves that the getter writes both values, even in the row that requests 0
    // and 0.
    int n = -1, m = -1;
    EXPECT_EQ(topo->GetRsFecParam(&n, &m), 0);
    EXPECT_EQ(n, c.n) << "the getter keeps the request";
    EXPECT_EQ(m, c.m);
  }
}

// The setting made last wins. 150 is limited to 100 for the encoder while the getter still returns
// 150, and -5 becomes 0, which does not count as a loss setting and so keeps N at 3.
TEST_F(TopoSettingsTest, LossPercentageAndFecExcludeEachOther) {
  ASSERT_EQ(topo->SetRsFecParam(3, 2, false), 0);
  EXPECT_EQ(topo->SetPacketLossPercentage(150, false), 0);
  EXPECT_EQ(Enc().lossPercent, 100);
  EXPECT_EQ(Enc().rsN, 0) << "a loss percentage switches FEC off";
  int loss = 0;
  topo->GetPacketLossPercentage(&loss);
  EXPECT_EQ(loss, 150);
  ASSERT_EQ(topo->SetRsFecParam(3, 2, false), 0);
  EXPECT_EQ(Enc().lossPercent, 0) << "FEC switches the in-band loss off";
  EXPECT_EQ(topo->SetPacketLossPercentage(-5, false), 0);
  EXPECT_EQ(Enc().lossPercent, 0);
  EXPECT_EQ(Enc().rsN, 3) << "no loss leaves FEC alone";
}

TEST_F(TopoSettingsTest, TrackWeightsAndDspParameters) {
  // The 64-bit id is matched against a record that carries it as two halves, here low 77 and high
  // 1.
  fakes.mix->inputUid[2] = (std::uint64_t{1} << 32) | 77;
  // Builds the 20-byte record: low id half at offset 0, high half at 4, float weight at 8, all in
  // host byte order, and the remaining bytes zero.
  auto weightRecord = [](std::uint32_t lo, std::uint32_t hi, float w) {
    std::uint8_t r[20] = {};
    std::memcpy(r, &lo, 4);
    std::memcpy(r + 4, &hi, 4);
    std::memcpy(r + 8, &w, 4);
    return std::vector<std::uint8_t>(r, r + 20);
  };
  fakes.mix->SetInputCount(6);
  auto ok = weightRecord(77, 1, 20.0f);
  EXPECT_EQ(topo->SetTrackWeight("TrackWeightOption", ok.data(), 20), 0);
  EXPECT_FLOAT_EQ(fakes.mix->inputWeight[2], 20.0f);
  // 20.0 is accepted above and 20.5 is refused, so the upper limit itself is a valid weight.
  auto high = weightRecord(77, 1, 20.5f);
  EXPECT_EQ(topo->SetTrackWeight("TrackWeightOption", high.data(), 20), -1);
  EXPECT_EQ(SetLogged("Set TrackWeight Failed, Out Order!"), 1);
  auto nobody = weightRecord(78, 1, 1.0f);
  EXPECT_EQ(topo->SetTrackWeight("TrackWeightOption", nobody.data(), 20), -1);
  EXPECT_EQ(SetLogged("Can't find uin!"), 1);

  EXPECT_EQ(topo->SetDspParam("DSP1.0", "weights", 0, 6.0f), 0);
  EXPECT_EQ(fakes.mix->weight, 199);
  EXPECT_EQ(topo->SetDspParam("DSP1.0", "preAGCvvolmax", -1, 3.0f), 0) << "refused, still known";
  EXPECT_FLOAT_EQ(fakes.prep->vvol[2], 18.0f);
  EXPECT_EQ(topo->SetDspParam("DSP1.0", "preVADkind", 0, 3.0f), 0);
  EXPECT_EQ(fakes.prep->vadKind, 0);
  // -1 is for an unrecognised module or parameter name; a known name with a refused value returns
  // 0, as the index -1 above shows.
  EXPECT_EQ(topo->SetDspParam("DSP2.0", "weights", 0, 6.0f), -1);
  EXPECT_EQ(topo->SetDspParam("DSP1.0", "unknown", 0, 1.0f), -1);
}

TEST_F(TopoSettingsTest, DspInformation) {
  std::int32_t vad[2] = {123, 456};
  // Four bytes cannot hold the two-word record, so the call returns 1 and writes nothing.
  EXPECT_EQ(topo->GetDspInfo("VADinfo", vad, 4), 1);
  EXPECT_EQ(vad[0], 123) << "the record stays untouched";
  EXPECT_EQ(vad[1], 456);
  fakes.prep->vad = true;
  fakes.prep->vadKind = 1;
  fakes.prep->stats.frames = 200;
  fakes.prep->stats.voiceFrames = 50;
  EXPECT_EQ(topo->GetDspInfo("VADinfo", vad, 8), 0);
  // 50 voice frames out of 200 is 25 percent, reported as 2500, that is in hundredths of a
  // percent.
  EXPECT_EQ(vad[0], 2500);
  EXPECT_EQ(vad[1], 2);

  // The AGC information's status for each state of the two speech-level estimators.
  struct Case {
    bool allAgc;
    int inCount, outCount;
    int earlySilence;
    int gainMode;
    int status;
    const char* log;
  } cases[] = {
      {true, 501, 501, 0, 0, 1, "get pesv success!\n"},
      {true, 10, 501, -1, 0, 2, "too short to get pesv!\n"},
      {true, 10, 10, 5, 0, 3, "input is all zero!"},
      {false, 501, 10, 0, 0, 4, "get agcin-pesv success!"},
      {false, 10, 501, 0, -5, 5, "get agcout-pesv success!"},
      {false, 501, 501, 0, 0, 6, "Not all frames are agced!\n"},
      {false, 10, 10, 0, 0, 7, "(Maybe it has never been On.)\n"},
      {false, 10, 10, 3, 0, 8, "never been On.)And from starttime"},
      {false, 10, 501, 0, -20, 9, "get agcout-pesv success!"},
      {false, 10, 501, 0, 0, 10, "get agcout-pesv success!"},
  };
  // The fake's statistics persist between rows, so each row rewrites every field that the rows
  // vary. Statuses 5, 9 and 10 have the same counts and log text and differ only in the gain mode:
  // -5, -20 and 0.
  for (const Case& c : cases) {
    PrepDspStats& s = fakes.prep->stats;
    s.frames = 100;
    s.agcFrames = c.allAgc ? 100 : 50;
    s.agcOn = true;
    s.inCount = c.inCount;
    s.outCount = c.outCount;
    s.earlySilence = c.earlySilence;
    s.agcGainMode = c.gainMode;
    s.inLevel = -20.5f;
    s.outLevel = -18.25f;
    std::int32_t agc[8] = {};
    const int before = SetLogged(c.log);
    EXPECT_EQ(topo->GetDspInfo("AGCinfo", agc, 32), 0);
    EXPECT_EQ(agc[7], c.status) << c.status;
    // The first word is packed: the status in the top byte, then 15, 0 and 18 in the lower three.
    // The status is also repeated alone in the last word.
    EXPECT_EQ(static_cast<std::uint32_t>(agc[0]) >> 24, static_cast<std::uint32_t>(c.status));
    EXPECT_EQ(agc[0] & 0xFFFFFF, (15 << 16) | (0 << 8) | 18);
    // At least one new line is required rather than exactly one, since the fragment may match more
    // than one line of a single call.
    EXPECT_GE(SetLogged(c.log) - before, 1) << c.status;
  }
}

TEST_F(TopoSettingsTest, SpeechLevelReport) {
  struct Case {
    bool allAgc;
    int inCount, outCount;
    int earlySilence;
    int result;
    float f1, f4, f12;
  } cases[] = {
      {true, 600, 600, 0, 2, 0.5f, -18.0f, 1.0f},  // everything filled
      {false, 600, 10, 0, 1, 0.5f, 0.0f, 1.0f},    // the AGC-input values only
      {true, 10, 10, 0, 0, 0.0f, 0.0f, 0.0f},      // too short
      {false, 10, 10, 7, 0, 5.678f, 0.0f, 0.0f},   // too short, input all zero
  };
  for (const Case& c : cases) {
    PrepDspStats& s = fakes.prep->stats;
    s.frames = 100;
    // One frame short, 99 of 100, is enough to count as not fully processed, which limits the
    // second row to the input values.
    s.agcFrames = c.allAgc ? 100 : 99;
    s.agcOn = true;
    s.inCount = c.inCount;
    s.outCount = c.outCount;
    s.earlySilence = c.earlySilence;
    s.inLevel = -21.0f;
    s.inScore = 0.5f;
    s.outLevel = -18.0f;
    // The buffers fit exactly: "DSP1.0" and "PESV1.0" take 7 and 8 bytes with their terminators.
    char header[7];
    char version[8];
    // Zeroed first, so values the call does not fill read as 0. The all-zero-input row also
    // returns 0 but puts 5.678 in the second value, which tells it apart from the plain too-short
    // row.
    float record[14] = {};
    EXPECT_EQ(topo->GetPESVInfo(header, version, record), c.result) << c.result;
    EXPECT_STREQ(header, "DSP1.0");
    EXPECT_STREQ(version, "PESV1.0");
    EXPECT_FLOAT_EQ(record[1], c.f1);
    EXPECT_FLOAT_EQ(record[4], c.f4);
    EXPECT_FLOAT_EQ(record[12], c.f12);
  }
}

TEST_F(TopoSettingsTest, ParameterBlockBytes) {
  int length = 0;
  EXPECT_EQ(topo->GetParamBlockLen(&length), 0);
  EXPECT_EQ(length, 106);
  // Filled with 0xEE, so that both written and untouched bytes can be recognised.
  std::vector<std::uint8_t> block(120, 0xEE);
  EXPECT_EQ(topo->GetParamBlock(block.data(), 120), 0);
  // Comparing bytes instead of words fixes the order within the block, whatever the host's own
  // byte order.
  const std::uint8_t head[] = {0x87, 0x65, 0x43, 0x21, 0x00, 0x02};
  EXPECT_EQ(std::memcmp(block.data(), head, 6), 0);
  const std::uint8_t first[] = {0x00, 0x29, 0x03, 0x20, 0x0F, 0xA0,
                                0x0B, 0xB8, 0x00, 0x70, 0x00, 0x80};
  EXPECT_EQ(std::memcmp(block.data() + 6, first, 12), 0);
  const std::uint8_t tail[] = {0x12, 0x34, 0x56, 0x78};
  // The four closing bytes start at 102 and end the block at its reported length of 106.
  EXPECT_EQ(std::memcmp(block.data() + 102, tail, 4), 0);
  EXPECT_EQ(block[106], 0) << "the rest of the caller's bytes is zeroed";
  // A destination shorter than the block gets nothing written.
  std::vector<std::uint8_t> shortDst(50, 0xEE);
  EXPECT_EQ(topo->GetParamBlock(shortDst.data(), 50), -1);
  EXPECT_EQ(shortDst[0], 0xEE);
  std::uint8_t byte = 9;
  EXPECT_EQ(topo->GetParamByte(&byte, 1), 0);
  EXPECT_EQ(byte, 0);
}

}  // namespace
}  // namespace VELM_AACLIB_SDK
