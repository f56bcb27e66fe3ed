// Pushes: both listeners over one table, the log-upload command, the status handlers, the
// SDK's run-loop thread, and the HTTPS trust policy against the loopback TLS peer.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "orlet/tests/support/RemoveTree.h"
#include "orlet/OrletNeighbours.h"
#include "orlet/VixClassRegistry.h"
#include "orlet/VixInnerPush.h"
#include "orlet/VixManager.h"
#include "orlet/tests/support/OrletFakes.h"
#include "orlet/tests/support/PushRelay.h"
#include "platform/Http.h"
#include "platform/MainLoop.h"
#include "platform/RunLoopThread.h"
#include "proto/imcore/msg_push.pb.h"
#include "tests/peer/HttpServer.h"
#include "tests/peer/sso/MsgPushBuilder.h"

namespace orlet {
namespace {

namespace fs = std::filesystem;
namespace pb = morvane::im::im_service;
using testing::FakeCoreState;
using testing::FakeGant;
using testing::FakeOmbra;
using testing::framed;
using testing::Relay;

platform::Bytes bytes(const std::string& s) { return platform::Bytes(s.begin(), s.end()); }

// A push of `type`/`subtype` with `content`; `ackMode` < 0 leaves the field out. Built by the
// peer's own encoder, so the listeners' decoding is checked against an independent writer.
std::string push(uint32_t type, uint32_t subtype, const std::string& content, int ackMode,
                 const std::string& ackData = "A1") {
  peer::MsgPushSpec spec;
  spec.msgType = type;
  spec.subtype = subtype;
  spec.content = content;
  spec.ackData = ackData;
  if (ackMode >= 0) spec.ackMode = static_cast<uint32_t>(ackMode);
  return peer::BuildMsgPushPayload(spec);
}

struct Uploads final : VixLogUploadHandler {
  struct Up {
    std::string path, tag, logId;
    uint32_t size;
  };
  std::vector<Up> ups;
  void uploadLogFile(const std::string& p, const std::string& t, const std::string& id,
                     uint32_t s) override {
    ups.push_back({p, t, id, s});
  }
};

struct StatusListener final : VixUserStatusListener {
  int offline = 0, expired = 0;
  std::vector<std::pair<int32_t, std::string>> reconn;
  void onForceOffline() override { ++offline; }
  void onReConnFailed(int32_t c, const std::string& e) override { reconn.emplace_back(c, e); }
  void onUserSigExpired() override { ++expired; }
};

class PushTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::MainLoop::instance().setMainThread();
    ombra_ = std::make_shared<FakeOmbra>();
    gant_ = std::make_shared<FakeGant>();
    acceptLogins(*gant_, *ombra_);
    setOrletOmbra(ombra_);
    setOrletGant(gant_);
    home_ = fs::temp_directory_path() / ("orlet_push_" + std::to_string(::getpid()));
    orlet::test::removeTree(home_);
    fs::create_directories(home_ / "logs");
    setenv("HOME", home_.c_str(), 1);
    setenv("LANTREL_HOME", home_.c_str(), 1);
  }
  void TearDown() override {
    for (auto& m : VixManager::getManagers()) VixManager::deleteManager(m);
    VixClassRegistry::registerIMCore(nullptr);
    setOrletOmbra(nullptr);
    setOrletGant(nullptr);
    orlet::test::removeTree(home_);
  }
  std::shared_ptr<VixManager> loggedIn(const std::string& id) {
    auto m = VixManager::newManager();
    m->initLogSettings(false, (home_ / "logs").string() + "/");
    m->setIMPushHandler(relay_);
    m->setLogUploadHandler(uploads_);
    EXPECT_TRUE(testing::loginAs(*m, *gant_, id));
    return m;
  }
  size_t acks() {
    size_t n = 0;
    for (const auto& s : ombra_->sentCopy()) n += s.cmd == "im_open_push.msg_push";
    return n;
  }

  std::shared_ptr<FakeOmbra> ombra_;
  std::shared_ptr<FakeGant> gant_;
  std::shared_ptr<Relay> relay_ = std::make_shared<Relay>();
  std::shared_ptr<Uploads> uploads_ = std::make_shared<Uploads>();
  fs::path home_;
};

