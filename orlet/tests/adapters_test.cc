// Access-layer adapters: both code mappings, the log-in check, request forms and threads, and
// the ticket, status and connection adapters.
#include <gtest/gtest.h>

#include <thread>

#include "orlet/OrletNeighbours.h"
#include "orlet/VixInnerListener.h"
#include "orlet/VixManager.h"
#include "orlet/tests/support/OrletFakes.h"
#include "platform/MainLoop.h"

namespace orlet {
namespace {

using testing::FakeGant;
using testing::FakeOmbra;

class AdaptersTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    platform::MainLoop::instance().setMainThread();
    ombra_ = std::make_shared<FakeOmbra>();
    gant_ = std::make_shared<FakeGant>();
    acceptLogins(*gant_, *ombra_);
    setOrletOmbra(ombra_);
    setOrletGant(gant_);
  }
  static void TearDownTestSuite() {
    setOrletOmbra(nullptr);
    setOrletGant(nullptr);
  }
  static void loginAs(VixManager& m, const std::string& id) {
    ASSERT_TRUE(testing::loginAs(m, *gant_, id));
  }
  static inline std::shared_ptr<FakeOmbra> ombra_;
  static inline std::shared_ptr<FakeGant> gant_;
};

TEST_F(AdaptersTest, CodeMappings) {
  struct Row {
    bool bind;
    int32_t in;
    uint32_t netType;
    int32_t code;
    const char* text;
  };
  const Row rows[] = {
      {false, -10003, 1, 6206, "usersig expired, please login again"},
      {false, 0, 1, 6120, "packet failed: unknown"},
      {false, 1, 1, 6200, "packet failed: no net on request"},
      {false, 2, 1, 6201, "packet failed: no net on response"},
      {false, 3, 1, 6123, "packet failed: no auth on request"},
      {false, 4, 1, 6124, "packet failed: sso err"},
      {false, 5, 1, 6012, "operation timeout: please check your network"},
      {false, 5, 0, 6200, "operation timeout: please check your network"},
      {false, 6, 0, 6012, "operation timeout: please check your network"},
      {false, 7, 1, 6127, "packet failed: request on resend"},
      {false, 8, 1, 6128, "packet failed:  response on resend"},
      {false, 9, 1, 6129, "packet failed: flow save filtered"},
      {false, 10, 1, 6130, "packet failed: request over load"},
      {false, 11, 1, 6131, "packet failed: logic err"},
      {false, 86, 1, 6206, "usersig expired, please login again"},
      {false, 12, 1, 6132, ""},
      {false, 1000, 1, 7120, ""},
      {false, 1001, 1, 1001, ""},
      {false, 7000, 1, 7000, ""},
      {false, -1, 1, 6119, ""},
      {true, -10003, 1, 6206, "usersig expired"},
      {true, 0, 1, 6100, "BIND failed: unknown"},
      {true, 1, 1, 6101, "BIND failed: no sso ticket"},
      {true, 2, 1, 6102, "unBIND failed: repeat unbind"},
      {true, 3, 1, 6103, "BIND failed: tinyid null"},
      {true, 4, 1, 6104, "BIND failed: guid null"},
      {true, 5, 1, 6105, "BIND failed: unpack reg pack failed"},
      {true, 6, 1, 6106, "BIND failed: reg timeout"},
      {true, 7, 1, 6107, "BIND failed: previous binding operation is being implemented"},
      {true, 8, 1, 6108, ""},
      {true, 1002, 1, 1002, "other device has login"},
      {true, 106, 1, 6206, "usersig expired"},
      {true, 6206, 1, 6206, "usersig expired"},
  };
  for (const Row& r : rows) {
    ombra_->netType = r.netType;
    VixErrMapping m = r.bind ? VixInnerOmbraBindProtocol::Ombra2IMCoreErrcode(r.in)
                             : VixInnerOmbraProtocol::Ombra2IMCoreErrcode(r.in);
    EXPECT_EQ(m.code, r.code) << (r.bind ? "bind " : "request ") << r.in;
    EXPECT_EQ(m.err, r.text) << (r.bind ? "bind " : "request ") << r.in;
  }
  ombra_->netType = 1;
}

