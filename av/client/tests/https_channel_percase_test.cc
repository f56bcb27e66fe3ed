// The HTTPS signalling channel against the TLS loopback gateway: installed by the channel
// manager, a context starting over it, commands, reports, voice and buffer uploads with their
// answers, and every transport failure answered once.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "av/client/AVCallbackInterfaces.h"
#include "av/client/AVContextImpl.h"
#include "av/client/IMChannel/IMChannel.h"
#include "av/client/IMChannel/http/SorelWendChannel.h"
#include "av/client/OpenLogic/OpenIdManager.h"
#include "av/client/Proxy/AVContextProxy.h"
#include "av/client/Proxy/AVContextProxyImpl.h"
#include "av/client/SorelAppChannelMgr.h"
#include "av/client/SorelLog.h"
#include "av/client/tests/support/EngineLogLines.h"
#include "av/client/tests/support/FakeContextParts.h"
#include "av/client/tests/support/FakeCoreSession.h"
#include "av/client/tests/support/RoomFixture.h"
#include "avbase/tests/support/TestMainThread.h"
#include "platform/ComponentRegistry.h"
#include "platform/Paths.h"
#include "tests/peer/HttpServer.h"
#include "tests/peer/avapp/AvAppPeer.h"
#include "tests/peer/avapp/AvGatewayPeer.h"
#include "tests/peer/detail/ProtoWire.h"

namespace {

using morvane::av::SorelAppChannelMgr;
using morvane::av::SorelBytes;
using morvane::av::SorelWendChannel;
using peer::avapp::AvAppPeer;
using peer::avapp::AvGatewayPeer;

// Longer than the 60000 ms time-out that Options gives by default, so a request that ends by its
// time-out is still seen before the wait gives up.
constexpr auto kWait = std::chrono::seconds(70);

SorelBytes Bytes(const std::string& s) { return SorelBytes(s.begin(), s.end()); }
// An absent body becomes the text <nil>, so a test can tell it from a body that is present but
// empty.
std::string Text(const std::optional<SorelBytes>& b) {
  return b ? std::string(b->begin(), b->end()) : std::string("<nil>");
}

// Answers as they arrive on the channel's queue.
class WendAnswers {
 public:
  // The defaults never reach a test by way of a slot: both slots fill all three fields. A missing
  // error or body reads <nil>, while a code-only answer has both empty.
  struct Answer {
    std::int32_t code = 0;
    std::string error;
    std::string body;
  };
  // Makes a result closure that files its answer under the given index, so answers that arrive in
  // a different order can still be matched to their requests. The closure keeps a bare pointer to
  // this recorder, which must therefore outlive the request.
  morvane::av::SorelCmdResult Slot(int index) {
    return [this, index](std::int32_t code, const std::optional<std::string>& error,
                         const std::optional<SorelBytes>& body) {
      std::lock_guard<std::mutex> g(mu_);
      answers_.push_back({index, {code, error.value_or("<nil>"), Text(body)}});
      cv_.notify_all();
    };
  }
  // The same for results that carry a code and nothing else, such as those of buffer uploads. It
  // has the same lifetime rule as Slot.
  std::function<void(std::int32_t)> CodeSlot(int index) {
    return [this, index](std::int32_t code) {
      std::lock_guard<std::mutex> g(mu_);
      answers_.push_back({index, {code, "", ""}});
      cv_.notify_all();
    };
  }
  // The predicate looks at the stored count, so answers that came before the call are counted too.
  // Returns false if fewer than n have come when kWait runs out.
  bool WaitFor(size_t n) {
    std::unique_lock<std::mutex> l(mu_);
    return cv_.wait_for(l, kWait, [&] { return answers_.size() >= n; });
  }
  std::vector<std::pair<int, Answer>> All() {
    std::lock_guard<std::mutex> g(mu_);
    return answers_;
  }
  // Waits for the first answer, then checks that there is exactly one at that moment. With none it
  // returns code -99, so the caller's comparisons fail instead of reading an empty vector.
  Answer Only() {
    EXPECT_TRUE(WaitFor(1));
    auto all = All();
    EXPECT_EQ(all.size(), 1u);
    return all.empty() ? Answer{-99, "", ""} : all[0].second;
  }

