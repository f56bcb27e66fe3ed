// The download transfer with recording workers and a manual clock; the file lands in a temporary
// folder. The report store, the segment configuration and the log sink are process-wide.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "imcore/third_party/falmo/codec/FalmoResponse.h"
#include "imcore/third_party/falmo/layerFileTransaction/DataTransInfo.h"
#include "imcore/third_party/falmo/layerFileTransaction/FalmoDownTransaction.h"
#include "imcore/third_party/falmo/tests/support/FalmoFakes.h"
#include "imcore/third_party/falmo/utils/TransReport.h"
#include "platform/Clock.h"
#include "platform/Settings.h"

namespace openfalmo {
namespace {

using testing::RecordingCallback;

// Plays the service's side of a picture download by hand and checks the segments asked for, the
// callback events, the report and the file on disk. A case builds a transaction, calls
// initTransaction, takes a segment with next() and answers it with serve() or a hand-made
// FalmoResponse. No network is involved: the workers and the callback just record. Each failure
// case also checks that the outcome is reported as one final error event.
std::string pictureBytes(size_t n) {
  std::string s(n, 0);
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 7 + 3);
  return s;
}

class FalmoDownloadTest : public ::testing::Test {
 protected:
  FalmoDownloadTest() : worker_(&clock_) {
    platform::Clock::setProcessClockForTesting(&clock_);
    char tmpl[] = "/tmp/falmo_down_XXXXXX";
    dir_ = mkdtemp(tmpl);
  }
  // The process clock is put back here because clock_ is destroyed right after this body.
  ~FalmoDownloadTest() override {
    std::filesystem::remove_all(dir_);
    platform::Clock::setProcessClockForTesting(nullptr);
  }

  // Wires a transaction to the fixture's recorders. The id 41 comes back in logsSent and as the
  // key of the report store, and 9 appears in the report as busi_id.
  std::unique_ptr<FalmoDownTransaction> make(uint32_t kind = kDownPicture,
                                             const std::string& name = "pic.jpg") {
    auto t = std::make_unique<FalmoDownTransaction>(&worker_, &requests_, 41,
                                                    "http://127.0.0.1/p/1", dir_ + "/" + name,
                                                    9, &callback_, kind);
    return t;
  }

  // A segment is returned even when there is nothing to ask for yet, so callers must look at
  // isReady() first.
  static std::unique_ptr<DataTransInfo> next(Transaction& t) {
    auto info = std::make_unique<DataTransInfo>();
    t.getNextSegment(info.get());
    return info;
  }

  // The service's reply to `seg` from a file of `whole` bytes.
  static void serve(Transaction& t, DataTransInfo& seg, const std::string& whole,
                    uint64_t picSize) {
    FalmoResponse r;
    r.picSize = picSize;
    // The offset is limited to the file size because substr throws beyond the end; at the limit
    // the body is just empty. The length is limited too, so in a 10000-byte file the segment at
    // 8192 gets 1808 bytes.
    const uint64_t off = std::min<uint64_t>(seg.getOffset(), whole.size());
    r.body = whole.substr(off, std::min<uint64_t>(seg.getLength(), whole.size() - off));
    t.handleResponse(&r, &seg);
  }

  platform::ManualClock clock_;
  testing::RecordingTransactionWorker worker_;
  testing::RecordingRequestWorker requests_;
  RecordingCallback callback_;
  std::string dir_;
};

TEST_F(FalmoDownloadTest, AsksBeforeTheSizeIsKnownThenWritesOnce) {
  const std::string whole = pictureBytes(10000);
  auto t = make();
  ASSERT_EQ(t->initTransaction(), 0);
  EXPECT_EQ(t->getProgress(), 0);
  auto first = next(*t);
  ASSERT_TRUE(first->isReady());
  EXPECT_EQ(first->getOffset(), 0u);
  // The size is still unknown, so a full segment is requested even though the file could be
  // shorter.
  EXPECT_EQ(first->getLength(), 8192u);
  EXPECT_EQ(first->getUrl(), "http://127.0.0.1/p/1");
  EXPECT_FALSE(next(*t)->isReady());  // one request until a reply names the size

  serve(*t, *first, whole, 10000);
  EXPECT_EQ(t->getDotCount(), 3);
  // 8192 of 10000 bytes is 81.92 percent, cut down to 81.
  EXPECT_EQ(callback_.events(), std::vector<std::string>{"progress:81"});
  // The first segment has arrived but nothing is at the target path yet; the file appears only
  // with the last reply.
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/pic.jpg"));
  auto rest = next(*t);
  ASSERT_TRUE(rest->isReady());
  EXPECT_EQ(rest->getOffset(), 8192u);
  EXPECT_EQ(rest->getLength(), 1808u);
  serve(*t, *rest, whole, 10000);

  // The last segment reports "download" alone; there is no "progress:100" event before it,
  // although getProgress() returns 100 afterwards.
  EXPECT_EQ(callback_.events(), (std::vector<std::string>{"progress:81", "download"}));
  std::ifstream in(dir_ + "/pic.jpg", std::ios::binary);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()),
            whole);
  struct stat st {};
  ASSERT_EQ(stat((dir_ + "/pic.jpg").c_str(), &st), 0);
  // The mask keeps only the permission bits, as st_mode also holds the file type.
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_EQ(requests_.logsSent, std::vector<uint32_t>{41});
  // The report is checked in two parts, its beginning and a later piece, so the value after
  // event_time is not compared.
  EXPECT_EQ(TransReportStore::instance().get(41).rfind(
                "[{result:0,costtime:0,event_time:", 0),
            0u);
  EXPECT_NE(TransReportStore::instance().get(41).find(
                ",busi_id:9,filesize:10000,url:http://127.0.0.1/p/1,seg_info:}]"),
            std::string::npos);
  EXPECT_EQ(t->getProgress(), 100);
}

