// Transfers, segment descriptors and video parameters. The segment size comes from the
// process-wide configuration, so each case runs in a process of its own.

#include <gtest/gtest.h>

#include "imcore/third_party/falmo/config/TransferConfig.h"
#include "imcore/third_party/falmo/layerFileTransaction/DataTransInfo.h"
#include "imcore/third_party/falmo/layerFileTransaction/VideoUploadParam.h"
#include "imcore/third_party/falmo/tests/support/FalmoFakes.h"
#include "platform/Clock.h"

namespace openfalmo {
namespace {

using testing::MemoryTransaction;

// Keeps the clock and both fake workers alive for the transfers a test makes, which hold plain
// pointers to the workers. The manual clock serves the whole process until the destructor puts the
// default back.
class FalmoTransactionTest : public ::testing::Test {
 protected:
  FalmoTransactionTest() : worker_(&clock_) { platform::Clock::setProcessClockForTesting(&clock_); }
  ~FalmoTransactionTest() override { platform::Clock::setProcessClockForTesting(nullptr); }

  // Returns a transfer that is ready to hand out segments, as initTransaction has built its
  // bitmap. The descriptor test relies on the ids 5 and 77.
  std::unique_ptr<MemoryTransaction> make(size_t size, int32_t transId = 5) {
    auto t = std::make_unique<MemoryTransaction>(&worker_, &requests_, transId, 77, kTransPicUp,
                                                 std::string(size, 'x'));
    t->initTransaction();
    return t;
  }

  // Both dot numbers are inclusive, so a segment of one dot has first equal to last.
  struct Seg {
    uint64_t offset, length;
    uint32_t first, last;
  };
  // Takes segments until a descriptor comes back not ready. Nothing is acknowledged on the way:
  // the transfer's own next dot moves it forward.
  static std::vector<Seg> drain(Transaction& t) {
    std::vector<Seg> out;
    // The bound keeps a transfer that never runs out from hanging the test.
    for (int guard = 0; guard < 100; ++guard) {
      DataTransInfo info;
      t.getNextSegment(&info);
      if (!info.isReady()) break;
      out.push_back({info.getOffset(), info.getLength(), info.getFirstDot(), info.getLastDot()});
    }
    return out;
  }

  platform::ManualClock clock_;
  testing::RecordingTransactionWorker worker_;
  testing::RecordingRequestWorker requests_;
};

// A dot covers 4096 bytes and a segment here holds up to two. 20000 bytes make five dots: two full
// segments of 8192, then 3616 bytes in dot 4. One byte over a dot still fits in a single segment,
// and an empty file gives none.
TEST_F(FalmoTransactionTest, SegmentsCoverTheFileInRunsOfDots) {
  struct Row {
    size_t fileSize;
    std::vector<Seg> segments;
  };
  const Row rows[] = {
      {4096, {{0, 4096, 0, 0}}},
      {4097, {{0, 4097, 0, 1}}},
      {20000, {{0, 8192, 0, 1}, {8192, 8192, 2, 3}, {16384, 3616, 4, 4}}},
      {0, {}},
  };
  for (const Row& r : rows) {
    auto t = make(r.fileSize);
    // Rounds up: 4097 bytes give 8192 / 4096 = 2 dots, and 0 bytes give 4095 / 4096 = 0.
    EXPECT_EQ(t->getDotCount(), static_cast<int32_t>((r.fileSize + 4095) / 4096));
    const auto got = drain(*t);
    ASSERT_EQ(got.size(), r.segments.size()) << r.fileSize;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].offset, r.segments[i].offset) << r.fileSize << " #" << i;
      EXPECT_EQ(got[i].length, r.segments[i].length) << r.fileSize << " #" << i;
      EXPECT_EQ(got[i].first, r.segments[i].first) << r.fileSize << " #" << i;
      EXPECT_EQ(got[i].last, r.segments[i].last) << r.fileSize << " #" << i;
    }
  }
}

