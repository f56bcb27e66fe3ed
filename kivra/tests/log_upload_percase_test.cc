// The facade's log upload against the loopback log and file services over HTTPS (the test CA,
// "ap-test.lantrel.test" mapped to 127.0.0.1), and the request signer with its URL escaping.
// The upload manager is process-wide: one process per case.
#include <gtest/gtest.h>
#include <minizip/unzip.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "kivra/KivraGenerateSig.h"
#include "kivra/KivraLogUploadManager.h"
#include "kivra/KivraSettings.h"
#include "platform/Clock.h"
#include "platform/Crypto.h"
#include "platform/Http.h"
#include "platform/MainLoop.h"
#include "platform/Settings.h"
#include "tests/peer/HttpServer.h"
#include "tests/peer/LogServicePeer.h"

namespace kivra {
namespace {

using peer::LogServicePeer;

// The names and bytes of a zip archive's entries, in order.
std::vector<std::pair<std::string, std::string>> LogUploadUnzip(const std::string& zipBytes) {
  const std::string path =
      ::testing::TempDir() + "log_upload_read_" + std::to_string(::getpid()) + ".zip";
  // The stream is a temporary that closes at the end of this statement, so the bytes are on disk
  // before minizip opens the path.
  std::ofstream(path, std::ios::binary) << zipBytes;
  std::vector<std::pair<std::string, std::string>> out;
  unzFile uf = unzOpen64(path.c_str());
  // Bytes that are no archive give an empty list, which then fails the caller's comparison and not
  // this helper.
  if (!uf) return out;
  for (int r = unzGoToFirstFile(uf); r == UNZ_OK; r = unzGoToNextFile(uf)) {
    char name[256];
    unz_file_info64 info;
    unzGetCurrentFileInfo64(uf, &info, name, sizeof(name), nullptr, 0, nullptr, 0);
    // The buffer takes its size from the entry's header, so a single read can fetch the whole
    // content.
    std::string data(info.uncompressed_size, '\0');
    unzOpenCurrentFile(uf);
    unzReadCurrentFile(uf, data.data(), static_cast<unsigned>(data.size()));
    unzCloseCurrentFile(uf);
    out.emplace_back(name, data);
  }
  unzClose(uf);
  std::remove(path.c_str());
  return out;
}

struct LogUploadAnswer {
  // Counts the answers, so a test can tell a missing one from a repeated one. The code starts at
  // -1, which none of the expected results uses.
  std::atomic<int> calls{0};
  int32_t code = -1;
  std::optional<std::string> msg;
  std::optional<std::string> logKey;
};

class LogUploadTest : public ::testing::Test {
 protected:
  // Builds a private folder, a loopback TLS server and a client that trusts its certificate, then
  // points the process-wide upload manager at them.
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/kivra_logs_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    // The uploads' archives are made here, and none is left once its upload answered.
    tmp_ = dir_ + "/tmp";
    ASSERT_EQ(::mkdir(tmp_.c_str(), 0700), 0);
    ::setenv("TMPDIR", tmp_.c_str(), 1);
    ASSERT_TRUE(server_.ok());
    // The test's own thread becomes the main thread, so answers posted to the main loop arrive
    // while the test runs the loop with runUntil or runPending.
    platform::MainLoop::instance().setMainThread();
    // The client needs both parts: the CA so that the server's certificate verifies, and the
    // mapping because the file service is addressed by a name that leads to this machine.
    http_ = std::make_unique<platform::HttpClient>(
        platform::HttpClient::Options{peer::testCaFile(), {{"ap-test.lantrel.test", "127.0.0.1"}}});
    configure(http_.get());
  }
  void TearDown() override {
    // The service's handlers run on the server's threads and use `service_`, which goes first:
    // a request still held is cut and its thread joined here.
    server_.stop();
    // Requests cut by the stop may have posted their outcome to the main loop; it is run here
    // while the client and the log service still exist.
    platform::MainLoop::instance().runPending();
    // The server's threads answer through the log service's scripts: they end before it goes.
    server_.stop();
    std::error_code ec;
    // Each upload makes its archive in this folder and has to remove it whether it succeeds or
    // fails, so a file found here fails the case that left it.
    for (const auto& e : std::filesystem::directory_iterator(tmp_, ec))
      ADD_FAILURE() << "left behind: " << e.path();
    ::unsetenv("TMPDIR");
    std::filesystem::remove_all(dir_, ec);
  }
  void configure(platform::HttpClient* http) {
    KivraLogUploadManager::Config c;
    const std::string port = std::to_string(server_.port());
    c.logServiceHost = "127.0.0.1:" + port;
    // The region from the signature reply goes in front of this domain: "ap-test" and
    // "lantrel.test:port" make the host that the upload request is expected to name.
    c.fileServiceDomain = "lantrel.test:" + port;
    c.logDir = dir_;
    // The manager gets the client's address, so the client must outlive its use there. A test that
    // passes one of its own has to put the fixture's back before its client goes.
    c.http = http;
    c.clock = &clock();
    KivraLogUploadManager::getInstance().configureForTesting(c);
  }
  std::string day(int offset) {
    // The offset counts days back from the manual clock, so day(0) is the clock's date and day(1)
    // the one before. The clock starts at mid-day, far enough from midnight for the few seconds
    // the tests add.
    const std::time_t t = clock().wallMs() / 1000 - offset * 86400;
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[16];
    std::strftime(buf, sizeof(buf), "%Y%m%d", &tm);
    return buf;
  }
  void writeLog(const std::string& prefix, int offset, const std::string& text) {
    // The names have the form prefix, date, ".log", for example "kivrasdk_" followed by eight
    // digits; the manager picks a day's files by that date.
    std::ofstream(dir_ + "/" + prefix + day(offset) + ".log") << text;
  }
  std::shared_ptr<LogUploadAnswer> upload(int32_t appId = 1400000001, int32_t offset = 0) {
    // The callback holds its own reference to the answer, so one that arrives after the test body
    // has returned still writes to live memory.
    auto a = std::make_shared<LogUploadAnswer>();
    KivraLogUploadManager::getInstance().uploadLog(
        appId, appId, std::string("alice"), offset, std::string("slow video"),
        [a](int32_t code, const std::optional<std::string>& msg,
            const std::optional<std::string>& key) {
          EXPECT_TRUE(platform::MainLoop::instance().isMainThread());
          a->code = code;
          a->msg = msg;
          a->logKey = key;
          // Raised last, after the other fields are filled in, because the waiting loops take a
          // count above zero as the sign that the answer is complete.
          a->calls++;
        });
    return a;
  }
  // The day's date and the requests' time-outs. The manager keeps its queue on it for good, so
  // it lives as long as the process.
  static platform::ManualClock& clock() {
    static auto* c = new platform::ManualClock(1'765'713'600'000);  // mid-day
    return *c;
  }
  std::shared_ptr<LogUploadAnswer> run(int32_t appId = 1400000001, int32_t offset = 0) {
    auto a = upload(appId, offset);
    // The 20 seconds are real time and limit a hanging test; they have nothing to do with the
    // request time-out, which runs on the manual clock.
    EXPECT_TRUE(platform::MainLoop::instance().runUntil([&] { return a->calls > 0; },
                                                        std::chrono::seconds(20)));
    // One more run of the loop gives a wrongly repeated answer the chance to arrive before the
    // count is checked.
    platform::MainLoop::instance().runPending();
    EXPECT_EQ(a->calls.load(), 1);
    return a;
  }

