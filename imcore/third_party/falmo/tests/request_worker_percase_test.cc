// The request worker between recorded transfers and a fake connection manager, on a manual
// clock. Sequence numbers, the request time-out and the report store are process-wide: one
// process per case.

#include <gtest/gtest.h>

#include <map>

#include "imcore/third_party/falmo/codec/FalmoResponse.h"
#include "imcore/third_party/falmo/config/TransferConfig.h"
#include "imcore/third_party/falmo/layerConnection/ConnMgr.h"
#include "imcore/third_party/falmo/layerConnection/TcpConnection.h"
#include "imcore/third_party/falmo/layerFileTransaction/DataTransInfo.h"
#include "imcore/third_party/falmo/layerRequest/FalmoRequest.h"
#include "imcore/third_party/falmo/layerRequest/RequestWorker.h"
#include "imcore/third_party/falmo/tests/support/FalmoFakes.h"
#include "imcore/third_party/falmo/utils/TransReport.h"
#include "platform/Clock.h"

namespace openfalmo {
namespace {

using testing::MemoryTransaction;

// Hands out the segments of its transfers and records what reaches them.
class SegmentSource : public testing::RecordingTransactionWorker {
 public:
  explicit SegmentSource(platform::Clock* clock) : RecordingTransactionWorker(clock) {}
  int fetchNextSegment(DataTransInfo* info) override {
    for (auto* t : transfers) {
      info->setOwner(t);
      t->getNextSegment(info);
      if (info->isReady()) return 0;
    }
    info->setOwner(nullptr);
    return 0;
  }
  int updateTransactionProgress(uint32_t transId, FalmoResponse* rsp, DataTransInfo*) override {
    routed.push_back({transId, rsp ? rsp->ret : 0, rsp ? rsp->errorMsg : ""});
    return 0;
  }
  struct Routed {
    uint32_t transId;
    int32_t ret;
    std::string text;
  };
  std::vector<MemoryTransaction*> transfers;
  std::vector<Routed> routed;
};

class FalmoRequestWorkerTest : public ::testing::Test {
 protected:
  FalmoRequestWorkerTest() : source_(&clock_) {
    platform::Clock::setProcessClockForTesting(&clock_);
    RequestTimeout::resetForTesting();
    RequestWorker::setLastSeqForTesting(0);
    source_.getUVLoop()->initUVNotify();
    worker_ = std::make_unique<RequestWorker>(&source_, source_.getUVLoop(), &conns_);
    conns_.states[1] = kConnReady;
    conns_.states[2] = kConnReady;
  }
  ~FalmoRequestWorkerTest() override {
    worker_.reset();
    transfers_.clear();
    source_.getUVLoop()->closeNotify();
    uv_run(source_.getUVLoop()->loop(), UV_RUN_NOWAIT);
    platform::Clock::setProcessClockForTesting(nullptr);
  }

  MemoryTransaction& transfer(int32_t id, size_t size, int32_t type = kTransFileUp) {
    transfers_.push_back(std::make_unique<MemoryTransaction>(&source_, worker_.get(), id, 5, type,
                                                             std::string(size, 'd')));
    transfers_.back()->initTransaction();
    source_.transfers.push_back(transfers_.back().get());
    return *transfers_.back();
  }
  // One pass after a start.
  void pass() {
    worker_->activate();
    worker_->handle();
  }
  // Takes the next request for `conn`, marks it sent and written; returns its seq.
  uint32_t sendOne(uint32_t conn = 1, bool detectOnly = false) {
    auto r = worker_->takeRequestForConnection(conn, detectOnly);
    if (!r) return 0;
    const uint32_t seq = r->getSeq();
    r->setSendStartTime(clock_.nowMs());
    worker_->markSent(std::move(r), conn);
    worker_->updateRequestAfterSend(seq);
    return seq;
  }
  void reply(uint32_t seq, int32_t ret = 0, bool rejectRetry = false) {
    auto r = std::make_unique<FalmoResponse>();
    r->seq = seq;
    r->ret = ret;
    r->rejectRetry = rejectRetry;
    r->errorMsg = "refused";
    std::vector<std::unique_ptr<FalmoResponse>> v;
    v.push_back(std::move(r));
    worker_->addResponses(std::move(v));
  }
  const FalmoRequest* findPending(uint32_t seq) {
    for (const auto& r : worker_->pending()) {
      if (r->getSeq() == seq) return r.get();
    }
    return nullptr;
  }

