#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "harl/base/HarlDataFiles.h"
#include "harl/base/HarlIdentity.h"
#include "harl/base/NetSeqIdMgr.h"
#include "harl/net/CConfigModule.h"
#include "harl/net/NetworkRecords.h"
#include "harl/tests/HttpTestEngine.h"
#include "harl/tests/TestSupport.h"
#include "platform/Clock.h"
#include "platform/Http.h"
#include "platform/RunLoopThread.h"
#include "platform/Settings.h"
#include "platform/Tea.h"
#include "tests/peer/HttpServer.h"
#include "tests/peer/sso/ServerListPeer.h"

namespace harl {
namespace {

namespace psso = peer::sso;

const std::uint8_t kTestKey[16] = {0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87,
                                   0x98, 0xa9, 0xba, 0xcb, 0xdc, 0xed, 0xfe, 0x0f};
const char kTestKeyHex[] = "102132435465768798a9bacbdcedfe0f";

std::string Encipher(const std::string& plain) {
  auto out =
      platform::tea::encrypt(std::vector<std::uint8_t>(plain.begin(), plain.end()), kTestKey);
  return std::string(out.begin(), out.end());
}

struct Fakes : IHarlPacketInterface,
               IServerListInterface,
               IHarlNetworkMgr,
               IHarlHttpSysEngine,
               IHarlEventReporter,
               IHarlServerTimeObserver {
  void QueuePriorityRequest(std::unique_ptr<CNetworkRequestSO> r) override {
    priority.push_back(*r);
  }
  void QueueRequest(std::unique_ptr<CNetworkRequestSO> r) override { normal.push_back(*r); }
  bool IsServerListUpdated() override { return fresh; }
  void HandlePushServerList(const HarlSsoList& l) override { pushed.push_back(l); }
  void HandleHttpServerList(const HarlSsoList& l) override { fetched.push_back(l); }
  bool IsWifi() override { return wifi; }
  void onPacketTimeout() override {}
  int SendHttpRequest(const CHttpRequestSO& r, IHarlHttpSysEngineEvent* e) override {
    http.push_back(r);
    return static_cast<int>(http.size());
  }
  void updateConnAndRecvEvent_HttpRequestRes(std::uint8_t result) override {
    reports.push_back(result);
  }
  void NotifyServerTime(std::int64_t s, std::int64_t c, std::int64_t r) override {
    times.push_back({s, c, r});
  }

  std::vector<CNetworkRequestSO> priority, normal;
  std::vector<HarlSsoList> pushed, fetched;
  std::vector<CHttpRequestSO> http;
  std::vector<int> reports;
  std::vector<std::vector<std::int64_t>> times;
  bool fresh = false;
  bool wifi = false;
};

class ConfigTest : public testing::HomeFixture {
 protected:
  void SetUp() override {
    HomeFixture::SetUp();
    platform::Settings::set("harl.serverlist_key", kTestKeyHex);
    SetExternalIMEI("TEST-DEVICE-ID");
    CConfigModule::Neighbours n;
    n.packetModule = &fakes_;
    n.serverList = &fakes_;
    n.networkMgr = &fakes_;
    n.httpEngine = &fakes_;
    n.eventReporter = &fakes_;
    n.serverTime = &fakes_;
    config_ = std::make_unique<CConfigModule>(n, seq_, 1400012345u, clock_);
  }
  void TearDown() override {
    config_.reset();
    SetExternalIMEI("");
    HomeFixture::TearDown();
  }
  CNetworkResponseSO Packet(const std::string& cmd, const std::string& body,
                            const std::string& uin = "0") {
    CNetworkResponseSO p;
    p.event.serviceCmd = cmd;
    p.event.data = body;
    p.event.uin = CVoUin(20, uin);
    return p;
  }
  void WriteSsoConfig(const std::string& content) {
    std::ofstream(GetSsoConfigPath(), std::ios::binary | std::ios::trunc) << content;
  }

