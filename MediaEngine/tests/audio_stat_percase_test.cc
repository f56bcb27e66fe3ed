// The media engine's audio statistics against the audio engine stand-in of tests/support: the
// quick and full computations of the audio statistics record, the network alert, the packet
// report buckets and the DSP figures of the statistics report. Each case runs in its own
// process (the clock, the log writer, the main thread id).

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "MediaEngine/MediaEngine/CMultiMediaEngine.h"
#include "MediaEngine/MediaEngine/MEAudioEngineEntry.h"
#include "MediaEngine/include/MEServices.h"
#include "MediaEngine/tests/support/EngineFixture.h"
#include "MediaEngine/tests/support/FakeAudioEngine.h"
#include "platform/ComponentRegistry.h"
#include "proto/mediaengine/quality_report_VER195.pb.h"

namespace {

using lantrel_test::FakeAudioEngine;
namespace report = morvane::av::brisa::quality::report_VER195;

// The SDK's main thread as the engine finds it: the thread that made it.
class ThisThreadIsMain final : public morvane::av::MEMainThread {
 public:
  bool IsOnMainThread() override { return std::this_thread::get_id() == main_; }
  bool PostMainThreadTask(std::function<void()>) override { return false; }

 private:
  const std::thread::id main_ = std::this_thread::get_id();
};

class AudioStatTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& registry = platform::ComponentRegistry::instance();
    registry.put<IVideoPipelineFactory>(kVideoPipelineFactoryName,
                                        std::make_shared<lantrel_test::FakePipelineFactory>());
    registry.put<IMEAudioEngineEntry>(kMEAudioEngineEntryName, audio_);
    morvane::av::IMultiMediaEngine* e = nullptr;
    ASSERT_TRUE(::CreateMultiMediaEngine(u"", &e, 0, false, false, 0));
    engine_ = static_cast<CMultiMediaEngine*>(e);
    engine_->SetSink(&room_);
  }
  void TearDown() override {
    engine_->Release();
    morvane::av::MEInstallMainThread(nullptr);
    platform::ComponentRegistry::instance().clearForTesting();
  }
  // The full computation on a thread that is not the main thread.
  ::AudioStat FullOffMain() {
    ::AudioStat stat;
    std::thread worker([&] { EXPECT_TRUE(engine_->GetAudioStat(&stat, true)); });
    worker.join();
    return stat;
  }

  lantrel_test::AvLogCapture log_;
  std::shared_ptr<FakeAudioEngine> audio_ = std::make_shared<FakeAudioEngine>(&log_.clock());
  lantrel_test::RecordingMediaSink room_;
  CMultiMediaEngine* engine_ = nullptr;
};

TEST_F(AudioStatTest, QuickFormBeforeAnyFullOneAndWithoutAnEngine) {
  ::AudioStat stat;
  EXPECT_FALSE(engine_->GetAudioStat(&stat, false)) << "no audio engine up";
  ASSERT_TRUE(engine_->InitAudEngine());
  stat.total_package = 99;
  stat.members.resize(3);
  stat.flowFirst = 5;
  ASSERT_TRUE(engine_->GetAudioStat(&stat, false));
  EXPECT_EQ(stat.total_package, 0u);
  EXPECT_TRUE(stat.members.empty());
  EXPECT_EQ(stat.flowFirst, 0u);
  EXPECT_EQ(stat.netAlert, 0);
  EXPECT_TRUE(audio_->CallsStartingWith("GetRecvUserList").empty()) << "nothing was asked";
}

