// The cloud role controller: the lookups with their fallbacks and built-in sections, the
// process-wide fallback entry, and the update sequence's status words, answered on the main
// thread after the call.

#include <gtest/gtest.h>

#include <fstream>

#include "av/client/Config/AVCloudTorvelEngineCtrlImpl.h"
#include "av/client/Config/AVControlConfig.h"
#include "av/client/tests/support/AvLogLines.h"
#include "av/client/tests/support/FakeHttpClient.h"
#include "av/client/tests/support/RoleConfigSupport.h"
#include "avbase/common/GetDocumentsDirectory.h"
#include "avbase/tests/support/TestMainThread.h"

namespace {

using avbase_test::TestMainThread;
using avbase_test::WorkerSync;
using avclient_test::FakeHttpClient;
using avclient_test::FakeHttpLog;
using avclient_test::RecordingCallback;
using morvane::av::AVCloudTorvelEngineCtrlImpl;
using morvane::av::AVConfigValue;

// Builds one entry of the document. A null isDefault leaves the member out altogether, which is
// different from setting it to 0.
AVConfigValue CloudEntry(const char* role, const AVConfigValue& isDefault, int fps) {
  AVConfigValue entry = AVConfigValue::s_emptyObject;
  entry["role"] = role;
  if (!isDefault.IsNull()) entry["is_default"] = isDefault;
  entry["video"]["fps"] = fps;
  return entry;
}

AVConfigValue CloudDoc(const std::vector<AVConfigValue>& entries) {
  AVConfigValue doc = AVConfigValue::s_emptyObject;
  doc["data"]["sequence"] = 1;
  // The section starts as an empty object, so a document without entries still has it. Entries are
  // then added by number.
  doc["data"]["conf"] = AVConfigValue::s_emptyObject;
  for (size_t i = 0; i < entries.size(); ++i)
    doc["data"]["conf"][static_cast<int>(i)] = entries[i];
  return doc;
}

TEST(CloudCtrlLookups, RolesDefaultsAndFallbacks) {
  TestMainThread::get();
  using morvane::av::GetDefaultParamFromConfig;
  using morvane::av::GetRoleParamFromConfig;
  const AVConfigValue none;
  std::vector<AVConfigValue> eleven;
  // Entries 2 and 10 are both marked as default. Members are walked in the order of their names as
  // text, where "index10" comes before "index2", so the default lookup finds the entry with fps
  // 10.
  for (int i = 0; i < 11; ++i)
    eleven.push_back(CloudEntry(("R" + std::to_string(i)).c_str(),
                                AVConfigValue(i == 2 || i == 10 ? 1 : 0), i));
  // A role must match in full, and the first match wins. The default mark counts only as the
  // integer 1; the double 1.0 and the boolean true are not taken. A document without data, or a
  // null one, gives a null answer.
  const struct {
    const char* what;
    AVConfigValue doc;
    const char* role;     // looked up by name, or null for the default lookup
    int fps;              // the found entry's video fps, or -1 for a null answer
  } rows[] = {
      {"first of two S", CloudDoc({CloudEntry("S", none, 1), CloudEntry("S", none, 2)}), "S", 1},
      {"no such role", CloudDoc({CloudEntry("S", none, 1)}), "T", -1},
      {"role is a prefix", CloudDoc({CloudEntry("Student", none, 1)}), "Stu", -1},
      {"index10 before index2", CloudDoc(eleven), nullptr, 10},
      {"default as double", CloudDoc({CloudEntry("S", AVConfigValue(1.0), 1)}), nullptr, -1},
      {"default as boolean", CloudDoc({CloudEntry("S", AVConfigValue(true), 1)}), nullptr, -1},
      {"default int 1", CloudDoc({CloudEntry("S", AVConfigValue(1), 4)}), nullptr, 4},
      {"no data", AVConfigValue::s_emptyObject, "S", -1},
      {"null document", AVConfigValue(), nullptr, -1},
  };
  for (const auto& row : rows) {
    AVConfigValue found =
        row.role ? GetRoleParamFromConfig(row.doc, row.role) : GetDefaultParamFromConfig(row.doc);
    if (row.fps < 0) {
      EXPECT_TRUE(found.IsNull()) << row.what;
    } else {
      EXPECT_EQ(found["video"]["fps"].AsInt32(), row.fps) << row.what;
    }
  }
}

class CloudCtrlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TestMainThread::get();
    log_ = std::make_shared<FakeHttpLog>();
    // The client is made during the update while the test is polling for it, which is why client_
    // is atomic. The callable holds this fixture, so TearDown has to take it out again.
    morvane::av::AVControlConfig::SetHttpClientFactoryForTesting(
        [this](morvane::av::CXPTaskBase*) {
          auto* client = new FakeHttpClient(log_);
          client_ = client;
          return client;
        });
    morvane::av::AVContext::StartParam p;
    p.sdk_app_id = 123;
    p.app_id_at3rd = "app1";
    p.identifier = "stu01";
    ctrl_ = new AVCloudTorvelEngineCtrlImpl(p);
  }
  void TearDown() override {
    // The controller goes first, then the worker and the main loop are emptied, so nothing is left
    // that could still use the factory or the fixture when they go.
    if (ctrl_ != nullptr) ctrl_->Release();
    WorkerSync();
    TestMainThread::get().drain();
    morvane::av::AVControlConfig::SetHttpClientFactoryForTesting(nullptr);
  }
  std::string CacheFile() {
    char buffer[256];
    // Goes in as the size of the buffer and comes back as the length of the path.
    std::uint32_t length = sizeof buffer;
    morvane::av::GetDocumentsDirectory(buffer, &length);
    // The name ends in the app_id_at3rd of the start parameters, so it has to change together with
    // them.
    return std::string(buffer, length) + "av_control_config_app1.config";
  }
  FakeHttpClient* WaitClient() {
    TestMainThread::get().runUntil([this] { return client_.load() != nullptr; });
    WorkerSync();  // the update that made the client has set its sink and started it
    // Taking the pointer out leaves null behind, so a later non-null value can only mean that
    // another client was made.
    return client_.exchange(nullptr);
  }

  avclient_test::TempHome home_;
  avclient_test::RegisteredRecorder nodes_;
  std::shared_ptr<FakeHttpLog> log_;
  std::atomic<FakeHttpClient*> client_{nullptr};
  AVCloudTorvelEngineCtrlImpl* ctrl_ = nullptr;
};

