// The audio logic's audio parameters: the 0x1B quality push, the protobuf quality push, the
// configured record before any push, the ability option's audio part and the capability blob.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "av/engine/AudioLogic/AVGAudioLogic.h"
#include "av/engine/RoomLogic/AVGAbilityOption.h"
#include "av/engine/tests/support/AvLogicFixtures.h"
#include "av/engine/tests/support/LogCapture.h"
#include "avbase/tests/support/TestMainThread.h"

namespace {

using namespace avengine_test;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

using AbilityBytes = std::vector<std::uint8_t>;

void ApSetBytes(tag_bi_buf* buf, const AbilityBytes& bytes) {
  buf->SetData(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
}

AbilityBytes ApBytesOf(const tag_bi_buf& buf) {
  return buf.m_pData == nullptr ? AbilityBytes()
                                : AbilityBytes(buf.m_pData, buf.m_pData + buf.m_uLength);
}

class AudioParamsTest : public AudioLogicFixture {
 protected:
  // Hands a push to the logic and waits for its task-thread handling.
  MEAudioParam Push(std::uint32_t flags, AbilityBytes stereo, AbilityBytes mono,
                    AbilityBytes fec = {}, std::uint32_t duration = 0, std::uint8_t sw = 0) {
    auto* push = new tagAVGAbilityOption;
    push->dwFlags = flags;
    ApSetBytes(&push->bufItem[6], stereo);
    ApSetBytes(&push->bufItem[7], mono);
    ApSetBytes(&push->bufItem[13], fec);
    push->dwItem14 = duration;
    push->cItem15 = sw;
    logic_->OnRecv0x1BScPush(push);
    push->Release();
    SyncTaskThread();
    MEAudioParam p;
    EXPECT_TRUE(logic_->GetAudioParam(&p));
    return p;
  }
};

struct EncCase {
  const char* name;
  std::uint32_t flags;
  AbilityBytes stereo;
  AbilityBytes mono;
  std::uint32_t rate, channels, codec, bitrate;
  const char* log;  // expected error line, or ""
};

TEST_F(AudioParamsTest, PushMasksSelectTheEncoderEntry) {
  const EncCase cases[] = {
      {"mono entry 15", 0x40, {}, {0x00, 0xB0}, 8000, 1, 0x1002, 15000, ""},
      {"mono wins over stereo", 0x60, {0x00, 0x08}, {0x00, 0x30}, 8000, 1, 0x1006, 20000, ""},
      {"stereo alone", 0x20, {0x00, 0x08}, {}, 16000, 2, 0x1002, 50000, ""},
      // The default record stays: an empty entry fails like an empty mask.
      {"empty entry",
       0x40,
       {},
       {0x00, 0x40},
       8000,
       1,
       0x1006,
       15000,
       "CAVGAudioLogic::OnRecv0x1BScPush() - MonoEnc Error!"},
      {"empty mask",
       0x20,
       {0x00, 0x00},
       {},
       8000,
       1,
       0x1006,
       15000,
       "CAVGAudioLogic::OnRecv0x1BScPush() - StereoEnc Error!"},
  };
  for (const EncCase& c : cases) {
    // A fresh logic each time: the current record starts from the default.
    logic_->Destroy();
    SyncTaskThread();
    logic_->Release();
    logic_ = new CAVGAudioLogic;
    logic_->Init(engine_, nullptr, sink_);
    LogCapture log;
    const MEAudioParam p = Push(c.flags, c.stereo, c.mono);
    EXPECT_EQ(p.dwSampleRate, c.rate) << c.name;
    EXPECT_EQ(p.dwChannels, c.channels) << c.name;
    EXPECT_EQ(p.dwCodecType, c.codec) << c.name;
    EXPECT_EQ(p.dwBitrate, c.bitrate) << c.name;
    if (c.log[0] != 0) EXPECT_EQ(log.Count(c.log), 1) << c.name;
  }
}

TEST_F(AudioParamsTest, FecDurationAndSwitchesFollowThePushButVadStaysOn) {
  MEAudioParam p = Push(0, {}, {}, {4, 5}, 0);
  EXPECT_EQ(p.dwFecArg1, 0u);  // two FEC bytes leave FEC alone
  EXPECT_EQ(p.dwDuration, 20u);
  p = Push(0x800, {}, {}, {4, 5, 6}, 40, 0x2F);  // AEC AGC NS DTX on, VAD off, FB on
  EXPECT_EQ(p.dwFecArg1, 4u);
  EXPECT_EQ(p.dwFecArg2, 5u);
  EXPECT_EQ(p.dwFecArg3, 6u);
  EXPECT_EQ(p.dwDuration, 40u);
  EXPECT_EQ(p.cAEC, 1);
  EXPECT_EQ(p.cDTX, 1);
  EXPECT_EQ(p.cVAD, 1);
  EXPECT_EQ(p.cFB, 1);
  MEAudioParam last;
  logic_->GetLastAppliedParamForTesting(&last);
  EXPECT_EQ(last, p);
}

TEST_F(AudioParamsTest, WithTheMicrophoneOffThePushWaitsForTheNextStart) {
  const MEAudioParam p = Push(0x40, {}, {0x00, 0xB0});
  EXPECT_THAT(engine_->AudParams(), IsEmpty());
  logic_->StartRecord();
  SyncTaskThread();
  EXPECT_THAT(engine_->AudParams(), ElementsAre(p));
  // While the microphone runs a push applies at once.
  const MEAudioParam q = Push(0x40, {}, {0x00, 0x20});
  EXPECT_EQ(engine_->AudParams().back(), q);
  EXPECT_EQ(q.dwCodecType, 0x1006u);
}

TEST_F(AudioParamsTest, ProtobufPushSwapsFecTwoAndThreeAndAppliesAtOnce) {
  tagQosAudioParam q;
  q.dwSampleRate = 48000;
  q.dwCodecType = 0x1007;
  q.dwChannels = 2;
  q.dwFec1 = 1;
  q.dwFec2 = 2;
  q.dwFec3 = 3;
  q.dwSwitches = 0x01000100;  // AGC and DTX
  q.wSwitches = 0x0100;       // FB
  logic_->ApplyQosAudioParam(q);
  ASSERT_EQ(engine_->AudParams().size(), 1u);
  const MEAudioParam p = engine_->AudParams()[0];
  EXPECT_EQ(p.dwFecArg1, 1u);
  EXPECT_EQ(p.dwFecArg2, 3u);
  EXPECT_EQ(p.dwFecArg3, 2u);
  EXPECT_EQ(p.cAEC, 0);
  EXPECT_EQ(p.cAGC, 1);
  EXPECT_EQ(p.cDTX, 1);
  EXPECT_EQ(p.cVAD, 0);
  EXPECT_EQ(p.cFB, 1);
  MEAudioParam cur;
  ASSERT_TRUE(logic_->GetAudioParam(&cur));
  EXPECT_EQ(cur, p);
}

TEST_F(AudioParamsTest, ConfiguredRecordIsHandedOverAtTheFirstStartBeforeAnyPush) {
  LogCapture log;
  tagAudParam a;
  a.dwCodec = 0x1006;
  a.dwFs = 16000;
  a.dwCh = 1;
  a.dwDuration = 40;
  a.dwBitrate = 24000;
  a.dwAecFlag = 1;
  a.dwVadFlag = 1;
  a.dwAudJitterMinDelayMs = 10;
  a.dwAudJitterMaxMaxDelayMs = 30;
  a.dwAudJitterMinMaxDelayMs = 20;
  EXPECT_FALSE(logic_->SetSpeciAudParam(nullptr));
  ASSERT_TRUE(logic_->SetSpeciAudParam(&a));
  logic_->StartRecord();
  SyncTaskThread();
  ASSERT_EQ(engine_->AudParams().size(), 1u);
  const MEAudioParam p = engine_->AudParams()[0];
  EXPECT_EQ(p.dwSampleRate, 16000u);
  EXPECT_EQ(p.dwCodecType, 0x1006u);
  EXPECT_EQ(p.dwDuration, 40u);
  EXPECT_EQ(p.dwFecArg1, 0u);
  EXPECT_EQ(p.dwFecArg2, 6u);
  EXPECT_EQ(p.dwFecArg3, 0u);
  EXPECT_EQ(p.cRS, 1);
  EXPECT_EQ(p.cFB, 1);
  EXPECT_EQ(p.cAEC, 1);
  EXPECT_EQ(p.dwJitterMinDelay, 10u);
  EXPECT_EQ(p.dwJitterMinMaxDelay, 20u);
  EXPECT_EQ(p.dwJitterMaxMaxDelay, 30u);
  EXPECT_EQ(p.dwJitterDropScale, 100u);
  EXPECT_EQ(log.Count("<==Before Received Audio QOS Push, Set AudParam By SpeciAudParam==>"), 1);
  MEAudioParam none;
  EXPECT_FALSE(logic_->GetAudioParam(&none));  // not kept as the current record
}

TEST_F(AudioParamsTest, InitAudEngineAppliesTheCurrentRecordOnceThereIsOne) {
  EXPECT_TRUE(logic_->InitAudEngine());
  EXPECT_THAT(engine_->Calls(), ElementsAre("InitAudEngine"));
  const MEAudioParam p = Push(0x40, {}, {0x00, 0xB0});
  engine_->ClearCalls();
  LogCapture log;
  EXPECT_TRUE(logic_->InitAudEngine());
  EXPECT_THAT(engine_->Calls(), ElementsAre("InitAudEngine", "SetAudParam"));
  EXPECT_EQ(engine_->AudParams().back(), p);
  EXPECT_EQ(log.Count("InitAudEngine set param"), 1);
  // Destroy keeps the current record.
  logic_->Destroy();
  SyncTaskThread();
  MEAudioParam kept;
  EXPECT_TRUE(logic_->GetAudioParam(&kept));
}

TEST_F(AudioParamsTest, FillAudioLimitWritesTheMasksTheBlobAndTheConfiguredCopy) {
  tagAudParam a;
  a.dwCodec = 0x1002;
  a.dwFs = 8000;
  a.dwFecFlag = 1;
  a.dwAudJitterMinMaxDelayMs = 20;
  logic_->SetSpeciAudParam(&a);
  MEEngineAbility ability;
  ability.audioCapability = {0x87, 0x65, 0x43, 0x21, 0x00, 0x02, 0x10, 0x02, 0,    100,  0,
                             200,  0,    50,   0,    0x81, 0,    0x40, 0x12, 0x34, 0x56, 0x78};
  auto* option = new tagAVGAbilityOption;
  ASSERT_TRUE(logic_->FillAudioLimit(&ability, option));
  EXPECT_EQ(option->stAudio.dwVersion, 2u);
  EXPECT_EQ(ApBytesOf(option->stAudio.bufEncode), (AbilityBytes{0x00, 0xB0, 0x00, 0xB0}));
  EXPECT_EQ(ApBytesOf(option->stAudio.bufDecode), ability.audioCapability);
  EXPECT_EQ(option->dwFlags, 0x20u | 0x40 | 0x80 | 0x100 | 0x200);
  EXPECT_EQ(ApBytesOf(option->bufItem[6]), (AbilityBytes{0xAA, 0x88}));
  EXPECT_EQ(ApBytesOf(option->bufItem[8]), (AbilityBytes{0xAA, 0x88}));
  EXPECT_EQ(ApBytesOf(option->bufItem[7]), (AbilityBytes{0x00, 0xB0}));
  EXPECT_EQ(ApBytesOf(option->bufItem[9]), (AbilityBytes{0x00, 0xB0}));
  EXPECT_EQ(option->cItem10, 3);
  ASSERT_TRUE(option->pSpeciAudio);
  EXPECT_EQ(option->pSpeciAudio->dwCodec, 0x1002u);
  EXPECT_EQ(option->pSpeciAudio->dwFecFlag, 1u);
  EXPECT_EQ(option->pSpeciAudio->dwSpJitterMinmaxDelayMs, 20u);
  EXPECT_EQ(option->pSpeciAudio->dwSpJitterDropScalefactor, 100u);
  // A refused blob leaves the option untouched.
  LogCapture log;
  auto* other = new tagAVGAbilityOption;
  ability.audioCapability[5] = 3;
  EXPECT_FALSE(logic_->FillAudioLimit(&ability, other));
  EXPECT_EQ(other->dwFlags, 0u);
  EXPECT_EQ(log.Count(" AudioCapabilityDec audio enc err"), 1);
  EXPECT_FALSE(logic_->FillAudioLimit(nullptr, other));
  other->Release();
  option->Release();
}

// A blob: header, `entries` entries of the version's size, end magic.
AbilityBytes CapBlob(std::uint16_t version, int entries, std::uint16_t min = 100,
                     std::uint16_t max = 200, std::uint16_t def = 50) {
  AbilityBytes b = {0x87,
                    0x65,
                    0x43,
                    0x21,
                    static_cast<std::uint8_t>(version >> 8),
                    static_cast<std::uint8_t>(version)};
  for (int i = 0; i < entries; ++i) {
    const std::uint16_t words[4] = {static_cast<std::uint16_t>(0x1000 + i), min, max, def};
    for (std::uint16_t w : words) {
      b.push_back(static_cast<std::uint8_t>(w >> 8));
      b.push_back(static_cast<std::uint8_t>(w));
    }
    b.push_back(0);
    b.push_back(0x81);  // bits 7 and 0
    if (version == 2) {
      b.push_back(0);
      b.push_back(0x40);  // bit 6
    }
  }
  for (std::uint8_t x : {0x12, 0x34, 0x56, 0x78}) b.push_back(x);
  return b;
}

TEST(AudioCapability, DecodesOrRefusesEachBlob) {
  struct Case {
    const char* name;
    AbilityBytes blob;
    bool ok;
    std::uint32_t count;
    const char* log;
  };
  AbilityBytes runsIntoEnd = CapBlob(2, 1);
  runsIntoEnd.insert(runsIntoEnd.end() - 4, {1, 2, 3, 4, 5});  // a partial entry
  AbilityBytes shortBlob = {0x87, 0x65, 0x43, 0x21, 0x00};
  AbilityBytes badBegin = CapBlob(1, 1);
  badBegin[0] = 0x11;
  AbilityBytes noEnd = CapBlob(1, 0);
  noEnd.back() = 0x79;
  const Case cases[] = {
      {"one version-2 entry", CapBlob(2, 1), true, 1, ""},
      {"version 1, two entries", CapBlob(1, 2), true, 2, ""},
      {"no entries", CapBlob(1, 0), true, 0, ""},
      {"version 3", CapBlob(3, 1), false, 0, " ucCap_ver unKnow version : 3 "},
      {"17 entries", CapBlob(1, 17), true, 16, "codec cap num is not enough"},
      {"shorter than the fixed parts", shortBlob, false, 0, "param err"},
      {"entry runs into the end magic", runsIntoEnd, false, 0, "unse_cap_magicword_end : "},
      {"bad begin magic", badBegin, false, 0, " unse_cap_magicword_begin err: "},
      {"bad end magic", noEnd, false, 0, "unse_cap_magicword_end : "},
  };
  for (const Case& c : cases) {
    LogCapture log;
    tagAudioCapTable table;
    const bool ok =
        AudioCapabilityDec(c.blob.data(), static_cast<std::int32_t>(c.blob.size()), &table);
    EXPECT_EQ(ok, c.ok) << c.name;
    if (ok) EXPECT_EQ(table.dwCount, c.count) << c.name;
    if (c.log[0] != 0) EXPECT_EQ(log.Count(c.log), 1) << c.name;
  }
  tagAudioCapTable table;
  EXPECT_FALSE(AudioCapabilityDec(nullptr, 10, &table));
  const AbilityBytes one = CapBlob(2, 1);
  ASSERT_TRUE(AudioCapabilityDec(one.data(), static_cast<std::int32_t>(one.size()), &table));
  EXPECT_EQ(table.dwVersion, 2u);
  const tagAudioCapEntry& e = table.entries[0];
  EXPECT_EQ(e.wCodecType, 0x1000);
  EXPECT_EQ(e.dwMinBitrate, 1000u);
  EXPECT_EQ(e.dwMaxBitrate, 2000u);
  EXPECT_EQ(e.dwDefBitrate, 1000u);  // raised to the minimum
  EXPECT_THAT(e.flags, ElementsAre(1, 0, 0, 1, 0, 0, 0, 0));
  EXPECT_THAT(e.flags2, ElementsAre(0, 1));
  const AbilityBytes high = CapBlob(1, 1, 100, 200, 500);
  ASSERT_TRUE(AudioCapabilityDec(high.data(), static_cast<std::int32_t>(high.size()), &table));
  EXPECT_EQ(table.entries[0].dwDefBitrate, 2000u);  // lowered to the maximum
}

TEST(AudioCapability, EncoderTablesAdvertiseTheListedEntries) {
  const tagAudioEncEntry* stereo = AudioStereoEncTable();
  const tagAudioEncEntry* mono = AudioMonoEncTable();
  for (int bit : {1, 3, 5, 7, 11, 15}) EXPECT_NE(stereo[bit].dwSampleRate, 0u) << bit;
  for (int bit : {0, 2, 8, 12, 14}) EXPECT_EQ(stereo[bit].dwSampleRate, 0u) << bit;
  for (int bit : {12, 13, 15}) EXPECT_EQ(mono[bit].dwSampleRate, 8000u) << bit;
  EXPECT_EQ(mono[8].dwCodecType, 0x1006u);
  EXPECT_EQ(mono[8].dwBitrate, 40000u);
  EXPECT_EQ(stereo[1].dwBitrate, 84000u);
}

}  // namespace