TEST_F(AdaptersTest, RefusalIsPostedToTheMainLoopEvenFromIt) {
  ASSERT_FALSE(VixManager::sharedInstance().getLoginUser());
  struct Form {
    const char* name;
    std::function<void(VixFail)> call;
    const char* text;
  };
  const Form forms[] = {
      {"request:cmd:body:succ:fail:",
       [](VixFail f) { VixInnerRequest::request(std::string("x"), "c", "b", nullptr, f); },
       "user not login"},
      {"request:cmd:body:timeout:",
       [](VixFail f) { VixInnerRequest::request(std::string("x"), "c", "b", 5, nullptr, f); },
       "sdk not initialized or not logged in"},
      {"request:body:timeout:",
       [](VixFail f) { VixInnerRequest::request("c", "b", 5, nullptr, f); },
       "sdk not initialized or not logged in"},
      {"avRequest:", [](VixFail f) { VixInnerRequest::avRequest("c", "b", 5, nullptr, f); },
       "sdk not initialized or not logged in"},
  };
  for (const Form& form : forms) {
    const size_t before = ombra_->sentCount();
    int calls = 0;
    int32_t code = 0;
    std::string text;
    form.call([&](int32_t c, const std::string& t) { ++calls, code = c, text = t; });
    EXPECT_EQ(calls, 0) << form.name << ": answered before the call returned";
    platform::MainLoop::instance().runPending();
    EXPECT_EQ(calls, 1) << form.name;
    EXPECT_EQ(code, 6014) << form.name;
    EXPECT_EQ(text, form.text) << form.name;
    EXPECT_EQ(ombra_->sentCount(), before) << form.name;
  }
  // The key-and-address command goes out with nobody logged in.
  VixInnerRequest::request(std::nullopt, VixInnerRequest::kAlwaysAllowedCmd, "b", nullptr, nullptr);
  EXPECT_EQ(ombra_->sentCopy().back().cmd, "IMFALMO.GetKeyAndIp");
}

TEST_F(AdaptersTest, LogInCheckAndRequestForms) {
  loginAs(VixManager::sharedInstance(), "alice");
  std::shared_ptr<VixManager> bob = VixManager::newManager();
  loginAs(*bob, "bob");
  std::shared_ptr<VixManager> idle = VixManager::newManager();  // "carol", never logged in
  VixLoginParam p;
  p.identifier = "carol";
  idle->initStorage(p, nullptr, nullptr);

  struct Check {
    std::optional<std::string> id;
    const char* cmd;
    bool allowed;
  };
  const Check checks[] = {
      {"alice", "c", true},
      {std::nullopt, "c", true},
      {"bob", "c", true},
      {"carol", "c", false},
      {"dave", "c", false},
      {"", "c", false},
      {"dave", VixInnerRequest::kAlwaysAllowedCmd, true},
  };
  for (const Check& c : checks)
    EXPECT_EQ(VixInnerRequest::checkSSOPermision(c.id, c.cmd), c.allowed) << c.id.value_or("nil");

  // No blocks: time-out 1, no adapter. One block: an adapter with time-out 0.
  VixInnerRequest::request(std::string("alice"), "cmd.a", "body", nullptr, nullptr);
  FakeOmbra::Sent s = ombra_->sentCopy().back();
  EXPECT_EQ(s.timeout, 1);
  EXPECT_EQ(s.cb, nullptr);
  VixInnerRequest::request(std::string("alice"), "cmd.b", "body", nullptr,
                           [](int32_t, const std::string&) {});
  s = ombra_->sentCopy().back();
  EXPECT_EQ(s.timeout, 0);
  EXPECT_NE(s.cb, nullptr);
  EXPECT_EQ(s.identifier, "alice");

  // The audio/video form answers on the access layer's thread; the plain one on the main loop.
  std::thread::id avThread, plainThread;
  VixInnerRequest::avRequest(
      "cmd.av", "b", 3, [&](const std::string&) { avThread = std::this_thread::get_id(); },
      nullptr);
  auto avCb = ombra_->sentCopy().back().cb;
  EXPECT_EQ(ombra_->sentCopy().back().identifier, "alice");
  VixInnerRequest::request(
      "cmd.plain", "b", 3, [&](const std::string&) { plainThread = std::this_thread::get_id(); },
      nullptr);
  auto plainCb = ombra_->sentCopy().back().cb;
  std::thread harl([&] {
    avCb->onReqSucc(platform::Bytes{1});
    plainCb->onReqSucc(platform::Bytes{1});
  });
  const std::thread::id harlId = harl.get_id();
  harl.join();
  EXPECT_EQ(avThread, harlId);
  ASSERT_TRUE(
      platform::MainLoop::instance().runUntil([&] { return plainThread != std::thread::id(); }));
  EXPECT_EQ(plainThread, std::this_thread::get_id());

  // A failure is mapped on the way.
  int32_t code = 0;
  VixInnerRequest::request("cmd.fail", "b", 3, nullptr,
                           [&](int32_t c, const std::string&) { code = c; });
  ombra_->sentCopy().back().cb->onReqFail(3);
  ASSERT_TRUE(platform::MainLoop::instance().runUntil([&] { return code != 0; }));
  EXPECT_EQ(code, 6123);
  // The link layer's text reaches the caller with the code (an unreadable reply).
  std::string text;
  code = 0;
  VixInnerRequest::request("cmd.unreadable", "b", 3, nullptr, [&](int32_t c, const std::string& t) {
    code = c;
    text = t;
  });
  ombra_->sentCopy().back().cb->onReqFailWithText(4, "unreadable reply");
  ASSERT_TRUE(platform::MainLoop::instance().runUntil([&] { return code != 0; }));
  EXPECT_EQ(code, 6124);
  EXPECT_EQ(text, "unreadable reply");

  bob->logoutOrlet();
  VixManager::deleteManager(bob);
  VixManager::deleteManager(idle);
  VixManager::sharedInstance().logoutOrlet();
}