// With no document and no fallback entry, only the three section getters for audio, video and net
// have built-in values. Lookups by role, the whole default entry and the whole document stay null.
TEST_F(CloudCtrlTest, EmptyControllerFallsBackToBuiltInSections) {
  AVConfigValue audio = ctrl_->GetDefaultAudioParam();
  EXPECT_EQ(audio.GetMembers().size(), 11u);
  EXPECT_EQ(audio["sample_rate"].AsInt32(), 48000);
  EXPECT_EQ(audio["codec_prof"].AsInt32(), 4106);
  EXPECT_EQ(audio["kbps"].AsInt32(), 24);
  AVConfigValue video = ctrl_->GetDefaultVideoParam();
  EXPECT_EQ(video.GetMembers().size(), 15u);
  EXPECT_EQ(video["format_fix_height"].AsInt32(), 368);
  EXPECT_EQ(video["format_max_width"].AsInt32(), -1);
  EXPECT_EQ(ctrl_->GetDefaultNetParam()["rc_init_delay"].AsInt32(), 1500);
  EXPECT_TRUE(ctrl_->GetRoleAudioParam("S").IsNull());
  EXPECT_TRUE(ctrl_->GetDefaultParam().IsNull());
  EXPECT_TRUE(ctrl_->GetAllParam().IsNull());
}

TEST_F(CloudCtrlTest, FallbackEntryIsSetByJsonAndClearedByAnyControllersEnd) {
  avclient_test::AvLogLines lines;
  EXPECT_EQ(ctrl_->SetDefaultParam(R"({"video":{"fps":10}})"), 0);
  AVConfigValue video = ctrl_->GetDefaultVideoParam();
  // The entry's video section replaces the built-in one as a whole; the two are not merged, so fps
  // is its only member. Audio is not in the entry and therefore still comes from the built-in
  // section.
  EXPECT_EQ(video.GetMembers(), std::vector<std::string>{"fps"});
  EXPECT_EQ(video["fps"].AsInt32(), 10);
  EXPECT_EQ(ctrl_->GetDefaultAudioParam()["sample_rate"].AsInt32(), 48000);  // built in

  // Invalid text gives 1 and a log line, and the entry set before stays in force.
  EXPECT_EQ(ctrl_->SetDefaultParam("{not json"), 1);
  EXPECT_EQ(lines.Count("SetDefaultParam invalid json content"), 1);
  EXPECT_EQ(ctrl_->GetDefaultVideoParam()["fps"].AsInt32(), 10);  // kept

  morvane::av::AVContext::StartParam p;
  auto* other = new AVCloudTorvelEngineCtrlImpl(p);
  // The entry is shared by the process and cleared when a controller ends, even one that never set
  // it. The first controller is then back at the built-in 15.
  other->Release();
  EXPECT_EQ(ctrl_->GetDefaultVideoParam()["fps"].AsInt32(), 15);  // built in again
}

