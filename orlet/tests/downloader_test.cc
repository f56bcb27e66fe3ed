// The message resource downloader against the loopback HTTP peer's media routes: list
// downloads to a file and into memory, the single download of picture variants, the report
// item of each, the plain-HTTP copies, redirects, the memory cap and the time-out.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "orlet/VixClassRegistry.h"
#include "orlet/VixMessageResourceDownloader.h"
#include "orlet/tests/support/DownloadRecording.h"
#include "platform/MainLoop.h"
#include "platform/Settings.h"
#include "tests/peer/HttpServer.h"
#include "tests/peer/im/MediaRoutes.h"

namespace orlet {
namespace {

using Dl = VixMessageResourceDownloader;

using DlOutcome = testing::DownloadOutcome;

// Gives a test a running loopback server, an empty directory of its own and a registered core that
// records the report items. The test thread is made the main thread, so the result blocks run only
// while a test turns the main loop, which is what wait() does.
class DownloaderTest : public ::testing::Test, public testing::DownloadRecording {
 protected:
  void SetUp() override {
    platform::MainLoop::instance().setMainThread();
    // Settings are process-wide. Overrides are cleared before the switch is set, so a shortened
    // time-out or a small memory cap from another test can't leak in.
    platform::Settings::clearOverrides();
    platform::Settings::set("imcore.allow_plain_http_fallback", "true");
    registerReportingCore();
    peer::MediaRoutes routes;
    // Must be set before the routes are mounted; the memory test expects a body of exactly 4096
    // bytes.
    routes.largeBytes = 4096;
    routes.mount(server_);
    ASSERT_TRUE(server_.ok());
    // The process id and the test name keep parallel runs apart. Old contents are removed as well,
    // because a file left at a destination would turn a download into a 6022 failure.
    dir_ = std::filesystem::temp_directory_path() /
           ("lantrel-dl-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    // The server stops before the directory goes. The temporary directory, the registered core and
    // the settings outlive the fixture, so they are put back here for the next test.
    server_.stop();
    Dl::setTempDirForTesting("");
    VixClassRegistry::registerIMCore(nullptr);
    platform::Settings::clearOverrides();
    std::filesystem::remove_all(dir_);
  }

  std::string url(const std::string& path) const { return server_.baseUrl() + path; }
  std::string dest(const std::string& name) const { return (dir_ / name).string(); }

  // Turns the main loop until a result block has run, or gives up with false after 20 seconds, so
  // a lost callback fails the test and doesn't hang it. The blocks write into the outcome later,
  // so it must live until then.
  bool wait(DlOutcome& o) {
    return platform::MainLoop::instance().runUntil([&] { return o.done; },
                                                   std::chrono::seconds(20));
  }
  // Makes a fresh item for a download, since the downloader writes its final code into the item it
  // was given. The event 6 is there to be found again in the report.
  Dl::ReportItem item() {
    auto i = std::make_shared<VixInnerReportItem>();
    i->event = 6;
    return i;
  }

  peer::HttpServer server_;
  std::filesystem::path dir_;
};

TEST_F(DownloaderTest, PlainHttpCopiesOnlyWithTheSwitch) {
  const std::vector<std::string> in{"https://a/x?u=https://y", "http://b/x", "https://c/x"};
  EXPECT_EQ(Dl::addHTTPUrl(in),
            (std::vector<std::string>{"https://a/x?u=https://y", "http://b/x", "https://c/x",
                                      "http://a/x?u=http://y", "http://c/x"}));
  EXPECT_TRUE(Dl::addHTTPUrl({}).empty());
  platform::Settings::set("imcore.allow_plain_http_fallback", "false");
  // With the switch off the list comes back unchanged, so no https URL is ever fetched in the
  // clear.
  EXPECT_EQ(Dl::addHTTPUrl(in), in);
}

// One list download to a file per row; the code and text the failure block gets and the code
// the report item carries.
TEST_F(DownloaderTest, ListToFileTable) {
  const std::string refused = "http://127.0.0.1:1/media/ok";  // nothing listens on port 1
  struct Row {
    const char* name;
    std::vector<std::string> urls;
    bool succ;
    int32_t code;
    std::string text;  // "*": any non-empty transport text
    int32_t reportCode;
  };
  const std::vector<Row> rows = {
      {"404 then 200", {url("/media/missing"), url("/media/ok")}, true, 0, "", 0},
      {"all 500", {url("/media/broken"), url("/media/broken")}, false, 6010, "HTTP FAIL 500", 6017},
      {"transport then 404", {refused, url("/media/missing")}, false, 6010, "HTTP FAIL 404", 6010},
      {"empty list", {}, false, 0, "", 6017},
      {"redirect chain of 4", {url("/media/redirect/3")}, true, 0, "", 0},
      {"redirect chain of 8", {url("/media/redirect/7")}, false, 6010, "*", 6010},
      {"redirect to file://", {url("/media/to-file")}, false, 6010, "*", 6010},
      {"file:// given", {"file:///etc/hostname"}, false, 6010, "*", 6010},
      {"file:// then 200", {"file:///etc/hostname", url("/media/ok")}, true, 0, "", 0},
  };
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Reports pile up over the rows, so a row is judged by the growth: exactly one more than
    // before.
    const size_t before = reports().size();
    // A new name per row is needed, because a file left by a successful row would make the next
    // one fail as a write.
    const std::string path = dest("out" + std::to_string(n++));
    DlOutcome o;
    auto it = item();
    Dl::getToFile(path, "", row.urls, 0, it, VixDownloadError{}, succ(o), fail(o));
    ASSERT_TRUE(wait(o));
    EXPECT_TRUE(o.onMain);
    EXPECT_EQ(o.succ, row.succ);
    if (row.succ) {
      EXPECT_EQ(readFile(path), peer::MediaRoutes::mediaBytes());
    } else {
      EXPECT_EQ(o.code, row.code);
      // The wording of a transport error comes from the HTTP library, so only its presence is
      // checked.
      if (row.text == "*") {
        EXPECT_FALSE(o.text.empty());
      } else {
        EXPECT_EQ(o.text, row.text);
      }
      // A failed download leaves nothing at the destination, not even a partial file.
      EXPECT_FALSE(std::filesystem::exists(path));
    }
    const auto r = reports();
    ASSERT_EQ(r.size(), before + 1);  // reported exactly once
    EXPECT_EQ(r.back().code, row.reportCode);
    EXPECT_EQ(r.back().event, 6);
    EXPECT_EQ(it->code, row.reportCode);
  }
}

TEST_F(DownloaderTest, ExistingFileIsNeverOverwrittenNorTheNextUrlTried) {
  const std::string path = dest("taken");
  std::ofstream(path) << "mine";
  DlOutcome o;
  Dl::getToFile(path, "", {url("/media/ok"), url("/media/redirect/0")}, 0, item(),
                VixDownloadError{}, succ(o), fail(o));
  ASSERT_TRUE(wait(o));
  EXPECT_FALSE(o.succ);
  EXPECT_EQ(o.code, 6022);
  EXPECT_EQ(o.text, "write to path failed");
  EXPECT_EQ(readFile(path), "mine");
  // One request means that the first body was fetched and couldn't be stored. Another URL can't
  // cure a local write failure, so the list ends there.
  EXPECT_EQ(server_.requestCount(), 1u);
  ASSERT_EQ(reports().size(), 1u);
  EXPECT_EQ(reports()[0].code, 6022);
}

// With no temporary file to take the body, both kinds of file download fail at once as a
// failed write: no request goes out (nor to the list's later URLs), the failure block is called
// once and the item reported once.
TEST_F(DownloaderTest, NoTemporaryFileFailsAsAWriteBeforeAnyRequest) {
  // Nothing can be created under a regular file, whoever runs the test.
  const std::string blocker = dest("blocker");
  std::ofstream(blocker) << "x";
  Dl::setTempDirForTesting(blocker + "/tmp");
  // Hides the two overloads behind one signature, so the list and the single download go through
  // the same checks.
  struct Row {
    const char* name;
    std::function<void(const std::string& path, Dl::ReportItem, Dl::Fail)> start;
  };
  const std::vector<Row> rows = {
      {"list",
       [&](const std::string& path, Dl::ReportItem it, Dl::Fail f) {
         Dl::getToFile(
             path, "", {url("/media/ok"), url("/media/ok")}, 0, it, VixDownloadError{},
             [] { ADD_FAILURE() << "succeeded"; }, f);
       }},
      {"single",
       [&](const std::string& path, Dl::ReportItem it, Dl::Fail f) {
         Dl::getToFile(
             path, url("/media/ok"), it, [] { ADD_FAILURE() << "succeeded"; }, f);
       }},
  };
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const size_t before = reports().size();
    const std::string path = dest("notmp" + std::to_string(n++));
    DlOutcome o;
    int fails = 0;
    auto record = fail(o);
    auto it = item();
    // The outcome keeps only the last failure, so the calls are counted here to expose a second
    // one.
    row.start(path, it, [&fails, record](int32_t code, const std::string& text) {
      ++fails;
      record(code, text);
    });
    ASSERT_TRUE(wait(o));
    // wait() returns at the first failure. Turning the loop once more gives a second call, if one
    // was queued, the chance to arrive before the count is read.
    platform::MainLoop::instance().runPending();
    EXPECT_EQ(fails, 1);
    EXPECT_EQ(o.code, 6022);
    EXPECT_EQ(o.text, "write to path failed");
    EXPECT_FALSE(std::filesystem::exists(path));
    const auto r = reports();
    ASSERT_EQ(r.size(), before + 1);
    EXPECT_EQ(r.back().code, 6022);
    EXPECT_EQ(it->code, 6022);
  }
  EXPECT_EQ(server_.requestCount(), 0u);
}

TEST_F(DownloaderTest, HostHeaderAndPlainCopyOfAnHttpsUrl) {
  // The plain server never answers the TLS handshake: that attempt times out (the setting
  // shortened), then the "http://" copy is tried after the list.
  platform::Settings::set("imcore.download_timeout_s", "1");
  // An https URL with the plain server's port. The list becomes this URL and then its http copy,
  // so success costs one time-out of a second first.
  const std::string secure = "https://127.0.0.1:" + std::to_string(server_.port()) + "/media/ok";
  DlOutcome o;
  Dl::getToFile(dest("copy"), "media.lantrel.test", Dl::addHTTPUrl({secure}), 0, item(),
                VixDownloadError{}, succ(o), fail(o));
  ASSERT_TRUE(wait(o));
  EXPECT_TRUE(o.succ);
  const auto reqs = server_.requests();
  ASSERT_FALSE(reqs.empty());
  EXPECT_EQ(reqs.back().target, "/media/ok");
  EXPECT_EQ(reqs.back().header("host"), "media.lantrel.test");

  // Without the switch there is no copy: the one https attempt fails.
  platform::Settings::set("imcore.allow_plain_http_fallback", "false");
  DlOutcome off;
  Dl::getToFile(dest("nocopy"), "", Dl::addHTTPUrl({secure}), 0, item(), VixDownloadError{},
                succ(off), fail(off));
  ASSERT_TRUE(wait(off));
  EXPECT_FALSE(off.succ);
  EXPECT_EQ(off.code, 6010);
}

TEST_F(DownloaderTest, IntoMemoryWithTheCap) {
  DlOutcome o;
  // The 404 body must not end up in the data: the result is exactly the 4096 bytes of the second
  // URL.
  Dl::getData({url("/media/missing"), url("/media/large")}, "", 0, item(), VixDownloadError{},
              dataSucc(o), fail(o));
  ASSERT_TRUE(wait(o));
  EXPECT_TRUE(o.succ);
  EXPECT_TRUE(o.onMain);
  EXPECT_EQ(o.bytes, std::string(4096, 'L'));
  EXPECT_EQ(reports().back().code, 0);

  // Over the cap: that URL fails with 6010, the next one is tried.
  platform::Settings::set("imcore.max_download_to_memory_bytes", "1000");
  DlOutcome capped;
  Dl::getData({url("/media/large"), url("/media/ok")}, "", 0, item(), VixDownloadError{},
              dataSucc(capped), fail(capped));
  ASSERT_TRUE(wait(capped));
  EXPECT_TRUE(capped.succ);
  EXPECT_EQ(capped.bytes, peer::MediaRoutes::mediaBytes());

  DlOutcome only;
  auto it = item();
  Dl::getData({url("/media/large")}, "", 0, it, VixDownloadError{}, dataSucc(only), fail(only));
  ASSERT_TRUE(wait(only));
  EXPECT_FALSE(only.succ);
  EXPECT_EQ(only.code, 6010);
  // Going over the cap leaves 6010 on the item, unlike a list that got only HTTP errors, which
  // reports 6017.
  EXPECT_EQ(it->code, 6010);
}

TEST_F(DownloaderTest, SingleUrlToFile) {
  DlOutcome ok;
  auto okItem = item();
  Dl::getToFile(dest("one"), url("/media/ok"), okItem, succ(ok), fail(ok));
  ASSERT_TRUE(wait(ok));
  EXPECT_TRUE(ok.succ);
  EXPECT_TRUE(ok.onMain);
  EXPECT_EQ(readFile(dest("one")), peer::MediaRoutes::mediaBytes());
  EXPECT_EQ(okItem->code, 0);

  DlOutcome missing;
  auto missingItem = item();
  Dl::getToFile(dest("two"), url("/media/missing"), missingItem, succ(missing), fail(missing));
  ASSERT_TRUE(wait(missing));
  EXPECT_EQ(missing.code, 6010);
  EXPECT_EQ(missing.text, "HTTP FAIL 404");
  // For a single URL the report carries the same 6010 as the caller, where a list of HTTP errors
  // would report 6017.
  EXPECT_EQ(missingItem->code, 6010);

  DlOutcome taken;
  // The first download of this test left its file at "one", so this call must fail as a write and
  // not replace it.
  Dl::getToFile(dest("one"), url("/media/ok"), item(), succ(taken), fail(taken));
  ASSERT_TRUE(wait(taken));
  EXPECT_EQ(taken.code, 6022);
  EXPECT_EQ(reports().size(), 3u);
}

TEST_F(DownloaderTest, AttemptTimesOutWithTheSettingShortened) {
  // One second is far below the 20 that wait() allows, so the failure seen is the downloader's own
  // time-out.
  platform::Settings::set("imcore.download_timeout_s", "1");
  DlOutcome o;
  auto it = item();
  Dl::getToFile(dest("slow"), "", {url("/media/slow")}, 0, it, VixDownloadError{}, succ(o),
                fail(o));
  ASSERT_TRUE(wait(o));
  EXPECT_FALSE(o.succ);
  EXPECT_EQ(o.code, 6010);
  EXPECT_EQ(it->code, 6010);
}

}  // namespace
}  // namespace orlet
