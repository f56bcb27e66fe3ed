// GOP type 7 on the real software codec: key frames on request (at most one per second) and at
// the protective interval, the remote decoder reports, the lost references handed back to the
// codec, the reference-window evaluation, and reports and requests arriving from another thread.
// Each case runs in its own process (log writer and process clock).

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "MediaEngine/VideoCtrl/CVideoEncoder.h"
#include "MediaEngine/tests/support/AvLogCapture.h"
#include "MediaEngine/tests/support/HookedH264Enc.h"
#include "MediaEngine/tests/support/VideoPattern.h"

namespace {

struct G7Output {
  std::mutex mu;
  std::vector<std::vector<uint8_t>> heads;  // first data packet of every frame
};

void G7OnPackets(void* session, uint8_t* area, int count, uint32_t, float) {
  auto* out = static_cast<G7Output*>(session);
  std::lock_guard<std::mutex> lock(out->mu);
  const uint8_t* p = area;
  for (int i = 0; i < count; ++i) {
    int32_t len = 0;
    std::memcpy(&len, p, 4);
    if (p[4 + 6] == 0) out->heads.emplace_back(p + 4, p + 4 + len);
    p += 4 + len;
  }
}

class Gop7Test : public ::testing::Test {
 protected:
  void SetUp() override {
    enc_.SetCodecFactoryForTesting([this](int, bool) -> std::unique_ptr<VCodec> {
      return std::make_unique<lantrel_test::HookedH264Enc>(
          -1, std::set<int>{kVCodecRefLost, kVCodecRefWindow, kVCodecRefSelect}, &calls_);
    });
    enc_.SetSessionCallbacks(&out_, G7OnPackets, nullptr);
  }
  void Open(int fps = 10, int gop = 10) {
    ASSERT_EQ(enc_.Init(5, 64, 48, fps, 200, gop, 51, 0, 0, 30, 7, 0), 1);
    fps_ = fps;
  }
  // One frame, paced for the frame rate; returns its frame type as packetised. The picture stands
  // still: on a moving one the library may decide scene cuts, coded as key frames of its own.
  int Frame() {
    std::vector<uint8_t> f = lantrel_test::MakePatternFrame(64, 48, 0);
    const size_t before = out_.heads.size();
    EXPECT_EQ(enc_.EncodeFrame(0, f.data(), 64, 48, 1000 + frames_ * (1000 / fps_ + 1), 0, 0), 1);
    ++frames_;
    EXPECT_EQ(out_.heads.size(), before + 1);
    return out_.heads.empty() ? -1 : out_.heads.back()[5];
  }
  std::vector<int> Lost() const {
    std::vector<int> v;
    for (auto& c : calls_)
      if (c.first == kVCodecRefLost) v.push_back(c.second);
    return v;
  }