  std::string dir_;
  std::string tmp_;
  peer::HttpServer server_{peer::HttpServer::Transport::kTls};
  // Built from the server and therefore declared after it; members are constructed in the order of
  // declaration.
  LogServicePeer service_{server_};
  std::unique_ptr<platform::HttpClient> http_;
};

TEST_F(LogUploadTest, UploadsTheDaysFilesAndRecordsThem) {
  // An id of zero is refused before the log files matter, and the next call has valid ids but
  // finds no files yet. Both are still answered through the callback.
  EXPECT_EQ(run(0)->code, logupload::kBadIds);
  EXPECT_EQ(run()->code, logupload::kNoFiles);
  EXPECT_EQ(server_.requestCount(), 0u) << "nothing sent for refused requests";

  writeLog("kivrasdk_", 0, "facade lines");
  writeLog("orlet_", 0, "sdk lines");
  // Yesterday's file has to stay out of today's archive; the second half of the case asks for it
  // with an offset of one day.
  writeLog("OmbraSDK_", 1, "yesterday");
  auto a = run();
  EXPECT_EQ(a->code, 0);
  EXPECT_EQ(a->msg, std::nullopt);
  EXPECT_EQ(a->logKey, std::optional<std::string>(LogServicePeer::kLogKey));

  auto reqs = server_.requests();
  // One upload takes three requests in a fixed order: the signature, the archive, then the record.
  // Each needs the one before it to succeed.
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].path, "/log/appsign.php");
  EXPECT_EQ(reqs[0].body, "{\n  \"appid\" : 1400000001,\n  \"sdkappid\" : 1400000001\n}");
  // The archive takes its name from the log key in the signature reply, so the path, the form's
  // file name and the record all refer to the same key.
  const std::string file = std::string(LogServicePeer::kLogKey) + ".zip";
  EXPECT_EQ(reqs[1].path, std::string("/files/v2/10000001/sdklog/kivra/2026/") + file);
  EXPECT_EQ(reqs[1].header("host"), "ap-test.lantrel.test:" + std::to_string(server_.port()));
  EXPECT_EQ(reqs[1].header("authorization"), LogServicePeer::kSign);
  auto uploads = service_.uploads();
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_TRUE(uploads[0].piecesOk);
  EXPECT_EQ(uploads[0].op, "upload");
  EXPECT_EQ(uploads[0].fileName, file);
  // The expected body is rebuilt from the content that the service took out of the form. That
  // works because the same name and content give the same boundary each time; a random one could
  // not be compared like this.
  EXPECT_EQ(reqs[1].body, KivraLogUploadManager::multipartBody(file, uploads[0].content))
      << "the multipart body byte for byte";
  // The entries carry bare file names without the folder, and their order is the one the record's
  // file list repeats.
  EXPECT_EQ(LogUploadUnzip(uploads[0].content), (std::vector<std::pair<std::string, std::string>>{
                                                    {"kivrasdk_" + day(0) + ".log", "facade lines"},
                                                    {"orlet_" + day(0) + ".log", "sdk lines"}}));
  EXPECT_EQ(reqs[2].path, "/log/report.php");
  // The record is compared as exact text: slashes in the address are written as "\/", and the
  // archived names are joined by commas without spaces.
  EXPECT_EQ(
      reqs[2].body,
      std::string("{\n  \"appid\" : 1400000001,\n  \"sdkappid\" : 1400000001,\n  \"data\" : "
                  "{\n    \"fileurl\" : \"https:\\/\\/ap-test.lantrel.test\\/files\\/kivra.zip\",\n"
                  "    \"logkey\" : \"") +
          LogServicePeer::kLogKey +
          "\",\n    \"desc\" : \"slow video\",\n    \"userid\" : \"alice\",\n"
          "    \"file_list\" : \"kivrasdk_" +
          day(0) + ".log,orlet_" + day(0) + ".log\"\n  }\n}");

  // Yesterday: only the access layer's file exists; no "data" in the upload reply.
  server_.clearRequests();
  service_.SetFileReply(LogServicePeer::Scripted{200, "{\"code\": 0}"});
  // The scripted file reply has a code but no "data". The upload still counts as a success, and
  // its record is sent with an empty address.
  EXPECT_EQ(run(1400000001, 1)->code, 0);
  reqs = server_.requests();
  ASSERT_EQ(reqs.size(), 3u);
  // Clearing the server's requests does not clear the service's uploads, so this second archive is
  // found at index 1.
  EXPECT_EQ(LogUploadUnzip(service_.uploads()[1].content).size(), 1u);
  EXPECT_NE(reqs[2].body.find("\"fileurl\" : \"\""), std::string::npos);
  EXPECT_NE(reqs[2].body.find("\"file_list\" : \"OmbraSDK_" + day(1) + ".log\""),
            std::string::npos);

  // Two uploads at once: the second starts after the first answered; each answers once.
  service_.SetFileReply(std::nullopt);
  // Both are requested before the loop runs again, so the second call meets a manager that is
  // already busy.
  auto first = upload();
  auto second = upload();
  ASSERT_TRUE(platform::MainLoop::instance().runUntil(
      [&] { return first->calls > 0 && second->calls > 0; }, std::chrono::seconds(20)));
  EXPECT_EQ(first->calls.load(), 1);
  EXPECT_EQ(second->calls.load(), 1);
  EXPECT_EQ(first->code, 0);
  EXPECT_EQ(second->code, 0);
}

