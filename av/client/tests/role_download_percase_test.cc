// The role configuration's download and cache over a scripted HTTP client: the query, the
// outcomes with their lines and nodes, redirects, superseded and stopped downloads, the
// scrambled cache in both forms and the cache names that allow none.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "av/client/Config/AVControlConfig.h"
#include "av/client/tests/support/AvLogLines.h"
#include "av/client/tests/support/FakeHttpClient.h"
#include "av/client/tests/support/RoleConfigSupport.h"
#include "avbase/common/AVWorkerThreadTaskSchedule.h"
#include "avbase/common/GetDocumentsDirectory.h"
#include "avbase/tests/support/TestMainThread.h"

namespace {

using avbase_test::TestMainThread;
using avbase_test::WorkerSync;
using avclient_test::FakeHttpClient;
using avclient_test::FakeHttpLog;
using avclient_test::RecordingCallback;
using morvane::av::AVConfigValue;
using morvane::av::AVControlConfig;

// A reply with one role in its list. The tests look for sequence 7, and for the list's first
// element under the name "index0", which is how the stored tree holds it.
constexpr const char* kValidDoc =
    R"({"data":{"sequence":7,"scheme":1,"conf":[{"role":"S","is_default":1,"audio":{"kbps":24}}]}})";

// Gives the id that answers are compared with, or 0 if there is no worker. GetInstance hands over
// a reference, so the id is read before Release.
std::uint32_t WorkerThreadId() {
  morvane::av::AVWorkerThreadTaskSchedule* worker = nullptr;
  if (!morvane::av::AVWorkerThreadTaskSchedule::GetInstance(&worker)) return 0;
  std::uint32_t id = worker->GetThreadId();
  worker->Release();
  return id;
}

// Replaces the HTTP client with a scripted one. An update makes the controller ask the factory for
// a client, the fixture keeps a pointer to it, and the test decides when and how it answers.
// Requests, stops and deletions are counted in the shared log, which outlives the clients.
class RoleDownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TestMainThread::get();
    log_ = std::make_shared<FakeHttpLog>();
    // Runs when a download starts. The controller gets the client and disposes of it; client_ is
    // only a borrowed pointer to it.
    AVControlConfig::SetHttpClientFactoryForTesting([this](morvane::av::CXPTaskBase*) {
      auto* client = new FakeHttpClient(log_);
      client_ = client;
      return client;
    });
  }
  void TearDown() override {
    // The factory captures this fixture, so it must be removed before the fixture goes, or a later
    // controller would call into a destroyed object.
    AVControlConfig::SetHttpClientFactoryForTesting(nullptr);
  }

  // The caller owns the returned reference and gives it up through Drop. `at3rd` becomes part of
  // the cache file's name, so two controllers with the same value share a cache.
  AVControlConfig* Make(const std::string& at3rd = "app1", const std::string& id = "stu01") {
    morvane::av::AVContext::StartParam p;
    p.sdk_app_id = 123;
    p.app_id_at3rd = at3rd;
    p.identifier = id;
    return new AVControlConfig(p);
  }
  void Drop(AVControlConfig* config) {
    config->Release();
    // Releasing can leave work for the worker, such as answering a stopped update; waiting here
    // lets the tests check the results right after Drop.
    WorkerSync();
  }
  // Starts an update and answers it with the scripted outcome.
  void Download(AVControlConfig* config, RecordingCallback* cb, std::uint32_t code,
                std::uint32_t status, const std::string& body) {
    config->Update(cb);
    // The client is created on the way through the worker, so client_ can't be relied on before
    // this wait.
    WorkerSync();
    ASSERT_NE(client_.load(), nullptr);
    // Takes the pointer out before completing, because the client is deleted once its answer has
    // been handled. It also leaves null behind, so a client seen later must be a new one.
    client_.exchange(nullptr)->Complete(code, status, body);
    WorkerSync();
  }
  std::string CacheFile(const std::string& at3rd = "app1") {
    char buffer[256];
    // Goes in as the buffer's size and comes back as the length of the path, which is why the
    // string is built from both. The file name is appended directly, so the path must bring its
    // own final separator.
    std::uint32_t length = sizeof buffer;
    morvane::av::GetDocumentsDirectory(buffer, &length);
    return std::string(buffer, length) + "av_control_config_" + at3rd + ".config";
  }
  void WriteCache(const std::string& text, const std::string& at3rd = "app1") {
    std::string bytes = text;
    // Scrambling works in place and is its own inverse: the tests use this same call to turn a
    // cache file back into plain text.
    AVControlConfig::Scramble(&bytes);
    // The stream is a temporary, closed at the end of this statement, so the bytes are in the file
    // before a controller opens it.
    std::ofstream(CacheFile(at3rd), std::ios::binary) << bytes;
  }

  avclient_test::TempHome home_;
  avclient_test::RegisteredRecorder nodes_;
  std::shared_ptr<FakeHttpLog> log_;
  // Atomic because the factory may set it on a different thread from the one the test reads it on.
  std::atomic<FakeHttpClient*> client_{nullptr};
};

