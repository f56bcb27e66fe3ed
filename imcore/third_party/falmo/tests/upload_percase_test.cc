// The upload transfer over real files, with recording workers and a manual clock. The report
// store, the segment configuration and the log sink are process-wide: one process per case.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "imcore/third_party/falmo/codec/FalmoResponse.h"
#include "imcore/third_party/falmo/config/TransferConfig.h"
#include "imcore/third_party/falmo/layerFileTransaction/DataTransInfo.h"
#include "imcore/third_party/falmo/layerFileTransaction/FalmoUpTransaction.h"
#include "imcore/third_party/falmo/tests/support/FalmoFakes.h"
#include "imcore/third_party/falmo/utils/ByteStream.h"
#include "imcore/third_party/falmo/utils/MD5.h"
#include "imcore/third_party/falmo/utils/TransReport.h"
#include "platform/Clock.h"

namespace openfalmo {
namespace {

using testing::RecordingCallback;

// Drives single upload transactions directly, with no engine thread or network. A case writes a
// file, builds a transaction with make(), runs initTransaction(), then pulls segments with next()
// and feeds replies in through ack() or handleResponse(). The results are read from what the
// recording workers and callback collected. Those recorders belong to the fixture, so transactions
// made by one case add to the same lists, and initTransaction() has to succeed before any segment
// becomes ready.
class FalmoUploadTest : public ::testing::Test {
 protected:
  FalmoUploadTest() : worker_(&clock_) {
    platform::Clock::setProcessClockForTesting(&clock_);
    // mkdtemp writes the generated name over the X characters, so the template must be a writable
    // array and not a pointer to a literal.
    char tmpl[] = "/tmp/falmo_up_XXXXXX";
    dir_ = mkdtemp(tmpl);
    // With this set, the worker answers with the size of the file on disk; ReadFailures clears it
    // to supply a false size through fileSize.
    worker_.realSizes = true;
  }
  // The body runs before the members are destroyed, so the process clock stops pointing at clock_
  // while clock_ still exists.
  ~FalmoUploadTest() override {
    std::filesystem::remove_all(dir_);
    UserConf::instance().setCompressCacheDir("");
    platform::Clock::setProcessClockForTesting(nullptr);
  }