TEST_F(PushTest, BothListenersOverOneTable) {
  struct Row {
    bool core;
    int32_t coreResult;
    uint32_t type;
    int ackMode;
    bool acked;    // by the listener itself
    bool relayed;  // reached the relay
  };
  const Row rows[] = {
      {false, 0, 734, 0, true, true},   {false, 0, 734, -1, true, true},
      {false, 0, 734, 1, false, true},  {false, 0, 166, 0, true, false},
      {false, 0, 166, 1, false, false}, {true, 0, 734, 0, false, false},
      {true, 1, 734, 0, false, true},   {true, 1, 166, 0, false, false},
      {true, 1, 734, 1, false, true},
  };
  for (const Row& r : rows) {
    std::shared_ptr<FakeCoreState> core;
    if (r.core) {
      core = testing::installFakeCore();
      core->pushResult = r.coreResult;
    }
    auto m = loggedIn("alice");
    std::shared_ptr<harl::OmbraPushListenerProtocol> l;
    if (r.core)
      l = std::make_shared<VixInnerIMAVPushListener>();
    else
      l = std::make_shared<VixInnerAVPushListener>();
    const size_t acksBefore = acks(), relayBefore = relay_->count();
    const std::string payload = push(r.type, 0, std::string("\x01\x02\0av", 5), r.ackMode, "X1");
    l->onPushSucc(bytes(payload), "im_open_push.msg_push", std::string("alice"));
    if (r.core) {
      testing::fakeCoreWorker().postAndWait([] {});
      std::lock_guard<std::mutex> lock(core->mu);
      ASSERT_EQ(core->pushes.size(), 1u);
      EXPECT_EQ(core->pushes[0], payload) << "the core gets the whole payload";
    }
    const std::string why = "core " + std::to_string(r.core) + " result " +
                            std::to_string(r.coreResult) + " type " + std::to_string(r.type) +
                            " ack_mode " + std::to_string(r.ackMode);
    EXPECT_EQ(acks() - acksBefore, r.acked ? 1u : 0u) << why;
    if (r.acked) {
      const FakeOmbra::Sent ack = ombra_->sentCopy().back();
      pb::msg_push::RspBody rsp;
      ASSERT_GE(ack.body.size(), 4u);
      EXPECT_EQ(ack.body.substr(0, 4), framed(ack.body.substr(4)).substr(0, 4));
      ASSERT_TRUE(rsp.ParseFromString(ack.body.substr(4)));
      EXPECT_EQ(rsp.bytes_push_token(), "X1");
      EXPECT_EQ(ack.identifier, "alice");
      EXPECT_EQ(ack.cb, nullptr);
    }
    EXPECT_EQ(relay_->count() - relayBefore, r.relayed ? 1u : 0u) << why;
    if (r.relayed) { EXPECT_EQ(relay_->contents.back(), std::string("\x01\x02\0av", 5)); }
    m->logoutOrlet();
    VixManager::deleteManager(m);
    VixClassRegistry::registerIMCore(nullptr);
  }
}

TEST_F(PushTest, BadPayloadsAndStrangersAreDroppedUnacknowledged) {
  for (bool withCore : {false, true}) {
    std::shared_ptr<FakeCoreState> core;
    if (withCore) core = testing::installFakeCore();
    auto m = loggedIn("alice");
    std::shared_ptr<harl::OmbraPushListenerProtocol> l;
    if (withCore)
      l = std::make_shared<VixInnerIMAVPushListener>();
    else
      l = std::make_shared<VixInnerAVPushListener>();
    const std::string good = push(734, 0, "c", 0);
    const std::pair<platform::Bytes, std::optional<std::string>> cases[] = {
        {platform::Bytes{0, 0, 0}, std::string("alice")},
        {platform::Bytes{}, std::string("alice")},
        {bytes(framed("\xff\xff\xff garbage")), std::string("alice")},
        {platform::Bytes{0, 0, 0, 4}, std::string("alice")},  // a bare prefix: no message
        {bytes(good), std::string("bob")},
        {bytes(good), std::nullopt},
    };
    const size_t before = ombra_->sentCount();
    for (const auto& [payload, id] : cases) l->onPushSucc(payload, "im_open_push.msg_push", id);
    if (withCore) {
      testing::fakeCoreWorker().postAndWait([] {});
      std::lock_guard<std::mutex> lock(core->mu);
      EXPECT_TRUE(core->pushes.empty());
    }
    EXPECT_EQ(ombra_->sentCount(), before) << "core " << withCore;
    EXPECT_EQ(relay_->count(), 0u);
    m->logoutOrlet();
    VixManager::deleteManager(m);
    VixClassRegistry::registerIMCore(nullptr);
  }
}