// Users, jitter and speech-break entries are joined on both words of the user id; twelve users
// are cut to ten; on the main thread the speech-break figures stay 0.
TEST_F(AudioStatTest, TheFullFormJoinsTheEnginesFiguresPerUser) {
  {
    std::lock_guard<std::mutex> lock(audio_->mu);
    for (int u = 0; u < 12; ++u) {
      audio_->recvUsers.push_back({100 + u, 7, u, 0, 0, 0, 0, 1});
    }
    // Same low word, another high word: not user 100/7.
    audio_->jitterEntries.push_back({100, 8, 91, 92, 93, 94, 95, 96, 97});
    audio_->jitterEntries.push_back({101, 7, 11, 12, 13, 14, 15, 16, 17});
    audio_->breakEntries.push_back({(4u << 16) | (2u << 8), 101, 7, 0x0302, 1, 24000, 0, 0});
    audio_->breakEntries.push_back({(6u << 16) | (4u << 8), 100, 8, 0x0908, 1, 24000, 0, 0});
    audio_->engineInfo.codecType = 0x1006;
    audio_->engineInfo.encSampleRate = 16000;
  }
  ASSERT_TRUE(engine_->InitAudEngine());
  ::AudioStat stat = FullOffMain();
  EXPECT_EQ(log_.Count("nSize = 12"), 1);
  EXPECT_EQ(audio_->CallsStartingWith("GetRecvUserList"),
            std::vector<std::string>{"GetRecvUserList 10"});
  ASSERT_EQ(stat.members.size(), 10u);
  const AudioMemberStat& first = stat.members[0];
  const AudioMemberStat& second = stat.members[1];
  EXPECT_EQ(first.values[0], 100u);
  EXPECT_EQ(first.values[8], 0u) << "the jitter entry of 100/8 is another user's";
  EXPECT_EQ(first.values[15], 0u);
  EXPECT_EQ(second.values[0], 101u);
  EXPECT_EQ(second.values[8], 11u);
  EXPECT_EQ(second.values[14], 17u);
  EXPECT_EQ(second.values[15], 2u);
  EXPECT_EQ(second.values[16], 3u);
  EXPECT_NE(second.values[17], 0u) << "the user's speech score";
  // The room engine's record carries the same entries, word for word, after the eight words.
  morvane::av::MEAudioStat room;
  room.members.resize(12);
  ASSERT_TRUE(engine_->GetAudioStat(&room, false));
  ASSERT_EQ(room.members.size(), stat.members.size());
  for (std::size_t u = 0; u < stat.members.size(); ++u) {
    EXPECT_TRUE(std::equal(room.members[u].begin(), room.members[u].end(),
                           std::begin(stat.members[u].values)))
        << "entry " << u;
  }
  EXPECT_EQ(room.values[0], stat.total_package);
  EXPECT_EQ(room.sendPacketKbps, stat.sendPacketKbps);
  std::int32_t info[4] = {};
  ASSERT_TRUE(engine_->GetAudioEngineInfo(info));
  EXPECT_EQ(info[2], 2) << "half of 4 and of 6 large breaks, averaged over the two users";
  EXPECT_EQ(info[3], 1);
  std::uint64_t classes = 0;
  engine_->GetAudioBreakStat(nullptr, nullptr, &classes);
  EXPECT_NE(classes, 0u) << "one valid evaluation";

  // The main thread (as the SDK installs it): no speech-break query, the break figures
  // unchanged.
  morvane::av::MEInstallMainThread(std::make_shared<ThisThreadIsMain>());
  audio_->ClearCalls();
  ASSERT_TRUE(engine_->GetAudioStat(&stat, true));
  EXPECT_TRUE(audio_->CallsStartingWith("GetSpeechBreakList").empty());
  EXPECT_EQ(stat.members[1].values[15], 0u);
  ASSERT_TRUE(engine_->GetAudioEngineInfo(info));
  EXPECT_EQ(info[2], 2);
}