  Fakes fakes_;
  NetSeqIdMgr seq_{1000};
  platform::ManualClock clock_;
  std::unique_ptr<CConfigModule> config_;
};

TEST_F(ConfigTest, CorrectTimeUntilFirstReply) {
  config_->SendCorrectTimeRequest(false);
  config_->SendCorrectTimeRequest(false);
  ASSERT_EQ(fakes_.normal.size(), 2u);
  const CNetworkRequestSO& r = fakes_.normal[0];
  EXPECT_EQ(r.event.serviceCmd, "Client.CorrectTime");
  EXPECT_EQ(r.event.data, std::string("\x00\x00\x00\x04", 4));
  EXPECT_EQ(r.isNotResend, 1);
  EXPECT_EQ(r.sendPriority, 109);
  EXPECT_EQ(r.seq, 1001);
  EXPECT_EQ(fakes_.normal[1].seq, 1002);

  // A reply of another length only ends the pending state.
  EXPECT_TRUE(config_->HandleConfigPacket(Packet("Client.CorrectTime", "1234567"), 5, 6));
  EXPECT_TRUE(fakes_.times.empty());
  config_->SendCorrectTimeRequest(false);
  EXPECT_EQ(fakes_.normal.size(), 2u);
  config_->SendCorrectTimeRequest(true);
  EXPECT_EQ(fakes_.normal.size(), 3u);
  config_->SendCorrectTimeRequest(false);
  EXPECT_EQ(fakes_.normal.size(), 4u);

  EXPECT_TRUE(config_->HandleConfigPacket(
      Packet("Client.CorrectTime", psso::CorrectTimeAnswer(0xF0000001u)), 120, 1700000000123));
  ASSERT_EQ(fakes_.times.size(), 1u);
  EXPECT_EQ(fakes_.times[0], (std::vector<std::int64_t>{0xF0000001ll, 120, 1700000000123}));
  config_->SendCorrectTimeRequest(false);
  EXPECT_EQ(fakes_.normal.size(), 4u);
  EXPECT_TRUE(fakes_.priority.empty());
}

TEST_F(ConfigTest, HelloPushEchoAndOtherCommands) {
  EXPECT_TRUE(config_->HandleConfigPacket(
      Packet("SSO.HelloPush", std::string("\x00\x00\x00\x06hi", 6), "777"), 0, 0));
  ASSERT_EQ(fakes_.priority.size(), 1u);
  const CNetworkRequestSO& r = fakes_.priority[0];
  EXPECT_EQ(r.event.serviceCmd, "SSO.HelloPush");
  EXPECT_EQ(r.event.data, std::string("\x00\x00\x00\x06hi", 6));
  EXPECT_EQ(r.event.uin, CVoUin(20, "777"));
  EXPECT_EQ(r.answerFlag, 0);
  EXPECT_EQ(r.sendPriority, 110);
  EXPECT_FALSE(config_->HandleConfigPacket(Packet("im_open_push.msg_push", "x"), 0, 0));
}

TEST_F(ConfigTest, ParseSsoListTable) {
  psso::ServerList two{30, {{"10.0.0.1", 8080}, {"10.0.0.2", 443}}, {{"10.0.0.3", 80}}};
  std::string good = psso::BuildServerListPackage(two, 2, 3, 4);
  std::string wrongStart = good;
  wrongStart[0] = 0x01;
  std::string wrongEnd = good;
  wrongEnd.back() = 0x04;
  const struct {
    const char* name;
    std::string pkg;
    bool ok;
    const char* log;
  } cases[] = {
      {"13 bytes", good.substr(0, 13), false, "parse mobroute push pkg failed"},
      {"wrong first marker", wrongStart, false, "invalid p  push pkg"},
      {"wrong last marker", wrongEnd, false, "invalid p  push pkg"},
      {"length one short", psso::BuildServerListPackage(two, 1, 0, 0, -1), false,
       "invalid len|body: "},
      {"not a message",
       std::string("\x02\x00\x00\x00\x10\x00\x01\x00\x00\x00\x00\x00\x00\xff\xff\x03", 16), false,
       "ParseFromArray failed"},
      {"exactly 14 bytes",
       psso::BuildServerListPackage({}, 1, 0, 0, 0).substr(0, 0) +
           std::string("\x02\x00\x00\x00\x0e\x00\x01\x00\x00\x00\x00\x00\x00\x03", 14),
       true, "len: 14|ver: 1|mobcmd: 0|mobseq: 0"},
      {"two tcp one http", good, true, "ver: 2|mobcmd: 3|mobseq: 4"},
  };
  for (const auto& c : cases) {
    testing::LogCapture log;
    HarlSsoList list;
    list.iTimeout = -1;
    EXPECT_EQ(ParseSsoList(c.pkg, &list), c.ok) << c.name;
    EXPECT_TRUE(log.contains(c.log)) << c.name;
    if (!c.ok) {
      EXPECT_EQ(list.iTimeout, -1) << c.name;
    }
  }
  HarlSsoList list;
  ASSERT_TRUE(ParseSsoList(good, &list));
  EXPECT_EQ(list.iTimeout, 30);
  EXPECT_EQ(list.tcpList, (std::vector<HarlSsoAddress>{{"10.0.0.1", 8080}, {"10.0.0.2", 443}}));
  EXPECT_EQ(list.httpList, (std::vector<HarlSsoAddress>{{"10.0.0.3", 80}}));
  HarlSsoList empty;
  ASSERT_TRUE(ParseSsoList(
      std::string("\x02\x00\x00\x00\x0e\x00\x01\x00\x00\x00\x00\x00\x00\x03", 14), &empty));
  EXPECT_EQ(empty.iTimeout, 0);
  EXPECT_TRUE(empty.tcpList.empty() && empty.httpList.empty());
}

TEST_F(ConfigTest, PushedLists) {
  psso::ServerList one{9, {{"1.2.3.4", 14000}}, {}};
  std::string pkg = psso::BuildServerListPackage(one);
  EXPECT_FALSE(config_->HandleConfigPacket(Packet("ConfigPushSvc.PushReq", "abcd"), 0, 0));
  EXPECT_TRUE(config_->HandleConfigPacket(Packet("ConfigPushSvc.PushReq", "HEAD" + pkg), 0, 0));
  ASSERT_EQ(fakes_.pushed.size(), 1u);
  EXPECT_EQ(fakes_.pushed[0].iTimeout, 9);
  EXPECT_EQ(fakes_.pushed[0].tcpList, (std::vector<HarlSsoAddress>{{"1.2.3.4", 14000}}));

  // A malformed push hands nothing on.
  testing::LogCapture log;
  EXPECT_TRUE(config_->HandleConfigPacket(
      Packet("ConfigPushSvc.PushReq", "HEAD" + pkg.substr(0, pkg.size() - 1)), 0, 0));
  EXPECT_EQ(fakes_.pushed.size(), 1u);
  EXPECT_TRUE(log.contains("parse sso list error"));
  EXPECT_TRUE(fakes_.fetched.empty());
}

TEST_F(ConfigTest, RequestRateLimitsAndFreshness) {
  config_->RequestHttpServerList(CConfigModule::kListConnectFailed);
  config_->RequestHttpServerList(CConfigModule::kListConnectFailed);
  EXPECT_EQ(fakes_.http.size(), 1u);
  clock_.advanceMs(3599 * 1000);
  config_->RequestHttpServerList(CConfigModule::kListConnectFailed);
  EXPECT_EQ(fakes_.http.size(), 1u);
  clock_.advanceMs(1000);
  config_->RequestHttpServerList(CConfigModule::kListConnectFailed);
  EXPECT_EQ(fakes_.http.size(), 2u);

  fakes_.fresh = true;
  config_->RequestHttpServerList(CConfigModule::kListBeforeConnect);
  EXPECT_EQ(fakes_.http.size(), 2u);
  config_->RequestHttpServerList(CConfigModule::kListHostRefresh);  // not gated
  EXPECT_EQ(fakes_.http.size(), 3u);
  fakes_.fresh = false;
  config_->RequestHttpServerList(CConfigModule::kListBeforeConnect);
  EXPECT_EQ(fakes_.http.size(), 4u);
  for (size_t i = 0; i < fakes_.http.size(); ++i) {
    int expected[] = {4, 4, 3, 1};
    EXPECT_EQ(fakes_.http[i].seq, expected[i]) << i;
  }
}

TEST_F(ConfigTest, RequestBodyDeciphersToTheRecord) {
  platform::Settings::set("harl.serverlist_url", "https://list.lantrel.test/mobroute");
  for (bool wifi : {true, false}) {
    fakes_.wifi = wifi;
    fakes_.http.clear();
    config_->RequestHttpServerList(CConfigModule::kListHostRefresh);
    ASSERT_EQ(fakes_.http.size(), 1u);
    const CHttpRequestSO& r = fakes_.http[0];
    EXPECT_EQ(r.method, 1);
    EXPECT_EQ(r.url, "https://list.lantrel.test/mobroute");
    ASSERT_EQ(r.headers.size(), 1u);
    EXPECT_EQ(r.headers[0].first, "Content-Length");
    EXPECT_EQ(r.headers[0].second, std::to_string(r.body.size()));
    std::vector<std::uint8_t> plain;
    ASSERT_TRUE(platform::tea::decrypt(std::vector<std::uint8_t>(r.body.begin(), r.body.end()),
                                       kTestKey, &plain));
    psso::ServerListRequest req;
    ASSERT_TRUE(psso::ParseServerListRequest(std::string(plain.begin(), plain.end()), &req));
    EXPECT_TRUE(req.hasAllFields);
    EXPECT_EQ(req.cmd, 20u);
    EXPECT_EQ(req.uin, "0");
    EXPECT_EQ(req.imsi, "00000");
    EXPECT_EQ(req.netType, wifi ? 1u : 2u);
    EXPECT_EQ(req.appId, 1400012345u);
    EXPECT_EQ(req.imei, "TEST-DEVICE-ID");
  }
  fakes_.http.clear();
  platform::Settings::set("harl.serverlist_url", "http://list.lantrel.test/mobroute");
  config_->RequestHttpServerList(CConfigModule::kListHostRefresh);
  EXPECT_TRUE(fakes_.http.empty());
}

TEST_F(ConfigTest, AnswersTable) {
  std::string good = Encipher(psso::BuildServerListPackage({5, {{"9.9.9.9", 1}}, {}}));
  std::string badPkg = Encipher(psso::BuildServerListPackage({5, {}, {}}, 1, 0, 0, 1));
  const struct {
    const char* name;
    int errorCode;
    std::string body;
    size_t fetched;
    int report;  // for the connectivity-check kind
    const char* log;
  } cases[] = {
      {"transport error", 7, "", 0, 1, "http reponse error, "},
      {"empty body", 0, "", 0, 0, "reponse data is empty"},
      {"undecipherable", 0, std::string(24, 'x'), 0, 1, "decrypte error: length 24, head 7878"},
      {"bad package", 0, badPkg, 0, 1, "invalid len|body"},
      {"good", 0, good, 1, 0, "len: "},
  };
  for (const auto& c : cases) {
    for (int seq : {2, 3}) {  // connectivity check; host refresh
      testing::LogCapture log;
      fakes_.fetched.clear();
      fakes_.reports.clear();
      config_->onHttpSysEngineResponse(CHttpResponseSO(seq, c.errorCode, "refused", c.body), 10,
                                       99);
      EXPECT_EQ(fakes_.fetched.size(), c.fetched) << c.name;
      EXPECT_TRUE(log.contains(c.log)) << c.name;
      if (seq == 2) {
        EXPECT_EQ(fakes_.reports, std::vector<int>{c.report}) << c.name;
      } else {
        EXPECT_TRUE(fakes_.reports.empty()) << c.name;
      }
    }
  }
  // Responses that are not list requests are ignored.
  fakes_.fetched.clear();
  config_->onHttpSysEngineResponse(CHttpResponseSO(5, 0, "", good), 1, 1);
  config_->onHttpSysEngineResponse(CHttpResponseSO(0, 0, "", good), 1, 1);
  EXPECT_TRUE(fakes_.fetched.empty());
}

TEST_F(ConfigTest, TestServerFileTable) {
  const struct {
    const char* name;
    std::string content;
    bool ok;
    std::string ip;
    std::uint32_t port;
    int protocol;
  } cases[] = {
      {"full", "ip=10.1.2.3port=8080protocol=1", true, "10.1.2.3", 8080, 1},
      {"no protocol", "ip=10.1.2.3port=8080", true, "10.1.2.3", 8080, 0},
      {"kept as written", "ip= host \nport=99\n", true, " host \n", 99, 0},
      {"no port", "ip=10.1.2.3", false, "", 0, 0},
      {"port before ip", "port=80ip=10.1.2.3", false, "", 0, 0},
      {"protocol before port", "ip=1.1.1.1protocol=2port=80", false, "", 0, 0},
      {"no ip", "port=80", false, "", 0, 0},
      {"two bytes", "ip", false, "", 0, 0},
      {"empty", "", false, "", 0, 0},
  };
  for (const auto& c : cases) {
    CConfigModule::Neighbours n;
    CConfigModule config(n, seq_, 1, clock_);
    WriteSsoConfig(c.content);
    std::string ip = "unset";
    std::uint32_t port = 7;
    std::uint8_t protocol = 7;
    EXPECT_EQ(config.LoadTestServerConfig(&ip, &port, &protocol), c.ok) << c.name;
    EXPECT_EQ(config.HasTestServerConfig(), c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(ip, c.ip) << c.name;
      EXPECT_EQ(port, c.port) << c.name;
      EXPECT_EQ(protocol, c.protocol) << c.name;
    } else {
      EXPECT_EQ(ip, "unset") << c.name;
    }
  }
  // Missing file: false. The base folder set by the host does not move the file.
  std::remove(GetSsoConfigPath().c_str());
  {
    CConfigModule::Neighbours n;
    CConfigModule config(n, seq_, 1, clock_);
    std::string ip;
    std::uint32_t port;
    std::uint8_t protocol;
    EXPECT_FALSE(config.LoadTestServerConfig(&ip, &port, &protocol));
    SetHarlFilePath(home_ + "/hostbase");
    WriteSsoConfig("ip=a.b port=1");
    EXPECT_TRUE(config.LoadTestServerConfig(&ip, &port, &protocol));
    EXPECT_EQ(ip, "a.b ");
  }
}

TEST_F(ConfigTest, LoadedOnceAndAssignedServerWins) {
  WriteSsoConfig("ip=file.host port=1 protocol=2");
  std::string ip;
  std::uint32_t port = 0;
  std::uint8_t protocol = 0;
  ASSERT_TRUE(config_->LoadTestServerConfig(&ip, &port, &protocol));
  WriteSsoConfig("ip=changed port=5");
  ASSERT_TRUE(config_->LoadTestServerConfig(&ip, &port, &protocol));
  EXPECT_EQ(ip, "file.host ");
  config_->AssignSSOServer("assigned.host", 443, 3);
  ASSERT_TRUE(config_->LoadTestServerConfig(&ip, &port, &protocol));
  EXPECT_EQ(ip, "assigned.host");
  EXPECT_EQ(port, 443u);
  EXPECT_EQ(protocol, 3);
}

TEST_F(ConfigTest, RoundTripAgainstHttpsPeer) {
  peer::HttpServer server(peer::HttpServer::Transport::kTls);
  ASSERT_TRUE(server.ok());
  psso::ServerList list{60, {{"127.0.0.1", 14000}, {"127.0.0.2", 14001}}, {{"127.0.0.1", 8080}}};
  psso::ServerListRoute route(server, "/mobroute/list", kTestKey, list);
  platform::Settings::set("harl.serverlist_url",
                          server.baseUrlFor("sso-config.lantrel.test") + "/mobroute/list");

  platform::HttpClient::Options options;
  options.extraCaFile = peer::testCaFile();
  options.hostMap = {{"sso-config.lantrel.test", "127.0.0.1"}};
  platform::HttpClient client(options);
  platform::RunLoopThread harl("harlthread", &platform::Clock::real());
  testing::HttpTestEngine engine(client, harl);

  Fakes fakes;
  CConfigModule::Neighbours n;
  n.serverList = &fakes;
  n.networkMgr = &fakes;
  n.httpEngine = &engine;
  n.eventReporter = &fakes;
  std::unique_ptr<CConfigModule> config;
  harl.postAndWait([&] { config = std::make_unique<CConfigModule>(n, seq_, 77, clock_); });

  auto request = [&](psso::ServerListFault fault) {
    route.setFault(fault);
    size_t before = server.requestCount();
    fakes.reports.clear();
    harl.postAndWait([&] { config->RequestHttpServerList(CConfigModule::kListConnectivityCheck); });
    EXPECT_TRUE(server.waitForRequests(before + 1));
    // The answer reaches the module on the framework thread; wait until the report arrives.
    for (int i = 0; i < 1000; ++i) {
      bool done = false;
      harl.postAndWait([&] { done = !fakes.reports.empty(); });
      if (done) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  };

  request(psso::ServerListFault::kNone);
  ASSERT_EQ(route.requests().size(), 1u);
  EXPECT_EQ(route.rejectedRequests(), 0);
  EXPECT_EQ(route.requests()[0].appId, 77u);
  EXPECT_EQ(route.requests()[0].imei, "TEST-DEVICE-ID");
  harl.postAndWait([&] {
    ASSERT_EQ(fakes.fetched.size(), 1u);
    EXPECT_EQ(fakes.fetched[0].iTimeout, 60);
    EXPECT_EQ(fakes.fetched[0].tcpList,
              (std::vector<HarlSsoAddress>{{"127.0.0.1", 14000}, {"127.0.0.2", 14001}}));
    EXPECT_EQ(fakes.fetched[0].httpList, (std::vector<HarlSsoAddress>{{"127.0.0.1", 8080}}));
    EXPECT_EQ(fakes.reports, std::vector<int>{0});
  });

  const struct {
    psso::ServerListFault fault;
    int report;
  } faults[] = {{psso::ServerListFault::kHttp500, 1},
                {psso::ServerListFault::kEmptyBody, 0},
                {psso::ServerListFault::kUndecipherable, 1},
                {psso::ServerListFault::kWrongLength, 1}};
  for (const auto& f : faults) {
    request(f.fault);
    harl.postAndWait([&] {
      EXPECT_EQ(fakes.fetched.size(), 1u) << static_cast<int>(f.fault);
      EXPECT_EQ(fakes.reports, std::vector<int>{f.report}) << static_cast<int>(f.fault);
    });
  }
  server.stop();
  harl.postAndWait([&] { config.reset(); });
  harl.shutdown();
}

}  // namespace
}  // namespace harl