std::string logUpload(const std::vector<std::string>& days, const std::string& tag, uint32_t size,
                      const std::string& filePath, bool legacy = false, bool packed = true) {
  peer::LogUploadSpec spec;
  spec.days = days;
  spec.tag = tag;
  spec.logId = "L7";
  spec.sizeLimitMb = size;
  spec.filePath = filePath;
  if (legacy) spec.legacyIds = {99, 100};
  spec.packLegacyIds = packed;
  return peer::BuildLogUploadPush(spec);
}

TEST_F(PushTest, LogUploadCommand) {
  auto m = loggedIn("alice");
  const std::string folder = (home_ / "logs").string() + "/";
  VixInnerAVPushListener l;
  auto run = [&](const std::string& payload) {
    uploads_->ups.clear();
    l.onPushSucc(bytes(payload), "im_open_push.msg_push", std::string("alice"));
    return uploads_->ups;
  };
  auto ups = run(logUpload({"20261213", "20261214"}, "orlet", 0, ""));
  ASSERT_EQ(ups.size(), 2u);
  EXPECT_EQ(ups[0].path, folder + "orlet_20261213.log");
  EXPECT_EQ(ups[1].path, folder + "orlet_20261214.log");
  EXPECT_EQ(ups[0].size, 10u);
  EXPECT_EQ(ups[0].tag, "orlet");
  EXPECT_EQ(ups[0].logId, "L7");
  EXPECT_EQ(run(logUpload({"20261213"}, "orlet", 3, ""))[0].size, 3u);

  EXPECT_TRUE(run(logUpload({"20261213"}, "orlet", 0, "", true)).empty()) << "legacy ids";
  EXPECT_TRUE(run(logUpload({"20261213"}, "orlet", 0, "", true, false)).empty())
      << "legacy ids, one field each";
  ups = run(logUpload({"../../etc/x", "a/b", "20261214"}, "orlet", 0, ""));
  ASSERT_EQ(ups.size(), 1u) << "days with / or .. are skipped";
  EXPECT_EQ(ups[0].path, folder + "orlet_20261214.log");
  EXPECT_TRUE(run(logUpload({"1"}, "../orlet", 0, "")).empty());
  EXPECT_TRUE(run(logUpload({"1"}, "", 0, "")).empty());

  // file_path: only a file whose real path is inside the log folder.
  std::ofstream(home_ / "logs" / "a.log") << "x";
  std::ofstream(home_ / "secret.txt") << "x";
  ups = run(logUpload({"1", "2"}, "orlet", 0, "logs/a.log"));
  ASSERT_EQ(ups.size(), 2u);
  EXPECT_EQ(ups[0].path, home_.string() + "/logs/a.log");
  EXPECT_TRUE(run(logUpload({"1"}, "orlet", 0, "secret.txt")).empty());
  EXPECT_TRUE(run(logUpload({"1"}, "orlet", 0, "logs/../secret.txt")).empty());
  fs::create_symlink(home_ / "secret.txt", home_ / "logs" / "link.log");
  EXPECT_TRUE(run(logUpload({"1"}, "orlet", 0, "logs/link.log")).empty());
  m->logoutOrlet();
}

TEST_F(PushTest, StatusHandlers) {
  auto core = testing::installFakeCore();
  VixInnerPush::sharedInstance().InitPushConfig();
  ASSERT_NE(ombra_->statusListener, nullptr);
  ASSERT_EQ(ombra_->pushCmds, (std::vector<std::string>{"im_open_push.msg_push"}));
  auto status = ombra_->statusListener;
  auto listener = std::make_shared<StatusListener>();
  auto m = loggedIn("alice");
  m->setUserStatusListener(listener);

  // Registration success while logged in starts the sync.
  const int syncsBefore = [&] {
    std::lock_guard<std::mutex> lock(core->mu);
    return core->loginSyncs;
  }();
  status->onRegSucc("alice");
  platform::MainLoop::instance().runPending();
  {
    std::lock_guard<std::mutex> lock(core->mu);
    EXPECT_EQ(core->loginSyncs, syncsBefore + 1);
  }

  // Forced offline: local logout first, then the listener once; logged out, only logged.
  listener->offline = 0;
  std::thread harl([&] { status->onForceOffLine("alice"); });
  harl.join();
  EXPECT_EQ(listener->offline, 0);
  platform::MainLoop::instance().runPending();
  EXPECT_EQ(listener->offline, 1);
  EXPECT_FALSE(m->isLogin());
  EXPECT_EQ(m->getLoginStatus(), 3);
  EXPECT_EQ(core->logoutCount(), 1);
  status->onForceOffLine("alice");
  platform::MainLoop::instance().runPending();
  EXPECT_EQ(listener->offline, 1);

  // Registration failure: log out, then onReConnFailed(1, "").
  VixManager::deleteManager(m);
  m = loggedIn("alice");
  m->setUserStatusListener(listener);
  status->onRegFail(1002, "other", "alice");
  platform::MainLoop::instance().runPending();
  EXPECT_FALSE(m->isLogin());
  ASSERT_EQ(listener->reconn.size(), 1u);
  EXPECT_EQ(listener->reconn[0], std::make_pair(int32_t{1}, std::string()));

  // Two signature expiries reach the listener once.
  VixManager::deleteManager(m);
  m = loggedIn("alice");
  m->setUserStatusListener(listener);
  status->onTicketError("alice", "-10003");
  status->onTicketError("alice", "-10003");
  platform::MainLoop::instance().runPending();
  EXPECT_EQ(listener->expired, 1);
  EXPECT_FALSE(m->isLogin());
  // A new login clears the flag: the next expiry is heard again.
  VixManager::deleteManager(m);
  m = loggedIn("alice");
  m->setUserStatusListener(listener);
  status->onTicketError("alice", "-10003");
  platform::MainLoop::instance().runPending();
  EXPECT_EQ(listener->expired, 2);
}