// The room engine's audio status is the engine information's four words while an audio engine
// is up, and nothing before it comes up or after it goes down.
TEST_F(AudioStatTest, TheAudioStatusFollowsTheAudioEngine) {
  morvane::av::MEAudioStatus status;
  status.initResult = 77;
  EXPECT_FALSE(engine_->GetAudioStatus(&status)) << "no audio engine up";
  EXPECT_EQ(status.initResult, 77u) << "nothing written";
  {
    std::lock_guard<std::mutex> lock(audio_->mu);
    audio_->initResult = -5;
    audio_->rsFecCount = 2;
    audio_->rsFecValue = 13;
    audio_->recvUsers.push_back({100, 7, 0, 0, 0, 0, 0, 1});
    audio_->breakEntries.push_back({(8u << 16) | (4u << 8), 100, 7, 0x0302, 1, 24000, 0, 0});
  }
  ASSERT_TRUE(engine_->InitAudEngine());
  FullOffMain();
  ASSERT_TRUE(engine_->GetAudioStatus(&status));
  EXPECT_EQ(static_cast<std::int32_t>(status.initResult), -5);
  EXPECT_EQ(status.fecResult, 13u);
  EXPECT_EQ(status.bigBreaks, 4u) << "half of 8 large breaks";
  EXPECT_EQ(status.smallBreaks, 2u);
  EXPECT_FALSE(engine_->GetAudioStatus(nullptr));
  engine_->UnInitAudEngine();
  EXPECT_FALSE(engine_->GetAudioStatus(&status));
}

// The alert: received loss above the second loss bound (30 %), peer delay above twice the
// second delay bound (700 ms), peer loss above 200 times the second loss bound.
TEST_F(AudioStatTest, TheNetworkAlert) {
  ASSERT_TRUE(engine_->InitAudEngine());
  struct Row {
    const char* what;
    std::uint32_t peerLoss;
    std::uint32_t peerDelay;
    bool lossyReceive;
    bool alert;
  } rows[] = {
      {"none", 6000, 700, false, false},
      {"peer delay", 0, 701, false, true},
      {"peer loss", 6001, 0, false, true},
      {"received loss", 0, 0, true, true},
  };
  std::uint32_t seq = 1;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // An unreadable element still counts: the averages are half of the one readable figure.
    const MEPeerNetInfo a2{row.peerLoss * 2, row.peerDelay * 2};
    const std::vector<const MEPeerNetInfo*> doubled = {&a2, nullptr};
    engine_->UpdatePeerNetInfo(&doubled);
    if (row.lossyReceive) {
      // Five 200-ms rounds in which every second packet is missing: 50 % loss.
      std::uint8_t packet[6] = {0, 0, 0, 0, 1, 1};
      for (int round = 0; round < 6; ++round) {
        for (int k = 0; k < 5; ++k) {
          engine_->UpdateRecvStatistics(9, seq, packet);
          seq += 2;
        }
        log_.clock().advanceMs(201);
      }
      engine_->UpdateRecvStatistics(9, seq++, packet);
    }
    ::AudioStat stat = FullOffMain();
    EXPECT_EQ(stat.netAlert != 0, row.alert);
    EXPECT_EQ(engine_->IsAudioNetAlert(), row.alert);
    EXPECT_EQ(stat.thresholds[7], 30);
  }
  EXPECT_EQ(log_.Count("!!!Alert!!! [Down Loss]: 0 , [Up Loss]: 0 , [Up Delay]: 701"), 1);
}

TEST_F(AudioStatTest, PacketReportsBucketedWith200ForAll) {
  struct Report {
    std::uint8_t valid;
    std::uint32_t first, second, type, bytes;
  } reports[] = {
      {1, 0, 5, 0, 100},   {1, 5, 5, 1, 100}, {1, 15, 60, 1, 100},
      {1, 60, 45, 7, 100}, {0, 5, 5, 3, 100},  // invalid: only its bytes count
  };
  for (const Report& r : reports) {
    MEAudioPacketStat s;
    s.valid = r.valid;
    s.first = r.first;
    s.second = r.second;
    s.type = r.type;
    s.bytes = r.bytes;
    engine_->UpdateAudioPacketStat(s);
  }
  std::uint64_t out1 = 0;
  std::uint64_t out2 = 0;
  std::uint64_t total = 0;
  std::uint64_t types = 0xAB;
  engine_->GetAudioJitterStat(&out1, &out2, &total, &types);
  // Buckets 0, 1-10, 11-20, 21-30, 31-40, 41-50 of four reports (60 in none), then the mean.
  EXPECT_EQ(out1, 0x0032323200000014ULL);  // 50 50 50 0 0 0, mean 20
  EXPECT_EQ(out2, 0x000064000000321CULL);  // 0 100 0 0 0 50, mean 28
  EXPECT_EQ(total, 250u);
  // Eight type counters, the first in the top byte: 50, 100, 0, ..., 50.
  EXPECT_EQ(types, 0x3264000000000032ULL);
}