 private:
  // Guards answers_, which the slots fill on the channel's queue while the test thread waits and
  // reads.
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::pair<int, Answer>> answers_;
};

// Builds an upload buffer that starts with a big-endian length. For 100000, which is 0x000186A0,
// the first four bytes are 00 01 86 A0. Length and size are separate arguments so that a test can
// make them disagree; below four bytes no length is written and the buffer is plain filler.
SorelBytes GavroBuffer(std::uint32_t length, std::size_t size) {
  SorelBytes b(size, 'g');
  if (size >= 4) {
    b[0] = static_cast<std::uint8_t>(length >> 24);
    b[1] = static_cast<std::uint8_t>(length >> 16);
    b[2] = static_cast<std::uint8_t>(length >> 8);
    b[3] = static_cast<std::uint8_t>(length);
  }
  return b;
}

// Gives a test two independent peers, one for signalling and one for uploads, and a logged-in
// channel that points at both. Tests that need another time-out or no test authority call Install
// again, which replaces the channel made in SetUp.
class HttpsChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    main_ = &avbase_test::TestMainThread::get();
    // The log writer is registered before the channel is installed, so that lines logged from then
    // on land in lines_, where tests count them.
    platform::ComponentRegistry::instance().put<morvane::av::AVEngineLogWriter>(
        morvane::av::kAVEngineLogWriterName, lines_);
    SorelAppChannelMgr::ResetForTesting();
    Install(Options(true));
  }
  // Both holders let go of the channel here, while the peers, which are members of the fixture,
  // still exist. The drain then runs what was left queued for the main thread, so that it does not
  // leak into a later test.
  void TearDown() override {
    channel_.reset();
    SorelAppChannelMgr::ResetForTesting();
    main_->drain();
  }

  // Transport time-outs run on the real clock: long for the paths that must succeed on a loaded
  // machine, short where a stall is the point.
  morvane::av::SorelWendChannelOptions Options(bool withCa, std::int32_t timeoutMs = 60000) {
    morvane::av::SorelWendChannelOptions o;
    // The gateway's certificate is accepted through this extra authority file. Without it the TLS
    // connection is refused, which one test relies on.
    if (withCa) o.http.extraCaFile = peer::testCaFile();
    // The two addresses belong to different peers, so a test can tell from the peer's records
    // which endpoint a request went to.
    o.gatewayUrl = gateway_.baseUrl();
    o.reportUrl = report_.baseUrl();
    o.timeoutMs = timeoutMs;
    return o;
  }
  // The order matters: the old channel is dropped and the manager reset, then the factory with the
  // new options is registered, and after that the manager is switched to the HTTPS channel and
  // asked for it. The cast gives tests the concrete class, whose own methods they call. The login
  // comes last, because it needs the channel.
  void Install(morvane::av::SorelWendChannelOptions o) {
    channel_.reset();
    SorelAppChannelMgr::ResetForTesting();
    platform::ComponentRegistry::instance().put<morvane::av::SorelChannelFactory>(
        morvane::av::kSorelWendChannelName,
        std::make_shared<morvane::av::SorelWendChannelFactory>(std::move(o)));
    SorelAppChannelMgr::setIMChannelType(1);
    SorelAppChannelMgr::setHttpsInternalChannel();
    channel_ = std::dynamic_pointer_cast<SorelWendChannel>(SorelAppChannelMgr::sharedInst());
    ASSERT_NE(channel_, nullptr);
    morvane::av::WendLoginParam login;
    login.sdkAppId = 1400000001;
    // A decimal number above 10000, so it doubles as the tiny id that the context tests expect.
    login.identifier = "123456";
    channel_->loginWithParam(login);
  }

  avbase_test::TestMainThread* main_ = nullptr;
  std::shared_ptr<avclient_test::EngineLogLines> lines_ =
      std::make_shared<avclient_test::EngineLogLines>();
  // Declared before gateway_, which takes a reference to it when it is built and is destroyed
  // first. The report pair below follows the same order.
  AvAppPeer app_;
  AvGatewayPeer gateway_{app_};
  AvAppPeer reportApp_;
  AvGatewayPeer report_{reportApp_};
  std::shared_ptr<SorelWendChannel> channel_;
};

TEST_F(HttpsChannelTest, InstalledAsChannelAndLoggerPrintOffWriteOn) {
  // One object serves as both channel and logger. The cast to the logger base makes the comparison
  // hold even where that base sits at another address inside the object.
  EXPECT_EQ(SorelAppChannelMgr::sharedLoggerInst().get(),
            static_cast<morvane::av::SorelLogger*>(channel_.get()));
  std::int32_t size = 0;
  // Both flags start as the opposite of what is expected, so the checks pass only if
  // GetLogSettings has written them.
  bool write = false;
  bool print = true;
  std::string path;
  morvane::av::GetLogSettings(&size, &write, &print, &path, nullptr);
  EXPECT_TRUE(write);
  EXPECT_FALSE(print);
  // 52428800 is 50 * 1024 * 1024.
  EXPECT_EQ(size, 52428800);
  EXPECT_EQ(path, platform::Paths::cacheDir() + "/");
}

