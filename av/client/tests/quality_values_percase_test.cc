// The quality report values: the seven statistic kinds, the gated setters, the statuses and
// the direction, the stall times, the log lines, and eight threads feeding while one reads.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "av/client/OpenLogic/OpenIdManager.h"
#include "av/client/data_report/node_report/AVQualityReport.h"
#include "av/client/tests/support/AvLogLines.h"
#include "avbase/tests/support/TestMainThread.h"

namespace {

using morvane::av::AVQualityReport;
using morvane::av::QualitySampleData;

class QualityValuesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    main_ = &avbase_test::TestMainThread::get();
    report_ = AVQualityReport::GetInstance();
  }
  void TearDown() override { AVQualityReport::DestroyInstance(); }
  avbase_test::TestMainThread* main_ = nullptr;
  AVQualityReport* report_ = nullptr;
};

TEST_F(QualityValuesTest, SampleKinds) {
  QualitySampleData nonZero(QualitySampleData::kSampleNonZeroAverage);
  nonZero.AddSample(5);
  nonZero.AddSample(0);
  EXPECT_FALSE(nonZero.IsRunning());
  nonZero.AddSample(7);
  EXPECT_TRUE(nonZero.IsRunning());
  EXPECT_EQ(nonZero.GetValue(0, 1), 6u);

  QualitySampleData rate(QualitySampleData::kSampleRate);
  rate.AddSample(1000);
  rate.AddSample(500);
  EXPECT_EQ(rate.GetValue(0, 8), 0u);
  EXPECT_EQ(rate.GetValue(1000, 8), 12u);  // 1500 bytes x 8 / 1000 ms

  QualitySampleData timer(QualitySampleData::kSampleTimer);
  timer.SetRunning(true);
  main_->clock().advanceMs(100);
  timer.SetRunning(true);  // the first start stays
  main_->clock().advanceMs(50);
  EXPECT_EQ(timer.GetValue(0, 1), 150u);
  timer.SetRunning(false);
  timer.SetRunning(false);  // stopped again: adds nothing
  main_->clock().advanceMs(1000);
  EXPECT_EQ(timer.GetValue(0, 1), 150u);
  EXPECT_FALSE(timer.IsRunning());

  QualitySampleData histogram(QualitySampleData::kSampleHistogram);
  histogram.AddSample(0);
  histogram.AddSample(2);
  histogram.AddSample(2);
  histogram.AddSample(2);
  histogram.AddSample(8);  // no such class: ignored
  EXPECT_EQ(histogram.GetHistogramSummary(), 25u | (75ull << 16));
  EXPECT_EQ(histogram.GetValue(0, 1), 0u);

  QualitySampleData last(QualitySampleData::kSampleLast);
  last.AddSample(3);
  last.AddSample(9);
  EXPECT_EQ(last.GetValue(0, 1), 9u);
  QualitySampleData total(QualitySampleData::kSampleTotal);
  total.AddSample(3);
  total.AddSample(9);
  EXPECT_EQ(total.GetValue(0, 1), 12u);
}

TEST_F(QualityValuesTest, TimerAcrossTheClockWrap) {
  // Move the millisecond clock to just below 2^32: the interval still counts.
  const std::int64_t now = main_->clock().nowMs();
  const std::int64_t wrap = (now / 4294967296LL + 1) * 4294967296LL;
  main_->clock().advanceMs(wrap - now - 40);
  QualitySampleData timer(QualitySampleData::kSampleTimer);
  timer.SetRunning(true);
  main_->clock().advanceMs(100);
  EXPECT_EQ(timer.GetValue(0, 1), 100u);
  timer.SetRunning(false);
  EXPECT_EQ(timer.GetValue(0, 1), 100u);
}