  std::string file(const std::string& name, const std::string& content) {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  // A sparse file of `size` bytes (zeros), cheap however large.
  std::string sparse(const std::string& name, uint64_t size) {
    const std::string path = dir_ + "/" + name;
    const int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    EXPECT_EQ(ftruncate(fd, static_cast<off_t>(size)), 0);
    close(fd);
    return path;
  }

  // Each transaction made here has task id 31 and business id 77, which is why the report store
  // and the recorded request lists are checked for 31. A case that needs a second, separate id or
  // callback constructs its transaction itself.
  std::unique_ptr<FalmoUpTransaction> make(const std::string& path, uint32_t kind,
                                           uint64_t resume = 0, uint32_t level = 0,
                                           const VideoUploadParam* video = nullptr) {
    return std::make_unique<FalmoUpTransaction>(&worker_, &requests_, 31, path, 77, &callback_,
                                                kind, level, resume, video);
  }

  // Returns an object even when there is nothing to send; callers must test isReady() before using
  // its offset, dots or data.
  static std::unique_ptr<DataTransInfo> next(Transaction& t) {
    auto info = std::make_unique<DataTransInfo>();
    t.getNextSegment(info.get());
    return info;
  }

  // Acknowledges a segment the way the service does: not complete, next offset after it.
  static void ack(Transaction& t, DataTransInfo& info, uint64_t nextOffset) {
    FalmoResponse r;
    r.nextDataOffset = nextOffset;
    t.handleResponse(&r, &info);
  }

  // Declared before worker_, which is constructed with this clock's address, so the clock is built
  // first and destroyed last.
  platform::ManualClock clock_;
  testing::RecordingTransactionWorker worker_;
  testing::RecordingRequestWorker requests_;
  RecordingCallback callback_;
  std::string dir_;
};

TEST_F(FalmoUploadTest, SizeLimitsByKind) {
  VideoUploadParam okVideo, badVideo;
  okVideo.setThumbSize(0);
  okVideo.setVideoSize(7);
  badVideo.setThumbSize(100);
  badVideo.setVideoSize(200);
  struct Row {
    uint32_t kind;
    uint64_t size;
    const VideoUploadParam* video;
    int result;
  };
  // Each limit is tested at the last accepted size and one byte above it: 19 MiB for pictures, 50
  // MiB for files and videos, 20 MiB for voice. For videos the declared parts matter too: badVideo
  // declares 100 + 200 = 300 bytes for a 4096-byte file and gets -989, while okVideo, with a thumb
  // size of 0, passes although its video size of 7 doesn't match the file.
  const Row rows[] = {
      {kUpPicture, 19922944, nullptr, 0},     {kUpPicture, 19922945, nullptr, -998},
      {kUpFile, 52428800, nullptr, 0},        {kUpFile, 52428801, nullptr, -998},
      {kUpVoice, 20971520, nullptr, 0},       {kUpVoice, 20971521, nullptr, -998},
      {kUpVideo, 52428800, &okVideo, 0},      {kUpVideo, 52428801, &okVideo, -998},
      {kUpVideo, 4096, &badVideo, -989},
  };
  for (const Row& r : rows) {
    auto t = make(sparse("f" + std::to_string(r.size), r.size), r.kind, 0, 0, r.video);
    EXPECT_EQ(t->initTransaction(), r.result) << r.kind << " " << r.size;
    std::filesystem::remove(dir_ + "/f" + std::to_string(r.size));
  }
  EXPECT_EQ(make(dir_ + "/missing", kUpFile)->initTransaction(), -1000);
}

TEST_F(FalmoUploadTest, EmptyFileFailsAtOnceAndProgressIsWhole) {
  auto t = make(file("empty", ""), kUpFile);
  EXPECT_EQ(t->initTransaction(), -999);
  // With no bytes to send, progress is answered as 100 instead of being worked out from a total of
  // zero.
  EXPECT_EQ(t->getProgress(), 100);
  EXPECT_FALSE(next(*t)->isReady());
}

TEST_F(FalmoUploadTest, SegmentsAcknowledgementsAndResendFromTheServersOffset) {
  testing::CapturingSink sink;
  const std::string content(20000, 'u');
  auto t = make(file("twenty", content), kUpFile);
  ASSERT_EQ(t->initTransaction(), 0);
  const auto digest = MD5::ofBuffer(content.data(), content.size());
  EXPECT_EQ(t->getFileMd5(), std::string(reinterpret_cast<const char*>(digest.data()), 16));
  std::vector<std::unique_ptr<DataTransInfo>> segs;
  // Segments are handed out without waiting for acknowledgements. A dot is 4096 bytes and a full
  // segment here holds two, so 20000 bytes give dots 0-1, 2-3 and a short dot 4.
  for (auto s = next(*t); s->isReady(); s = next(*t)) segs.push_back(std::move(s));
  ASSERT_EQ(segs.size(), 3u);
  const uint8_t* data = nullptr;
  uint64_t len = 0;
  ASSERT_EQ(segs[1]->getData(&data, &len), 0);
  ASSERT_EQ(len, 8192u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), len), content.substr(8192, 8192));
  // The segment digest is the 16 raw bytes, not hex. The temporary digest lives until the end of
  // the full expression, long enough for the string to copy it.
  EXPECT_EQ(segs[1]->getSegMd5(),
            std::string(reinterpret_cast<const char*>(MD5::ofBuffer(data, len).data()), 16));