TEST_F(CloudCtrlTest, StatusWordsOfTheUpdateSequence) {
  const std::string doc =
      R"({"data":{"sequence":7,"conf":[{"role":"S","is_default":1,"audio":{"kbps":30}}]}})";
  // The status word has two parts. The high byte is 1 with a cached file and 2 without; the low
  // byte is 1 when the download succeeded and 2 when it failed. So 257 is 0x101, 513 is 0x201, 258
  // is 0x102 and 514 is 0x202.
  const struct {
    bool cache;
    std::uint32_t code;
    std::int32_t status;
  } rows[] = {{true, 0, 257}, {false, 0, 513}, {true, 5, 258}, {false, 5, 514}};
  for (const auto& row : rows) {
    std::error_code ec;
    std::filesystem::remove(CacheFile(), ec);
    if (row.cache) {
      std::string bytes = doc + "\n";
      // The cache file holds scrambled text, so the test has to write it in that form for the
      // controller to read it.
      morvane::av::AVControlConfig::Scramble(&bytes);
      std::ofstream(CacheFile(), std::ios::binary) << bytes;
    }
    // A controller updates only once, so each row needs a new one, made after the cache file has
    // been put in place or removed.
    if (ctrl_ != nullptr) ctrl_->Release();
    morvane::av::AVContext::StartParam p;
    p.app_id_at3rd = "app1";
    ctrl_ = new AVCloudTorvelEngineCtrlImpl(p);

    auto* cb = new RecordingCallback;
    // Marks the time spent inside the call, so that an answer given before the call returns is
    // recorded as insideCall.
    cb->inCall = true;
    ctrl_->TryUpdateParamOnlyOnce(cb);
    cb->inCall = false;
    FakeHttpClient* client = WaitClient();
    ASSERT_NE(client, nullptr);
    // The download is still open, so the update does not count as done yet, even in the rows with
    // a cached file.
    EXPECT_FALSE(ctrl_->IsParamUpdated());
    client->Complete(row.code, row.code == 0 ? 200 : 0, row.code == 0 ? doc : "");
    TestMainThread::get().runUntil([cb] { return cb->count.load() == 1; });
    WorkerSync();
    auto answers = cb->Answers();
    ASSERT_EQ(answers.size(), 1u) << row.status;
    EXPECT_EQ(answers[0].code, row.status);
    EXPECT_EQ(answers[0].thread, morvane::av::xpthread_selfid());  // the main thread
    EXPECT_FALSE(answers[0].insideCall);
    EXPECT_TRUE(ctrl_->IsParamUpdated());
    // A successful download is saved; the role lookups read the new document.
    EXPECT_EQ(std::filesystem::exists(CacheFile()), row.cache || row.code == 0) << row.status;
    // With a cache and a failed download, 30 comes from the cached file. With neither there is no
    // document to read, so that row is left out.
    if (row.cache || row.code == 0)
      EXPECT_EQ(ctrl_->GetRoleAudioParam("S")["kbps"].AsInt32(), 30) << row.status;

    // Asked again on the main thread: the stored word, posted, no second download.
    cb->inCall = true;
    ctrl_->TryUpdateParamOnlyOnce(cb);
    cb->inCall = false;
    // Still one answer directly after the call: the second is only posted and arrives once the
    // main loop runs.
    EXPECT_EQ(cb->count.load(), 1);
    TestMainThread::get().runUntil([cb] { return cb->count.load() == 2; });
    EXPECT_EQ(cb->Codes(), (std::vector<std::int32_t>{row.status, row.status}));
    EXPECT_EQ(client_.load(), nullptr);
    cb->Release();
  }
}

TEST_F(CloudCtrlTest, AnswerAfterTheControllerIsGoneIsDropped) {
  auto* cb = new RecordingCallback;
  ctrl_->TryUpdateParamOnlyOnce(cb);
  FakeHttpClient* client = WaitClient();
  ASSERT_NE(client, nullptr);
  ctrl_->Release();  // stops the download
  // Keeps TearDown from releasing the controller a second time.
  ctrl_ = nullptr;
  // Both queues are emptied before the count is read, so an answer still on its way would be seen
  // here.
  WorkerSync();
  TestMainThread::get().drain();
  EXPECT_EQ(cb->count.load(), 0);
  std::lock_guard<std::mutex> g(log_->mu);
  // The client was deleted exactly once although its download never completed. The lock is needed
  // because the log is shared with the clients.
  EXPECT_EQ(log_->deleted, 1);
  cb->Release();
}

}  // namespace
