// The end-of-room quality report: histogram shares and bounds, the first-video waits, the
// device description, the report file by level, concurrent writers during a reset, and the whole
// report against bytes written by hand from the report's field tables. One process per case:
// the statistics, the signalling channel and the machine override are process-wide.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "av/engine/Include/AVQualityServices.h"
#include "av/engine/QualityStatistics/AVGQualityStatistics.h"
#include "av/engine/tests/support/RecordingReportChannel.h"
#include "av/engine/tests/support/WireBytes.h"
#include "platform/ComponentRegistry.h"
#include "platform/SystemInfo.h"
#include "proto/avengine/quality_report.pb.h"

namespace {

using namespace morvane::av;
using avengine_test::Bytes;
using avengine_test::PbBytes;
using avengine_test::PbUint;
namespace report = morvane::av::quality::report;

// Runs the statistics object against a recording channel, so that whatever DoReport sends can be
// read back and parsed. SetUp fixes the machine text, registers the channel, takes a reference to
// the shared statistics object and clears its record. A test then fills the record through Modify
// and the other setters, calls DoReport and inspects the captured bytes, either as a parsed
// message or as raw bytes. The object, the registry entry and the machine override outlive a test
// body, so TearDown gives each of them back.
class QualityReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fixed machine text makes the device fields predictable: the tests expect model "x86_64"
    // and device type 5 whatever the host is.
    platform::SystemInfo::setMachineForTesting(std::string("x86_64"));
    platform::ComponentRegistry::instance().put<AVQualityReportChannel>(kAVQualityReportChannelName,
                                                                        channel_);
    ASSERT_TRUE(AVGQualityStatistics::GetInstance(&stats_));
    stats_->Reset();
    // mkdtemp writes the chosen name over the X characters, so the pattern has to be a writable
    // array and not a pointer to a literal.
    char pattern[] = "/tmp/lantrel-qr-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    // The file goes first, because a directory can be removed only when it is empty. Tests that
    // write no file just make this call fail, and the result is ignored.
    std::remove((dir_ + "/SorelSDKQuality.dat").c_str());
    std::remove(dir_.c_str());
    stats_->Release();
    platform::ComponentRegistry::instance().put<AVQualityReportChannel>(kAVQualityReportChannelName,
                                                                        nullptr);
    platform::SystemInfo::setMachineForTesting(std::nullopt);
  }

  // Parses the latest report. The function returns a value, so it cannot use ASSERT; with nothing
  // sent it records a failure and returns a default message.
  report::AllReportContent Report() {
    report::AllReportContent message;
    const std::vector<std::string> sent = Sent();
    EXPECT_FALSE(sent.empty());
    if (!sent.empty()) EXPECT_TRUE(message.ParseFromString(sent.back()));
    return message;
  }

  // The kinds and the bytes of the reports sent, in order.
  std::vector<std::int32_t> Kinds() {
    std::vector<std::int32_t> kinds;
    for (const auto& r : channel_->Reports()) kinds.push_back(r.kind);
    return kinds;
  }
  std::vector<std::string> Sent() {
    std::vector<std::string> sent;
    for (const auto& r : channel_->Reports()) sent.push_back(r.bytes);
    return sent;
  }

  // Shared with the registry: the statistics code sends through the registered pointer while the
  // test reads the same object through this one.
  std::shared_ptr<avengine_test::RecordingReportChannel> channel_ =
      std::make_shared<avengine_test::RecordingReportChannel>();
  AVGQualityStatistics* stats_ = nullptr;
  std::string dir_;
};