// A context starts over the channel: its tiny id is the identifier's value.
class TinyIdRecorder : public morvane::av::AVCallback {
 public:
  // Keeps just the result code; the tiny id is read separately through GetSelfTinyId.
  void OnComplete(std::int32_t code, const std::string&) override { codes.push_back(code); }
  std::vector<std::int32_t> codes;
};

// Turns either outcome into one line of text, "ok" with the reply bytes or "error" with code and
// message, so that a single comparison checks which method ran and with what. One object can serve
// several requests, and the mutex covers answers for that use.
class AppReply : public morvane::av::MultiVideoCsCmdCallback {
 public:
  void OnSuccess(const morvane::av::CBIBuffer& reply) override {
    std::lock_guard<std::mutex> g(mu);
    answers.push_back(
        "ok " + std::string(reinterpret_cast<const char*>(reply.GetNativeBuf()), reply.GetSize()));
  }
  void OnError(std::int32_t code, const std::string& message) override {
    std::lock_guard<std::mutex> g(mu);
    answers.push_back("error " + std::to_string(code) + " " + message);
  }
  std::mutex mu;
  std::vector<std::string> answers;
  size_t Count() {
    std::lock_guard<std::mutex> g(mu);
    return answers.size();
  }
};

TEST_F(HttpsChannelTest, ContextStartsAndAppCommandsRoundTripThroughTheGateway) {
  auto fakes = avclient_test::InstallContextPartsFakes();
  // The factory has to be registered before CreateInstance, so that the proxy is made by the real
  // implementation while the context's other parts are fakes.
  platform::ComponentRegistry::instance().put<morvane::av::AVContextProxyFactory>(
      morvane::av::kAVContextProxyFactoryName,
      std::make_shared<morvane::av::AVContextProxyImplFactory>());
  morvane::av::AVContextProxy* proxy = morvane::av::AVContextProxy::CreateInstance();
  ASSERT_NE(proxy, nullptr);
  morvane::av::AVContext::StartParam p;
  p.sdk_app_id = 1400000001;
  p.account_type = "884";
  p.app_id_at3rd = "1400000001";
  p.identifier = "123456";
  p.engine_ctrl_type = 1;
  auto* started = new TinyIdRecorder;
  proxy->Start(p, started);
  ASSERT_TRUE(main_->runUntil([&] { return !started->codes.empty(); }));
  EXPECT_EQ(started->codes[0], 0);
  EXPECT_EQ(morvane::av::GetSelfTinyId(), 123456u);

  // The gateway echoes the command name and the body, so the reply shows both which service was
  // addressed and that the bytes came through whole.
  gateway_.SetAppHandler(
      [](const std::string& cmd, const std::string& body) { return cmd + ":" + body; });
  // Whole replies, replies written one byte at a time, and five requests in flight at once.
  for (bool bytePerWrite : {false, true}) {
    AvGatewayPeer::Faults f;
    f.bytePerWrite = bytePerWrite;
    gateway_.SetFaults(f);
    // One callback takes all five answers, so the count reaching five is what marks the end of the
    // pass.
    auto* reply = new AppReply;
    {
      // The helper and the packets go out of scope before the replies are awaited, so the requests
      // have to complete without them.
      morvane::av::IMChannelHelp help;
      ASSERT_TRUE(help.IsValid());
      for (int i = 0; i < 5; ++i) {
        morvane::av::CBIBuffer packet;
        std::string body = "req" + std::to_string(i);
        packet.SetBuffer(reinterpret_cast<const std::uint8_t*>(body.data()),
                         static_cast<std::uint32_t>(body.size()));
        help->MultiVideoAppRequest(packet, reply);
      }
    }
    // One byte per TLS record is slow under the sanitizers: wait up to a minute, in steps.
    for (int i = 0; i < 6 && reply->Count() < 5; ++i) {
      main_->runUntil([&] { return reply->Count() == 5; });
    }
    ASSERT_EQ(reply->Count(), 5u) << bytePerWrite;
    std::vector<std::string> got = reply->answers;
    // Requests in flight together may be answered in any order, so the answers are sorted before
    // they are compared.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"ok tarsk.videoapp:req0", "ok tarsk.videoapp:req1",
                                             "ok tarsk.videoapp:req2", "ok tarsk.videoapp:req3",
                                             "ok tarsk.videoapp:req4"}))
        << bytePerWrite;
    reply->Release();
  }
  auto seen = gateway_.requestsOf("tarsk.videoapp");
  // Two passes of five requests: none was lost and none was sent twice.
  ASSERT_EQ(seen.size(), 10u);
  EXPECT_EQ(seen[0].identifier, "123456");
  EXPECT_EQ(seen[0].appId, 1400000001u);
  EXPECT_EQ(seen[0].path, "/");

  EXPECT_EQ(proxy->Stop(), 0);
  proxy->Release();
  started->Release();
  main_->drain();
}

