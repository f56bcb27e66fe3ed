// The transaction worker's pass over real transfers, with a recording connection manager and a
// manual clock; the compress folder is a temporary one. Ids, configuration and the report store
// are process-wide: one process per case.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "imcore/third_party/falmo/config/TransferConfig.h"
#include "imcore/third_party/falmo/layerFileTransaction/TransactionWorker.h"
#include "imcore/third_party/falmo/layerRequest/RequestWorker.h"
#include "imcore/third_party/falmo/tests/support/FalmoFakes.h"
#include "imcore/third_party/falmo/utils/UVLoop.h"
#include "platform/Clock.h"

namespace openfalmo {
namespace {

using testing::RecordingCallback;

// Drives the worker by calling handle directly, so passes happen only where a test asks for them
// and time moves only through clock_. The member order matters: loop_ takes the address of clock_,
// and the worker takes those of loop_ and conns_. A callback must have its final answer before it
// goes out of scope, because destroying the worker answers transfers that are still open.
class FalmoTransWorkerTest : public ::testing::Test {
 protected:
  FalmoTransWorkerTest() : loop_(&clock_) {
    platform::Clock::setProcessClockForTesting(&clock_);
    char tmpl[] = "/tmp/falmo_tw_XXXXXX";
    // mkdtemp replaces the X characters in place, so the template has to be a writable array.
    dir_ = mkdtemp(tmpl);
    UserConf::instance().setCompressCacheDir(dir_);
    worker_ = std::make_unique<TransactionWorker>(&loop_, &conns_);
  }
  ~FalmoTransWorkerTest() override {
    // The worker goes first, while the loop, the connection manager, the folder and the manual
    // clock still exist.
    worker_.reset();
    UserConf::instance().setCompressCacheDir("");
    std::filesystem::remove_all(dir_);
    platform::Clock::setProcessClockForTesting(nullptr);
  }
  std::string file(const std::string& name, size_t size) {
    // The temporary stream closes at the end of the statement, so the bytes are in the file before
    // its path is returned.
    std::ofstream(dir_ + "/" + name, std::ios::binary) << std::string(size, 'w');
    return dir_ + "/" + name;
  }
  std::vector<ApplyDownloadItem> items() { return {{1, 0, 1, "u"}}; }