  lantrel_test::AvLogCapture log_;
  std::vector<std::pair<int, int>> calls_;
  G7Output out_;
  CVideoEncoder enc_{1};
  int fps_ = 10;
  int frames_ = 0;
};

TEST_F(Gop7Test, KeyFramesOnRequestAtMostOncePerSecond) {
  Open();
  EXPECT_EQ(Frame(), 0) << "a request is pending from Init on";
  EXPECT_EQ(Frame(), 7);
  enc_.SetRequestKeyFrame(1);  // accepted
  EXPECT_EQ(Frame(), 0);
  log_.clock().advanceMs(800);
  enc_.SetRequestKeyFrame(1);  // only counted
  EXPECT_EQ(Frame(), 7);
  log_.clock().advanceMs(201);  // 1001 ms after the accepted one
  enc_.SetRequestKeyFrame(1);
  EXPECT_EQ(Frame(), 0);
  EXPECT_GE(enc_.GetRefWindow(), 10);
  EXPECT_EQ(enc_.KeyFrameRequestsLiveForTesting(), 3);
  EXPECT_EQ(log_.Count("SetRequestKeyFrame,gopindex"), 2);
  // The own GOP index stays, frame indexes count on; every key frame empties the DPB history.
  EXPECT_EQ(out_.heads[4][10], 4);
  EXPECT_EQ(out_.heads[4][11], 1);
  EXPECT_EQ(enc_.DpbHistoryFillForTesting(), 1);
  EXPECT_EQ(Frame(), 7);
  EXPECT_EQ(enc_.DpbHistoryFillForTesting(), 2);
}

TEST_F(Gop7Test, ReportsMarkFailedFramesAndOrderErrorsChangeNothingElse) {
  Open();
  for (int i = 0; i < 8; ++i) Frame();  // own GOP 1, frames 0..7 with POC 0, 2, .. 14
  DpbSlot ok[] = {{1, 5, 1}, {1, 4, 1}};
  enc_.SyncRemoteDpbStatus(2, ok);
  EXPECT_EQ(log_.Count("SyncRemoteDpbStatus,count: 2"), 1);
  EXPECT_EQ(log_.Count("iRefFrameGap: 3 "), 1) << "newest coded 7, decoded 5";

  DpbSlot older[] = {{1, 3, 0}};  // behind the last report; frame 3 failed
  enc_.SyncRemoteDpbStatus(1, older);
  EXPECT_EQ(log_.Count("order is error"), 1);
  EXPECT_EQ(log_.Count("SyncRemoteDpbStatus,count:"), 1) << "no gap taken";
  EXPECT_EQ(enc_.DpbReportsLiveForTesting(), 2);
  enc_.SyncRemoteDpbStatus(1, older);  // already marked: not counted twice
  Frame();
  EXPECT_EQ(Lost(), (std::vector<int>{6}));
  Frame();
  EXPECT_EQ(Lost(), (std::vector<int>{6})) << "the list is emptied";

  DpbSlot later[] = {{1, 9, 0}, {1, 8, 1}};
  enc_.SyncRemoteDpbStatus(2, later);
  EXPECT_EQ(log_.Count("SyncRemoteDpbStatus,count: 2"), 2);
  Frame();
  EXPECT_EQ(Lost(), (std::vector<int>{6, 18}));
  enc_.SyncRemoteDpbStatus(0, later);  // an empty report is no report
  EXPECT_EQ(enc_.DpbReportsLiveForTesting(), 4);
}

TEST(Gop7Evaluation, NextReferenceWindow) {
  struct Row {
    int window, target, gapMax;
    bool full;
    int trend, ratio;
    int want;
  } rows[] = {
      {10, 3, 5, true, 9, 4, 3},      // quiet: the target, even when lower
      {10, 12, 12, true, 19, 9, 12},  // some failures: the target when not lower
      {10, 8, 11, true, 19, 5, 11},   // ... else one less, then raised to the gap maximum
      {10, 8, 5, true, 19, 5, 9},
      {10, 3, 12, false, 0, 0, 12},   // history not full: only raised to the gap maximum
      {10, 3, 5, false, 0, 0, 10},
      {10, 3, 4, true, 20, 3, 10},    // trend too high
      {4, 6, 6, true, 10, 2, 6},      // ratio low but trend above 9: target not lower, kept
  };
  for (const Row& r : rows) {
    EXPECT_EQ(CVideoEncoder::NextRefWindow(r.window, r.target, r.gapMax, r.full, r.trend, r.ratio),
              r.want)
        << r.window << " " << r.target << " " << r.gapMax << " " << r.full << " " << r.trend
        << " " << r.ratio;
  }
}

TEST_F(Gop7Test, EvaluationSnapshotsTheFiguresEveryTwoSeconds) {
  Open(10);
  for (int i = 0; i < 5; ++i) Frame();
  DpbSlot a[] = {{1, 2, 0}};
  enc_.SyncRemoteDpbStatus(1, a);
  DpbSlot b[] = {{1, 3, 0}};
  enc_.SyncRemoteDpbStatus(1, b);
  enc_.SetRequestKeyFrame(1);
  while (frames_ < 40) Frame();  // encode indexes 0..39
  EXPECT_EQ(enc_.GetDpbReports(), 0) << "no evaluation before index 40";
  calls_.clear();
  Frame();  // index 40
  EXPECT_EQ(enc_.GetDpbReports(), 2);
  EXPECT_EQ(enc_.GetDpbFailures(), 2);
  EXPECT_EQ(enc_.GetKeyFrameRequests(), 1);
  EXPECT_EQ(enc_.GetKeyFramesForRequests(), 2) << "the first frame and the requested one";
  EXPECT_EQ(enc_.GetDpbFailureRatio(), 2 * 100 / 41);
  EXPECT_EQ(enc_.GetDpbFailureTrend(), 0);
  EXPECT_EQ(enc_.DpbReportsLiveForTesting(), 0);
  EXPECT_EQ(enc_.KeyFrameRequestsLiveForTesting(), 0);
  // Gaps 3 and 2 (newest coded frame 4): window raised from 10 only when below 3, so it stays.
  EXPECT_EQ(enc_.GetRefWindow(), 10);
  bool handed = false;
  for (auto& c : calls_) handed |= c.first == kVCodecRefWindow && c.second == 10;
  EXPECT_TRUE(handed);
}

TEST_F(Gop7Test, ProtectiveKeyFramesAtTheInterval) {
  Open(15, 20);
  ASSERT_EQ(enc_.SetEncParam(5, 64, 48, 15, 200, 20, 51, 0, 0, 30, 7, 0), 1);
  EXPECT_EQ(log_.Count("m_iNewGopIFrameInterval: 30"), 1);
  std::vector<int> keys;
  for (int i = 0; i < 61; ++i) {
    if (Frame() == 0) keys.push_back(i);
  }
  EXPECT_EQ(keys, (std::vector<int>{0, 30, 60}));
}

TEST_F(Gop7Test, RequestsAndReportsFromAnotherThreadAreEachCountedOnce) {
  Open(10);
  std::atomic<bool> go{false};
  std::thread far([&] {
    while (!go) {
    }
    for (int i = 0; i < 1000; ++i) {
      enc_.SetRequestKeyFrame(1);
      DpbSlot s[] = {{1 + i / 256, i % 256, 1}};
      enc_.SyncRemoteDpbStatus(1, s);
    }
  });
  go = true;
  for (int i = 0; i < 30; ++i) Frame();
  far.join();
  EXPECT_EQ(out_.heads.size(), 30u);
  EXPECT_EQ(enc_.KeyFrameRequestsLiveForTesting(), 1000);
  EXPECT_EQ(enc_.DpbReportsLiveForTesting(), 1000);
}

}  // namespace