// Channel type 1 end to end: the context starts over the gateway and a room entry fetches its
// interface servers there (the room engine is the double), also with every reply byte written
// on its own.
TEST_F(HttpsChannelTest, RoomEntryFetchesItsServersThroughTheGateway) {
  auto parts = avclient_test::InstallContextPartsFakes();
  auto engine = avclient_test::RoomEngineFakes::Install();
  peer::avapp::AvAppServerList::Script script;
  script.servers = {{9000, 1}, {9001, 0}};
  app_.serverList().SetScript(script);
  // The gateway passes the request body to the application peer, so the reply is the scripted
  // server list.
  gateway_.SetAppHandler(
      [this](const std::string&, const std::string& body) { return app_.HandleApp(body).body; });
  morvane::av::AVContextImpl* ctx = morvane::av::AVContextImpl::GetInstance();
  morvane::av::AVContext::StartParam p;
  p.sdk_app_id = 1400000001;
  p.account_type = "884";
  p.app_id_at3rd = "1400000001";
  p.identifier = "123456";
  auto* started = new TinyIdRecorder;
  ctx->Start(p, started);
  ASSERT_TRUE(main_->runUntil([&] { return !started->codes.empty(); }));
  ASSERT_EQ(started->codes[0], 0);
  auto* delegate = new avclient_test::RecordingCoreDelegate(engine.log);
  for (bool bytePerWrite : {false, true}) {
    AvGatewayPeer::Faults f;
    f.bytePerWrite = bytePerWrite;
    gateway_.SetFaults(f);
    // Cleared so that calls[0] below belongs to this pass and not to the entry before it.
    delegate->calls.clear();
    morvane::av::AVContext::EnterParam enter;
    enter.relation_id = 1234;
    enter.buss_type = 7;
    enter.relation_type = 6;
    ctx->EnterRoom(delegate, enter);
    for (int i = 0; i < 6 && delegate->calls.empty(); ++i) {
      main_->runUntil([&] { return !delegate->calls.empty(); });
    }
    ASSERT_FALSE(delegate->calls.empty()) << bytePerWrite;
    EXPECT_EQ(delegate->calls[0], "enter 0") << bytePerWrite;
    ASSERT_NE(engine.sessions->last, nullptr);
    ASSERT_EQ(engine.sessions->last->servers.size(), 2u);
    EXPECT_EQ(engine.sessions->last->servers[0].port, 9000);
    // Leaving is not finished when ExitRoom returns 0. The next entry must wait until the room
    // state is back to 0.
    EXPECT_EQ(ctx->ExitRoom(), 0);
    ASSERT_TRUE(main_->runUntil([&] { return ctx->GetRoomState() == 0; }));
  }
  // One server-list request for each of the two entries, since multi-request mode is off here.
  EXPECT_EQ(gateway_.requestsOf("tarsk.videoapp").size(), 2u);

  // An education room's overrides reach the next entry's request (business type 5 carries the
  // relation id as element 2), and a refusal's code is kept for the extension to read.
  ctx->SetBussType(5);
  // The server list now answers with a refusal. The delegate must get something other than "enter
  // 0", and code 75 must stay readable on the context.
  script.result = 75;
  script.text = "no servers";
  script.servers.clear();
  app_.serverList().SetScript(script);
  delegate->calls.clear();
  morvane::av::AVContext::EnterParam refused;
  refused.relation_id = 1234;
  refused.buss_type = 7;
  refused.relation_type = 6;
  ctx->EnterRoom(delegate, refused);
  for (int i = 0; i < 6 && delegate->calls.empty(); ++i) {
    main_->runUntil([&] { return !delegate->calls.empty(); });
  }
  ASSERT_FALSE(delegate->calls.empty());
  EXPECT_NE(delegate->calls[0], "enter 0");
  EXPECT_EQ(ctx->GetLastEnterServerErrorCode(), 75);
  const auto records = app_.serverList().records();
  ASSERT_FALSE(records.empty());
  // The first entry was made with business type 7, so its request has no element 2.
  EXPECT_FALSE(records.front().request.Element(2).has_value());
  // The relation id 1234 is 0x04D2, sent as the four big-endian bytes 00 00 04 D2. The explicit
  // length is needed because a string built from the literal alone would end at the first zero
  // byte.
  EXPECT_EQ(records.back().request.Element(2), std::string("\x00\x00\x04\xd2", 4));
  ctx->Stop();
  main_->drain();
  delegate->Release();
  started->Release();
}