// A request has 5 seconds on the manager's clock: a reply that takes longer in real time (a
// loaded machine) still counts, and one the service holds back fails its step once the clock
// passes 5 seconds, with no answer before.
TEST_F(LogUploadTest, RequestTimeOutRunsOnTheManagersClock) {
  writeLog("kivrasdk_", 0, "facade lines");
  peer::HttpFaults late;
  // Six real seconds are longer than the limit of five, but nobody moves the manual clock during
  // the wait, so the request does not time out.
  late.delay = std::chrono::milliseconds(6000);
  server_.setFaults("/log/appsign.php", late);
  auto a = upload();
  // The real limit is longer here than elsewhere, to cover the six seconds of delay and a slow
  // machine.
  ASSERT_TRUE(platform::MainLoop::instance().runUntil([&] { return a->calls > 0; },
                                                      std::chrono::seconds(60)));
  EXPECT_EQ(a->code, 0) << a->msg.value_or("");

  peer::HttpFaults held;
  held.delay = std::chrono::hours(1);  // until the server stops
  server_.setFaults("/log/appsign.php", held);
  // The first upload's requests are dropped, so both the wait and the final count refer to the
  // second upload alone.
  server_.clearRequests();
  auto b = upload();
  // The request has to be on its way before the clock moves. Otherwise its five seconds could
  // start from the advanced time, and the steps below would miss the limit.
  ASSERT_TRUE(server_.waitForRequests(1));
  // 4999 ms is one short of the limit and must bring no answer; the single millisecond added later
  // reaches 5000 and ends the request.
  clock().advance(std::chrono::milliseconds(4999));
  platform::MainLoop::instance().runPending();
  EXPECT_EQ(b->calls.load(), 0);
  clock().advance(std::chrono::milliseconds(1));
  ASSERT_TRUE(platform::MainLoop::instance().runUntil([&] { return b->calls > 0; },
                                                      std::chrono::seconds(20)));
  platform::MainLoop::instance().runPending();
  EXPECT_EQ(b->calls.load(), 1);
  EXPECT_EQ(b->code, logupload::kSignFailed);
  // A time-out reads like any other request that got no HTTP status: code 0, reported under the
  // step that was running.
  EXPECT_EQ(b->msg, std::optional<std::string>("http failed, code 0"));
  EXPECT_EQ(server_.requestCount(), 1u) << "nothing after the signature";
}