TEST_F(AudioStatTest, TheStatisticsReportGetsTheDspFigures) {
  {
    std::lock_guard<std::mutex> lock(audio_->mu);
    // The echo canceller's record: SW, Diff, leak, (pad), delay (64-bit), EC state, NS state,
    // speech, echo, speech-echo difference, ECDS, SNR, noise.
    const std::int32_t aec[14] = {2, -3, 40, 0, 77, 0, 1, 2, -50, -60, -10, 5, 12, -70};
    std::copy(std::begin(aec), std::end(aec), audio_->aecRecord);
    audio_->agcInfo[0] = static_cast<std::int32_t>(0x06000000u);
    audio_->agcInfo[1] = -2500;
    audio_->agcInfo[2] = -1800;
    audio_->vadInfo[0] = 4200;
    audio_->vadInfo[1] = 2;
    audio_->cngInfo[0] = 300;
    audio_->cngInfo[1] = 1;
    audio_->howlingInfo = 4;
  }
  ASSERT_TRUE(engine_->InitAudEngine());
  std::uint32_t agcWord = 0;
  std::uint32_t before = 0;
  std::uint32_t after = 0;
  ASSERT_TRUE(engine_->GetAudioAGCInfo(&agcWord, &before, &after));
  EXPECT_EQ(static_cast<std::int32_t>(before), -1) << "levels unknown until the first update";
  FullOffMain();
  report::main_quality_report r;
  EXPECT_FALSE(engine_->GetQualityReportAudioStats(nullptr));
  ASSERT_TRUE(engine_->GetQualityReportAudioStats(&r));
  std::string bytes;
  ASSERT_TRUE(r.SerializeToString(&bytes));
  report::main_quality_report parsed;
  ASSERT_TRUE(parsed.ParseFromString(bytes));
  ASSERT_TRUE(parsed.has_audio_dsp_info());
  ASSERT_TRUE(parsed.has_audio_device_info()) << "created, empty";
  EXPECT_EQ(parsed.audio_device_info().ByteSizeLong(), 0u);
  EXPECT_FALSE(parsed.has_basic_info());
  const report::AudioDSPInfo& d = parsed.audio_dsp_info();
  const std::int64_t got[21] = {
      d.value1(),  d.value2(),  d.value3(),  d.value4(),  static_cast<std::int64_t>(d.value5()),
      d.value6(),  d.value7(),  d.value8(),  d.value9(),  d.value10(),
      d.value11(), d.value12(), d.value13(), d.value14(), d.value15(),
      d.value16(), d.value17(), d.value18(), d.value19(), d.value20(),
      d.value21()};
  const std::int64_t want[21] = {1,   2, -3,    40,    77, 2, -50,  -60, -10, 5, 12,
                                 -70, 6, -2500, -1800, 0,  2, 4200, 1,   300, 4};
  for (int i = 0; i < 21; ++i) EXPECT_EQ(got[i], want[i]) << "field " << i + 1;
  ASSERT_TRUE(engine_->GetAudioAGCInfo(&agcWord, &before, &after));
  EXPECT_EQ(agcWord, 0x06000000u);
  EXPECT_EQ(static_cast<std::int32_t>(before), -2500);
  EXPECT_EQ(log_.Count("AudioDSP Howling Report: HowlingState:4"), 1);
}