// In multi-request mode the server-list request goes out again after 1, 2, 4 and 8 s while no
// answer has come. With the gateway holding its answers, all five requests are in flight at
// once; each is answered, and the room is entered once, with the first answer.
TEST_F(HttpsChannelTest, RoomEntryWithFiveServerListRequestsInFlight) {
  auto parts = avclient_test::InstallContextPartsFakes();
  auto engine = avclient_test::RoomEngineFakes::Install();
  peer::avapp::AvAppServerList::Script script;
  script.servers = {{9000, 1}};
  app_.serverList().SetScript(script);
  // State shared by the gateway's handler calls and the test thread. All fields are guarded by the
  // mutex.
  struct Held {
    std::mutex mutex;
    std::condition_variable changed;
    int arrived = 0, answered = 0;
    bool release = false;
  };
  // Shared, because the gateway keeps the handler longer than the test body runs. The handler's
  // copy keeps this state alive even if an assertion ends the test early.
  auto held = std::make_shared<Held>();
  gateway_.SetAppHandler([this, held](const std::string&, const std::string& body) {
    std::unique_lock<std::mutex> lock(held->mutex);
    ++held->arrived;
    held->changed.notify_all();
    // Waiting gives up the mutex, so five handler calls can be parked here together. The 30 s
    // limit lets them go on if the test fails before it sets release.
    held->changed.wait_for(lock, std::chrono::seconds(30), [&] { return held->release; });
    ++held->answered;
    return app_.HandleApp(body).body;
  });
  auto arrived = [held] {
    std::lock_guard<std::mutex> lock(held->mutex);
    return held->arrived;
  };
  morvane::av::AVContextImpl* ctx = morvane::av::AVContextImpl::GetInstance();
  morvane::av::AVContext::StartParam p;
  p.sdk_app_id = 1400000001;
  p.account_type = "884";
  p.app_id_at3rd = "1400000001";
  p.identifier = "123456";
  auto* started = new TinyIdRecorder;
  ctx->Start(p, started);
  ASSERT_TRUE(main_->runUntil([&] { return !started->codes.empty(); }));
  ASSERT_EQ(started->codes[0], 0);

  auto* delegate = new avclient_test::RecordingCoreDelegate(engine.log);
  morvane::av::AVContext::EnterParam enter;
  enter.relation_id = 1234;
  enter.buss_type = 7;
  enter.relation_type = 6;
  enter.enable_multi_request_iplist = true;
  ctx->EnterRoom(delegate, enter);
  EXPECT_TRUE(main_->runUntil([&] { return arrived() == 1; }));
  // The test clock moves by one interval at a time, 15000 ms in all, and the next step waits until
  // the new request has reached the gateway. Moving on sooner could let two re-sends run together
  // and hide which interval was wrong.
  for (std::int64_t interval : {1000, 2000, 4000, 8000}) {
    const int before = arrived();
    main_->advanceMs(interval);
    EXPECT_TRUE(main_->runUntil([&] { return arrived() == before + 1; })) << interval;
  }
  // Five requests are out and none is answered, so nothing may have been reported to the delegate
  // yet.
  EXPECT_TRUE(delegate->calls.empty());
  {
    std::lock_guard<std::mutex> lock(held->mutex);
    // Set under the mutex, so a handler cannot check the flag, miss the change and then sleep
    // through the notification.
    held->release = true;
  }
  held->changed.notify_all();
  // Waits for all five answers as well as the room entry. Stopping at the first answer would leave
  // no chance to see a later one enter the room again.
  ASSERT_TRUE(main_->runUntil([&] {
    std::lock_guard<std::mutex> lock(held->mutex);
    return held->answered == 5 && !delegate->calls.empty();
  }));
  // Runs what the late answers queued, so that a second entry would show in the count below.
  main_->drain();
  EXPECT_EQ(arrived(), 5);
  EXPECT_EQ(gateway_.requestsOf("tarsk.videoapp").size(), 5u);
  ASSERT_EQ(delegate->calls.size(), 1u);
  EXPECT_EQ(delegate->calls[0], "enter 0");
  EXPECT_EQ(ctx->ExitRoom(), 0);
  ASSERT_TRUE(main_->runUntil([&] { return ctx->GetRoomState() == 0; }));
  ctx->Stop();
  main_->drain();
  delegate->Release();
  started->Release();
}

