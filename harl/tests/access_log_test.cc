// The access layer's local log, its clean-up, and the log upload against the HTTPS peer.
#include <gtest/gtest.h>
#include <unzip.h>

#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "harl/OMBRASDK/CGlobalLogger.h"
#include "harl/OMBRASDK/OmbraLocalLog.h"
#include "harl/OMBRASDK/OmbraLogDelegate.h"
#include "harl/tests/OmbraTestSupport.h"
#include "platform/Clock.h"
#include "platform/Http.h"
#include "platform/Paths.h"
#include "platform/ProcessEnd.h"
#include "platform/RunLoopThread.h"
#include "platform/Settings.h"
#include "proto/harl/logparams.pb.h"
#include "tests/peer/HttpServer.h"

namespace harl {
namespace {

namespace fs = std::filesystem;
namespace lp = Morvane::OMBRA::LogParams;
using sdk_logger::impl::CGlobalLogger;

// 2023-11-14 10:00:00 UTC.
constexpr std::time_t kTenOClock = 1699956000;

struct Line {
  int32_t level;
  std::string tag, message;
};

class AccessLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
    dir_ = fs::temp_directory_path() /
           ("harl_access_log_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    clock_ = std::make_unique<platform::ManualClock>(int64_t{kTenOClock} * 1000 + 1000);
    CGlobalLogger::instance().setClockForTesting(clock_.get());
    OmbraLocalLog& log = OmbraLocalLog::instance();
    log.resetForTesting();
    log.prepareChannels(dir_.string());
    log.setListener([this](int32_t level, const std::string& tag, const std::string& msg) {
      std::lock_guard<std::mutex> lock(mu_);
      lines_.push_back({level, tag, msg});
      cv_.notify_all();
    });
  }
  void TearDown() override {
    OmbraLocalLog::instance().resetForTesting();
    CGlobalLogger::instance().setClockForTesting(nullptr);
    platform::Settings::clearOverrides();
    fs::remove_all(dir_);
  }

  std::vector<std::string> logFiles() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) {
      std::string n = e.path().filename().string();
      if (n.rfind("sdk.log.", 0) == 0 || n.rfind("app.log.", 0) == 0) names.push_back(n);
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string read(const std::string& name) {
    std::string s;
    platform::Paths::readFile((dir_ / name).string(), &s);
    return s;
  }
  bool sawMessage(const std::string& prefix) {
    std::lock_guard<std::mutex> lock(mu_);
    for (const Line& l : lines_)
      if (l.message.rfind(prefix, 0) == 0) return true;
    return false;
  }
  bool waitForMessage(const std::string& prefix) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(20), [&] {
      for (const Line& l : lines_)
        if (l.message.rfind(prefix, 0) == 0) return true;
      return false;
    });
  }
  void write(const std::string& name, const std::string& data) {
    ASSERT_TRUE(platform::Paths::writeFileAtomically((dir_ / name).string(), data, 0644));
  }
  static std::string push(const lp::LogParams& p) {
    std::string body = p.SerializePartialAsString();
    uint32_t n = static_cast<uint32_t>(body.size() + 4);
    std::string framed = {char(n >> 24), char(n >> 16), char(n >> 8), char(n)};
    return framed + body;
  }
  static lp::LogParams params(const std::string& url, lp::APN apn) {
    lp::LogParams p;
    p.set_url(url);
    p.set_authorization("Bearer upload-token");
    p.set_apn(apn);
    p.set_begtime(kTenOClock + 20 * 60);
    p.set_endtime(kTenOClock + 3600 + 5 * 60);
    p.set_logtype(lp::TYPE_ALL);
    p.set_seq(1);
    return p;
  }

  fs::path dir_;
  std::unique_ptr<platform::ManualClock> clock_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Line> lines_;
};