// At the facade's end an upload waiting for its turn is answered once, as cancelled at its first
// step; so is one requested after; the running one ends by its own time-out.
TEST_F(LogUploadTest, ShutdownAnswersTheWaitingUploads) {
  writeLog("kivrasdk_", 0, "facade lines");
  peer::HttpFaults held;
  held.delay = std::chrono::hours(1);  // until the server stops
  server_.setFaults("/log/appsign.php", held);
  auto running = upload();
  // Waiting for the request to arrive makes sure that this upload is the running one and the next
  // is queued behind it.
  ASSERT_TRUE(server_.waitForRequests(1));
  auto waiting = upload();
  KivraLogUploadManager::getInstance().shutdown();
  // No loop runs between the shutdown and this check, so the waiting upload's answer must come
  // from inside shutdown() itself.
  EXPECT_EQ(waiting->calls.load(), 1) << "answered at once on the main loop";
  EXPECT_EQ(waiting->code, logupload::kSignFailed);
  EXPECT_EQ(waiting->msg, std::optional<std::string>("cancelled at shutdown"));
  auto later = upload();
  // An upload requested after the shutdown is answered inside the call as well, again without
  // running the loop.
  EXPECT_EQ(later->calls.load(), 1);
  EXPECT_EQ(later->code, logupload::kSignFailed);

  // The shutdown leaves the running upload alone; moving the clock by the full five seconds lets
  // its time-out end it.
  clock().advance(std::chrono::milliseconds(5000));
  ASSERT_TRUE(platform::MainLoop::instance().runUntil([&] { return running->calls > 0; },
                                                      std::chrono::seconds(20)));
  platform::MainLoop::instance().runPending();
  EXPECT_EQ(running->calls.load(), 1);
  EXPECT_EQ(running->code, logupload::kSignFailed);
  // Checked again after the loop has run, since a second answer to either upload would show up
  // just now.
  EXPECT_EQ(waiting->calls.load(), 1);
  EXPECT_EQ(later->calls.load(), 1);
  EXPECT_EQ(server_.requestCount(), 1u) << "no waiting upload started";
}