TEST_F(AdaptersTest, TicketTimeoutByNetworkType) {
  for (uint32_t net : {1u, 0u}) {
    ombra_->netType = net;
    int32_t code = 0;
    std::string text;
    VixInnerTicketProtocol t(nullptr, [&](int32_t c, const std::string& m) { code = c, text = m; });
    gant::GantErrInfo info;
    info.dwErrorCode = -1;
    t.OnExchangeTicketTimeout(info);
    EXPECT_EQ(code, 0);
    ASSERT_TRUE(platform::MainLoop::instance().runUntil([&] { return code != 0; }));
    if (net != 0) {
      EXPECT_EQ(code, 6012);
      EXPECT_EQ(text, "operation timeout: please check your network");
    } else {
      EXPECT_EQ(code, 6200);
      EXPECT_EQ(text, "Network is not avaliable");
    }
  }
  ombra_->netType = 1;
  int32_t code = 0;
  std::string text;
  VixInnerTicketProtocol t(nullptr, [&](int32_t c, const std::string& m) { code = c, text = m; });
  gant::GantErrInfo info;
  info.dwErrorCode = 70001;
  info.sErrorMsg = "bad sig";
  t.OnExchangeTicketFail(info);
  ASSERT_TRUE(platform::MainLoop::instance().runUntil([&] { return code != 0; }));
  EXPECT_EQ(code, 70001);
  EXPECT_EQ(text, "bad sig");
}

TEST_F(AdaptersTest, StatusAndConnectionAdapters) {
  VixInnerUserStatusProtocol s;
  std::vector<std::string> events;
  s.regFail = [&](const std::string& id, int32_t c, const std::string& t) {
    events.push_back("fail " + id + " " + std::to_string(c) + " [" + t + "]");
  };
  s.userSigExpire = [&](const std::string& id, int32_t c, const std::string& t) {
    events.push_back("expire " + id + " " + std::to_string(c) + " [" + t + "]");
  };
  s.forceOffline = [&](const std::string& id) { events.push_back("offline " + id); };
  s.onRegFail(1002, "kicked", "alice");
  s.onTicketError("alice", "-10004");
  s.onTicketError("alice", "-10003");
  s.onForceOffLine("alice");
  EXPECT_TRUE(events.empty());
  platform::MainLoop::instance().runPending();
  EXPECT_EQ(events,
            (std::vector<std::string>{"fail alice 1 []", "expire alice 1 []", "offline alice"}));
  s.onRegSucc("alice");  // no block: nothing

  VixInnerConnProtocol c;
  std::vector<std::string> conn;
  c.onConn = [&] { conn.push_back("conn"); };
  c.onDisconn = [&](int32_t code, const std::string& t) {
    conn.push_back("disc " + std::to_string(code) + " [" + t + "]");
  };
  c.onConnSucc("1.2.3.4", "80");
  c.onDisconnected();
  c.onNeedAuth();
  c.onConnecting();  // no block
  EXPECT_EQ(conn, (std::vector<std::string>{"conn", "disc 1 []"}));
}

}  // namespace
}  // namespace orlet