TEST_F(AccessLogTest, LinesReachListenerAndHourlyFile) {
  OmbraLocalLog& log = OmbraLocalLog::instance();
  log.log(3, "ombra", "begin init");
  log.log(4, "ombra", "send pack,seq:1");  // listener only
  log.log(1, "ombra", "gant failed");
  log.log(2, "ombra", "careful");
  log.flushForTesting();

  ASSERT_EQ(lines_.size(), 4u);
  EXPECT_EQ(lines_[1].level, 4);
  EXPECT_EQ(lines_[1].message, "send pack,seq:1");
  std::vector<std::string> files = logFiles();
  ASSERT_EQ(files, std::vector<std::string>{"sdk.log.23-11-14_10:00:00"});
  EXPECT_EQ(files[0].size(), 25u);
  EXPECT_EQ(read(files[0]),
            "[23-11-14_10:00:01][INFO][ombra]begin init\n"
            "[23-11-14_10:00:01][ERROR][ombra]gant failed\n"
            "[23-11-14_10:00:01][WARN][ombra]careful\n");
}

// Lines logged from several threads at once, many while earlier ones are still waiting for the
// log thread, all reach the file, each thread's in the order it logged them.
TEST_F(AccessLogTest, LinesFromManyThreadsAllReachTheFileInEachThreadsOrder) {
  OmbraLocalLog& log = OmbraLocalLog::instance();
  constexpr int kThreads = 4;
  constexpr int kLines = 300;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&log, t] {
      for (int i = 0; i < kLines; ++i) log.log(3, "t" + std::to_string(t), std::to_string(i));
    });
  }
  for (std::thread& t : threads) t.join();
  log.flushForTesting();

  const std::vector<std::string> files = logFiles();
  ASSERT_EQ(files.size(), 1u);
  std::istringstream in(read(files[0]));
  std::vector<int> next(kThreads, 0);
  std::string line;
  while (std::getline(in, line)) {
    // "[stamp][INFO][t<thread>]<index>"
    const std::size_t tag = line.find("][INFO][t");
    ASSERT_NE(tag, std::string::npos) << line;
    const std::size_t end = line.find(']', tag + 9);
    ASSERT_NE(end, std::string::npos) << line;
    const int thread = std::stoi(line.substr(tag + 9, end - tag - 9));
    ASSERT_TRUE(thread >= 0 && thread < kThreads) << line;
    EXPECT_EQ(std::stoi(line.substr(end + 1)), next[thread]) << line;
    next[thread] = std::stoi(line.substr(end + 1)) + 1;
  }
  EXPECT_EQ(next, std::vector<int>(kThreads, kLines));
}

TEST_F(AccessLogTest, TwoLinesAcrossAnHourLandInTwoFiles) {
  clock_->setWallMs((int64_t{kTenOClock} + 3599) * 1000);
  OmbraLocalLog::instance().log(3, "ombra", "before");
  OmbraLocalLog::instance().flushForTesting();
  clock_->advanceMs(1000);
  OmbraLocalLog::instance().log(3, "ombra", "after");
  OmbraLocalLog::instance().flushForTesting();
  EXPECT_EQ(logFiles(),
            (std::vector<std::string>{"sdk.log.23-11-14_10:00:00", "sdk.log.23-11-14_11:00:00"}));
  EXPECT_EQ(read("sdk.log.23-11-14_11:00:00"), "[23-11-14_11:00:00][INFO][ombra]after\n");
}

// Lines are written a little after they are logged, in bursts: each keeps the time, and so the
// hourly file, of the moment it was logged, also when one drain's lines straddle the hour.
TEST_F(AccessLogTest, LinesWrittenLaterKeepTheirOwnTime) {
  struct Case {
    const char* name;
    std::vector<int32_t> levels;  // one line a second from 10:59:58, all drained at once
    std::vector<std::pair<std::string, std::string>> files;
  };
  const Case cases[] = {
      {"within the hour",
       {3, 2},
       {{"sdk.log.23-11-14_10:00:00",
         "[23-11-14_10:59:58][INFO][ombra]line 0\n"
         "[23-11-14_10:59:59][WARN][ombra]line 1\n"}}},
      {"across the hour",
       {3, 3, 2, 3},
       {{"sdk.log.23-11-14_10:00:00",
         "[23-11-14_10:59:58][INFO][ombra]line 0\n"
         "[23-11-14_10:59:59][INFO][ombra]line 1\n"},
        {"sdk.log.23-11-14_11:00:00",
         "[23-11-14_11:00:00][WARN][ombra]line 2\n"
         "[23-11-14_11:00:01][INFO][ombra]line 3\n"}}},
  };
  OmbraLocalLog& log = OmbraLocalLog::instance();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::string& name : logFiles()) fs::remove(dir_ / name);
    clock_->setWallMs((int64_t{kTenOClock} + 3598) * 1000);
    for (size_t i = 0; i < c.levels.size(); ++i) {
      log.log(c.levels[i], "ombra", "line " + std::to_string(i));
      clock_->advanceMs(1000);
    }
    clock_->advanceMs(5000);
    log.flushForTesting();
    std::vector<std::string> names;
    for (const auto& [name, text] : c.files) {
      names.push_back(name);
      EXPECT_EQ(read(name), text) << name;
    }
    EXPECT_EQ(logFiles(), names);
  }
}