// Names beyond ASCII carry the archive's UTF-8 mark, so a reader other than ours (here `unzip`)
// lists and extracts them as they were written, not in a legacy code page; the extracted files
// are readable regular files (the entries' mode travels with the mark's "made on Unix").
TEST_F(LogUploadTest, ZipMarksUtf8NamesForOtherReaders) {
  // The first name is "été.log" written as UTF-8 bytes. The "t" is no hexadecimal digit, so it
  // ends the escape before it without splitting the literal.
  const std::vector<std::string> names = {"\xC3\xA9t\xC3\xA9.log", "plain.log"};
  std::vector<std::string> files;
  for (const std::string& n : names) {
    files.push_back(dir_ + "/" + n);
    std::ofstream file(files.back());
    file << "line of " << n << "\n";
    // Closing writes out what is still buffered, so the stream's state on the next line also
    // covers an error that appears no earlier than this.
    file.close();
    ASSERT_TRUE(file) << "cannot write " << files.back() << ": " << std::strerror(errno);
  }
  const std::string zip = dir_ + "/names.zip";
  std::string why;
  ASSERT_TRUE(kivraZipFiles(zip, files, &why)) << why;
  // Runs a shell command and returns its output together with its error text. The UTF-8 locale
  // lets unzip print the names as they are, and a bad exit status puts "failed: " in front, so a
  // failing check shows the tool's own words.
  auto run = [](const std::string& command) {
    FILE* pipe = ::popen(("LC_ALL=C.UTF-8 " + command + " 2>&1").c_str(), "r");
    std::string out;
    if (pipe == nullptr) return std::string("popen failed");
    char buf[512];
    while (size_t n = std::fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
    return ::pclose(pipe) == 0 ? out : "failed: " + out;
  };
  const std::string listing = run("unzip -l '" + zip + "'");
  for (const std::string& n : names) {
    // The space before and the line break after make sure that the whole name matches at the end
    // of its line, not a part of a longer one.
    EXPECT_NE(listing.find(" " + n + "\n"), std::string::npos) << listing;
  }
  const std::string out = dir_ + "/out";
  const std::string extracted = run("unzip -q '" + zip + "' -d '" + out + "'");
  for (const std::string& n : names) {
    std::ifstream in(out + "/" + n);
    std::string line;
    // Opening and reading the file also proves its mode: an entry extracted without read
    // permission would give no line to an ordinary user.
    EXPECT_TRUE(std::getline(in, line)) << n << ": " << extracted;
    EXPECT_EQ(line, "line of " + n);
  }
}

// An archive that cannot be written says which file and why, in the system's words, and leaves
// nothing behind: a full disk (the archive's name links to /dev/full, where every write fails
// with ENOSPC), a folder that is not there, a log file that went.
TEST_F(LogUploadTest, ZipFailureNamesTheFileAndTheCause) {
  // The full-disk row depends on this device, which not every system has.
  if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  const std::string log = dir_ + "/kivrasdk_1.log";
  std::ofstream(log) << std::string(64 * 1024, 'x');
  const std::string full = dir_ + "/full.zip";
  // The archive's path is a link to the device, so creating it works and the failure comes with
  // the writing.
  ASSERT_EQ(::symlink("/dev/full", full.c_str()), 0);
  const std::string nowhere = dir_ + "/missing/out.zip";
  const std::string gone = dir_ + "/gone.log";
  // The message's verb tells the cases apart: "create" for the archive's path, "write" for its
  // content, "read" for a log file. In the last row the first file is fine, so the failure comes
  // with an archive already begun, which must be removed too.
  struct Row {
    const char* name;
    std::string zip;
    std::vector<std::string> files;
    std::string error;
  } rows[] = {
      {"full disk", full, {log}, "cannot write " + full + ": " + std::strerror(ENOSPC)},
      {"no folder", nowhere, {log}, "cannot create " + nowhere + ": " + std::strerror(ENOENT)},
      {"file gone",
       dir_ + "/gone.zip",
       {log, gone},
       "cannot read " + gone + ": " + std::strerror(ENOENT)},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    std::string why;
    EXPECT_FALSE(kivraZipFiles(r.zip, r.files, &why));
    EXPECT_EQ(why, r.error);
    std::error_code ec;
    // symlink_status looks at the link and does not follow it. A plain exists() on the full-disk
    // row would ask about /dev/full, or say "no" for a dangling link, and so not show whether the
    // link is gone.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(r.zip, ec)))
        << "no archive is left";
  }
}

TEST_F(LogUploadTest, FailureTable) {
  // One file for today is enough to get every row past the check for missing files and on to the
  // first request.
  writeLog("SorelSDK_", 0, "engine");
  using S = LogServicePeer::Scripted;
  const std::string good = LogServicePeer::DefaultSignReply();
  // Cuts a field out of the good reply, from its quoted key through the next comma and the space
  // after it. It therefore suits fields whose value has no comma and which are not the last in the
  // reply.
  const auto without = [&](const std::string& key) {
    std::string s = good;
    const size_t at = s.find("\"" + key + "\"");
    const size_t end = s.find(',', at);
    return s.erase(at, end - at + 2);
  };
  const auto with = [&](const std::string& key, const std::string& value) {
    std::string s = good;
    // The 5 covers the quote before the key and the quote, colon, space and quote after it, so
    // `at` is the first character of the value. The replacement runs to the next quote and leaves
    // the rest of the reply valid.
    const size_t at = s.find("\"" + key + "\": \"") + key.size() + 5;
    return s.replace(at, s.find('"', at) - at, value);
  };
  // Replies are read up to the bound: a longer one fails its step as a failed request, however
  // well formed it is.
  RegisterKivraSettings();
  // The bound is lowered to 4096 bytes so that a field with 5000 characters of padding is enough
  // to exceed it.
  platform::Settings::set(kLogUploadMaxReplyBytesSetting, "4096");
  const std::string pad = "\"pad\": \"" + std::string(5000, 'x') + "\", ";
  // The padding goes in right after the opening brace, and substr(1) drops the good reply's own
  // brace. The result is valid JSON with the right fields, so its length is the one reason to
  // refuse it.
  const std::string paddedSign = "{" + pad + good.substr(1);
  // Makes sure the unpadded reply is within the bound; otherwise the other rows would fail for the
  // wrong reason.
  ASSERT_LT(good.size(), 4096u);
  struct Row {
    const char* name;
    S sign;
    // Without a value the service gives its normal file reply, so the row's failure comes from
    // another step.
    std::optional<S> file;
    // An empty reply here means that the record step is not what the row is about; the loop below
    // puts a plain success in its place.
    S record;
    // The code names the failing step: 8104 for the signature, 8106 for the file upload, 8107 for
    // the record. A reply that is not a JSON object gives 8105 whichever step it belongs to, and
    // there the message tells the step.
    int32_t code;
    // No value means that the answer carries no message at all, which is different from an empty
    // text.
    std::optional<std::string> msg;
  } rows[] = {
      {"signature refused",
       {200, "{\"retcode\": 5, \"errmsg\": \"bad\"}"},
       {},
       {},
       8104,
       std::string("bad")},
      {"no region", {200, without("region")}, {}, {}, 8104, std::string("ok")},
      {"no region, no errmsg",
       {200, "{\"retcode\": 0, \"bucket\": \"b\", \"stromAppid\": \"1\"}"},
       {},
       {},
       8104,
       std::nullopt},
      {"no retcode", {200, without("retcode")}, {}, {}, 8104, std::nullopt},
      {"signature not json",
       {200, "[1]"},
       {},
       {},
       8105,
       std::string("sig dic parse failed, code 0")},
      {"signature status 500", {500, good}, {}, {}, 8104, std::string("http failed, code 500")},
      {"logkey walks up", {200, with("logkey", "../x")}, {}, {}, 8104, std::nullopt},
      {"region not a label", {200, with("region", "evil.example")}, {}, {}, 8104, std::nullopt},
      {"path walks up", {200, with("path", "a/../b")}, {}, {}, 8104, std::nullopt},
      {"bucket with slash", {200, with("bucket", "a/b")}, {}, {}, 8104, std::nullopt},
      {"file service 404", {200, good}, S{404, ""}, {}, 8106, std::string("http failed, code 404")},
      {"file service code 3",
       {200, good},
       S{200, "{\"code\": 3}"},
       {},
       8106,
       std::string("strom upload failed, code 3")},
      {"file reply not json",
       {200, good},
       S{200, "nope"},
       {},
       8105,
       std::string("strom dic parse failed, code 0")},
      {"record refused",
       {200, good},
       {},
       {200, "{\"retcode\": 9, \"errmsg\": \"nope\"}"},
       8107,
       std::string("nope")},
      {"record without retcode", {200, good}, {}, {200, "{\"errmsg\": \"x\"}"}, 8107, std::nullopt},
      {"record not json",
       {200, good},
       {},
       {200, "x"},
       8105,
       std::string("finish dic parse failed, code 0")},
      {"signature reply past the bound",
       {200, paddedSign},
       {},
       {},
       8104,
       std::string("http failed, code 0")},
      {"file reply past the bound",
       {200, good},
       S{200, "{" + pad + "\"code\": 0}"},
       {},
       8106,
       std::string("http failed, code 0")},
      {"record reply past the bound",
       {200, good},
       {},
       {200, "{" + pad + "\"retcode\": 0}"},
       8107,
       std::string("http failed, code 0")},
  };
  // The rows share one manager and run one after the other, so each also shows that the failure
  // before it left the queue free for the next upload.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    service_.SetSignReply(r.sign);
    service_.SetFileReply(r.file);
    service_.SetRecordReply(r.record.body.empty() ? S{200, "{\"retcode\": 0}"} : r.record);
    // run() also checks that a failed upload answers exactly once and on the main thread.
    auto a = run();
    EXPECT_EQ(a->code, r.code);
    EXPECT_EQ(a->msg, r.msg);
  }
  // No test CA: the signature request fails its TLS check.
  service_.SetSignReply({200, good});
  // This client has neither the CA nor the name mapping. The mapping is not missed, because the
  // signature service is addressed by its number; the certificate is what fails.
  platform::HttpClient plain(platform::HttpClient::Options{"", {}});
  configure(&plain);
  auto a = run();
  EXPECT_EQ(a->code, 8104);
  EXPECT_EQ(a->msg, std::optional<std::string>("http failed, code 0"));
  // The plain client ends with this function while the manager stays, so the fixture's client is
  // put back first.
  configure(http_.get());
}