TEST_F(RoleDownloadTest, QueryCarriesTheStoredSequenceAndAnEncodedIdentifier) {
  const std::string head =
      "http://127.0.0.1:18448/index.php?sdk_appid=123&sdk_version=115&"
      "interface=Voice_Conf_Download&identifier=";
  // Only a whole number is sent back as the sequence: 7 and -3 appear in the query, while the
  // string "7" and 7.5 leave the parameter out. In the identifier each reserved byte is escaped
  // separately, so the two bytes C3 BC become %C3%BC, while ~._- stay as they are.
  const struct {
    const char* cache;  // the cached document's sequence member, or null for no cache
    const char* identifier;
    std::string tail;
  } rows[] = {
      {nullptr, "stu01", "stu01&platform=4"},
      {"7", "stu01", "stu01&last_update_sequence=7&platform=4"},
      {"\"7\"", "stu01", "stu01&platform=4"},
      {"7.5", "stu01", "stu01&platform=4"},
      {"-3", "stu01", "stu01&last_update_sequence=-3&platform=4"},
      {nullptr, "a b&c=d/\xC3\xBC~._-", "a%20b%26c%3Dd%2F%C3%BC~._-&platform=4"},
  };
  for (const auto& row : rows) {
    std::error_code ec;
    // An earlier row's cache must not reach this one. The error code form keeps a missing file
    // from throwing.
    std::filesystem::remove(CacheFile(), ec);
    // The member is inserted as raw JSON, so "\"7\"" arrives as a string and "7" as a number.
    if (row.cache != nullptr)
      WriteCache(std::string(R"({"data":{"sequence":)") + row.cache +
                 R"(,"conf":[{"role":"S"}]}})");
    AVControlConfig* config = Make("app1", row.identifier);
    if (row.cache != nullptr) {
      // Loads the cache directly, without a queued read. It has to precede the update, whose query
      // is built from the stored document.
      EXPECT_TRUE(config->ConvertAVConfigFromJson());
    }
    auto* cb = new RecordingCallback;
    config->Update(cb);
    WorkerSync();
    {
      // The log is shared with the worker. The inner block gives up the lock before Drop, since
      // removing the client is recorded in the same log.
      std::lock_guard<std::mutex> g(log_->mu);
      ASSERT_FALSE(log_->urls.empty());
      EXPECT_EQ(log_->urls.back(), head + row.tail) << row.identifier;
      EXPECT_EQ(log_->connectMs, 1000u);
      EXPECT_EQ(log_->recvMs, 1000u);
      EXPECT_EQ(log_->retries, 2u);
      EXPECT_FALSE(log_->sinceGiven);
    }
    Drop(config);  // stops the download: its update answers 1
    // Reading the codes after the controller has gone is valid because the test holds its own
    // reference to the callback until Release.
    EXPECT_EQ(cb->Codes(), std::vector<std::int32_t>{1});
    cb->Release();
    // This test never takes the client out, so the pointer would otherwise still name one that
    // Drop has deleted.
    client_ = nullptr;
  }
  std::lock_guard<std::mutex> g(log_->mu);
  EXPECT_EQ(log_->made, log_->deleted);
}