// The room engine's quality figures: the video levels and block come from the video logic's
// receive summaries, the audio levels from the speech-break evaluations, the report fill from
// the DSP figures. Nothing is claimed before the first figure.
TEST_F(AudioStatTest, TheRoomEnginesQualityFiguresComeFromTheEnginesDistributions) {
  std::uint64_t w[4] = {1, 2, 3, 4};
  EXPECT_FALSE(engine_->GetQualityLevelWords(true, &w[0], &w[1], &w[2]));
  EXPECT_FALSE(engine_->GetQualityLevelWords(false, &w[0], &w[1], &w[2]));
  EXPECT_FALSE(engine_->GetVideoQualityBlock(&w[0], &w[1], &w[2], &w[3]));

  // Summaries as the video logic hands them: level mark, two levels (0..50), flag mask, counter.
  struct Summary {
    std::uint8_t mark;
    std::uint32_t level1, level2, flags, counter;
  } summaries[] = {
      {1, 0, 5, 0, 100},   {1, 5, 5, 1, 100}, {1, 15, 60, 1, 100},
      {1, 60, 45, 7, 100}, {0, 5, 5, 3, 100},  // no level: only its counter counts
  };
  for (const Summary& row : summaries) {
    morvane::av::MEVideoRecvSummary summary;
    summary.levelMark = row.mark;
    summary.level1 = row.level1;
    summary.level2 = row.level2;
    summary.flags = row.flags;
    summary.counter = row.counter;
    engine_->UpdateRecvVideoStat(summary);
  }
  std::uint64_t words[3] = {9, 9, 9};
  ASSERT_TRUE(engine_->GetQualityLevelWords(true, &words[0], &words[1], &words[2]));
  EXPECT_EQ(words[0], 0x0032323200000014ULL);  // 50 50 50 0 0 0, mean 20
  EXPECT_EQ(words[1], 0x000064000000321CULL);  // 0 100 0 0 0 50, mean 28
  EXPECT_EQ(words[2], 0x3264000000000032ULL);  // flag masks 0, 1, 7 as types
  std::uint64_t block[4] = {9, 9, 9, 9};
  ASSERT_TRUE(engine_->GetVideoQualityBlock(&block[0], &block[1], &block[2], &block[3]));
  EXPECT_EQ(block[0], words[0]);
  EXPECT_EQ(block[1], words[1]);
  EXPECT_EQ(block[2], 250u);
  EXPECT_EQ(block[3], words[2]) << "asked twice, shifted in once";

  // One valid speech-break evaluation: one score bucket, one sub-score bucket and one class
  // hold it all (200), the seventh byte the mean.
  {
    std::lock_guard<std::mutex> lock(audio_->mu);
    audio_->recvUsers.push_back({100, 7, 0, 0, 0, 0, 0, 1});
    audio_->breakEntries.push_back({(4u << 16) | (2u << 8), 100, 7, 0x0302, 1, 24000, 0, 0});
    audio_->engineInfo.codecType = 0x1006;
    audio_->engineInfo.encSampleRate = 16000;
  }
  ASSERT_TRUE(engine_->InitAudEngine());
  EXPECT_FALSE(engine_->GetQualityLevelWords(false, &words[0], &words[1], &words[2]));
  FullOffMain();
  words[0] = words[1] = words[2] = 0xFF;
  ASSERT_TRUE(engine_->GetQualityLevelWords(false, &words[0], &words[1], &words[2]));
  const auto fullBuckets = [](std::uint64_t word, int bytes) {
    int n = 0;
    for (int b = 0; b < bytes; ++b) n += ((word >> (8 * b)) & 0xFF) == 200 ? 1 : 0;
    return n;
  };
  EXPECT_EQ(fullBuckets(words[0] >> 8, 6), 1) << std::hex << words[0];
  EXPECT_NE(words[0] & 0xFF, 0u) << "the mean score";
  EXPECT_EQ(words[0] >> 56, 0u) << "seven bytes, nothing left of the old value";
  EXPECT_EQ(fullBuckets(words[1] >> 8, 6), 1) << std::hex << words[1];
  EXPECT_EQ(fullBuckets(words[2], 8), 1) << std::hex << words[2];

  // Fill 0 carries the DSP figures; fill 1 adds nothing.
  report::main_quality_report first;
  report::main_quality_report second;
  const std::uint32_t values[4] = {1, 2, 3, 4};
  engine_->FillQualityReport(0, &first, values);
  engine_->FillQualityReport(1, &second, values);
  engine_->FillQualityReport(0, nullptr, values);
  EXPECT_TRUE(first.has_audio_dsp_info());
  EXPECT_TRUE(first.has_audio_device_info());
  EXPECT_EQ(second.ByteSizeLong(), 0u);
}

}  // namespace