  platform::ManualClock clock_;
  SegmentSource source_;
  testing::RecordingConnMgr conns_;
  std::unique_ptr<RequestWorker> worker_;
  std::vector<std::unique_ptr<MemoryTransaction>> transfers_;
};

TEST_F(FalmoRequestWorkerTest, SequencesWindowAndQueueOrder) {
  RequestWorker::setLastSeqForTesting(0);
  EXPECT_EQ(RequestWorker::nextSeq(), 1u);
  RequestWorker::setLastSeqForTesting(2147483647);
  EXPECT_EQ(RequestWorker::nextSeq(), 1u);

  // A full window prepares nothing.
  for (int i = 0; i < 8; ++i) worker_->sendLog(90);
  transfer(7, 20000);
  pass();
  EXPECT_EQ(worker_->workState(), 2);
  EXPECT_EQ(worker_->getPendingCount(), 8u);
  worker_->removeTransactionRequests(90);  // log requests outlive their transfer
  EXPECT_EQ(worker_->getPendingCount(), 8u);
}

TEST_F(FalmoRequestWorkerTest, PreparesSegmentsHeartbeatsGoFirstProbesTakeOnlyTheirDetect) {
  transfer(7, 20000);
  pass();
  EXPECT_EQ(worker_->getPendingCount(), 3u);
  EXPECT_EQ(worker_->workState(), 3);  // the transfer had nothing more
  EXPECT_EQ(conns_.activations, 1);
  EXPECT_EQ(worker_->pending().front()->getCommand(), "IMFALMO.FileUp");
  worker_->sendHeartBeat(2);
  EXPECT_EQ(worker_->pending().front()->getKind(), kReqHeartBeat);
  worker_->sendDetect(1);
  worker_->sendDetect(2);
  // A probed connection: only the detect meant for it.
  auto d = worker_->takeRequestForConnection(1, true);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->getKind(), kReqDetect);
  EXPECT_EQ(d->getConnectionId(), 1u);
  EXPECT_FALSE(worker_->takeRequestForConnection(1, true));
  // A usable connection: no probe of another connection, but any data request.
  auto next = worker_->takeRequestForConnection(1, false);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->getKind(), kReqDataUp);
}

TEST_F(FalmoRequestWorkerTest, RepliesRetriesReportEntriesAndTimeOuts) {
  MemoryTransaction& t = transfer(7, 20000);
  pass();
  const uint32_t first = sendOne();
  // ret -1, resend allowed: the same request goes again, the transfer sees nothing.
  reply(first, -1);
  worker_->handle();
  EXPECT_TRUE(source_.routed.empty());
  ASSERT_NE(findPending(first), nullptr);
  EXPECT_EQ(findPending(first)->getSendCount(), 1u);  // encoded next with retry count 1
  // The same refusal with the reject flag reaches the transfer.
  while (worker_->takeRequestForConnection(1, false)->getSeq() != first) {
  }
  (void)t;
  transfer(8, 5000);
  pass();
  const uint32_t second = sendOne();
  reply(second, -1, true);
  worker_->handle();
  ASSERT_EQ(source_.routed.size(), 1u);
  EXPECT_EQ(source_.routed[0].ret, -1);

  // The report entry: seq, 0, reply delay, write time.
  transfer(9, 3000);
  pass();
  auto r = worker_->takeRequestForConnection(1, false);
  ASSERT_TRUE(r);
  const uint32_t seq = r->getSeq();
  const uint32_t trans = r->getTransId();
  TransReportStore::instance().clear(trans);
  r->setSendStartTime(clock_.nowMs());
  clock_.advanceMs(3);
  worker_->markSent(std::move(r), 1);
  worker_->updateRequestAfterSend(seq);
  clock_.advanceMs(12);
  reply(seq);
  EXPECT_EQ(TransReportStore::instance().get(trans), std::to_string(seq) + "_0_12_3;");
  worker_->handle();
  EXPECT_EQ(RequestTimeout::get(), 15000u);  // 8 x 12 ms, clamped

  for (auto [delay, expected] :
       {std::pair<uint32_t, uint32_t>{1, 15000}, {2000, 16000}, {20000, 90000}}) {
    RequestTimeout::update(delay);
    EXPECT_EQ(RequestTimeout::get(), expected) << delay;
  }
}

TEST_F(FalmoRequestWorkerTest, SilentServerResendAndOneDetect) {
  transfer(7, 4000);
  pass();
  const uint32_t seq = sendOne(1);
  clock_.advanceMs(30000);
  worker_->handle();  // no start, no reply: the time-out is still checked
  EXPECT_EQ(findPending(seq), nullptr);
  clock_.advanceMs(1);
  worker_->handle();
  ASSERT_NE(findPending(seq), nullptr);  // resent
  EXPECT_EQ(conns_.states[1], kConnDetecting);
  EXPECT_EQ(worker_->pending().front()->getKind(), kReqDetect);
  // Sent again under the same seq.
  auto again = worker_->takeRequestForConnection(2, false);  // the detect is for 1 only
  ASSERT_TRUE(again);
  ASSERT_EQ(again->getSeq(), seq);
  worker_->markSent(std::move(again), 1);
  worker_->updateRequestAfterSend(seq);
  clock_.advanceMs(30001);
  worker_->handle();  // second time-out: the connection is already probed, no second detect
  size_t detects = 0;
  for (const auto& r : worker_->pending()) detects += r->getKind() == kReqDetect;
  EXPECT_EQ(detects, 1u);

  // The detect goes unanswered: 10 s later its connection is broken.
  const uint32_t d = sendOne(1, true);
  ASSERT_NE(d, 0u);
  clock_.advanceMs(10000);
  worker_->handle();
  EXPECT_EQ(conns_.states[1], kConnDetecting);
  clock_.advanceMs(1);
  worker_->handle();
  EXPECT_EQ(conns_.states[1], kConnBroken);
}

