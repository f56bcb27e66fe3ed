// Apply-download and pass-through transfers with recording workers. The log sink is
// process-wide: one process per case.

#include <gtest/gtest.h>

#include "imcore/third_party/falmo/codec/FalmoResponse.h"
#include "imcore/third_party/falmo/layerFileTransaction/DataTransInfo.h"
#include "imcore/third_party/falmo/layerFileTransaction/SingleExchangeTransactions.h"
#include "imcore/third_party/falmo/tests/support/FalmoFakes.h"
#include "platform/Clock.h"

namespace openfalmo {
namespace {

using testing::RecordingCallback;

class FalmoApplyPassTest : public ::testing::Test {
 protected:
  FalmoApplyPassTest() : worker_(&clock_) { platform::Clock::setProcessClockForTesting(&clock_); }
  ~FalmoApplyPassTest() override { platform::Clock::setProcessClockForTesting(nullptr); }

  std::unique_ptr<ApplyDownloadTransaction> apply(int32_t id = 51) {
    auto t = std::make_unique<ApplyDownloadTransaction>(
        &worker_, &requests_, id, std::vector<ApplyDownloadItem>{{1, 0, 1, "u1"}}, &callback_);
    t->initTransaction();
    return t;
  }

  platform::ManualClock clock_;
  testing::RecordingTransactionWorker worker_;
  testing::RecordingRequestWorker requests_;
  RecordingCallback callback_;
};

TEST_F(FalmoApplyPassTest, ApplyDownloadReplies) {
  struct Row {
    const char* what;
    std::vector<DownloadUrlEntry> urls;
    std::vector<std::string> events;
  };
  const Row rows[] = {
      {"all addressed",
       {{"u1", 1, "http://a/1", 10, 0, 0, 0, 0}, {"u1", 2, "http://a/2", 5, 0, 0, 0, 0}},
       {"progress:100", "success:2"}},
      {"second without url",
       {{"u1", 1, "http://a/1", 10, 0, 0, 0, 0},
        {"u1", 2, "", 0, 0, 0, 0, 0},
        {"u1", 4, "http://a/4", 10, 0, 0, 0, 0}},
       {"error:-983:upload success but url is empty"}},
      {"no entry", {}, {"error:-983:upload success but url is empty"}},
  };
  for (const Row& r : rows) {
    testing::CapturingSink sink;
    RecordingCallback cb;
    ApplyDownloadTransaction t(&worker_, &requests_, 52, {{1, 0, 1, "u1"}}, &cb);
    t.initTransaction();
    DataTransInfo seg;
    t.getNextSegment(&seg);
    ASSERT_TRUE(seg.isReady());
    EXPECT_EQ(seg.getLength(), 0u);
    FalmoResponse rsp;
    rsp.urls = r.urls;
    t.handleResponse(&rsp, &seg);
    EXPECT_EQ(cb.events(), r.events) << r.what;
    EXPECT_EQ(t.getProgress(), 100) << r.what;
    size_t logged = 0;
    for (const auto& l : sink.lines()) logged += l.text.find("apply download") != std::string::npos;
    EXPECT_EQ(logged, std::max<size_t>(r.urls.size(), 1)) << r.what;
  }
}

TEST_F(FalmoApplyPassTest, OneSegmentTimeOutAndCancel) {
  auto t = apply();
  EXPECT_EQ(t->getTimeout(), 60000u);
  EXPECT_EQ(t->getBusiId(), 0xFFFFFFFFu);
  EXPECT_EQ(t->getApplyDownloadReqs().size(), 1u);
  DataTransInfo seg, none;
  t->getNextSegment(&seg);
  t->getNextSegment(&none);
  EXPECT_TRUE(seg.isReady());
  EXPECT_FALSE(none.isReady());
  EXPECT_EQ(t->getProgress(), 0);

  t->onTransFail(-995, "transaction timeout");
  EXPECT_EQ(callback_.events(), std::vector<std::string>{"error:-995:transaction timeout"});
  EXPECT_EQ(requests_.removed, std::vector<uint32_t>{51});
  EXPECT_EQ(t->getProgress(), 100);
  EXPECT_EQ(t->getState(), kStateFinished);

  RecordingCallback cb;
  PassThroughTransaction p(&worker_, &requests_, 53, "Group.Send", "payload!", &cb);
  p.initTransaction();
  p.onTransCancel(false);
  p.onTransCancel(true);
  EXPECT_EQ(cb.events(), std::vector<std::string>{"error:-997:task is canceled"});
  EXPECT_EQ(requests_.removed, (std::vector<uint32_t>{51, 53}));
}

TEST_F(FalmoApplyPassTest, PassThroughCarriesThePayloadAndHandsBackTheBody) {
  PassThroughTransaction p(&worker_, &requests_, 54, "Group.Send", "payload!", &callback_);
  p.initTransaction();
  EXPECT_EQ(p.getCmd(), "Group.Send");
  EXPECT_EQ(p.getTimeout(), 60000u);
  DataTransInfo seg;
  p.getNextSegment(&seg);
  ASSERT_TRUE(seg.isReady());
  EXPECT_EQ(seg.getLength(), 8u);
  const uint8_t* data = nullptr;
  uint64_t len = 0;
  ASSERT_EQ(seg.getData(&data, &len), 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), len), "payload!");
  FalmoResponse rsp;
  rsp.body = "answer";
  p.handleResponse(&rsp, &seg);
  FalmoResponse late;
  late.ret = -3;
  p.handleResponse(&late, &seg);
  EXPECT_EQ(callback_.events(), std::vector<std::string>{"pass:answer"});

  RecordingCallback cb;
  PassThroughTransaction refused(&worker_, &requests_, 55, "Group.Send", "x", &cb);
  refused.initTransaction();
  FalmoResponse bad;
  bad.ret = -12;
  bad.errorMsg = "no";
  refused.handleResponse(&bad, nullptr);
  EXPECT_EQ(cb.events(), std::vector<std::string>{"error:-12:no"});
}

}  // namespace
}  // namespace openfalmo