TEST_F(QualityValuesTest, GatedSetters) {
  // Encode values count only while the channel's TimeLen timer runs.
  report_->SetEncodeReportValue(0, AVQualityReport::kEncodeBitrate, 1000);
  report_->SetEncodeResolution(0, 3);
  EXPECT_EQ(report_->ReadEncode(0, AVQualityReport::kEncodeBitrate, 1000, 8), 0u);
  report_->SetEncodeTimer(0, AVQualityReport::kEncodeTimeLen, true);
  report_->SetEncodeReportValue(0, AVQualityReport::kEncodeBitrate, 1000);
  EXPECT_EQ(report_->ReadEncode(0, AVQualityReport::kEncodeBitrate, 1000, 8), 8u);
  report_->SetEncodeReportValue(3, 0, 1);  // no such channel
  report_->SetEncodeTimer(0, 5, true);     // no such index

  // UDT-send values count only after a TotalSpeed sample that is not 0.
  report_->SetUDTSendValue(3, 40);
  report_->SetUDTSendValue(AVQualityReport::kTotalSpeed, 0);
  report_->SetUDTSendValue(3, 50);
  EXPECT_EQ(report_->ReadUDTSend(3, 0, 1), 0u);
  report_->SetUDTSendValue(AVQualityReport::kTotalSpeed, 300);
  report_->SetUDTSendValue(3, 60);
  EXPECT_EQ(report_->ReadUDTSend(3, 0, 1), 60u);
  EXPECT_EQ(report_->ReadUDTSend(AVQualityReport::kTotalSpeed, 0, 1), 300u);

  // Decode values by data type: DecStuck a total, DecDelay an average, the others rates.
  report_->SetDecodeReportValue(7, 0, 3, 1);
  report_->SetDecodeReportValue(7, 0, 3, 1);
  report_->SetDecodeReportValue(7, 0, 5, 10);
  report_->SetDecodeReportValue(7, 0, 5, 30);
  report_->SetDecodeReportValue(7, 0, 1, 500);
  EXPECT_EQ(report_->ReadDecode(7, 0, 3, 0, 1), 2u);
  EXPECT_EQ(report_->ReadDecode(7, 0, 5, 0, 1), 20u);
  EXPECT_EQ(report_->ReadDecode(7, 0, 1, 1000, 1000), 500u);  // DecFPS 500
  report_->SetDecodeResolution(7, 0, 1);
  report_->SetDecodeResolution(7, 0, 7);
  EXPECT_EQ(report_->ReadDecodeResolutionSummary(7, 0), 50u << 8 | (50ull << 56));
}

TEST_F(QualityValuesTest, OutOfRangeStoresAndTheirLines) {
  avclient_test::AvLogLines lines;
  report_->SetEnterReportValue(9, 0, 4, 1);
  report_->SetRecvReportValue(9, 0, 12, 1);
  report_->SetRecvReportValue(9, 4, 0, 1);
  EXPECT_EQ(lines.Texts(),
            (std::vector<std::string>{"ChnType 0 or DataType 4 error!",
                                      "ChnType 0 or DataType 12 error!",
                                      "ChnType 4 or DataType 0 error!"}));
  EXPECT_TRUE(report_->MembersForTesting().empty());
  report_->SetRecvReportValue(9, 0, 0, 4);
  report_->SetRecvReportValue(9, 0, 0, 6);
  report_->SetRecvReportValue(9, 0, 1, 4);
  report_->SetRecvReportValue(9, 0, 1, 6);
  EXPECT_EQ(report_->ReadRecv(9, 0, 0), 5u);  // an average
  EXPECT_EQ(report_->ReadRecv(9, 0, 1), 6u);  // the last
  report_->SetEnterReportValue(9, 3, 2, 77);
  EXPECT_EQ(report_->ReadEnter(9, 3, 2), 77u);

  // Cleared samples: members stay, every value reads 0, stall times are gone.
  report_->AddVideoStuckDuration(9, 0, 600);
  report_->ClearSamples();
  EXPECT_EQ(report_->MembersForTesting(), std::vector<std::uint64_t>{9});
  EXPECT_EQ(report_->ReadRecv(9, 0, 0), 0u);
  EXPECT_EQ(report_->GetIntervalTime(0, 9, 0), 0u);
}