TEST(LogUploadSigner, SignsSortedParametersAndEscapes) {
  KivraGenerateSig sig;
  // The constructor draws the nonce; these are the inclusive ends of its range, which spans 100000
  // values.
  EXPECT_GE(sig.nonce, 10000u);
  EXPECT_LE(sig.nonce, 109999u);
  EXPECT_TRUE(sig.supportGet);
  sig.action = "DescribeInstances";
  sig.region = "ap-test";
  sig.secretId = "AKIDtest";
  sig.secretKey = "secret";
  sig.reqHost = "cvm.lantrel.test";
  sig.reqPath = "/v2/index.php";
  // Fixed in place of the drawn nonce and the current time, so that the text to sign is the same
  // on each run.
  sig.nonce = 11886;
  sig.timestamp = 1465185768;
  // The host, path and keys are set by now, so the empty dictionary alone is the reason for
  // getting no signature.
  EXPECT_FALSE(sig.generateSig({})) << "an empty dictionary";
  // "Skip" has no value and is left out of the text altogether, not written as "Skip=".
  const KivraGenerateSig::Params params = {{"Limit", KivraGenerateSig::Param(int64_t{10})},
                                           {"Skip", std::nullopt}};
  // The signer's own fields are merged with the caller's before sorting, which is why "Limit"
  // stands between "Action" and "Nonce".
  const std::string paramStr = sig.generateParamStr(params);
  EXPECT_EQ(paramStr,
            "Action=DescribeInstances&Limit=10&Nonce=11886&Region=ap-test&SecretId=AKIDtest&"
            "Timestamp=1465185768");
  // The signed text starts with the method, directly followed by host and path without a scheme or
  // separator, then "?" and the sorted parameters.
  const std::string text = "GETcvm.lantrel.test/v2/index.php?" + paramStr;
  EXPECT_EQ(sig.generateSigPath(paramStr), text);
  // The key is "secret", 6 bytes long. The signature is worked out here step by step, HMAC-SHA1
  // and then Base64, to compare with what the signer returns.
  const auto mac = platform::crypto::hmacSha1("secret", 6, text.data(), text.size());
  const std::string expected = platform::crypto::base64Encode(mac.data(), mac.size());
  EXPECT_EQ(sig.generateSig(params), expected);
  // Base64 can contain "+", "/" and "=", which have meanings of their own in a URL, so the form
  // for URLs is escaped.
  EXPECT_EQ(sig.generateURLSig(params), kivraStringByEscapingForURLArgument(expected));
  sig.supportGet = false;
  // The switch changes the method at the front of the signed text and nothing else in its layout.
  EXPECT_EQ(sig.generateSigPath("a=1"), "POSTcvm.lantrel.test/v2/index.php?a=1");
  // An empty host leaves nothing sensible to sign, so there is no signature even though the same
  // parameters worked above.
  sig.reqHost.clear();
  EXPECT_FALSE(sig.generateSig(params));
  EXPECT_EQ(KivraGenerateSig::underlineCheck("a_b_c"), "a.b.c");
  // Whole texts are compared: "A=…" sorts before "AB=…" only by the character after "A".
  KivraGenerateSig order;
  order.action = "x";
  // "=" comes before "b" in ASCII, so "A=2" goes first, and "Ab" comes before "Action" because "b"
  // is less than "c". Thirteen characters reach just far enough into "Action" to show this.
  EXPECT_EQ(order
                .generateParamStr({{"Ab", KivraGenerateSig::Param(std::string("1"))},
                                   {"A", KivraGenerateSig::Param(std::string("2"))}})
                .substr(0, 13),
            "A=2&Ab=1&Acti");

  EXPECT_EQ(kivraStringByEscapingForURLArgument("a b"), "a%20b");
  const std::string reserved = "!*'();:@&=+$,/?%#[]";
  for (char c : reserved) {
    // Room for the percent sign, two digits and the closing zero. The digits are upper case, so
    // "/" must become "%2F".
    char hex[4];
    std::snprintf(hex, sizeof(hex), "%%%02X", static_cast<unsigned char>(c));
    EXPECT_EQ(kivraStringByEscapingForURLArgument(std::string(1, c)), hex) << c;
  }
  // Escaping works on the UTF-8 bytes, so one character of three bytes becomes three escapes.
  EXPECT_EQ(kivraStringByEscapingForURLArgument("测"), "%E6%B5%8B");
  // Letters, digits and these four marks are the unreserved characters of a URL and pass
  // unchanged.
  EXPECT_EQ(kivraStringByEscapingForURLArgument("aZ0-_.~"), "aZ0-_.~");
  // Reading is more lenient than writing: a "+" is taken as a space, although a space is written
  // as "%20".
  EXPECT_EQ(kivrastringByUnescapingFromURLArgument("a+b%2Fc"), "a b/c");
  EXPECT_EQ(kivrastringByUnescapingFromURLArgument("%E6%B5%8B"), "测");
  // A percent sign without two digits after it is no escape, and the text comes back unchanged.
  EXPECT_EQ(kivrastringByUnescapingFromURLArgument("100%"), "100%");
}

}  // namespace
}  // namespace kivra