// A bound belongs to the bucket it closes: with bounds 0, 10, 30 the value 10 falls in bucket 1
// and 11 in bucket 2. Six bounds make seven buckets, so anything above 150 lands in bucket 6 and
// the eighth counter stays zero.
TEST(QualityHistogram, BucketsByBoundsWithSixBoundsEndingAtBucketSix) {
  struct Row {
    std::uint32_t value;
    int bucket;
  };
  tagQualityStatRecord record;
  tagHistogram8& six = record.audio.SendBitRate;  // 0, 10, 30, 50, 100, 150
  const Row sixRows[] = {{0, 0}, {1, 1}, {10, 1}, {11, 2}, {150, 5}, {151, 6}, {0xFFFFFFFF, 6}};
  for (const Row& row : sixRows) {
    // A copy of the counters, since rows share buckets (1 and 10 both go to bucket 1). Each row is
    // checked by the increase it causes, not by an absolute count.
    const auto before = six.count;
    six.Add(row.value);
    EXPECT_EQ(six.count[row.bucket], before[row.bucket] + 1) << row.value;
  }
  EXPECT_EQ(six.count[7], 0u);
  tagHistogram8& seven = record.audio.LinkDelay;  // ... 700, 1000
  // Seven bounds use all eight buckets: 1000 is still inside the last bound, 1001 is past it.
  seven.Add(1000);
  seven.Add(1001);
  EXPECT_EQ(seven.count[6], 1u);
  EXPECT_EQ(seven.count[7], 1u);
  tagHistogram4& four = record.audio.Jitter;  // 60, 120, 300
  // One value on or just past each edge: 60, 61, 300 and 301 fall in buckets 0, 1, 2 and 3, so
  // every counter ends at 1.
  for (std::uint32_t v : {60u, 61u, 300u, 301u}) four.Add(v);
  EXPECT_EQ(four.count, (std::array<std::uint32_t, 4>{1, 1, 1, 1}));
  EXPECT_EQ(four.total, 4u);
  // A new record does not start as all zeros: this error code has a default, which the
  // whole-report test expects again in connect field 36.
  EXPECT_EQ(record.connect.u64[tagQualityStatRecord::kConnErrcode], 10001u);
}

TEST(QualityDevice, DeviceTypeFromTheModelText) {
  struct Row {
    const char* model;
    std::uint32_t type;
  };
  // Text that matches no known device, the empty string included, gives 0. The two spellings for
  // type 4 differ in their whole stem.
  const Row rows[] = {{"iPhone9,1", 2}, {"iPod7,1", 4}, {"iTouch", 4}, {"iPad6,3", 3},
                      {"x86_64", 5},    {"aarch64", 0}, {"MacBookPro11,1", 0}, {"", 0}};
  for (const Row& row : rows) EXPECT_EQ(DeviceTypeFromModel(row.model), row.type) << row.model;
  const std::string os = GetOSVersion();
  // rfind with position 0 can match only at the start, so this is a prefix test. The two dots
  // counted next mean a version of three parts.
  EXPECT_EQ(os.rfind("Mac OS", 0), 0u);
  EXPECT_EQ(std::count(os.begin(), os.end(), '.'), 2);
  EXPECT_EQ(GetNetType(), 1u);
  EXPECT_EQ(GetApName(), "AP_WIFI");
}

TEST_F(QualityReportTest, SharesWaitsAndEmptyHistograms) {
  stats_->Modify([](tagQualityStatRecord& r) {
    for (std::uint32_t v : {0u, 0u, 5u, 10u}) r.audio.SendBitRate.Add(v);  // buckets 0, 0, 1, 1
    // The two waits sit on either side of the limit: 100000 is reported as it is, while 100001 is
    // reported as 0.
    r.connect.u32[tagQualityStatRecord::kConnFirstVFWaitByAutoPush] = 100000;
    r.connect.u32[tagQualityStatRecord::kConnFirstVFWaitByReqView] = 100001;
  });
  stats_->DoReport();
  // The kind given to the channel is 1, whereas the kind inside the message, checked below, is 2.
  ASSERT_EQ(Kinds(), (std::vector<std::int32_t>{1}));
  report::AllReportContent m = Report();
  const report::Histogram8& shares = m.msg_audio_quality().msg_send_bit_rate();
  // Shares are scaled to 200 for all samples: two of the four samples are in this bucket, so 2 *
  // 200 / 4 = 100.
  EXPECT_EQ(shares.uint32_value1(), 100u);
  EXPECT_EQ(shares.uint32_value2(), 100u);
  // Zero shares are still set explicitly once the histogram has samples, unlike the empty message
  // expected below.
  EXPECT_TRUE(shares.has_uint32_value8());
  EXPECT_EQ(shares.uint32_value3() + shares.uint32_value8(), 0u);
  // No samples: an empty message that is still there.
  EXPECT_TRUE(m.msg_audio_quality().has_msg_recv_bit_rate());
  EXPECT_EQ(m.msg_audio_quality().msg_recv_bit_rate().ByteSizeLong(), 0u);
  EXPECT_TRUE(m.has_msg_room_member_count());
  EXPECT_EQ(m.msg_connect_info().uint32_value40(), 100000u);
  EXPECT_EQ(m.msg_connect_info().uint32_value41(), 0u);
  // Nothing in the test sets this field; 5000 is its value after Reset.
  EXPECT_EQ(m.msg_connect_info().uint32_value26(), 5000u);
  EXPECT_EQ(m.uint32_report_kind(), 2u);
  EXPECT_EQ(m.msg_basic_info().uint32_device_type(), 5u);
  EXPECT_EQ(m.msg_basic_info().uint32_cpu_kind(), 1u);
  EXPECT_EQ(m.msg_basic_info().str_device_model(), "x86_64");
}