// The answer to the first sending, arriving after the time-out sent the request again, is the
// answer: it reaches the transfer once and the request leaves the pending list.
TEST_F(FalmoRequestWorkerTest, LateReplyAfterAResendIsAccepted) {
  transfer(7, 4000);
  pass();
  const uint32_t seq = sendOne(1);
  clock_.advanceMs(30001);
  worker_->handle();
  ASSERT_NE(findPending(seq), nullptr);
  EXPECT_EQ(findPending(seq)->getSendCount(), 1u);  // goes again with retry count 1
  ASSERT_EQ(sendOne(2), seq);                       // resent (connection 1 waits for its detect)
  reply(seq);
  worker_->handle();
  ASSERT_EQ(source_.routed.size(), 1u);
  EXPECT_EQ(source_.routed[0].transId, 7u);
  EXPECT_EQ(source_.routed[0].ret, 0);
  EXPECT_EQ(findPending(seq), nullptr);
  for (const auto& r : worker_->sent()) EXPECT_NE(r->getSeq(), seq);
  reply(seq);  // the resend's own answer finds nothing
  worker_->handle();
  EXPECT_EQ(source_.routed.size(), 1u);
}

TEST_F(FalmoRequestWorkerTest, LastVideoSegmentWaitsAMinute) {
  transfer(7, 5000, kTransVideoUp);
  pass();
  const uint32_t seq = sendOne();
  clock_.advanceMs(59000);
  worker_->handle();
  EXPECT_EQ(worker_->getRequestCount(), 1u);
  EXPECT_EQ(findPending(seq), nullptr);
  clock_.advanceMs(1001);
  worker_->handle();
  EXPECT_NE(findPending(seq), nullptr);
}

TEST_F(FalmoRequestWorkerTest, LogResendsClosedConnectionsAndDroppedTransfers) {
  worker_->sendLog(31);
  auto log = worker_->takeRequestForConnection(1, false);
  log->setSendCount(9);
  const uint32_t logSeq = log->getSeq();
  worker_->markSent(std::move(log), 1);  // tenth send
  worker_->updateRequestAfterSend(logSeq);
  clock_.advanceMs(30001);
  worker_->handle();
  EXPECT_EQ(worker_->getRequestCount(), 0u);  // ten sends used: the report is given up

  worker_->sendLog(32);
  auto log2 = worker_->takeRequestForConnection(1, false);
  log2->setSendCount(8);
  const uint32_t log2Seq = log2->getSeq();
  worker_->markSent(std::move(log2), 1);
  worker_->updateRequestAfterSend(log2Seq);
  clock_.advanceMs(30001);
  worker_->handle();
  EXPECT_NE(findPending(log2Seq), nullptr);  // ninth send timed out: once more

  // A closing connection: data and log requests back to the queue, probes dropped.
  MemoryTransaction& t = transfer(7, 9000);
  pass();
  const uint32_t data = sendOne(2);
  worker_->sendHeartBeat(2);
  const uint32_t hb = sendOne(2);
  worker_->sendDetect(2);
  worker_->onConnectionClosed(2);
  EXPECT_NE(findPending(data), nullptr);
  EXPECT_EQ(findPending(hb), nullptr);
  for (const auto& r : worker_->pending()) EXPECT_NE(r->getKind(), kReqDetect);
  EXPECT_TRUE(worker_->sent().empty());

  // Dropping a transfer's requests clears their dots.
  t.setDots(0, 2, 1);
  worker_->removeTransactionRequests(7);
  EXPECT_EQ(t.dotAt(0) + t.dotAt(1) + t.dotAt(2), 0);
  for (const auto& r : worker_->pending()) EXPECT_NE(r->getTransId(), 7u);
}

TEST_F(FalmoRequestWorkerTest, SegmentsThatRunOutOfSendsFailTheirTransfer) {
  transfer(7, 4000);
  pass();
  auto r = worker_->takeRequestForConnection(1, false);
  r->setSendCount(9);
  const uint32_t seq = r->getSeq();
  worker_->markSent(std::move(r), 1);
  worker_->updateRequestAfterSend(seq);
  clock_.advanceMs(30001);
  worker_->handle();
  ASSERT_EQ(source_.routed.size(), 1u);
  EXPECT_EQ(source_.routed[0].ret, -995);
  EXPECT_EQ(source_.routed[0].text, "segment timeout too much times");
}

}  // namespace
}  // namespace openfalmo