TEST_F(FalmoTransactionTest, AcknowledgedDotEndsARunAndTheNextDotGuardsHandOuts) {
  // Set before the transfer is made; 12288 is 3 * 4096.
  NetSegConf::instance().setNetSegConf({{0, 12288, 8, 2}}, 0);  // three dots a segment
  auto t = make(4 * 4096);
  // Both ends are inclusive, so this marks dot 2 alone.
  t->setDots(2, 2, 1);
  DataTransInfo info;
  t->getNextSegment(&info);
  ASSERT_TRUE(info.isReady());
  EXPECT_EQ(info.getFirstDot(), 0u);
  EXPECT_EQ(info.getLastDot(), 2u) << "the acknowledged dot is sent again as the run's last";
  EXPECT_EQ(info.getLength(), 12288u);
  EXPECT_EQ(t->getNextDot(), 3);

  // The four dots are numbered 0 to 3, so 4 is just past the end.
  t->setNextDot(4);
  DataTransInfo none;
  t->getNextSegment(&none);
  EXPECT_FALSE(none.isReady()) << "next dot past the end: nothing until it moves back";
  EXPECT_EQ(none.getLength(), 0u);
  t->setNextDot(0);
  DataTransInfo again;
  t->getNextSegment(&again);
  EXPECT_TRUE(again.isReady()) << "moving the next dot back makes unacknowledged dots eligible";
  EXPECT_EQ(again.getFirstDot(), 0u);
}

TEST_F(FalmoTransactionTest, TimesComeFromTheInjectedClocks) {
  const int64_t wallAtStart = clock_.wallMs() / 1000;
  auto t = make(10);
  EXPECT_EQ(t->getStartTime(), wallAtStart);
  // Only the low 32 bits are compared, because the rest of the session id is not the start time.
  EXPECT_EQ(t->getSessionId() & 0xFFFFFFFFu, static_cast<uint64_t>(wallAtStart) & 0xFFFFFFFFu)
      << "the low word is the start time";
  clock_.advanceMs(5000);
  DataTransInfo info;
  t->getNextSegment(&info);  // the first call records the start
  // The start time is in whole seconds, so 5000 ms adds 5, while the send and end times below are
  // in milliseconds.
  EXPECT_EQ(t->getStartTime(), wallAtStart + 5);
  EXPECT_EQ(t->getFirstSendTime(), static_cast<uint64_t>(clock_.nowMs()));
  clock_.advanceMs(250);
  t->recordEnd();
  EXPECT_EQ(t->getEndTime() - t->getFirstSendTime(), 250u);

  // The base answers empty values and the ten-minute time-out.
  Transaction base(&worker_, &requests_, 9, 3, nullptr);
  EXPECT_EQ(base.getTimeout(), 600000u);
  EXPECT_EQ(base.getProgress(), 0);
  EXPECT_EQ(base.onTransCancel(false), 0);
  EXPECT_TRUE(base.getApplyDownloadReqs().empty());
  EXPECT_EQ(base.getState(), kStateNew);
}