TEST(InnerThread, FifoSingleThreadAndInlineWait) {
  VixInnerRunloop& loop = VixInnerRunloop::instance();
  platform::RunLoopThread* t = loop.thread();
  ASSERT_NE(t, nullptr);
  loop.start();
  loop.start();
  EXPECT_EQ(loop.thread(), t);
  EXPECT_EQ(t->name(), "VixInnerThread");
  EXPECT_STREQ(loop.getThreadName(), "VixInnerThread");

  std::vector<int> order;
  for (int i = 0; i < 50; ++i) loop.post([&order, i] { order.push_back(i); });
  bool inlineRan = false;
  loop.postAndWait([&] {
    EXPECT_TRUE(t->isCurrent());
    loop.postAndWait([&] { inlineRan = true; });  // would deadlock if queued
    EXPECT_TRUE(inlineRan);
  });
  ASSERT_EQ(order.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(order[i], i);
}

TEST(Trust, HostHeaderAgainstTheLoopbackTlsPeer) {
  platform::MainLoop::instance().setMainThread();
  peer::HttpServer server(peer::HttpServer::Transport::kTls);
  ASSERT_TRUE(server.ok());
  server.setFallback([](const peer::HttpRequestRecord&) { return peer::HttpReply::text("ok"); });
  VixInnerHttpsDelegate& d = VixInnerHttpsDelegate::sharedInstance();
  d.setExtraCaFile(peer::testCaFile());
  const std::string port = std::to_string(server.port());
  struct Case {
    std::string url;
    std::string host;  // empty: no header
    bool accepted;
  };
  const Case cases[] = {
      {"https://127.0.0.1:" + port + "/x", "lantrel.test", true},
      {"https://127.0.0.1:" + port + "/x", "api.lantrel.test:" + port, true},
      {"https://127.0.0.1:" + port + "/x", "other.example", false},
      {"https://127.0.0.1:" + port + "/x", "", true},
      {"https://localhost:" + port + "/x", "", true},
  };
  for (const Case& c : cases) {
    platform::HttpRequest req;
    req.url = c.url;
    if (!c.host.empty()) req.headers.emplace_back("Host", c.host);
    bool done = false;
    platform::HttpResult result;
    d.send(
        req, [](std::function<void()> f) { platform::MainLoop::postToMain(std::move(f)); },
        [&](platform::HttpResult r) {
          result = std::move(r);
          done = true;
        });
    ASSERT_TRUE(
        platform::MainLoop::instance().runUntil([&] { return done; }, std::chrono::seconds(20)));
    if (c.accepted) {
      EXPECT_EQ(result.error, platform::HttpError::kNone)
          << c.url << " " << c.host << " " << result.errorText;
      EXPECT_EQ(result.response.body, "ok");
    } else {
      EXPECT_EQ(result.error, platform::HttpError::kTls) << c.url << " " << c.host;
    }
  }
  const VixInnerHttpsDelegate::Plan p = VixInnerHttpsDelegate::plan([] {
    platform::HttpRequest r;
    r.url = "https://10.1.2.3:8443/a?b";
    r.headers.emplace_back("host", "svc.lantrel.test");
    return r;
  }());
  EXPECT_EQ(p.url, "https://svc.lantrel.test:8443/a?b");
  EXPECT_EQ(p.verifyName, "svc.lantrel.test");
  EXPECT_EQ(p.hostMap.at("svc.lantrel.test"), "10.1.2.3");
}

}  // namespace
}  // namespace orlet