  platform::ManualClock clock_;
  UVLoop loop_;
  testing::RecordingConnMgr conns_;
  std::unique_ptr<TransactionWorker> worker_;
  std::string dir_;
};

// The purge needs a busy period that has ended. It matches a name ending in exactly ".jpg", so the
// bare ".jpg" goes while ".JPG" and ".jpg.tmp" stay.
TEST_F(FalmoTransWorkerTest, IdlePassPurgesOnlyJpgFilesOnce) {
  for (const char* name : {"a.jpg", ".jpg", "photo.JPG", "photo.jpg.tmp"}) file(name, 3);
  worker_->handle();  // never submitted: nothing happens
  EXPECT_TRUE(std::filesystem::exists(dir_ + "/a.jpg"));
  RecordingCallback cb;
  worker_->submitApplyDownloadTask(items(), &cb);
  // Cancelling answers the callback at once; the pass after it finds no work left and purges.
  worker_->cancelAllTransactionTask();
  EXPECT_EQ(cb.events(), std::vector<std::string>{"error:-997:task is canceled"});
  worker_->handle();
  EXPECT_EQ(worker_->workState(), 3);
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/a.jpg"));
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/.jpg"));
  EXPECT_TRUE(std::filesystem::exists(dir_ + "/photo.JPG"));
  EXPECT_TRUE(std::filesystem::exists(dir_ + "/photo.jpg.tmp"));
  file("b.jpg", 3);
  worker_->handle();
  EXPECT_TRUE(std::filesystem::exists(dir_ + "/b.jpg"));  // until the next busy period
}

// The limit itself is still in time: 60000 ms gives no event, 60001 ms gives the error.
TEST_F(FalmoTransWorkerTest, TimeOutAtTheLimitAndOneMillisecondLater) {
  RecordingCallback cb;
  worker_->submitApplyDownloadTask(items(), &cb);
  worker_->handle();  // starts it
  clock_.advanceMs(60000);
  worker_->handle();
  EXPECT_TRUE(cb.events().empty());
  clock_.advanceMs(1);
  worker_->handle();
  EXPECT_EQ(cb.events(), std::vector<std::string>{"error:-995:transaction timeout"});
  // One more pass runs before the finished transfer is expected to be gone from the count.
  worker_->handle();
  EXPECT_EQ(worker_->transactionCount(), 0u);
}

TEST_F(FalmoTransWorkerTest, CancelsInitFailuresProgressAndIds) {
  RecordingCallback early;
  const int id = worker_->submitApplyDownloadTask(items(), &early);
  worker_->cancelTransactionTask(id);
  // A repeated cancel must not add a second error; the single event checked below proves it.
  worker_->cancelTransactionTask(id);
  worker_->handle();  // cancelled before it ever started
  EXPECT_EQ(early.events(), std::vector<std::string>{"error:-997:task is canceled"});
  EXPECT_EQ(worker_->getTransactionProgress(id), 100);
  // An unknown id reports 100, just like the cancelled one.
  EXPECT_EQ(worker_->getTransactionProgress(999999), 100);

  struct Row {
    uint64_t size;
    std::string text;
  };
  // 19922945 is 19 * 1024 * 1024 + 1. The empty file fails as well, but with a different code and
  // text.
  const Row rows[] = {{19922945, "error:-998:init Transaction failed. file too big."},
                      {0, "error:-999:init Transaction failed"}};
  for (const Row& r : rows) {
    RecordingCallback cb;
    const std::string path = dir_ + "/p" + std::to_string(r.size) + ".bin";
    // Creates the file first, since resize_file needs an existing one; it then sets the size
    // without writing the bytes.
    std::ofstream(path).close();
    std::filesystem::resize_file(path, r.size);
    worker_->submitFalmoUpTask(path, 1, &cb, 0, 0, 0, nullptr);
    worker_->handle();
    EXPECT_EQ(cb.events(), std::vector<std::string>{r.text});
    // A second pass must not report the same failure again.
    worker_->handle();
    EXPECT_EQ(cb.events().size(), 1u);
  }
  EXPECT_EQ(worker_->getFileSize(dir_ + "/nothing"), -1000);

  // Starts one below the largest int32_t, so the next id is 2147483647 and the one after it wraps
  // to 1, skipping zero and the negative values.
  TransactionWorker::setLastTransIdForTesting(2147483646);
  RecordingCallback a, b;
  EXPECT_EQ(worker_->submitPassThroughTask("C", "x", &a), 2147483647);
  EXPECT_EQ(worker_->submitPassThroughTask("C", "x", &b), 1);
  worker_->cancelAllTransactionTask();  // before the callbacks go
  EXPECT_EQ(a.finals() + b.finals(), 2u);
}

// Each 20000-byte file makes three segments, so the first three fetches belong to one transfer and
// the fourth to the other.
TEST_F(FalmoTransWorkerTest, OldestRunningTransferSuppliesSegmentsFirstAndDestructionAnswers) {
  RecordingCallback first, second;
  worker_->submitFalmoUpTask(file("one.bin", 20000), 1, &first, 1, 0, 0, nullptr);
  worker_->submitFalmoUpTask(file("two.bin", 20000), 1, &second, 1, 0, 0, nullptr);
  worker_->handle();
  std::vector<uint32_t> owners;
  for (int i = 0; i < 4; ++i) {
    DataTransInfo info;
    worker_->fetchNextSegment(&info);
    ASSERT_TRUE(info.isReady());
    owners.push_back(info.getTransId());
  }
  EXPECT_EQ(owners[0], owners[2]);
  EXPECT_NE(owners[2], owners[3]);  // the first had three segments
  // Reset while both callbacks are alive, because the worker's destructor calls them.
  worker_.reset();
  EXPECT_EQ(first.events(), std::vector<std::string>{"error:-997:task is canceled"});
  EXPECT_EQ(second.events(), std::vector<std::string>{"error:-997:task is canceled"});
}

}  // namespace
}  // namespace openfalmo