TEST_F(HttpsChannelTest, TransportAndReplyFailuresAnswerOnce) {
  // Two families of result. When no reply arrives, the code is 1005 with an error text that is
  // present but empty. When a reply arrives but is unusable, the code is 1 with a text that names
  // the reason. The body is absent in both.
  const struct {
    const char* what;
    AvGatewayPeer::Faults faults;
    std::int32_t code;
    const char* error;
  } kRows[] = {
      {"reset", {.closeWithoutReply = true}, 1005, ""},
      {"stall past the time-out", {.stall = true}, 1005, ""},
      {"garbage", {.garbage = true}, 1, "sso decode fail"},
      {"wrong key", {.wrongKey = true}, 1, "sso decode fail"},
      {"http 500", {.status = 500}, 1, "http status 500"},
  };
  for (const auto& row : kRows) {
    // Only the stall waits out the time-out: shortened for it, long for the others on a busy
    // machine.
    Install(Options(true, row.faults.stall ? 1500 : 60000));
    gateway_.SetFaults(row.faults);
    // A fresh recorder for each row. Only waits for the answer before the recorder goes out of
    // scope, so the slot's pointer stays valid.
    WendAnswers answers;
    EXPECT_TRUE(channel_->requestInfoCmd(Bytes("x"), answers.Slot(0))) << row.what;
    WendAnswers::Answer a = answers.Only();
    EXPECT_EQ(a.code, row.code) << row.what;
    EXPECT_EQ(a.error, row.error) << row.what;
    EXPECT_EQ(a.body, "<nil>") << row.what;
  }
}

TEST_F(HttpsChannelTest, RequestsPendingWhenTheChannelGoesAreAnswered) {
  AvGatewayPeer::Faults stall;
  stall.stall = true;
  gateway_.SetFaults(stall);
  report_.SetFaults(stall);
  WendAnswers answers;
  ASSERT_TRUE(channel_->requestAppCmd(Bytes("x"), answers.Slot(0)));
  ASSERT_TRUE(channel_->SendGavroBufferBase(GavroBuffer(8, 8), "", nullptr, answers.CodeSlot(1)));
  // Both requests must have reached their peers before the channel goes; otherwise the test would
  // not cover requests that are already under way.
  ASSERT_TRUE(gateway_.server().waitForRequests(1));
  ASSERT_TRUE(report_.server().waitForRequests(1));
  channel_.reset();
  SorelAppChannelMgr::ResetForTesting();  // the last holder lets the channel go
  ASSERT_TRUE(answers.WaitFor(2));
  for (const auto& [index, a] : answers.All()) EXPECT_EQ(a.code, 1005) << index;
}

// Through the signalling channel every request reaches its callback once with the channel's own
// code: the gateway's stall as the time-out 1005 (which callers re-send on), and a request through
// the closures of a channel that has gone (a host kept a copy of them) as the refusal.
TEST_F(HttpsChannelTest, SignallingRequestsKeepTheTimeOutAndAreAnsweredWhenTheChannelIsGone) {
  auto fakes = avclient_test::InstallContextPartsFakes();
  // The requests below are meant to run into the time-out, so it is cut to 1500 ms.
  Install(Options(true, 1500));
  AvGatewayPeer::Faults stall;
  stall.stall = true;
  gateway_.SetFaults(stall);
  morvane::av::CBIBuffer packet;
  packet.SetBuffer(reinterpret_cast<const std::uint8_t*>("x"), 1);
  morvane::av::IMChannelHelp help;
  ASSERT_TRUE(help.IsValid());
  auto* stalled = new AppReply;
  help->MultiVideoInfoRequest(packet, stalled);
  help->MultiVideoConfigRequest(packet, stalled);
  ASSERT_TRUE(main_->runUntil([&] { return stalled->Count() == 2; }));
  EXPECT_EQ(stalled->answers,
            std::vector<std::string>(2, "error 1005 ORLET unknown error(im_code=1005)"));

  // Copies just the SorelAppChannel part of the object, with the closures stored in it. The copy
  // does not keep the HTTPS channel alive, which the weak pointer below confirms.
  auto kept = std::make_shared<morvane::av::SorelAppChannel>(
      static_cast<const morvane::av::SorelAppChannel&>(*channel_));
  std::weak_ptr<SorelWendChannel> gone = channel_;
  channel_.reset();
  SorelAppChannelMgr::ResetForTesting();
  ASSERT_TRUE(gone.expired());
  // The helper made earlier stays in use: its requests now go through the kept copy.
  SorelAppChannelMgr::setExternalChannel(kept);
  auto* late = new AppReply;
  help->MultiVideoAppRequest(packet, late);
  help->MultiVideoAppRequest(packet, 77u, late);
  // Compared without running the main loop first, so the refusals must arrive before the calls
  // return. Both overloads give the same text.
  EXPECT_EQ(late->answers, std::vector<std::string>(2, "error 1 no signalling channel"));
  // The count is taken before the drain, so the checks below show that the refused requests cause
  // neither a late send nor a second answer.
  const size_t requests = gateway_.server().requestCount();
  main_->drain();
  EXPECT_EQ(late->Count(), 2u);
  EXPECT_EQ(gateway_.server().requestCount(), requests);
  late->Release();
  stalled->Release();
}