TEST_F(FalmoDownloadTest, BadRepliesFailOnce) {
  struct Row {
    const char* what;
    uint64_t firstSize;       // picsize of the first reply
    size_t firstBody;         // body bytes of the first reply
    bool second;              // a second reply to the next segment
    uint64_t secondSize;
    size_t secondBody;
    int32_t secondRet;
    std::string final;
  };
  // 52428801 is one byte over 50 x 1024 x 1024. In the second row a body of 8192 exceeds the
  // stated 5000; in the third 8192 + 3000 = 11192 passes 10000, though the body alone would fit.
  // The fourth names 12000 after 10000. In the last, the service's own code and text are handed on
  // unchanged.
  const Row rows[] = {
      {"over the cap", 52428801, 10, false, 0, 0, 0, "error:-998:download file too big"},
      {"body longer than the file", 5000, 8192, false, 0, 0, 0,
       "error:-986:response data size bigger than whole file size"},
      {"body past the end at its offset", 10000, 8192, true, 10000, 3000, 0,
       "error:-986:response data size bigger than whole file size"},
      {"size changed", 10000, 8192, true, 12000, 1808, 0,
       "error:-987:download filesize inconsistent"},
      {"service refused", 10000, 8192, true, 10000, 0, -7, "error:-7:refused"},
  };
  for (const Row& r : rows) {
    // Each row has its own callback, so the count of final events below belongs to that row alone.
    RecordingCallback cb;
    FalmoDownTransaction t(&worker_, &requests_, 42, "u", dir_ + "/x", 0, &cb, kDownPicture);
    ASSERT_EQ(t.initTransaction(), 0);
    auto first = next(t);
    FalmoResponse a;
    a.picSize = r.firstSize;
    a.body.assign(r.firstBody, 'a');
    t.handleResponse(&a, first.get());
    if (r.second) {
      auto seg = next(t);
      ASSERT_TRUE(seg->isReady()) << r.what;
      FalmoResponse b;
      b.picSize = r.secondSize;
      b.body.assign(r.secondBody, 'b');
      b.ret = r.secondRet;
      b.errorMsg = "refused";
      t.handleResponse(&b, seg.get());
    }
    ASSERT_FALSE(cb.events().empty()) << r.what;
    // Only the last event is compared, because rows with a second reply may have reported progress
    // for the first.
    EXPECT_EQ(cb.events().back(), r.final) << r.what;
    EXPECT_EQ(cb.finals(), 1u) << r.what;
    EXPECT_EQ(t.getState(), kStateFinished) << r.what;
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/x")) << r.what;
  }
}

TEST_F(FalmoDownloadTest, KindsWithoutACommandFailAtInit) {
  // The kind is refused at init, before any segment is asked for; the picture line shows that the
  // same set-up otherwise works.
  EXPECT_EQ(make(kDownFile)->initTransaction(), -989);
  EXPECT_EQ(make(kDownVideo)->initTransaction(), -989);
  EXPECT_EQ(make(kDownPicture)->initTransaction(), 0);
}

TEST_F(FalmoDownloadTest, IgnoredCodeCancelsAndUnwritableFile) {
  auto t = make();
  ASSERT_EQ(t->initTransaction(), 0);
  // Code -101 is swallowed: the state stays kStateNew and the task can still be canceled below.
  EXPECT_EQ(t->onTransFail(-101, "ignored"), 0);
  EXPECT_EQ(t->getState(), kStateNew);
  t->onTransCancel(false);
  // The second cancel finds the task already finished, so there is still one error event and one
  // log.
  t->onTransCancel(false);
  EXPECT_EQ(callback_.events(), std::vector<std::string>{"error:-997:task is canceled"});
  EXPECT_EQ(requests_.logsSent, std::vector<uint32_t>{41});

  RecordingCallback quiet;
  FalmoDownTransaction s(&worker_, &requests_, 43, "u", dir_ + "/q", 0, &quiet, kDownPicture);
  s.initTransaction();
  // With true the callback is still told, but no log request follows: logsSent keeps only 41 and
  // never gets 43.
  s.onTransCancel(true);
  EXPECT_EQ(quiet.events(), std::vector<std::string>{"error:-997:task is canceled"});
  EXPECT_EQ(requests_.logsSent, std::vector<uint32_t>{41});

  RecordingCallback cb;
  // The parent folder doesn't exist, so the failure shows only when the complete 100-byte body is
  // to be written, not at init.
  FalmoDownTransaction u(&worker_, &requests_, 44, "u", dir_ + "/no/such/dir", 0, &cb,
                         kDownPicture);
  u.initTransaction();
  auto seg = next(u);
  serve(u, *seg, pictureBytes(100), 100);
  EXPECT_EQ(cb.events(), std::vector<std::string>{"error:-985:open file error"});
}

}  // namespace
}  // namespace openfalmo