TEST_F(RoleDownloadTest, OutcomesAnswerStoreAndLog) {
  const std::string invalid = "OnDownloadComplete http response invalid json string";
  // The answer and storing are separate results: an empty or wrongly typed conf answers 0, yet
  // keeps nothing and writes the invalid line. An empty body writes the "ok" line but answers 1,
  // and a good document under status 500 is ignored.
  const struct {
    const char* what;
    std::uint32_t code, status;
    std::string body;
    std::int32_t answer;
    bool stored;
    std::string line;  // a line that must be written ("" none checked)
  } rows[] = {
      {"valid", 0, 200, kValidDoc, 0, true, "OnDownloadComplete http response ok"},
      {"empty conf", 0, 200, R"({"data":{"sequence":8,"conf":[]}})", 0, false, invalid},
      {"conf not a list", 0, 200, R"({"data":{"conf":3}})", 0, false, invalid},
      {"not json", 0, 200, "<html>", 1, false, invalid},
      {"empty body", 0, 200, "", 1, false, "OnDownloadComplete http response ok"},
      {"404", 7, 404, "", 1, false, "OnDownloadComplete error dwErrorCode 7 , dwStatusCode 404."},
      {"500 body", 2, 500, kValidDoc, 1, false,
       "OnDownloadComplete error dwErrorCode 2 , dwStatusCode 500."},
  };
  for (const auto& row : rows) {
    avclient_test::AvLogLines lines;
    // A recorder for this row alone, so the exact comparison of nodes below isn't upset by earlier
    // rows.
    avclient_test::RegisteredRecorder nodes;
    AVControlConfig* config = Make();
    auto* cb = new RecordingCallback;
    Download(config, cb, row.code, row.status, row.body);
    auto answers = cb->Answers();
    // Stops the test here if the count is wrong, since answers[0] is read next.
    ASSERT_EQ(answers.size(), 1u) << row.what;
    EXPECT_EQ(answers[0].code, row.answer) << row.what;
    EXPECT_EQ(answers[0].thread, WorkerThreadId()) << row.what;
    // True for the failed rows as well: it tells that an update has finished, not that a document
    // arrived.
    EXPECT_TRUE(config->IsUpdated()) << row.what;
    AVConfigValue doc;
    config->GetConfig(&doc);
    EXPECT_EQ(!doc.IsNull(), row.stored) << row.what;
    EXPECT_GE(lines.Count(row.line), 1) << row.what;
    if (row.stored) EXPECT_EQ(lines.Count(invalid), 0) << row.what;
    using Node = std::pair<std::uint32_t, std::int32_t>;
    // The start is recorded as 1101 with 0 and the end as 1102 with the answer, so the 404 row
    // gives {1101, 0}, {1102, 1}.
    EXPECT_EQ(nodes.StartNodes(), (std::vector<Node>{{1101, 0}, {1102, row.answer}})) << row.what;
    {
      std::lock_guard<std::mutex> g(log_->mu);
      // Checked while the controller still exists: the client goes when its download ends, not
      // with the controller.
      EXPECT_EQ(log_->made, log_->deleted) << row.what;
    }
    cb->Release();
    Drop(config);
  }
}

TEST_F(RoleDownloadTest, RedirectIsAFailureAndNotFollowed) {
  AVControlConfig* config = Make();
  auto* cb = new RecordingCallback;
  config->Update(cb);
  WorkerSync();
  FakeHttpClient* client = client_.exchange(nullptr);
  ASSERT_NE(client, nullptr);
  client->Redirect("http://elsewhere.example/index.php");
  WorkerSync();
  EXPECT_EQ(cb->Codes(), std::vector<std::int32_t>{1});
  {
    std::lock_guard<std::mutex> g(log_->mu);
    // Still one address after the redirect, so the new location was never requested; the client
    // was stopped and then deleted instead.
    EXPECT_EQ(log_->urls.size(), 1u);
    EXPECT_EQ(log_->stopped, 1);
    EXPECT_EQ(log_->deleted, 1);
  }
  cb->Release();
  Drop(config);
}

// A download still running when its object goes answers its update 1, once, as a stopped one.
TEST_F(RoleDownloadTest, AnUpdateRunningWhenTheObjectGoesIsAnsweredOnce) {
  AVControlConfig* config = Make();
  auto* cb = new RecordingCallback;
  config->Update(cb);
  WorkerSync();
  FakeHttpClient* client = client_.exchange(nullptr);
  ASSERT_NE(client, nullptr);
  // Nothing has been answered yet, so the single 1 seen after Drop comes from releasing the
  // controller.
  EXPECT_TRUE(cb->Codes().empty());
  Drop(config);
  EXPECT_EQ(cb->Codes(), std::vector<std::int32_t>{1});
  {
    std::lock_guard<std::mutex> g(log_->mu);
    EXPECT_EQ(log_->deleted, 1);
  }
  cb->Release();
}