// The writer keeps its file open between lines: a file removed under it, or a new folder, must
// still receive the next line under its own name.
TEST_F(AccessLogTest, LinesFollowARemovedFileAndANewFolder) {
  OmbraLocalLog& log = OmbraLocalLog::instance();
  log.log(3, "ombra", "first");
  log.flushForTesting();
  ASSERT_TRUE(fs::remove(dir_ / "sdk.log.23-11-14_10:00:00"));
  log.log(3, "ombra", "second");
  log.flushForTesting();
  EXPECT_EQ(read("sdk.log.23-11-14_10:00:00"), "[23-11-14_10:00:01][INFO][ombra]second\n");

  const fs::path moved = dir_ / "moved";
  fs::create_directories(moved);
  log.prepareChannels(moved.string());
  log.log(3, "ombra", "third");
  log.flushForTesting();
  std::string s;
  platform::Paths::readFile((moved / "sdk.log.23-11-14_10:00:00").string(), &s);
  EXPECT_EQ(s, "[23-11-14_10:00:01][INFO][ombra]third\n");
  EXPECT_EQ(read("sdk.log.23-11-14_10:00:00"), "[23-11-14_10:00:01][INFO][ombra]second\n");
}

TEST_F(AccessLogTest, ClosedLocalLogOnlyForwards) {
  OmbraLocalLog::instance().closeLocalLog();
  OmbraLocalLog::instance().log(3, "ombra", "not written");
  OmbraLocalLog::instance().applog(3, "app", "app line");
  OmbraLocalLog::instance().flushForTesting();
  EXPECT_TRUE(logFiles().empty());
  EXPECT_EQ(lines_.size(), 2u);
}

TEST_F(AccessLogTest, FrameworkLinesByTag) {
  struct Case {
    int level;
    const char* tag;
    int32_t forwarded;
    const char* file;  // expected file line level, nullptr: not written
  } cases[] = {
      {2, "@PK", 1, "ERROR"}, {1, "@SL", 3, "INFO"},  {3, "@NN", 2, "WARN"},
      {6, "@PK", 4, nullptr}, {2, "@CM", 4, nullptr}, {9, "@PK", 4, nullptr},
  };
  std::string expected;
  for (const Case& c : cases) {
    OmbraLocalLog::instance().onFrameworkLine(c.level, c.tag, "f.cc", "fn", 1, "hello");
    if (c.file)
      expected += std::string("[23-11-14_10:00:01][") + c.file + "][harl]" + c.tag + "|hello\n";
  }
  OmbraLocalLog::instance().flushForTesting();
  ASSERT_EQ(lines_.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(lines_[i].level, cases[i].forwarded) << i;
    EXPECT_EQ(lines_[i].tag, "harl") << i;
  }
  EXPECT_EQ(read("sdk.log.23-11-14_10:00:00"), expected);
}

TEST_F(AccessLogTest, ClearLogDeletesOnlyOldPatternFiles) {
  const std::time_t now = kTenOClock + 30 * 60;
  const std::time_t cut = kTenOClock - 7 * 86400;  // the hour seven days back
  const std::vector<std::string> old = {"sdk.log." + CGlobalLogger::stamp(cut - 3600),
                                        "app.log." + CGlobalLogger::stamp(cut - 86400)};
  const std::vector<std::string> kept = {"sdk.log." + CGlobalLogger::stamp(cut),
                                         "app.log." + CGlobalLogger::stamp(now), "sdk.log.old",
                                         "other.log." + CGlobalLogger::stamp(cut - 86400)};
  for (const auto& n : old) write(n, "x");
  for (const auto& n : kept) write(n, "x");
  OmbraLocalLog::instance().clearLog(now);
  for (const auto& n : old) EXPECT_FALSE(fs::exists(dir_ / n)) << n;
  for (const auto& n : kept) EXPECT_TRUE(fs::exists(dir_ / n)) << n;
  EXPECT_TRUE(sawMessage("clean log finished"));
}