  ack(*t, *segs[0], 8192);
  ack(*t, *segs[1], 16384);
  // Every dot acknowledged, not complete, and the server misses bytes from 8192 on.
  ack(*t, *segs[2], 8192);
  // Percentages are cut down, not rounded: 8192 / 20000 is 40.96, giving 40, and 16384 / 20000 is
  // 81.92, giving 81. The last acknowledgement gives 100 even though the server still asks for
  // earlier bytes.
  EXPECT_EQ(callback_.events(),
            (std::vector<std::string>{"progress:40", "progress:81", "progress:100"}));
  EXPECT_TRUE(sink.contains("client send all, but server not got all. resend from 2\n"));
  // The server's offset 8192 is dot 2, so dots 0 and 1 are not sent again. The resend covers dots
  // 2-3 and then dot 4, whose length is 20000 - 16384 = 3616.
  auto again = next(*t);
  ASSERT_TRUE(again->isReady());
  EXPECT_EQ(again->getFirstDot(), 2u);
  EXPECT_EQ(again->getLastDot(), 3u);
  auto last = next(*t);
  ASSERT_TRUE(last->isReady());
  EXPECT_EQ(last->getFirstDot(), 4u);
  EXPECT_EQ(last->getLength(), 3616u);
  EXPECT_FALSE(next(*t)->isReady());
  // Acknowledging every dot is not completion; the caller gets its final call only once a response
  // is marked finished or the transfer fails or is cancelled.
  EXPECT_EQ(callback_.finals(), 0u);
}

TEST_F(FalmoUploadTest, ResumeOffsetAcknowledgesWholeDotsFirst) {
  auto t = make(file("resume", std::string(20000, 'r')), kUpFile, 10000);
  ASSERT_EQ(t->initTransaction(), 0);
  auto s = next(*t);
  // Offset 10000 lies inside dot 2, so it is cut down to that dot's start, 2 * 4096 = 8192, and
  // the partly sent dot goes out whole.
  EXPECT_EQ(s->getOffset(), 8192u);
  ack(*t, *s, 16384);
  // The resumed bytes count towards the percentage but raise no progress call of their own: the
  // first event is already 81.
  EXPECT_EQ(callback_.events(), std::vector<std::string>{"progress:81"});

  auto far = make(file("far", std::string(20000, 'r')), kUpFile, 30000);
  ASSERT_EQ(far->initTransaction(), 0);
  // An offset past the end of the file (30000 of 20000) is ignored and the upload starts from the
  // beginning.
  EXPECT_EQ(next(*far)->getOffset(), 0u);
  // A level cancels a resume offset.
  auto leveled = make(file("lv", std::string(20000, 'r')), kUpFile, 10000, 1);
  ASSERT_EQ(leveled->initTransaction(), 0);
  EXPECT_EQ(next(*leveled)->getOffset(), 0u);
}

TEST_F(FalmoUploadTest, ReportLineByteForByte) {
  const std::string content(5000, 'z');
  const std::string path = file("report.bin", content);
  auto t = make(path, kUpFile);
  t->setSessionIdForTesting(42);
  ASSERT_EQ(t->initTransaction(), 0);
  auto s = next(*t);
  // Taken before the clock moves. The 1500 ms step below changes the whole second, so the expected
  // line also proves that event_time is the start of the transfer and not its end.
  const int64_t startSeconds = clock_.wallMs() / 1000;
  TransReportStore::instance().append(31, 0, "%s", "1_0_12_3;");  // the request worker's entry
  clock_.advanceMs(1500);
  FalmoResponse done;
  done.finished = true;
  done.urls = {{"uuid-1", 1, "http://127.0.0.1/f", 5000, 0, 0, 0, 0}};
  t->handleResponse(&done, s.get());
  EXPECT_EQ(callback_.events(), (std::vector<std::string>{"progress:100", "success:1"}));
  const std::string md5 = bytes::hexUpper(
      std::string(reinterpret_cast<const char*>(MD5::ofBuffer(content.data(), 5000).data()), 16));
  // The entry appended under id 31 ends up after seg_info, and costtime is exactly the manual
  // clock's step. Field order and punctuation are part of the check.
  EXPECT_EQ(TransReportStore::instance().get(31),
            "[{result:0,costtime:1500,compress_time:0,event_time:" + std::to_string(startSeconds) +
                ",filetype:2,busi_id:77,session_id:42,filesize:5000,filemd5:" + md5 +
                ",apn:0,file_path:" + path + ",seg_info:1_0_12_3;}]");
  EXPECT_EQ(requests_.logsSent, std::vector<uint32_t>{31});
  EXPECT_EQ(requests_.removed, std::vector<uint32_t>{31});
  EXPECT_EQ(t->getState(), kStateFinished);
  // Nothing more reaches the caller after its final call.
  t->onTransCancel(false);
  t->onTransFail(-995, "transaction timeout");
  EXPECT_EQ(callback_.finals(), 1u);
}

TEST_F(FalmoUploadTest, CompletionWithoutAddressFails) {
  testing::CapturingSink sink;
  auto t = make(file("nourl", std::string(100, 'n')), kUpPicture);
  ASSERT_EQ(t->initTransaction(), 0);
  auto s = next(*t);
  FalmoResponse done;
  done.finished = true;
  // One missing address among several is enough to fail the whole upload, even though the response
  // is marked finished and the first entry has its address.
  done.urls = {{"u1", 1, "http://a/1", 1, 0, 0, 0, 0}, {"u2", 2, "", 1, 0, 0, 0, 0}};
  t->handleResponse(&done, s.get());
  EXPECT_EQ(callback_.events(),
            std::vector<std::string>{"error:-983:upload success but url is empty"});
  EXPECT_EQ(TransReportStore::instance().get(31).rfind("[{result:-983,", 0), 0u);
  EXPECT_TRUE(sink.contains("has no url"));
  EXPECT_EQ(requests_.logsSent.size(), 1u);
}

TEST_F(FalmoUploadTest, ReadFailures) {
  testing::CapturingSink sink;
  // The MD5 pass reads past the real end twice: the size the worker gave is wrong.
  const std::string shortFile = file("short", std::string(100, 's'));
  // The worker now claims 5000 bytes for a 100-byte file, so hashing runs out of data; after the
  // second failed pass initialisation gives up with -980.
  worker_.realSizes = false;
  worker_.fileSize = 5000;
  EXPECT_EQ(make(shortFile, kUpFile)->initTransaction(), -980);
  size_t md5Failures = 0;
  for (const auto& l : sink.lines()) md5Failures += l.text.find("when calcMD5") != std::string::npos;
  EXPECT_EQ(md5Failures, 2u);

  // A segment that cannot be read any more goes back to its request with -996.
  worker_.realSizes = true;
  const std::string path = file("shrinks", std::string(20000, 'x'));
  auto t = make(path, kUpFile);
  ASSERT_EQ(t->initTransaction(), 0);
  // Size and MD5 were already taken from the 20000-byte file. The segment is still handed out
  // after the truncation, and the loss only shows when getData() reads it.
  std::filesystem::resize_file(path, 100);
  auto s = next(*t);
  // Starting from a non-null pointer and a non-zero length proves that a failed getData() clears
  // both outputs.
  const uint8_t* data = reinterpret_cast<const uint8_t*>(1);
  uint64_t len = 7;
  EXPECT_EQ(s->getData(&data, &len), -996);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(len, 0u);
  // A failed segment read doesn't end the transfer by itself; at this point the caller has heard
  // nothing final.
  EXPECT_EQ(callback_.finals(), 0u);
}

TEST_F(FalmoUploadTest, CancelsAnswerOnceAndOnlyLoudOnesReport) {
  auto loud = make(file("a", std::string(9000, 'a')), kUpFile);
  ASSERT_EQ(loud->initTransaction(), 0);
  loud->onTransCancel(false);
  EXPECT_EQ(callback_.events(), std::vector<std::string>{"error:-997:task is canceled"});
  EXPECT_EQ(TransReportStore::instance().get(31).rfind("[{result:-997,", 0), 0u);
  EXPECT_EQ(requests_.logsSent, std::vector<uint32_t>{31});

  RecordingCallback quietCallback;
  // Uses its own id 32 and its own callback so that its records can be told apart from the loud
  // transfer's.
  auto quiet = std::make_unique<FalmoUpTransaction>(&worker_, &requests_, 32,
                                                    file("b", std::string(9000, 'b')), 77,
                                                    &quietCallback, kUpFile, 0, 0, nullptr);
  ASSERT_EQ(quiet->initTransaction(), 0);
  quiet->onTransCancel(true);
  // The repeated cancel must change nothing: one final event, and id 32 appears once in the
  // removed list. The caller is still told of a quiet cancel; only the report is left out.
  quiet->onTransCancel(true);
  EXPECT_EQ(quietCallback.events(), std::vector<std::string>{"error:-997:task is canceled"});
  EXPECT_EQ(TransReportStore::instance().get(32), "");
  EXPECT_EQ(requests_.logsSent, std::vector<uint32_t>{31});
  EXPECT_EQ(requests_.removed, (std::vector<uint32_t>{31, 32}));
}

TEST_F(FalmoUploadTest, PicturesGoOutRecompressedWhenThatIsSmaller) {
  const auto jpeg = testing::makeJpeg(2000, 1500, 95);
  const std::string path = file("big.jpg", std::string(jpeg.begin(), jpeg.end()));
  // Must be set before initTransaction(), which writes the recompressed copy there, named after
  // the session id: session 9 gives 9.jpg.
  UserConf::instance().setCompressCacheDir(dir_);
  auto t = make(path, kUpPicture, 0, 1);
  t->setSessionIdForTesting(9);
  ASSERT_EQ(t->initTransaction(), 0);
  EXPECT_EQ(t->uploadPath(), dir_ + "/9.jpg");
  // From here on the transaction's size is that of the copy, not of the source picture.
  EXPECT_EQ(t->getFileSize(), std::filesystem::file_size(dir_ + "/9.jpg"));
  EXPECT_LT(t->getFileSize(), jpeg.size());

  // A refusal (small, low quality) is logged and the source goes out.
  testing::CapturingSink sink;
  const auto small = testing::makeJpeg(300, 200, 40);
  const std::string smallPath = file("small.jpg", std::string(small.begin(), small.end()));
  auto s = make(smallPath, kUpPicture, 0, 1);
  // A refused recompression doesn't fail initialisation: path and size stay those of the source,
  // and -101 appears only in the log.
  ASSERT_EQ(s->initTransaction(), 0);
  EXPECT_EQ(s->uploadPath(), smallPath);
  EXPECT_EQ(s->getFileSize(), small.size());
  EXPECT_TRUE(sink.contains(":-101[Don't need to compress\n]"));
}

}  // namespace
}  // namespace openfalmo