TEST_F(RoleDownloadTest, SecondUpdateWhileRunningAnswersBothAndTheFirstDownloadStillLands) {
  AVControlConfig* config = Make();
  auto* first = new RecordingCallback;
  auto* second = new RecordingCallback;
  config->Update(first);
  WorkerSync();
  FakeHttpClient* client = client_.exchange(nullptr);
  ASSERT_NE(client, nullptr);
  // The first client hasn't answered yet, so this arrives in the middle of a download.
  config->Update(second);
  WorkerSync();
  // The superseded one is answered too, not left waiting; no second download starts.
  EXPECT_EQ(first->Codes(), std::vector<std::int32_t>{1});
  EXPECT_EQ(second->Codes(), std::vector<std::int32_t>{1});
  // The pointer was taken out above, so null shows that the factory wasn't called again.
  EXPECT_EQ(client_.load(), nullptr);
  client->Complete(0, 200, kValidDoc);
  WorkerSync();
  // Nothing pending: no further answers, but the reply is stored and 1102 carries its result.
  EXPECT_EQ(first->count.load() + second->count.load(), 2);
  AVConfigValue doc;
  config->GetConfig(&doc);
  EXPECT_EQ(doc["data"]["sequence"].AsInt32(), 7);
  using Node = std::pair<std::uint32_t, std::int32_t>;
  // The second update adds no 1101, and the two refused callbacks account for one {1102, 1}. The
  // final {1102, 0} belongs to the late reply.
  EXPECT_EQ(nodes_.StartNodes(), (std::vector<Node>{{1101, 0}, {1102, 1}, {1102, 0}}));
  first->Release();
  second->Release();
  Drop(config);
}

TEST_F(RoleDownloadTest, CacheRoundTripsScrambledAndReadsOnceWithACallback) {
  AVControlConfig* config = Make();
  auto* cb = new RecordingCallback;
  Download(config, cb, 0, 200, kValidDoc);
  config->Write(cb);
  WorkerSync();
  // The first 0 is the download's and the second the write's, because both used the same callback.
  EXPECT_EQ(cb->Codes(), (std::vector<std::int32_t>{0, 0}));
  AVConfigValue stored;
  // Copied out before the controller goes, for comparison with what the next one loads from the
  // file.
  config->GetConfig(&stored);
  Drop(config);
  cb->Release();

  std::ifstream in(CacheFile(), std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(bytes.empty());
  EXPECT_EQ(bytes.find("\"data\""), std::string::npos);  // not readable as it stands
  std::string plain = bytes;
  AVControlConfig::Scramble(&plain);
  EXPECT_EQ(plain.back(), '\n');
  EXPECT_NE(plain.find(R"("index0":{)"), std::string::npos);  // lists kept in the tree's form

  avclient_test::AvLogLines lines;
  avclient_test::RegisteredRecorder nodes;
  // A new controller starts without a document, so whatever it holds after the read came from the
  // file.
  AVControlConfig* again = Make();
  auto* read = new RecordingCallback;
  again->Read(read);  // from the main thread: answered on the worker (which may run at once)
  WorkerSync();
  ASSERT_EQ(read->Answers().size(), 1u);
  EXPECT_EQ(read->Answers()[0].code, 0);
  EXPECT_EQ(read->Answers()[0].thread, WorkerThreadId());
  AVConfigValue loaded;
  again->GetConfig(&loaded);
  EXPECT_EQ(loaded.GetMembers(), stored.GetMembers());
  EXPECT_EQ(loaded["data"]["conf"]["index0"]["role"].AsString(), "S");
  EXPECT_EQ(loaded["data"]["conf"]["index0"]["audio"]["kbps"].AsInt32(), 24);
  EXPECT_GE(lines.Count("OnReadComplete json string:{"), 1);

  // A second read with a callback does not open the file (gone now) but records 1100 again;
  // without a callback the file is read (and missed).
  std::filesystem::remove(CacheFile());
  again->Read(read);
  again->Read(nullptr);
  WorkerSync();
  // Three reads have been made but only two answers exist, because the last had no callback.
  EXPECT_EQ(read->Codes(), (std::vector<std::int32_t>{0, 0}));
  using Node = std::pair<std::uint32_t, std::int32_t>;
  // The read that missed the deleted file is recorded with 0 too, so 1100 doesn't tell whether a
  // file was found.
  EXPECT_EQ(nodes.StartNodes(), (std::vector<Node>{{1100, 0}, {1100, 0}, {1100, 0}}));
  read->Release();
  Drop(again);
}

TEST_F(RoleDownloadTest, BadCachesAnswerOneAndKeepTheDocument) {
  // Each row gets further than the one before: no bytes, bytes that don't parse, a document
  // without the first role, and a first role that is the number 1.
  const struct {
    const char* what;
    std::string plain;  // written scrambled
    const char* line;   // expected line, or null for no line at all
  } rows[] = {
      {"zero bytes", "", nullptr},
      {"not json", "{{{", "OnReadComplete read from local file invalid string"},
      {"no index0", R"({"data":{"conf":{"index1":{}}}})",
       "OnReadComplete read from local file invalid json content"},
      {"index0 not an object", R"({"data":{"conf":[1]}})",
       "OnReadComplete read from local file invalid json content"},
  };
  for (const auto& row : rows) {
    WriteCache(row.plain);
    avclient_test::AvLogLines lines;
    AVControlConfig* config = Make();
    auto* cb = new RecordingCallback;
    config->Read(cb);
    WorkerSync();
    EXPECT_EQ(cb->Codes(), std::vector<std::int32_t>{1}) << row.what;
    AVConfigValue doc;
    config->GetConfig(&doc);
    EXPECT_TRUE(doc.IsNull()) << row.what;
    if (row.line == nullptr) {
      EXPECT_TRUE(lines.Texts().empty()) << row.what;
    } else {
      EXPECT_EQ(lines.Count(row.line), 1) << row.what;
    }
    // An invalid document is never written over the cache.
    config->Write(cb);
    WorkerSync();
    // The second 1 is the refused write's; the first was the read's.
    EXPECT_EQ(cb->Codes(), (std::vector<std::int32_t>{1, 1})) << row.what;
    cb->Release();
    Drop(config);
  }
}

TEST_F(RoleDownloadTest, UnsafeCacheNamesGiveNoCache) {
  // A dot, a slash or a space anywhere in the name is enough to refuse it, even where no parent
  // directory is meant, as in "a.b".
  for (const char* name : {"../x", "a/b", "a.b", "..", "a b"}) {
    AVControlConfig* config = Make(name);
    EXPECT_EQ(config->CachePath(), "") << name;
    auto* cb = new RecordingCallback;
    Download(config, cb, 0, 200, kValidDoc);
    config->Write(cb);
    config->Read(cb);
    WorkerSync();
    // Only the cache is lost: the download still answers 0, then the write and the read answer 1
    // each.
    EXPECT_EQ(cb->Codes(), (std::vector<std::int32_t>{0, 1, 1})) << name;
    EXPECT_FALSE(config->ConvertAVConfigToXml()) << name;
    cb->Release();
    Drop(config);
  }
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(home_.dir()) / "x"));
  AVControlConfig* plain = Make("app_ID-9");
  // Letters of both cases, digits, underscore and hyphen are accepted, and the path is the one the
  // fixture builds itself.
  EXPECT_EQ(plain->CachePath(), CacheFile("app_ID-9"));
  Drop(plain);
}