TEST_F(AccessLogTest, ArchiveCollectsTheHoursSdkThenApp) {
  write("sdk.log.23-11-14_09:00:00", "too early");
  write("sdk.log.23-11-14_10:00:00", "sdk ten");
  write("sdk.log.23-11-14_11:00:00", "sdk eleven");
  write("sdk.log.23-11-14_12:00:00", "too late");
  write("app.log.23-11-14_10:00:00", "app ten");
  write("app.log.23-11-14_11:00:00", "");  // empty: skipped
  const std::string zipPath = (dir_ / "log_temp.zip").string();
  ASSERT_TRUE(OmbraLogDelegate::buildArchive(dir_.string(), kTenOClock + 20 * 60,
                                             kTenOClock + 3600 + 5 * 60, lp::TYPE_ALL, zipPath));

  unzFile uf = unzOpen64(zipPath.c_str());
  ASSERT_NE(uf, nullptr);
  std::vector<std::pair<std::string, std::string>> entries;
  for (int r = unzGoToFirstFile(uf); r == UNZ_OK; r = unzGoToNextFile(uf)) {
    unz_file_info64 info;
    char name[256];
    ASSERT_EQ(unzGetCurrentFileInfo64(uf, &info, name, sizeof name, nullptr, 0, nullptr, 0),
              UNZ_OK);
    EXPECT_EQ(info.compression_method, Z_DEFLATED);
    EXPECT_EQ(info.flag & 6, 2) << "level 9 sets the maximum-compression flag";
    std::string data(info.uncompressed_size, '\0');
    ASSERT_EQ(unzOpenCurrentFile(uf), UNZ_OK);
    ASSERT_EQ(unzReadCurrentFile(uf, data.data(), static_cast<unsigned>(data.size())),
              static_cast<int>(data.size()));
    unzCloseCurrentFile(uf);
    entries.emplace_back(name, data);
  }
  unzClose(uf);
  EXPECT_EQ(entries, (std::vector<std::pair<std::string, std::string>>{
                         {"sdk.23-11-14_10:00:00.txt", "sdk ten"},
                         {"sdk.23-11-14_11:00:00.txt", "sdk eleven"},
                         {"app.23-11-14_10:00:00.txt", "app ten"}}));
}

// The file as a child process leaves it: the lines of its last moments, written by the process's
// end (as every program ends) or (for a warning) before a kill that gives the process no chance
// to write anything.
TEST(AccessLogExitTest, LastLinesReachTheFileWhenTheProcessEnds) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child runs this test again from its start: it finds the folder in the environment.
  constexpr const char* kDirVariable = "HARL_ACCESS_LOG_EXIT_DIR";
  if (!std::getenv(kDirVariable)) {
    const fs::path made =
        fs::temp_directory_path() / ("harl_access_log_exit_" + std::to_string(::getpid()));
    fs::remove_all(made);
    fs::create_directories(made);
    setenv(kDirVariable, made.c_str(), 1);
  }
  const fs::path dir = std::getenv(kDirVariable);
  struct Row {
    const char* name;
    int32_t lastLevel;
    bool killed;  // SIGKILL right after the last line, else exit(0)
  } rows[] = {
      {"exit after events", 3, false},
      {"exit after a warning", 2, false},
      {"killed after a warning", 2, true},
      {"killed after an error", 1, true},
  };
  auto fileText = [&] {
    std::string all;
    for (const auto& e : fs::directory_iterator(dir)) {
      if (e.path().filename().string().rfind("sdk.log.", 0) != 0) continue;
      std::string s;
      platform::Paths::readFile(e.path().string(), &s);
      all += s;
    }
    return all;
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string before = std::string("gathered before, ") + row.name;
    const std::string last = std::string("last line, ") + row.name;
    auto end = [&] {
      OmbraLocalLog& log = OmbraLocalLog::instance();
      log.prepareChannels(dir.string());
      log.log(3, "exit", before);
      log.log(row.lastLevel, "exit", last);
      if (row.killed) ::raise(SIGKILL);
      std::exit(platform::ProcessEnd::process().finish(0));
    };
    if (row.killed) {
      EXPECT_EXIT(end(), ::testing::KilledBySignal(SIGKILL), "");
    } else {
      EXPECT_EXIT(end(), ::testing::ExitedWithCode(0), "");
    }
    const std::string text = fileText();
    const size_t at = text.find("[exit]" + before + "\n");
    ASSERT_NE(at, std::string::npos) << text;
    EXPECT_NE(text.find("[exit]" + last + "\n", at), std::string::npos) << text;
  }
  unsetenv(kDirVariable);
  fs::remove_all(dir);
}