TEST_F(QualityValuesTest, StatusesAndDirection) {
  avclient_test::AvLogLines lines;
  LogWriter::GetInstance()->SetLogLevel(4);  // the status line is written at level 4
  report_->SetRecvPkgStatus(0, 3);
  report_->SetRecvPkgStatus(0, 2);  // never lowered
  EXPECT_EQ(report_->GetRecvPkgStatus(0), 3);
  EXPECT_EQ(lines.Count("=XX= SetRecvPkgStatus, index = 0, m_nRecvPkgStatus[index] = 3"), 1);
  // Decoding for 3 s promotes 3 to 4 when read; then nothing moves it.
  report_->SetFirstVideoTime(
      static_cast<std::uint32_t>(platform::Clock::process().wallMs() / 1000));
  main_->clock().advanceMs(2000);
  EXPECT_EQ(report_->GetRecvPkgStatus(0), 3);
  main_->clock().advanceMs(1000);
  EXPECT_EQ(report_->GetRecvPkgStatus(0), 4);
  report_->SetRecvPkgStatus(0, 1);
  report_->SetRecvPkgStatus(0, 5);
  EXPECT_EQ(report_->GetRecvPkgStatus(0), 4);
  EXPECT_EQ(report_->GetRecvPkgStatus(3), 5);

  report_->SetSendPkgStatus(2, 3);
  report_->SetSendPkgStatus(2, 0);
  EXPECT_EQ(report_->GetSendPkgStatus(2), 3);
  report_->SetSendPkgStatus(1, 2);
  report_->SetSendPkgStatus(1, 0);
  EXPECT_EQ(report_->GetSendPkgStatus(1), 0);

  const struct {
    std::int32_t give;
    std::int32_t then;
  } kDirections[] = {{2, 2}, {2, 2}, {1, 3}, {2, 3}, {1, 3}};
  for (const auto& step : kDirections) {
    report_->SetAVDirection(step.give);
    EXPECT_EQ(report_->GetAVDirection(), step.then) << step.give;
  }
  report_->SetAudioSendFlag(1);
  report_->SetAudioSendFlag(0);
  EXPECT_EQ(report_->GetAudioSendFlag(), 1);
  report_->ClearStatus();
  EXPECT_EQ(report_->GetAVDirection(), 0);
  EXPECT_EQ(report_->GetRecvPkgStatus(0), 0);
  EXPECT_EQ(report_->GetAudioSendFlag(), 0);
}

TEST_F(QualityValuesTest, StallTimesKeyedOnTheTriple) {
  morvane::av::SetSelfTinyId(5);
  report_->AddVideoStuckDuration(5, 0, 600);
  report_->AddVideoStuckDuration(5, 0, 700);
  report_->AddSendIntervalTimes({{1, 10}, {2, 20}, {3, 30}, {7, 40}, {6, 99}});
  EXPECT_EQ(report_->GetIntervalTime(0, 5, 0), 1300u);
  EXPECT_EQ(report_->GetIntervalTime(1, 5, 3), 10u);
  EXPECT_EQ(report_->GetIntervalTime(1, 5, 0), 20u);
  EXPECT_EQ(report_->GetIntervalTime(1, 5, 1), 30u);
  EXPECT_EQ(report_->GetIntervalTime(1, 5, 2), 40u);
  // Tiny ids of 2^60 and more do not fold into other keys.
  const std::uint64_t big = 1ull << 60;
  report_->AddVideoStuckDuration(big, 0, 11);
  report_->AddVideoStuckDuration(0, 1, 13);
  EXPECT_EQ(report_->GetIntervalTime(0, big, 0), 11u);
  EXPECT_EQ(report_->GetIntervalTime(0, 0, 1), 13u);
}

TEST_F(QualityValuesTest, EightFeedersAndAReader) {
  std::atomic<bool> done{false};
  std::thread reader([&] {
    while (!done.load()) {
      for (std::uint64_t m = 0; m < 8; ++m) report_->ReadDecode(m, 0, 3, 0, 1);
      report_->GetIntervalTime(0, 1, 0);
      report_->SetRecvPkgStatus(1, 2);
    }
  });
  std::vector<std::thread> feeders;
  for (std::uint64_t m = 0; m < 8; ++m) {
    feeders.emplace_back([this, m] {
      for (int i = 0; i < 1000; ++i) {
        report_->SetDecodeReportValue(m, 0, 3, 1);
        report_->AddVideoStuckDuration(1, 0, 1);
        report_->SetRecvPkgStatus(1, 3);
      }
    });
  }
  for (std::thread& f : feeders) f.join();
  done = true;
  reader.join();
  for (std::uint64_t m = 0; m < 8; ++m) EXPECT_EQ(report_->ReadDecode(m, 0, 3, 0, 1), 1000u) << m;
  EXPECT_EQ(report_->GetIntervalTime(0, 1, 0), 8000u);
  EXPECT_EQ(report_->GetRecvPkgStatus(1), 3);
}

}  // namespace