TEST_F(RoleDownloadTest, XmlFormRoundTrips) {
  AVControlConfig* config = Make();
  auto* cb = new RecordingCallback;
  Download(config, cb, 0, 200, kValidDoc);
  // Returns its result directly, so the file can be read without waiting for the worker.
  EXPECT_TRUE(config->ConvertAVConfigToXml());
  Drop(config);
  cb->Release();

  std::ifstream in(CacheFile(), std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  AVControlConfig::Scramble(&bytes);
  // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
  // As in the JSON form, the list's first element is named index0.
  EXPECT_EQ(bytes.rfind("<config><data><conf><index0>", 0), 0u) << bytes;

  AVControlConfig* again = Make();
  EXPECT_TRUE(again->ConvertAVConfigFromXml());
  AVConfigValue doc;
  again->GetConfig(&doc);
  // XML holds only text, so reading 7 and 1 as whole numbers shows that the types survive the
  // round trip.
  EXPECT_EQ(doc["data"]["sequence"].AsInt32(), 7);
  EXPECT_EQ(doc["data"]["conf"]["index0"]["role"].AsString(), "S");
  EXPECT_EQ(doc["data"]["conf"]["index0"]["is_default"].AsInt32(), 1);
  Drop(again);

  // Overwrites the good cache with elements that are never closed; the reader must answer false.
  WriteCache("<config><data>");
  AVControlConfig* broken = Make();
  EXPECT_FALSE(broken->ConvertAVConfigFromXml());
  Drop(broken);
}

}  // namespace