// Both levels send through the channel; the level decides only whether a copy is also written. The
// level 1 half must come first, because a file left by level 2 would hide a wrong write.
TEST_F(QualityReportTest, FileOnlyFromLevelTwoWithTheBytesSent) {
  stats_->SetReportDir(dir_);
  stats_->SetReportLevel(1);
  stats_->DoReport();
  ASSERT_EQ(Sent().size(), 1u);
  std::ifstream none(dir_ + "/SorelSDKQuality.dat");
  EXPECT_FALSE(none.good());

  stats_->SetReportLevel(2);
  stats_->DoReport();
  ASSERT_EQ(Sent().size(), 2u);
  std::ifstream file(dir_ + "/SorelSDKQuality.dat", std::ios::binary);
  ASSERT_TRUE(file.good());
  // The extra parentheses around the first argument keep the line from being parsed as a function
  // declaration.
  const std::string written((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_EQ(written, Sent().back());
  EXPECT_FALSE(written.empty());
}

// Writers keep adding while the record is replaced; every write goes through the object's lock.
TEST_F(QualityReportTest, WritersDuringResetRunClean) {
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([this, t] {
      for (int i = 0; i < 2000; ++i) {
        stats_->Modify([&](tagQualityStatRecord& r) {
          r.video.EncodeResolution.Add(static_cast<std::uint32_t>(i));
          // The offset gives each thread its own range, for example 30000 to 31999 for thread 3,
          // so the threads insert different keys into the set.
          r.basic.setClientIP.insert(static_cast<std::uint32_t>(t * 10000 + i));
        });
        stats_->AddAudioSample(i, i);
        stats_->SetFeatureState(5, 0);
        stats_->InsertServerMark(static_cast<std::uint32_t>(i));
      }
    });
  }
  for (int i = 0; i < 200; ++i) stats_->Reset();
  for (std::thread& w : writers) w.join();
  // Writers may have added samples after the last concurrent Reset, so the zero totals below hold
  // only after one more Reset with all threads joined.
  stats_->Reset();
  EXPECT_EQ(stats_->GetRecordForTesting().video.EncodeResolution.total, 0u);
  EXPECT_EQ(stats_->GetFeatureForTesting().dwChangeVoiceTimes, 0u);
}

// Item 2 stores its value and derives the enable flag from it: 5 gives 1, 0 gives 0. Item 6 counts
// calls even when the value is 0, and the 9 passed with item 7 must not end up in the beauty
// parameter.
TEST_F(QualityReportTest, FeatureStateTable) {
  stats_->SetFeatureState(2, 5);
  EXPECT_EQ(stats_->GetFeatureForTesting().nBeautyParam, 5u);
  EXPECT_EQ(stats_->GetFeatureForTesting().dwisEnableBeauty, 1u);
  stats_->SetFeatureState(2, 0);
  EXPECT_EQ(stats_->GetFeatureForTesting().dwisEnableBeauty, 0u);
  stats_->SetFeatureState(6, 0);
  stats_->SetFeatureState(6, 0);
  stats_->SetFeatureState(7, 9);
  const tagQualityFeatureRecord f = stats_->GetFeatureForTesting();
  EXPECT_EQ(f.dwEnableScreenShareTimes, 2u);
  EXPECT_EQ(f.nBeautyParam, 0u);
}

// Every field of the report, in field order, from the tables.
TEST_F(QualityReportTest, WholeReportMatchesHandWrittenBytes) {
  stats_->Modify([](tagQualityStatRecord& r) {
    r.basic.strAppIdAt3rd = "app";
    r.basic.strIdentifier = "stu";
    r.basic.ddwTinyId = 99;
    r.basic.dwValue14 = 7;
    r.basic.dwValue15 = 6;
    r.basic.dwSdkAppId = 1400;
    r.connect.u32[tagQualityStatRecord::kConnConnected] = 2;
    r.connect.u32[tagQualityStatRecord::kConnInRoomMs] = 61000;
    r.audio.basic = {1, 2, 3, 4, 5};
    // Sums with their sample count: the report carries the averages, 30 / 3, 60 / 3 and 90 / 3, as
    // audio basic fields 6 to 8.
    r.audio.sums = {30, 60, 90};
    r.audio.sumCount = 3;
    r.audio.QualityRate = {1, 0, 0, 0, 0, 0, 7};
    r.audio.Jitter.Add(500);
    r.video.CameraVFRenderInteval.Add(120);
    r.video.CameraVFRenderInteval.Add(120);
    r.RoomMemberCount.Add(3);
  });
  stats_->InsertServerMark(5);
  stats_->DoReport();
  ASSERT_EQ(Sent().size(), 1u);

  auto text = [](const std::string& s) { return Bytes(s.begin(), s.end()); };
  Bytes basic;
  PbBytes(basic, 1, text("x86_64"));
  PbUint(basic, 2, 5);
  // Values that depend on the host come from the same functions the product offers, so the
  // expected bytes fit whichever machine runs the test.
  PbUint(basic, 3, GetPhysicalCpuCount());
  PbUint(basic, 4, GetLogicalCpuCount());
  PbBytes(basic, 5, text(GetCpuFrequencyText() + "MHz"));
  PbUint(basic, 6, 1);
  PbUint(basic, 7, 0);
  PbBytes(basic, 8, text(GetOSVersion()));
  PbBytes(basic, 9, text("AP_WIFI"));
  PbUint(basic, 10, 1);
  PbBytes(basic, 11, text("app"));
  PbBytes(basic, 12, text("stu"));
  PbUint(basic, 13, 99);
  PbUint(basic, 14, 7);
  PbUint(basic, 15, 6);
  PbUint(basic, 16, 1400);
  PbUint(basic, 17, 0);
  PbUint(basic, 18, 0);
  PbUint(basic, 19, 5);
  Bytes connect;
  PbUint(connect, 1, 0);
  PbUint(connect, 2, 0);
  // An empty string is still written, as a tag with length zero. Zero integers are written too, so
  // leaving a field out would change the bytes.
  PbBytes(connect, 3, {});
  // Field 9 is the connected value set above and field 26 the default of 5000; the other fields in
  // this range stay zero.
  for (int f = 4; f <= 35; ++f) PbUint(connect, f, f == 9 ? 2 : f == 26 ? 5000 : 0);
  for (int f = 36; f <= 39; ++f) PbUint(connect, f, f == 36 ? 10001 : 0);
  for (int f = 40; f <= 42; ++f) PbUint(connect, f, f == 42 ? 61000 : 0);
  Bytes audioBasic;
  for (int f = 1; f <= 5; ++f) PbUint(audioBasic, f, static_cast<std::uint64_t>(f));
  for (int f = 6; f <= 8; ++f) PbUint(audioBasic, f, static_cast<std::uint64_t>((f - 5) * 10));
  Bytes rate;
  for (int f = 1; f <= 7; ++f) PbUint(rate, f, f == 1 ? 1 : f == 7 ? 7 : 0);
  Bytes jitter;  // 500 above 300: bucket 4 of 4
  // The single sample takes the whole share, 1 * 200 / 1 = 200. Fields count from 1, so bucket
  // index 3 is field 4.
  for (int f = 1; f <= 4; ++f) PbUint(jitter, f, f == 4 ? 200 : 0);
  Bytes audio;
  PbBytes(audio, 1, audioBasic);
  // Histograms without samples appear as empty messages, not as eight zero shares.
  for (int f = 2; f <= 6; ++f) PbBytes(audio, f, {});
  PbBytes(audio, 7, rate);
  PbBytes(audio, 8, jitter);
  Bytes render;  // raw counters: 120 lands in the second bucket (100 < 120 <= 150)
  for (int f = 1; f <= 8; ++f) PbUint(render, f, f == 2 ? 2 : 0);
  Bytes video;
  // The two render samples stay a plain 2 in field 20, where a share would have been 200.
  for (int f = 1; f <= 21; ++f) PbBytes(video, f, f == 20 ? render : Bytes{});
  Bytes avq;
  for (int f = 1; f <= 6; ++f) PbBytes(avq, f, {});
  Bytes members;  // 3 <= 5: every sample in bucket 1
  for (int f = 1; f <= 8; ++f) PbUint(members, f, f == 1 ? 200 : 0);
  Bytes expected;
  // The comparison is byte for byte, so these top-level fields must be appended in ascending
  // order, empty messages included.
  PbUint(expected, 1, 2);
  PbBytes(expected, 2, basic);
  PbBytes(expected, 3, connect);
  PbBytes(expected, 4, audio);
  PbBytes(expected, 5, avq);
  PbBytes(expected, 6, video);
  PbBytes(expected, 7, {});
  PbBytes(expected, 8, {});
  PbBytes(expected, 9, {});
  PbBytes(expected, 10, members);
  const std::vector<std::string> sent = Sent();
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(Bytes(sent[0].begin(), sent[0].end()), expected);
}

}  // namespace