// Follows one descriptor through a failing and a working owner, then checks dot resets, the values
// it reads from its owner, and a descriptor with no owner at all.
TEST_F(FalmoTransactionTest, DescriptorDataDotsAndForwarders) {
  auto t = make(10 * 4096);
  t->dataError = -1000;
  DataTransInfo info;
  info.setOwner(t.get());
  info.setLength(4096);
  info.dataBuffer().assign(16, 1);
  // An invalid but non-null pointer, never dereferenced, and the length 99 show that a failing
  // call really overwrites both outputs.
  const uint8_t* data = reinterpret_cast<const uint8_t*>(1);
  uint64_t len = 99;
  EXPECT_EQ(info.getData(&data, &len), -1000);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(len, 0u);
  EXPECT_TRUE(info.dataBuffer().empty()) << "a failing owner leaves no data";
  t->dataError = 0;
  // Getting 4096 bytes here also shows that the failure left the descriptor's length in place.
  EXPECT_EQ(info.getData(&data, &len), 0);
  EXPECT_EQ(t->dataCalls, 2) << "a later getData asks the owner again";
  EXPECT_EQ(len, 4096u);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data[0], 'x');

  // Sets all ten dots, so that the reset can be seen to clear 3 to 5 and nothing else.
  t->setDots(0, 9, 1);
  info.setFirstDot(3);
  info.setLastDot(5);
  info.resetDotStatus();
  for (uint32_t i = 0; i < 10; ++i) EXPECT_EQ(t->dotAt(i), (i >= 3 && i <= 5) ? 0 : 1) << i;
  // Dot 10 does not exist, and the whole call is refused: dot 8 keeps its 1 instead of being
  // cleared as part of a shortened range.
  EXPECT_FALSE(t->setDots(8, 10, 0)) << "a range outside the bitmap changes nothing";
  EXPECT_EQ(t->dotAt(8), 1);

  // Changed after setOwner, so the values read below must come from the owner at the time of the
  // call.
  t->url = "http://u";
  t->video.tags = {"a", "b"};
  EXPECT_EQ(info.getTransId(), 5u);
  EXPECT_EQ(info.getBusiId(), 77u);
  EXPECT_EQ(info.getUrl(), "http://u");
  EXPECT_EQ(info.getTags(), (std::vector<std::string>{"a", "b"}));

  DataTransInfo orphan;
  EXPECT_EQ(orphan.getTransId(), 0u);
  EXPECT_EQ(orphan.getTransType(), 0);
  EXPECT_EQ(orphan.getBusiId(), 0u);
  EXPECT_EQ(orphan.getCmd(), "");
  EXPECT_EQ(orphan.getAction(), "");
  EXPECT_EQ(orphan.getTimestamp(), 0u);
  EXPECT_TRUE(orphan.getTags().empty());
  EXPECT_TRUE(orphan.getApplyDownloadReqs().empty());
  // data and len still hold the previous segment's values, so the zero length below was written by
  // this call.
  EXPECT_EQ(orphan.getData(&data, &len), 0) << "no owner, nothing to fetch";
  EXPECT_EQ(len, 0u);
  orphan.resetDotStatus();  // no owner: nothing to clear, no crash
}

TEST_F(FalmoTransactionTest, VideoParametersResetAndCopy) {
  // The path mixes both separators; baseName cuts after the last one of either kind, leaving
  // "clip.mp4".
  VideoUploadParam p("/cache/dir\\clip.mp4", 12);
  EXPECT_EQ(p.getAction(), "MultipartUploadVodFile");
  EXPECT_EQ(p.getRegion(), "gz");
  p.setAction("other");
  p.setRegion("sh");
  // Needs 41 bits, so a nonce cut to 32 bits would read back as 0.
  p.setNonce(1ull << 40);
  p.setTags({"one"});
  p.setTags({"two", "three"});
  EXPECT_EQ(p.getTags(), (std::vector<std::string>{"two", "three"})) << "the second list only";
  EXPECT_EQ(p.getNonce(), 1ull << 40);
  // Copied before the reset, so the later check shows that the reset does not reach the copy.
  VideoUploadParam copy = p;
  p.reset();
  EXPECT_EQ(p.getAction(), "MultipartUploadVodFile");
  EXPECT_EQ(p.getRegion(), "gz");
  EXPECT_TRUE(p.getTags().empty());
  EXPECT_EQ(p.getPath(), "/cache/dir\\clip.mp4") << "reset leaves path and busiId";
  EXPECT_EQ(p.getBusiId(), 12u);
  EXPECT_EQ(copy.getAction(), "other") << "copies are deep";
  EXPECT_EQ(p.baseName(), "clip.mp4");
  // With no separator the whole path is the name.
  EXPECT_EQ(VideoUploadParam("clip.mp4", 1).baseName(), "clip.mp4");
  EXPECT_EQ(VideoUploadParam().getPath(), "");
}

}  // namespace
}  // namespace openfalmo
