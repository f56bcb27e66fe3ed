/*
 * Drives a logged-in user object with hand-built pushes and image transfers, while recorders stand
 * in for the message manager, the transfer engine, the report store and two task starters. The
 * recorders write to globals, and a test acts on the user object, then takes the call log and
 * compares it. Transfers do not really run: the test fetches the callback the engine was given and
 * answers it itself. SetUp has to install the recorders before the core starts and the user logs
 * in. The picture size functions are tested separately at the end, without the fixture.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imcore/src/errors.h"
#include "imcore/src/link/pic_size.h"
#include "imcore/src/tests/support/core_login.h"
#include "imcore/src/tests/support/fake_msg_parts.h"
#include "imcore/src/tests/support/im_service_peer.h"
#include "proto/imcore/msg_push.pb.h"

namespace imcore {
namespace {

using testing::Calls;
using testing::ImServicePeer;
using testing::SharedEnv;
namespace push = morvane::im::im_service::msg_push;
constexpr char kPushCmd[] = "im_open_push.msg_push";

// Taking the log also empties it, so a check sees only the calls made since the last take.
Calls g_calls;
// Points at the engine made last without owning it, so it may be used only while the user object
// keeps that engine alive.
std::atomic<testing::RecordingEngine*> g_engine{nullptr};
std::atomic<int> g_reports{0};
// Starts at -1 so that a 0 read later proves a successful report was made.
std::atomic<int32_t> g_last_report_code{-1};

class CountingStore final : public IReportStore {
 public:
  void AddEvent(const SdkReportItem& item) override {
    ++g_reports;
    g_last_report_code = item.code;
  }
  void AddDeviceId(const DeviceId&) override {}
  void AddMsgStat(const std::map<uint32_t, std::map<uint32_t, uint32_t>>&) override {}
  void Report() override {}
};

class ProgressNotify final : public INotify {
 public:
  void OnUploadProgress(const MsgPtr& msg, uint32_t elem, int32_t task_id,
                        int32_t percent) override {
    g_calls.Add("progress:" + std::to_string(task_id) + "=" + std::to_string(percent));
  }
};

class PushTest : public ::testing::Test {
 protected:
  // Order matters: the recorders and the scripted service are in place before the core starts,
  // because the login already uses them.
  void SetUp() override {
    UserParts::Update([](UserParts& p) {
      // The flag is true only for the user "late", whom the readiness test creates without logging
      // in.
      p.msg_manager = [](const std::string& id) {
        return std::make_shared<testing::RecordingMsgManager>(&g_calls, id == "late");
      };
      p.transfer_engine = [] {
        auto e = std::make_unique<testing::RecordingEngine>();
        // The plain pointer is kept before ownership passes to the caller, as the tests need to
        // reach the engine afterwards.
        g_engine = e.get();
        return e;
      };
      p.report_store = [](const std::string&, const std::string&) {
        return std::make_unique<CountingStore>();
      };
      p.start_msg_sync_do_result = [](const std::string&) { g_calls.Add("sync"); };
      p.start_status_notify = [](const std::string&, const WireMsg&) { g_calls.Add("status"); };
    });
    peer_.Serve(*SharedEnv());
    testing::StartCore();
    UserConfig config;
    config.notify = std::make_shared<ProgressNotify>();
    ASSERT_TRUE(testing::LoginReady("alice", "1001", config));
    user_ = IMCoreCtx::GetInstance().GetUserImp("alice");
    // Throws away whatever the login itself recorded, so each test starts with an empty log.
    g_calls.Take();
  }
  void TearDown() override {
    user_.reset();
    IMCoreCtx::GetInstance().Shutdown();
  }

  static std::string Push(uint32_t type, uint32_t subtype, uint64_t extra, uint32_t no_ack = 0,
                          uint32_t sync = 1) {
    push::ReqBody req;
    auto* head = req.mutable_msg()->mutable_msg_head();
    head->mutable_content_head()->set_uint32_msg_type(type);
    head->mutable_content_head()->set_uint32_sub_type(subtype);
    head->mutable_content_head()->set_uint32_server_time(
        static_cast<uint32_t>(IMCoreCtx::GetInstance().GetTime()));
    // An extra of 0 leaves the field out of the message instead of sending a zero.
    if (extra) head->mutable_extra_info()->set_uint64_stat_flag(extra);
    req.set_bytes_push_token("tok");
    req.set_uint32_sync_flag(sync);
    req.set_uint32_no_ack(no_ack);
    return req.SerializeAsString();
  }

  ImServicePeer peer_;
  std::shared_ptr<UserImp> user_;
};

TEST_F(PushTest, EveryTypeAndSubtypeRoutesAsTheTableSays) {
  // The calls are compared in order, so a row also fixes the sequence: for 561/6 the statistic
  // comes first, then the message, then the sync.
  struct Row {
    uint32_t type;
    std::vector<uint32_t> subtypes;
    std::vector<std::string> calls;  // with the statistic where one is kept
    const char* stat;                // the statistic call, left out when extra is 30000
    bool answer;
  } rows[] = {
      {561, {6}, {"stat1", "c2c", "sync"}, "stat1", false},
      {561, {32, 33, 55}, {"c2c", "sync"}, nullptr, false},
      {561, {34}, {"sync"}, nullptr, false},
      {561, {51}, {"status"}, nullptr, false},
      {561, {92, 93}, {"online"}, nullptr, false},
      {561, {7}, {}, nullptr, false},
      {564, {6, 94}, {"group", "stat2"}, "stat2", false},
      {564, {20}, {"group", "online"}, nullptr, false},
      {564, {23}, {"c2c", "sync"}, nullptr, false},
      {564, {56, 92}, {"online"}, nullptr, false},
      {564, {7}, {}, nullptr, false},
      {565, {6, 20, 23, 32, 33, 55, 94}, {"self"}, nullptr, false},
      {565, {7}, {}, nullptr, false},
      {999, {6}, {}, nullptr, true},
  };
  for (const Row& row : rows) {
    for (uint32_t sub : row.subtypes) {
      for (uint64_t extra : {uint64_t{0}, uint64_t{30000}}) {
        SCOPED_TRACE(std::to_string(row.type) + "/" + std::to_string(sub) + " extra " +
                     std::to_string(extra));
        // The expected return is true for the unknown type 999 alone. The handled types return
        // false even when their work was started.
        EXPECT_EQ(user_->ManualPush(Push(row.type, sub, extra)), row.answer);
        std::vector<std::string> want = row.calls;
        // For 561/6 with extra 30000 the list becomes c2c, sync. A row's stat must also appear in
        // its calls, since erasing at the end iterator is undefined.
        if (extra == 30000 && row.stat) want.erase(std::find(want.begin(), want.end(), row.stat));
        EXPECT_EQ(g_calls.Take(), want);
      }
    }
  }
}

TEST_F(PushTest, AcknowledgementUnlessField4Is1WithField2EchoedAndField1Absent) {
  // The 2 shows that only the exact value 1 suppresses the acknowledgement, not just any non-zero
  // value.
  for (uint32_t no_ack : {1u, 0u, 2u}) {
    SCOPED_TRACE(no_ack);
    // The service keeps the requests of earlier rounds, so the check is on growth and not on the
    // total.
    const size_t before = peer_.Bodies(kPushCmd).size();
    user_->ManualPush(Push(564, 6, 0, no_ack));
    auto bodies = peer_.Bodies(kPushCmd);
    if (no_ack == 1) {
      EXPECT_EQ(bodies.size(), before);
      continue;
    }
    ASSERT_EQ(bodies.size(), before + 1);
    push::RspBody ack;
    ASSERT_TRUE(ack.ParseFromString(bodies.back()));
    EXPECT_EQ(ack.bytes_push_token(), "tok");
    EXPECT_FALSE(ack.has_msg_cmd_error_code());
  }
  // A sync flag without bit 0 starts no sync.
  g_calls.Take();
  // The flag 2 has bit 0 clear, so the sync that normally follows c2c for subtype 32 is left out.
  user_->ManualPush(Push(561, 32, 0, 0, 2));
  EXPECT_EQ(g_calls.Take(), std::vector<std::string>{"c2c"});
}

TEST_F(PushTest, UnparsablePushAndPushAfterTheManagerIsGoneAnswerFalseUnacknowledged) {
  // Both bytes have the continuation bit set, so the field tag never ends and parsing fails.
  EXPECT_FALSE(user_->ManualPush("\xff\xff"));
  user_->UnInitUser();
  EXPECT_FALSE(user_->ManualPush(Push(564, 6, 0)));
  // Type 999 answered true while the manager existed; false here shows that the missing manager is
  // decisive whatever the type.
  EXPECT_FALSE(user_->ManualPush(Push(999, 6, 0)));
  EXPECT_TRUE(peer_.Bodies(kPushCmd).empty());
  EXPECT_TRUE(g_calls.Take().empty());
}

// Both sinks live on the test's stack and do not delete themselves, so they must outlast the
// request they are passed to.
struct UploadSink : IImageUploadCallback {
  void Done(const ImageUploadResult& r) override {
    done = true;
    result = r;
  }
  void Fail(int32_t c, const std::string& t) override {
    code = c;
    text = t;
  }
  bool done = false;
  ImageUploadResult result;
  int32_t code = 0;
  std::string text;
};

struct DownloadSink : IApplyDownloadFileCallback {
  void Done(const std::vector<std::string>& u) override { urls = u; }
  void Fail(int32_t c, const std::string& t) override {
    code = c;
    text = t;
  }
  std::vector<std::string> urls;
  int32_t code = 0;
  std::string text;
};

// The second user is initialised but never logged in. Each refusal must reach the sink before the
// call returns, as nothing here waits for it.
TEST_F(PushTest, TransfersBeforeReadinessAreRefused) {
  ASSERT_TRUE(IMCoreCtx::GetInstance().InitUser(testing::kSdkAppId, "36862", "1400000001", "late",
                                                "1002", "a2", "", "", UserConfig(), nullptr));
  auto late = IMCoreCtx::GetInstance().GetUserImp("late");
  UploadSink up;
  EXPECT_EQ(late->SubmitUploadTask("/tmp/a.jpg", &up, 1), 0);
  EXPECT_EQ(up.code, 6018);
  EXPECT_EQ(up.text, "need to init before upload image");
  DownloadSink down;
  EXPECT_FALSE(late->ApplyDownloadFile(ApplyDownloadFileReq{0, 0, 2, "u"}, &down));
  EXPECT_EQ(down.code, 6014);
  EXPECT_EQ(down.text, "current user not login");
  EXPECT_EQ(late->GetUploadProgress(42), 0);
  EXPECT_EQ(late->CompressPic("a", "b", 1), 1);
}

TEST_F(PushTest, UploadFillsTheThreeSizesAndReportsProgressUnderItsTaskId) {
  UploadSink sink;
  const int32_t id = user_->SubmitUploadTask("/tmp/a.jpg", &sink, 2);
  EXPECT_EQ(id, 42);
  auto* cb = g_engine.load()->uploads.at(0);
  cb->OnProgress(50);
  EXPECT_EQ(g_calls.Take(), std::vector<std::string>{"progress:42=50"});
  const int before = g_reports.load();
  // Types 1, 2 and 4 fill the original, thumbnail and large entries, and type 9 is ignored. Only
  // the original brings a width and height; the other two are calculated from it.
  cb->OnSuccess({{"uuid1", 1, "http://o", 1000, 1000, 500},
                 {"uuid1", 2, "http://t", 100, 0, 0},
                 {"uuid1", 4, "http://l", 500, 0, 0},
                 {"uuid1", 9, "http://x", 1, 0, 0}});
  ASSERT_TRUE(sink.done);
  const ImageUploadResult& r = sink.result;
  EXPECT_EQ(r.uuid, "uuid1");
  EXPECT_EQ(r.orig.url, "http://o");
  EXPECT_EQ(r.orig.size, 1000u);
  EXPECT_EQ(r.orig.width, 1000);
  EXPECT_EQ(r.orig.height, 500);
  EXPECT_EQ(r.thumb.url, "http://t");
  EXPECT_EQ(r.thumb.size, 100u);
  // The shorter side, 500, is reduced to 198, and the longer one follows: 1000 * 198 / 500 = 396.
  EXPECT_EQ(r.thumb.width, 396);
  EXPECT_EQ(r.thumb.height, 198);
  EXPECT_EQ(r.large.url, "http://l");
  EXPECT_EQ(r.large.size, 500u);
  EXPECT_EQ(r.large.width, 1000);  // shorter side under 720: unchanged
  EXPECT_EQ(r.large.height, 500);
  EXPECT_EQ(g_reports.load(), before + 1);
  EXPECT_EQ(g_last_report_code.load(), 0);
  // The last progress passed on was 50, so the 100 comes from the success itself.
  EXPECT_EQ(user_->GetUploadProgress(id), 100);

  UploadSink failed;
  user_->SubmitUploadTask("/tmp/b.jpg", &failed, 2);
  // The engine's code has to reach both the caller and the report unchanged.
  g_engine.load()->uploads.at(1)->OnError(-983, "upload success but url is empty");
  EXPECT_EQ(failed.code, -983);
  EXPECT_EQ(g_last_report_code.load(), -983);
}

// Two equal requests get different answers. The first answer includes type 2 and yields its url;
// the second has type 1 only and fails with 6009, although the engine reported success.
TEST_F(PushTest, DownloadAnswerGivesTheRequestedTypesUrlOr6009) {
  DownloadSink found, missing;
  EXPECT_TRUE(user_->ApplyDownloadFile(ApplyDownloadFileReq{1, 2, 2, "u"}, &found));
  EXPECT_TRUE(user_->ApplyDownloadFile(ApplyDownloadFileReq{1, 2, 2, "u"}, &missing));
  auto& downloads = g_engine.load()->downloads;
  downloads.at(0)->OnSuccess({{"u", 1, "http://one", 1, 0, 0}, {"u", 2, "http://two", 1, 0, 0}});
  downloads.at(1)->OnSuccess({{"u", 1, "http://one", 1, 0, 0}});
  EXPECT_EQ(found.urls, std::vector<std::string>{"http://two"});
  EXPECT_EQ(missing.code, 6009);
  EXPECT_EQ(missing.text, "resource url not found");
}

TEST_F(PushTest, RefusedDownloadAnswersTheCallerOnceAndFreesItsCallback) {
  using Download = testing::RecordingEngine::Download;
  // In the first case the engine refuses without a word, so the user object must supply the
  // answer, 7000. In the second the engine has already answered with -988, and a further answer
  // would be one too many.
  struct Case {
    Download mode;
    int32_t code;
    const char* text;
  } cases[] = {{Download::kRefuseSilently, 7000, "Unknown ERROR"},
               {Download::kRefuseAnswered, -988, "sdk not initialed"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    g_engine.load()->download_mode = c.mode;
    // Counts the failures and still forwards them, so that one sink shows both how often it was
    // answered and with what.
    struct Counting : DownloadSink {
      void Fail(int32_t c, const std::string& t) override {
        ++fails;
        DownloadSink::Fail(c, t);
      }
      int fails = 0;
    } sink;
    EXPECT_FALSE(user_->ApplyDownloadFile(ApplyDownloadFileReq{1, 2, 2, "u"}, &sink));
    EXPECT_EQ(sink.fails, 1);
    EXPECT_EQ(sink.code, c.code);
    EXPECT_EQ(sink.text, c.text);
  }
  // The leak check at exit shows no request callback was left behind.
}

// The shorter side is limited to 198 for thumbnails and 720 for large pictures. Pictures at or
// below the limit keep their size, and 0x0 stays 0x0 without a division by zero.
TEST(PicSize, ShorterSideIsCappedAndAspectKept) {
  struct Case {
    // The scaled side is rounded up, not to the nearest: for 2001x1440 the thumbnail width is 2001
    // * 198 / 1440 = 275.14, giving 276, and the large width 1000.5 gives 1001.
    int32_t w, h, tw, th, lw, lh;
  } cases[] = {
      {1000, 500, 396, 198, 1000, 500},  {500, 1000, 198, 396, 500, 1000},
      {2000, 1440, 275, 198, 1000, 720}, {100, 50, 100, 50, 100, 50},
      {198, 198, 198, 198, 198, 198},    {0, 0, 0, 0, 0, 0},
      {1000, 199, 995, 198, 1000, 199},  {2001, 1440, 276, 198, 1001, 720},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    EXPECT_EQ(GetThumbWidth(c.w, c.h), c.tw);
    EXPECT_EQ(GetThumbHeight(c.w, c.h), c.th);
    EXPECT_EQ(GetLargeWidth(c.w, c.h), c.lw);
    EXPECT_EQ(GetLargeHeight(c.w, c.h), c.lh);
  }
}

}  // namespace
}  // namespace imcore