class LogUploadTest : public AccessLogTest {
 protected:
  void SetUp() override {
    AccessLogTest::SetUp();
    ASSERT_TRUE(server_.ok());
    server_.route("POST", "/upload", [this](const peer::HttpRequestRecord&) {
      return peer::HttpReply::text("stored", "text/plain", status_);
    });
    platform::Settings::set("harl.log_upload_hosts", "other.test, lantrel.test");
    platform::Settings::set("harl.log_upload_host", "upload.lantrel.test");
    write("sdk.log.23-11-14_10:00:00", "sdk ten");
  }
  std::string url() const { return server_.baseUrlFor("lantrel.test") + "/upload"; }

  // Delivers the push on the push thread, as the framework does, so the HTTP outcome is logged
  // there too; returns once that outcome has been logged and its completion has returned (the
  // listener sees the last line before the completion queues it for the hourly file).
  bool uploadAndWait(const lp::LogParams& p) {
    safe_.postAndWait([&] { delegate_.onPushSucc(push(p), "ombrasdk.logUpload", std::nullopt); });
    const bool finished = waitForMessage("request finished:");
    safe_.postAndWait([] {});
    return finished;
  }

  peer::HttpServer server_{peer::HttpServer::Transport::kTls};
  // Outlives the HTTP client, whose cancelled completions it may still receive.
  platform::RunLoopThread safe_{"harlsafethread"};
  platform::HttpClient http_{{peer::testCaFile(), {{"lantrel.test", "127.0.0.1"}}}};
  int network_ = 1;
  int status_ = 200;
  OmbraLogDelegate delegate_{[this] { return network_; }, &http_};
};

TEST_F(LogUploadTest, MultipartBodyAndHeadersAtThePeer) {
  ASSERT_TRUE(uploadAndWait(params(url(), lp::APN_WIFI)));
  EXPECT_TRUE(sawMessage("request finished:stored"));
  ASSERT_EQ(server_.requestCount(), 1u);
  peer::HttpRequestRecord r = server_.requests()[0];
  std::string archive;
  ASSERT_TRUE(platform::Paths::readFile((dir_ / "log_temp.zip").string(), &archive));
  const std::string sep = "\r\n---------ombrasdklogios\r\n";
  EXPECT_EQ(r.body, sep + "Content-Disposition: form-data; name=\"op\"\r\n\r\nupload" + sep +
                        "Content-Disposition: form-data; name=\"filecontent\";"
                        "filename=\"testfile4\"\r\n\r\n" +
                        archive + sep);
  EXPECT_EQ(r.header("Content-Type"), "multipart/form-data; boundary=-------ombrasdklogios");
  EXPECT_EQ(r.header("Host"), "upload.lantrel.test");
  EXPECT_EQ(r.header("Authorization"), "Bearer upload-token");
  EXPECT_EQ(r.header("Content-Length"), std::to_string(r.body.size()));
  EXPECT_EQ(delegate_.receiveData(), "stored");
}

TEST_F(LogUploadTest, ServerErrorIsOnlyLogged) {
  status_ = 500;
  network_ = 2;
  ASSERT_TRUE(uploadAndWait(params(url(), lp::APN_ALL)));
  EXPECT_TRUE(sawMessage("request response:500"));
  EXPECT_EQ(server_.requestCount(), 1u);
}