TEST_F(HttpsChannelTest, AnUnknownAuthorityIsRefusedBeforeTheRequestLeaves) {
  // Same gateway, but without the extra authority file, so its certificate cannot be verified.
  Install(Options(false));
  WendAnswers answers;
  // The call still returns true: the request is accepted, and the failure comes later through the
  // result, with the code of any other transport failure in these tests.
  ASSERT_TRUE(channel_->requestAppCmd(Bytes("x"), answers.Slot(0)));
  WendAnswers::Answer a = answers.Only();
  EXPECT_EQ(a.code, 1005);
  EXPECT_EQ(a.error, "");
  // The TLS handshake fails before any HTTP bytes are sent, so the server has no request to count.
  EXPECT_EQ(gateway_.server().requestCount(), 0u);
}

TEST_F(HttpsChannelTest, TinyIdsAndLocalConversions) {
  const struct {
    const char* identifier;
    std::uint64_t tinyId;
  } kRows[] = {{"123456", 123456}, {"10000", 0}, {"10001", 10001}, {"abc", 0},
               {"12a", 0},         {"", 0},      {"-123456", 0},   {"99999999999999999999", 0}};
  for (const auto& row : kRows) {
    morvane::av::WendLoginParam login;
    login.identifier = row.identifier;
    channel_->loginWithParam(login);
    EXPECT_EQ(channel_->getTinyId(), row.tinyId) << row.identifier;
  }

  // Three cases: a numeric id, a non-numeric id that already has a tiny id, and no id at all.
  std::vector<morvane::av::SorelUserID> users(3);
  users[0].userid = "4242";
  users[1].userid = "bob7";
  users[1].tinyid = 9;
  users[2].userid = std::nullopt;
  std::vector<morvane::av::SorelUserID> got;
  bool called = false;
  EXPECT_TRUE(channel_->identifierToTinyId(users, [&](std::int32_t code, const auto& out) {
    EXPECT_EQ(code, 0);
    got = out;
    called = true;
  }));
  ASSERT_TRUE(called);  // answered at once
  ASSERT_EQ(got.size(), 3u);
  // The lower limit of getTinyId does not apply here: 4242 is converted although it is below
  // 10000.
  EXPECT_EQ(got[0].tinyid, 4242u);
  EXPECT_EQ(got[1].tinyid, 9u);  // not an integer: untouched
  EXPECT_EQ(got[2].tinyid, 0u);

  // The largest 64-bit value. A conversion through a signed type would print -1 instead.
  users[0].tinyid = 18446744073709551615ull;
  called = false;
  EXPECT_TRUE(channel_->tinyIDToIdentifier(users, [&](std::int32_t code, const auto& out) {
    EXPECT_EQ(code, 0);
    got = out;
    called = true;
  }));
  ASSERT_TRUE(called);
  EXPECT_EQ(got[0].userid, "18446744073709551615");
  // The tiny id replaces the old text "bob7". The third user's default of 0 likewise becomes "0"
  // where there was no text.
  EXPECT_EQ(got[1].userid, "9");
  EXPECT_EQ(got[2].userid, "0");
}

