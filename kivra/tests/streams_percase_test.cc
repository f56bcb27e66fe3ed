// Push and record streams against the group-video service behind the relay peer, the real
// access layer in between (in-process packet module on a manual clock): the request fields, the
// results, every failure per request and a relay that refuses to send. One process per case.
#include <unistd.h>

#include <filesystem>

#include "av/client/SorelContext.h"
#include "harl/HarlSDK/source/HarlSDK.h"
#include "harl/OMBRASDK/OmbraSDKProxy.h"
#include "imcore/src/ctx.h"
#include "imcore/src/tests/support/fake_parts.h"
#include "kivra/KivraLoginManager.h"
#include "kivra/KivraPushStream.h"
#include "kivra/KivraRecordStream.h"
#include "kivra/KivraSDK.h"
#include "kivra/tests/support/FakeSorel.h"
#include "kivra/tests/support/KivraTestKit.h"
#include "orlet/OrletStartup.h"
#include "orlet/tests/support/AvRelayRoad.h"
#include "orlet/tests/support/LoopbackRoad.h"
#include "platform/Settings.h"
#include "tests/peer/sso/LoopbackSsoService.h"

namespace kivra {
namespace {

using orlet::testing::AnswerSlot;
using peer::sso::AvRelayPeer;
using peer::sso::CommOprPeer;

// Each request helper sends for room 5 and relation 6, expects a return of 0, lets the traffic
// settle and hands back the slot in which the callbacks noted their text. A case can therefore
// compare the slot's whole list at once, and a second answer to one request would show up as an
// extra entry.
class KivraStreamsTest : public orlet::testing::AvRelayRoad {
 protected:
  // The app id set here is the one RequestFields expects back in head field 10.
  void SetUp() override {
    AvRelayRoad::SetUp();
    KivraSDK::getInstance().setAppId(kSdkAppId);
    login();
  }
  // Flattens a failure to "fail:module:code:text", for example "fail:KivraSDK:12:room closed", so
  // that one string comparison covers all three parts. The lambda holds the slot by shared pointer
  // and stays valid after the helper's own frame is gone.
  static KivraFail failTo(const std::shared_ptr<AnswerSlot>& s) {
    return [s](const std::string& m, int32_t c, const std::string& t) {
      s->note("fail:" + m + ":" + std::to_string(c) + ":" + t);
    };
  }
  std::shared_ptr<AnswerSlot> pushStart(const std::shared_ptr<KivraPushOption>& o) {
    auto s = slot();
    EXPECT_EQ(KivraPushStream::shareInstance().requestMultiVideoStreamerStart(
                  5, 6, o, std::nullopt,
                  [s](const std::optional<orlet::AVStreamerResp>& r) {
                    // An absent response gets its own text, because a present one without
                    // addresses is also a success and prints its two numbers.
                    if (!r) return s->note("ok:nil");
                    std::string out = "ok:" + std::to_string(r->channelID) + "/" +
                                      std::to_string(r->recordTaskId);
                    for (const auto& u : r->urls)
                      out += ":" + std::to_string(u.type) + "," + u.playUrl + "," +
                             std::to_string(u.rateType);
                    s->note(out);
                  },
                  failTo(s)),
              0);
    returned(s);
    settle();
    return s;
  }
  // Success carries no value here, so the slot can only read "ok" or a failure text.
  std::shared_ptr<AnswerSlot> pushStop(const std::vector<uint64_t>& ids) {
    auto s = slot();
    EXPECT_EQ(KivraPushStream::shareInstance().requestMultiVideoStreamerStop(
                  5, 6, ids, [s] { s->note("ok"); }, failTo(s)),
              0);
    returned(s);
    settle();
    return s;
  }
  std::shared_ptr<AnswerSlot> recordStart(const std::shared_ptr<KivraRecordOption>& o) {
    auto s = slot();
    EXPECT_EQ(KivraRecordStream::shareInstance().requestMultiVideoRecorderStart(
                  5, 6, o, [s] { s->note("ok"); }, failTo(s)),
              0);
    returned(s);
    settle();
    return s;
  }
  // Keeps three successes apart: "ok:nil" for no list, plain "ok" for an empty list, and
  // "ok:a.mp4:b.mp4" for two names.
  std::shared_ptr<AnswerSlot> recordStop() {
    auto s = slot();
    EXPECT_EQ(KivraRecordStream::shareInstance().requestMultiVideoRecorderStop(
                  5, 6,
                  [s](const std::optional<std::vector<std::string>>& n) {
                    if (!n) return s->note("ok:nil");
                    std::string out = "ok";
                    for (const auto& x : *n) out += ":" + x;
                    s->note(out);
                  },
                  failTo(s)),
              0);
    returned(s);
    settle();
    return s;
  }
  // EXPECT_FALSE records a failure but does not stop the case, so an empty list must still return
  // something. Calling back() on it would be undefined behaviour; the blank request makes the
  // caller's field checks fail instead.
  CommOprPeer::Request lastRequest() {
    auto reqs = relay_->commOpr().requests();
    EXPECT_FALSE(reqs.empty());
    return reqs.empty() ? CommOprPeer::Request{} : reqs.back();
  }
};

// Every request is checked from the peer's side, after its answer came back. The push start runs
// once per row because its optional fields come and go with the option's values; the stop and the
// two record requests need one shape each.
TEST_F(KivraStreamsTest, RequestFields) {
  struct Row {
    const char* name;
    std::optional<std::string> channelName, channelDesc;
    int64_t encodeType, recordFileType;
    bool audio;
  };
  const Row rows[] = {
      {"empty channel texts", "", "", 0, 0, false},
      {"all set", "class", "maths", 4, 1, true},
      {"no texts at all", std::nullopt, std::nullopt, 6, 0, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    auto o = std::make_shared<KivraPushOption>();
    o->channelInfo = std::make_shared<KivraChannelInfo>();
    o->channelInfo->channelName = r.channelName;
    o->channelInfo->channelDesc = r.channelDesc;
    o->encodeType = r.encodeType;
    o->recrodFileType = r.recordFileType;
    o->isAudioPush = r.audio;
    // No answer was scripted for the peer, so the request succeeds and the callback gets no
    // response object.
    EXPECT_EQ(pushStart(o)->all(), (std::vector<std::string>{"ok:nil"}));
    CommOprPeer::Request q = lastRequest();
    EXPECT_TRUE(q.wellFormed);
    EXPECT_EQ(q.subCmd, 320);
    EXPECT_EQ(q.signature, "0");
    EXPECT_EQ(q.roomId, 5u);
    EXPECT_EQ(q.head.at(1), 6u) << "body command";
    // The head's body command and the field holding the body agree: 6 and 6 for push, 5 and 5 for
    // record further down.
    EXPECT_EQ(q.head.at(5), 6u) << "relation id";
    EXPECT_EQ(q.head.at(6), 1001u);
    EXPECT_EQ(q.head.at(10), static_cast<uint64_t>(kSdkAppId));
    EXPECT_EQ(q.bodyField, 6u);
    // Field 1 tells start from stop: 1 here, 2 in both stop requests below.
    EXPECT_EQ(q.numbers[1], (std::vector<uint64_t>{1}));
    // The first row has encode type 0 and still expects {0}. This differs from fields 14 and 20,
    // which are left out when their value is zero or false.
    EXPECT_EQ(q.numbers[2], (std::vector<uint64_t>{uint64_t(r.encodeType)})) << "always sent";
    // Absent and empty texts look alike on the wire: rows one and three both expect no field 4 or
    // 5, and only "class" and "maths" are sent. In each row the name and the description are both
    // filled or both not, so one flag serves for the two fields.
    const bool texts = r.channelName && !r.channelName->empty();
    EXPECT_EQ(q.strings.count(4), texts ? 1u : 0u);
    EXPECT_EQ(q.strings.count(5), texts ? 1u : 0u);
    if (texts) EXPECT_EQ(q.strings[4], (std::vector<std::string>{"class"}));
    EXPECT_EQ(q.numbers.count(14), r.recordFileType ? 1u : 0u);
    EXPECT_EQ(q.numbers.count(20), r.audio ? 1u : 0u);
  }

  EXPECT_EQ(pushStop({7, 9})->all(), (std::vector<std::string>{"ok"}));
  CommOprPeer::Request stop = lastRequest();
  EXPECT_EQ(stop.numbers[1], (std::vector<uint64_t>{2}));
  EXPECT_EQ(stop.numbers[7], (std::vector<uint64_t>{7, 9}));
  // The start's encode, record file and audio fields must not leak into a stop, which carries its
  // operation and the channel ids.
  for (uint32_t f : {2u, 14u, 20u}) EXPECT_EQ(stop.numbers.count(f), 0u) << f;
  EXPECT_TRUE(stop.strings.empty());

  auto rec = std::make_shared<KivraRecordOption>();
  rec->fileName = "";
  // The list mixes types on purpose: the number 42 is dropped, while "t1" and "t2" arrive in their
  // order.
  rec->tags = {std::string("t1"), 42, std::string("t2")};
  rec->classId = 9;
  rec->isWaterMark = true;
  rec->recordType = 2;
  EXPECT_EQ(recordStart(rec)->all(), (std::vector<std::string>{"ok"}));
  CommOprPeer::Request r = lastRequest();
  EXPECT_EQ(r.subCmd, 322);
  EXPECT_EQ(r.head.at(1), 5u);
  EXPECT_EQ(r.bodyField, 5u);
  EXPECT_EQ(r.strings[4], (std::vector<std::string>{"t1", "t2"}));
  EXPECT_EQ(r.strings[3], (std::vector<std::string>{""})) << "an empty name is sent";
  EXPECT_EQ(r.numbers[5], (std::vector<uint64_t>{9}));
  // Nothing set above has the value 0, so this field goes out even when the option leaves it
  // alone.
  EXPECT_EQ(r.numbers[6], (std::vector<uint64_t>{0}));
  EXPECT_EQ(r.numbers[8], (std::vector<uint64_t>{1}));
  EXPECT_EQ(r.numbers[9], (std::vector<uint64_t>{1})) << "SDK type default";
  EXPECT_EQ(r.numbers[12], (std::vector<uint64_t>{2}));
  EXPECT_EQ(recordStop()->all(), (std::vector<std::string>{"ok:nil"}));
  EXPECT_EQ(lastRequest().numbers[1], (std::vector<uint64_t>{2}));
  // The stop leaves out field 3, whereas the start above sent it even with an empty name.
  EXPECT_EQ(lastRequest().strings.count(3), 0u);
}

// Scripts the peer's answers and checks how they reach the callbacks, including the mapping of
// wire rates to the SDK's own: 10 gives 2, 20 gives 4, and both 0 and the unknown 7 give 1.
TEST_F(KivraStreamsTest, Results) {
  CommOprPeer& svc = relay_->commOpr();
  CommOprPeer::Answer answer;
  answer.liveUrls = {
      {1, "rtmp://a", 10}, {2, "http://b", 20}, {3, "http://c", 0}, {4, "http://d", 7}};
  // 2 to the power of 33 is 8589934592, which does not fit in 32 bits; a narrowing anywhere on the
  // way would turn it into 0.
  answer.channelId = 1ull << 33;
  answer.recordTaskId = 44;
  svc.SetAnswer(answer);
  auto start = pushStart(std::make_shared<KivraPushOption>());
  EXPECT_EQ(start->all(),
            (std::vector<std::string>{
                "ok:8589934592/44:1,rtmp://a,2:2,http://b,4:3,http://c,1:4,http://d,1"}))
      << "an unknown wire rate reads as the schema's default, 0";
  // The success block runs on the SDK's own thread, not on the one that sent the request.
  EXPECT_EQ(start->threadName(), "harlsafethread");
  // Starting from a blank answer keeps the live addresses and ids above out of the record stop's
  // reply.
  answer = {};
  answer.names = {"a.mp4", "b.mp4"};
  svc.SetAnswer(answer);
  EXPECT_EQ(recordStop()->all(), (std::vector<std::string>{"ok:a.mp4:b.mp4"}));
}

// Runs the four requests against each kind of failure. The module name and sometimes the code
// depend on the request as well as on the failure, so every row spells out four texts. When the
// head refuses, for instance, three requests pass on code 12 while the record start reports 8052.
TEST_F(KivraStreamsTest, FailuresPerRequest) {
  CommOprPeer& svc = relay_->commOpr();
  CommOprPeer::Answer headRefuses;
  headRefuses.headResult = 12;
  headRefuses.headErr = "room closed";
  CommOprPeer::Answer subRefuses;
  subRefuses.result = 3;
  subRefuses.errMsg = "no channel";
  struct Row {
    const char* name;
    // When set, these bytes are the peer's reply; when empty, the scripted answer is used.
    std::optional<std::string> raw;
    CommOprPeer::Answer answer;
    AvRelayPeer::Fault fault;
    // push start, push stop, record start, record stop
    const char* want[4];
  };
  const Row rows[] = {
      {"frame not readable",
       std::string(17, '\0'),
       {},
       AvRelayPeer::Fault::kOk,
       {"fail:KivraSDK:8052:parse response fail", "fail:ORLET:8052:parse response fail",
        "fail:ORLET:8052:parse response fail", "fail:KivraSDK:8052:parse response fail"}},
      {"head refuses",
       std::nullopt,
       headRefuses,
       AvRelayPeer::Fault::kOk,
       {"fail:KivraSDK:12:room closed", "fail:KivraSDK:12:room closed",
        "fail:KivraSDK:8052:parse response fail", "fail:KivraSDK:12:room closed"}},
      {"sub-response refuses",
       std::nullopt,
       subRefuses,
       AvRelayPeer::Fault::kOk,
       {"fail:ORLET:3:no channel", "fail:ORLET:3:no channel", "fail:ORLET:3:no channel",
        "fail:ORLET:3:no channel"}},
      {"relay refuses",
       std::nullopt,
       {},
       AvRelayPeer::Fault::kErrorCode,
       {"fail:ORLET:71:relay says no", "fail:ORLET:71:relay says no", "fail:ORLET:71:relay says no",
        "fail:ORLET:71:relay says no"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // All three settings are written again for each row, so nothing of the previous row survives.
    // Code 71 and its text are passed every time, but they show up only in the row whose fault is
    // kErrorCode.
    svc.SetRaw(row.raw);
    svc.SetAnswer(row.answer);
    relay_->SetFault(AvRelayPeer::kVideoInfoCmd, row.fault, 71, "relay says no");
    EXPECT_EQ(pushStart(std::make_shared<KivraPushOption>())->all(),
              (std::vector<std::string>{row.want[0]}));
    EXPECT_EQ(pushStop({1})->all(), (std::vector<std::string>{row.want[1]}));
    EXPECT_EQ(recordStart(std::make_shared<KivraRecordOption>())->all(),
              (std::vector<std::string>{row.want[2]}));
    EXPECT_EQ(recordStop()->all(), (std::vector<std::string>{row.want[3]}));
  }
}

// With the relay refusing to send, each call returns 8053 and also runs its failure block. The
// null options and null success blocks show that this path needs neither.
TEST_F(KivraStreamsTest, RelayThatDoesNotSend) {
  orlet::OrletInt::sharedInstance().setRelayRefusesForTesting(true);
  std::vector<std::string> got;
  // A plain vector captured by reference is enough, since the failure block runs inside the call,
  // on the calling thread.
  auto fail = [&](const std::string& m, int32_t c, const std::string& t) {
    got.push_back(m + ":" + std::to_string(c) + ":" + t);
  };
  EXPECT_EQ(KivraPushStream::shareInstance().requestMultiVideoStreamerStart(
                1, 1, nullptr, std::nullopt, nullptr, fail),
            8053);
  EXPECT_EQ(KivraPushStream::shareInstance().requestMultiVideoStreamerStop(1, 1, {}, nullptr, fail),
            8053);
  EXPECT_EQ(KivraRecordStream::shareInstance().requestMultiVideoRecorderStart(1, 1, nullptr,
                                                                              nullptr, fail),
            8053);
  EXPECT_EQ(KivraRecordStream::shareInstance().requestMultiVideoRecorderStop(1, 1, nullptr, fail),
            8053);
  // This is compared before settle(), so the four entries must have been added while the calls
  // were still running.
  EXPECT_EQ(got, std::vector<std::string>(4, "KivraSDK:8053:allocate req buffer failed"))
      << "answered before returning, once each";
  // Letting everything run and counting again would expose a late second answer; the relay must
  // also have received nothing.
  settle();
  EXPECT_EQ(got.size(), 4u);
  EXPECT_TRUE(relay_->received().empty());
}

// One push start over the real TCP link to the loopback messaging service, after the facade's
// own start-up and login.
class KivraStreamsOverLink : public ::testing::Test {
 protected:
  // The process id in the path keeps cases that run side by side apart, and the directory is
  // cleared first in case an earlier process with the same id left one. The calling thread becomes
  // the main thread, so main-loop work runs only while the case pumps the loop itself.
  void SetUp() override {
    home_ = std::filesystem::temp_directory_path() /
            ("kivra_streams_link_" + std::to_string(::getpid()));
    std::filesystem::remove_all(home_);
    setenv("LANTREL_HOME", home_.c_str(), 1);
    platform::MainLoop::instance().setMainThread();
    ASSERT_TRUE(service_.ok());
    orlet::testing::pointAccessLayerAt(service_.port());
    imcore::testing::InstallFakeParts();
    orlet::registerOrletStartup();
    testing::installFakeSorel();
  }
  // Undoes the process-wide state: the core is shut down first, then the proxy, the context
  // factory and the settings are reset. The error_code overload keeps a failed directory removal
  // from throwing.
  void TearDown() override {
    imcore::IMCoreCtx::GetInstance().Shutdown();
    harl::OmbraSDKProxy::resetForTesting();
    morvane::av::SorelContext::setFactory(nullptr);
    platform::Settings::clearOverrides();
    std::error_code ec;
    std::filesystem::remove_all(home_, ec);
  }
  std::filesystem::path home_;
  // As a member the service exists before SetUp() asks for its port and is destroyed after
  // TearDown() has shut the client down.
  peer::sso::LoopbackSsoService service_;
};

TEST_F(KivraStreamsOverLink, PushStartRoundTrip) {
  platform::MainLoop& main = platform::MainLoop::instance();
  orlet::VixManager::sharedInstance().initLogSettings(false, (home_ / "logs").string() + "/");
  ASSERT_EQ(KivraSDK::getInstance().initSdk(1400000001, 36862), 0);
  harl::OmbraSDKProxy::sharedInstance().harlSDK()->assignSSOSvr("127.0.0.1", service_.port(), 0);
  // A ping seen by the service proves that the TCP link is up before the login is sent over it.
  ASSERT_TRUE(service_.link().waitForPings(1));
  testing::Answer login;
  KivraLoginManager::getInstance().kivraLogin("10086", service_.userSigOf("10086"),
                                              login.succBlock(), login.failBlock());
  // The wait pumps the main loop, so callbacks posted to it can run; simply blocking this thread
  // would hold them back.
  ASSERT_TRUE(main.runUntil([&] { return login.answers() > 0; }, std::chrono::seconds(60)));
  ASSERT_EQ(login.succ, 1) << login.module << " " << login.code << " " << login.text;

  CommOprPeer::Answer answer;
  answer.liveUrls = {{1, "rtmp://live/1", 20}};
  answer.channelId = 31;
  service_.withRouter([&](peer::sso::SsoCommandRouter&) {
    service_.avRelay().commOpr().SetAnswer(answer);
    return 0;
  });
  auto o = std::make_shared<KivraPushOption>();
  o->channelInfo = std::make_shared<KivraChannelInfo>();
  o->channelInfo->channelName = "class";
  // The stream callbacks may run on another thread than the polling one, hence an atomic counter
  // and a mutex around the text.
  std::atomic<int> calls{0};
  std::mutex mu;
  std::string got;
  ASSERT_EQ(KivraPushStream::shareInstance().requestMultiVideoStreamerStart(
                1234, 1234, o, std::nullopt,
                [&](const std::optional<orlet::AVStreamerResp>& r) {
                  std::lock_guard<std::mutex> lock(mu);
                  got = r ? std::to_string(r->channelID) + ":" + r->urls.at(0).playUrl + ":" +
                                std::to_string(r->urls.at(0).rateType)
                          : "nil";
                  // Counted after the text is written, so a waiter that sees 1 finds the text
                  // complete.
                  ++calls;
                },
                [&](const std::string& m, int32_t c, const std::string& t) {
                  std::lock_guard<std::mutex> lock(mu);
                  got = m + ":" + std::to_string(c) + ":" + t;
                  ++calls;
                }),
            0);
  ASSERT_TRUE(main.runUntil([&] { return calls.load() > 0; }, std::chrono::seconds(30)));
  // Runs whatever is still queued before the exact count, so that a second answer already posted
  // is noticed.
  main.runPending();
  EXPECT_EQ(calls.load(), 1);
  std::lock_guard<std::mutex> lock(mu);
  // Channel 31, the address unchanged, and wire rate 20 read as 4.
  EXPECT_EQ(got, "31:rtmp://live/1:4");
  auto reqs = service_.avRelay().commOpr().requests();
  // This one is an ASSERT because the lines below index the first request.
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].roomId, 1234u);
  EXPECT_EQ(reqs[0].strings[4], (std::vector<std::string>{"class"}));
}

}  // namespace
}  // namespace kivra