TEST_F(LogUploadTest, RefusalsSendNothing) {
  struct Case {
    std::string body;
    int network;
    const char* line;
  } cases[] = {
      {push(params(url(), lp::APN_WIFI)), 2, "log not upload,require wifi"},
      {push(params(url(), lp::APN_WIFI)), 0, "log not upload,require wifi"},
      {push(params(url(), lp::APN_4G)), 0, "log not upload,require wifi or 4g"},
      {push(params(server_.baseUrlFor("lantrel.test").replace(0, 5, "http") + "/upload",
                   lp::APN_ALL)),
       1, "log upload refused,url not allowed"},
      {push(params("https://evil.test/upload", lp::APN_ALL)), 1,
       "log upload refused,url not allowed"},
      {push(params("https://user@lantrel.test/upload", lp::APN_ALL)), 1,
       "log upload refused,url not allowed"},
      {std::string("\0\0\0\x08garbage", 11), 1, "parse log resp failed"},
      {std::string("\0\0", 2), 1, "parse log resp failed"},
  };
  for (const Case& c : cases) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      lines_.clear();
    }
    network_ = c.network;
    delegate_.onPushSucc(c.body, "ombrasdk.logUpload", std::nullopt);
    EXPECT_TRUE(sawMessage(c.line)) << c.line;
  }
  EXPECT_EQ(server_.requestCount(), 0u);
}

TEST_F(LogUploadTest, OversizedArchiveIsRefused) {
  platform::Settings::set("harl.log_upload_max_bytes", "64");
  write("sdk.log.23-11-14_11:00:00", std::string(4096, 'q'));
  delegate_.onPushSucc(push(params(url(), lp::APN_ALL)), "ombrasdk.logUpload", std::nullopt);
  EXPECT_TRUE(sawMessage("log upload refused,archive too large"));
  EXPECT_EQ(server_.requestCount(), 0u);
}

}  // namespace
}  // namespace harl

namespace harl {
namespace {

// The proxy routes its own lines, the framework's lines and the log-upload push through the
// local log.
class LogWiringTest : public testing::ProxyFixture {
 protected:
  void TearDown() override {
    ProxyFixture::TearDown();
    OmbraLocalLog::instance().resetForTesting();
    SetFrameworkLogHook(nullptr, FrameworkLogLevel());
  }
  std::string sdkLogText() {
    OmbraLocalLog::instance().flushForTesting();
    std::string all;
    for (const auto& e : fs::directory_iterator(platform::Paths::cacheDir())) {
      const std::string n = e.path().filename().string();
      if (n.rfind("sdk.log.", 0) != 0) continue;
      std::string s;
      platform::Paths::readFile(e.path().string(), &s);
      all += s;
    }
    return all;
  }
};

TEST_F(LogWiringTest, InitialisationWiresTheLocalLog) {
  auto& p = init();
  EXPECT_NE(sdkLogText().find("[INFO][ombra]begin init"), std::string::npos);
  EXPECT_TRUE(logListener_->contains("clean log finished"));

  PrintFrameworkLog(2, "@PK", "f.cc", "fn", 1, "framework %s", "event");
  PrintFrameworkLog(2, "@CM", "f.cc", "fn", 1, "only forwarded");
  EXPECT_TRUE(logListener_->contains("@PK|framework event"));
  EXPECT_TRUE(logListener_->contains("@CM|only forwarded"));
  std::string text = sdkLogText();
  EXPECT_NE(text.find("[ERROR][harl]@PK|framework event"), std::string::npos);
  EXPECT_EQ(text.find("only forwarded"), std::string::npos);

  p.applog(3, "app", "application line");
  EXPECT_TRUE(logListener_->contains("application line"));
  EXPECT_EQ(sdkLogText().find("application line"), std::string::npos);

  HarlSafeRunloop::instance().thread().postAndWait([&] {
    p.delegate()->onHarlPacketState(Dict{{"state", "3"},
                                         {"serviceCmd", "ombrasdk.logUpload"},
                                         {"seq", "0"},
                                         {"recvUin", "0"},
                                         {"recvTime", "0"},
                                         {"recvData", ToBytes(std::string("\0\0\0\x05z", 5))}});
  });
  drain();
  EXPECT_TRUE(logListener_->contains("parse log resp failed"));

  p.closeLocalLog();
  p.log(3, "ombra", "after close");
  EXPECT_TRUE(logListener_->contains("after close"));
  EXPECT_EQ(sdkLogText().find("after close"), std::string::npos);
}

}  // namespace
}  // namespace harl