TEST_F(HttpsChannelTest, KindsPickTheirServiceCommands) {
  WendAnswers answers;
  // The name passed in is not the one on the wire: the gateway sees it with http_emp appended.
  channel_->requestCmd(Bytes("cfg"), "VideoCCSvc.brisa", answers.Slot(0));
  ASSERT_TRUE(answers.WaitFor(1));
  EXPECT_EQ(answers.All()[0].second.code, 0);
  EXPECT_EQ(answers.All()[0].second.body, AvAppPeer::ConfigBytes(0, 2, AvAppPeer::ConfigBody(0)));
  auto cfg = gateway_.requestsOf("VideoCCSvc.brisahttp_emp");
  ASSERT_EQ(cfg.size(), 1u);
  EXPECT_EQ(cfg[0].body, "cfg");
  EXPECT_EQ(lines_->Count("taskDescription: config"), 1);

  // Report type 2 is a node report, any other an end report; both go out as SSO type 3.
  channel_->requestReportCmd(Bytes("node"), 2, answers.Slot(1));
  channel_->requestReportCmd(Bytes("end"), 5, answers.Slot(2));
  ASSERT_TRUE(answers.WaitFor(3));
  for (const auto& [index, a] : answers.All()) EXPECT_EQ(a.code, 0) << index;
  auto reports = app_.receivedOf(AvAppPeer::kQualityCmd);
  ASSERT_EQ(reports.size(), 2u);
  // The two reports are sent without waiting in between and may arrive in either order, so they
  // are looked up by type.
  std::map<std::uint32_t, std::string> byType;
  for (const auto& r : reports) byType[r.qualityType] = r.qualityData;
  EXPECT_EQ(byType[2], "node");
  EXPECT_EQ(byType[5], "end");
  EXPECT_EQ(lines_->Count("taskDescription: reportNode"), 1);
  EXPECT_EQ(lines_->Count("taskDescription: reportEnd"), 1);

  // A named command whose name is a small integer takes that SSO type.
  channel_->requestCmd(Bytes("n"), "1", answers.Slot(3));
  ASSERT_TRUE(answers.WaitFor(4));
  EXPECT_EQ(gateway_.requestsOf("tarsk.videoinfo").size(), 1u);
  // A kind maps to an SSO type only in some cases: "4" gives 3, while "5" and a name that is not a
  // number give 0.
  EXPECT_EQ(SorelWendChannel::SSoTypeOfKind("4"), 3u);
  EXPECT_EQ(SorelWendChannel::SSoTypeOfKind("5"), 0u);
  EXPECT_EQ(SorelWendChannel::SSoTypeOfKind("some.cmd"), 0u);

  // The voice request reaches the voice service; the server's text is logged.
  gateway_.SetVoiceReply(0, "hello there");
  channel_->RequestSendMessageCmd(1400000001, "h", "s", "u", answers.Slot(4));
  ASSERT_TRUE(answers.WaitFor(5));
  // Answers are stored in order of arrival. The four before this one were awaited first, so index
  // 4 is the voice answer.
  EXPECT_EQ(answers.All()[4].second.code, 0);
  ASSERT_EQ(gateway_.requestsOf("OpenPttTrans.PttTrans").size(), 1u);
  EXPECT_EQ(gateway_.requestsOf("OpenPttTrans.PttTrans")[0].body.front(), '(');
}

TEST_F(HttpsChannelTest, BufferUploadsGoToTheReportEndpoint) {
  // The length counts its own four bytes and must lie between 4 and 100000, both included, without
  // exceeding the buffer. A buffer too short to hold a length is refused as well.
  const struct {
    const char* what;
    std::uint32_t length;
    std::size_t size;
    bool sent;
  } kRows[] = {
      {"L 4", 4, 4, true},
      {"L 100000", 100000, 100000, true},
      {"L 100001", 100001, 100001, false},
      {"L 3", 3, 8, false},
      {"L above the buffer", 64, 16, false},
      {"shorter than a length", 0, 2, false},
  };
  // The report peer keeps all uploads across the rows, so the expected total grows by one for each
  // accepted buffer.
  size_t expectUploads = 0;
  for (const auto& row : kRows) {
    WendAnswers answers;
    EXPECT_EQ(channel_->SendGavroBufferBase(GavroBuffer(row.length, row.size), "ignored", nullptr,
                                            answers.CodeSlot(0)),
              row.sent)
        << row.what;
    if (!row.sent) continue;
    ++expectUploads;
    ASSERT_TRUE(answers.WaitFor(1)) << row.what;
    EXPECT_EQ(answers.All()[0].second.code, 0) << row.what;
    auto uploads = report_.requestsOf("CliLogSvc.UploadReq");
    ASSERT_EQ(uploads.size(), expectUploads) << row.what;
    // The length prefix is not sent on: length 100000 arrives as 99996 bytes, and length 4 as an
    // empty body.
    EXPECT_EQ(uploads.back().body.size(), row.length - 4) << row.what;
  }
  EXPECT_EQ(gateway_.requests().size(), 0u);
  // Refused buffers never call their result.
  main_->drain();

  // Uploads follow the same split as commands: a connection closed without a reply gives 1005, and
  // an HTTP error status such as 503 gives 1.
  report_.SetFaults({.closeWithoutReply = true});
  WendAnswers failed;
  EXPECT_TRUE(channel_->SendGavroBufferBase(GavroBuffer(8, 8), "", nullptr, failed.CodeSlot(0)));
  EXPECT_EQ(failed.Only().code, 1005);
  report_.SetFaults({.status = 503});
  WendAnswers refused;
  EXPECT_TRUE(channel_->SendGavroBufferBase(GavroBuffer(8, 8), "", nullptr, refused.CodeSlot(0)));
  EXPECT_EQ(refused.Only().code, 1);
}

}  // namespace
