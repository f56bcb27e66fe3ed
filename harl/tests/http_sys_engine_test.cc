// The system HTTP engine against loopback HTTP(S) peers: methods, headers and bodies, the
// minimum time-out, missing or short lengths, error statuses, failures, requests finishing out
// of order, and the server-list fetch through it.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

#include "harl/HarlSettings.h"
#include "harl/base/NetSeqIdMgr.h"
#include "harl/net/CConfigModule.h"
#include "harl/net/HttpSysEngine.h"
#include "harl/net/NetworkRecords.h"
#include "harl/tests/LinkTestSupport.h"
#include "harl/tests/TestSupport.h"
#include "platform/Settings.h"
#include "tests/peer/HttpServer.h"
#include "tests/peer/TcpServer.h"
#include "tests/peer/sso/ServerListPeer.h"

namespace harl {
namespace {

using namespace std::chrono_literals;

struct SysAnswer {
  CHttpResponseSO response;
  int tc = 0;
  int tag = 0;
};

// Filled on "harlthread", read through it.
class SysReceiver : public IHarlHttpSysEngineEvent {
 public:
  void onHttpSysEngineResponse(const CHttpResponseSO& r, int tc, int tag) override {
    answers.push_back({r, tc, tag});
  }
  std::vector<SysAnswer> answers;
};

class HttpSysEngineTest : public ::testing::Test {
 protected:
  HttpSysEngineTest() {
    platform::HttpClient::Options options;
    options.extraCaFile = peer::testCaFile();
    client_ = std::make_unique<platform::HttpClient>(options);
    t_.run([&] { engine_ = std::make_unique<HarlHttpSysEngine>(*client_, &t_.clock()); });
  }
  ~HttpSysEngineTest() override {
    t_.run([&] { engine_.reset(); });
    client_.reset();
  }
  int Send(CHttpRequestSO r, SysReceiver* rx) {
    int tag = 0;
    t_.run([&] { tag = engine_->SendHttpRequest(r, rx); });
    return tag;
  }
  bool Until(std::function<bool()> pred) {
    for (int i = 0; i < 1000; ++i) {
      bool ok = false;
      t_.run([&] { ok = pred(); });
      if (ok) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  static CHttpRequestSO Request(int method, std::string url, std::string body, int seq = 9) {
    CHttpRequestSO r;
    r.Set(method, std::move(url), {{"X-Class", "42"}}, std::move(body));
    r.seq = seq;
    r.cmd = "Demo.Http";
    return r;
  }

  testing::HarlThreadFixture t_;
  std::unique_ptr<platform::HttpClient> client_;
  std::unique_ptr<HarlHttpSysEngine> engine_;
};

TEST_F(HttpSysEngineTest, PostAndGetCarryHeadersAndBodiesAndAnswerTheirReceivers) {
  peer::HttpServer server(peer::HttpServer::Transport::kTls);
  server.route("*", "/echo", [](const peer::HttpRequestRecord& r) {
    return peer::HttpReply::text(r.method + ":" + r.body);
  });
  SysReceiver rx;
  EXPECT_EQ(Send(Request(1, server.baseUrl() + "/echo", "posted"), &rx), 1);
  EXPECT_EQ(Send(Request(0, server.baseUrl() + "/echo", "got"), &rx), 2);
  ASSERT_TRUE(Until([&] { return rx.answers.size() == 2; }));
  t_.run([&] {
    for (const auto& a : rx.answers) {
      EXPECT_EQ(a.response.errorCode, 0);
      EXPECT_EQ(a.response.seq, 9);
      EXPECT_EQ(a.response.body, a.tag == 1 ? "POST:posted" : "GET:got");
    }
    EXPECT_EQ(engine_->pendingForTesting(), 0u);
  });
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].header("X-Class"), "42");
}

TEST_F(HttpSysEngineTest, TwoRequestsFinishOutOfOrderEachToItsOwnReceiverAndTag) {
  peer::HttpServer server(peer::HttpServer::Transport::kTls);
  server.route("GET", "/slow",
               [](const peer::HttpRequestRecord&) { return peer::HttpReply::text("slow"); });
  server.route("GET", "/fast",
               [](const peer::HttpRequestRecord&) { return peer::HttpReply::text("fast"); });
  peer::HttpFaults late;
  late.delay = 300ms;
  server.setFaults("/slow", late);
  SysReceiver slow, fast;
  int slowTag = 0, fastTag = 0;
  t_.run([&] {
    slowTag = engine_->SendHttpRequest(Request(0, server.baseUrl() + "/slow", "", 1), &slow);
    fastTag = engine_->SendHttpRequest(Request(0, server.baseUrl() + "/fast", "", 2), &fast);
    // Answers are handled on later turns of this loop, after the clock moved.
    t_.clock().advance(std::chrono::microseconds(2'999));
  });
  ASSERT_TRUE(Until([&] { return slow.answers.size() == 1 && fast.answers.size() == 1; }));
  t_.run([&] {
    EXPECT_EQ(fast.answers[0].tag, fastTag);
    EXPECT_EQ(fast.answers[0].response.seq, 2);
    EXPECT_EQ(fast.answers[0].response.body, "fast");
    EXPECT_EQ(fast.answers[0].tc, 2);  // whole milliseconds of the engine's clock
    EXPECT_EQ(slow.answers[0].tag, slowTag);
    EXPECT_EQ(slow.answers[0].response.body, "slow");
  });
}

TEST_F(HttpSysEngineTest, LengthsStatusesAndFailures) {
  testing::LogCapture log(8);
  // Raw answers: one without a length (the end of the body is the connection's end) and one
  // cut short of its announced length.
  std::string raw;
  peer::TcpServer rawServer(peer::delimiterFramer("\r\n\r\n"), [&raw](size_t) {
    return [&raw](peer::TcpServer::Connection&, const std::string&) {
      return peer::TcpServer::Action{raw, true};
    };
  });
  const std::string rawUrl = "http://127.0.0.1:" + std::to_string(rawServer.port()) + "/";
  peer::HttpServer server(peer::HttpServer::Transport::kTls);
  server.route("GET", "/missing", [](const peer::HttpRequestRecord&) {
    return peer::HttpReply::text("no such page", "text/plain", 404);
  });
  int closedPort = 0;
  {
    peer::TcpServer gone;
    closedPort = gone.port();
  }
  struct Row {
    const char* what;
    std::string raw;
    std::string url;
    int code;  // -2: any failure code other than 0
    std::string text;
    std::string body;
  } rows[] = {
      {"no announced length", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nwhole body", rawUrl, 0,
       "", "whole body"},
      {"cut short of its length",
       "HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n\r\nten bytes!", rawUrl, -2,
       "", ""},
      {"status 404", "", server.baseUrl() + "/missing", 404, "HTTP status 404", ""},
      {"status 500 from a raw peer", "HTTP/1.1 500 Oops\r\nContent-Length: 2\r\n\r\nno", rawUrl,
       500, "HTTP status 500", ""},
      {"refused", "", "http://127.0.0.1:" + std::to_string(closedPort) + "/", -2, "", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    raw = row.raw;
    SysReceiver rx;
    ASSERT_GT(Send(Request(0, row.url, ""), &rx), 0);
    ASSERT_TRUE(Until([&] { return rx.answers.size() == 1; }));
    t_.run([&] {
      const CHttpResponseSO& r = rx.answers[0].response;
      if (row.code == -2) {
        EXPECT_NE(r.errorCode, 0);
        EXPECT_FALSE(r.errorText.empty());
      } else {
        EXPECT_EQ(r.errorCode, row.code);
        EXPECT_EQ(r.errorText, row.text);
      }
      EXPECT_EQ(r.body, row.body);
    });
  }
  EXPECT_TRUE(log.contains("http body len error, expected:-1, real:10"));
  EXPECT_EQ(HarlHttpSysEngineImpl::ErrorCodeOf(0), -1);
  EXPECT_EQ(HarlHttpSysEngineImpl::ErrorCodeOf(2), 2);
}

TEST_F(HttpSysEngineTest, MinimumTimeoutAndRefusedMethods) {
  // The engine lives on "harlthread": its refused connection's completion, posted there, may
  // come before the engine goes or after.
  int tag = 0;
  std::chrono::milliseconds timeout{0};
  t_.run([&] {
    HarlHttpSysEngineImpl impl(*client_);
    EXPECT_EQ(impl.httpRequest("PUT", "http://127.0.0.1:1/", {}, "", 4, 2), -1);
    tag = impl.httpRequest("GET", "http://127.0.0.1:1/", {}, "", 5, 2);
    timeout = impl.lastTimeoutForTesting();
  });
  EXPECT_EQ(tag, 5);
  EXPECT_EQ(timeout, 5s);
}

// The list fetch of the configuration module round-trips through the engine.
class ListFetchFakes : public IServerListInterface,
                       public IHarlNetworkMgr,
                       public IHarlEventReporter,
                       public IHarlPacketInterface {
 public:
  bool IsServerListUpdated() override { return false; }
  void HandlePushServerList(const HarlSsoList&) override {}
  void HandleHttpServerList(const HarlSsoList& l) override { fetched.push_back(l); }
  bool IsWifi() override { return true; }
  void onPacketTimeout() override {}
  void updateConnAndRecvEvent_HttpRequestRes(std::uint8_t result) override {
    reports.push_back(result);
  }
  void QueuePriorityRequest(std::unique_ptr<CNetworkRequestSO>) override {}
  void QueueRequest(std::unique_ptr<CNetworkRequestSO>) override {}
  std::vector<HarlSsoList> fetched;
  std::vector<int> reports;
};

TEST_F(HttpSysEngineTest, TheServerListFetchRoundTripsThroughTheEngine) {
  const std::uint8_t key[16] = {0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87,
                                0x98, 0xa9, 0xba, 0xcb, 0xdc, 0xed, 0xfe, 0x0f};
  RegisterHarlSettings();
  const std::string oldKey = platform::Settings::getString("harl.serverlist_key");
  const std::string oldUrl = platform::Settings::getString("harl.serverlist_url");
  platform::Settings::set("harl.serverlist_key", "102132435465768798a9bacbdcedfe0f");
  peer::HttpServer server(peer::HttpServer::Transport::kTls);
  peer::sso::ServerList list{60, {{"127.0.0.1", 14000}}, {{"127.0.0.1", 8080}}};
  peer::sso::ServerListRoute route(server, "/mobroute/list", key, list);
  platform::Settings::set("harl.serverlist_url", server.baseUrl() + "/mobroute/list");
  ListFetchFakes fakes;
  NetSeqIdMgr seq(500);
  CConfigModule::Neighbours n;
  n.packetModule = &fakes;
  n.serverList = &fakes;
  n.networkMgr = &fakes;
  n.httpEngine = engine_.get();
  n.eventReporter = &fakes;
  std::unique_ptr<CConfigModule> config;
  t_.run([&] { config = std::make_unique<CConfigModule>(n, seq, 77, t_.clock()); });
  t_.run([&] { config->RequestHttpServerList(CConfigModule::kListConnectivityCheck); });
  ASSERT_TRUE(Until([&] { return !fakes.reports.empty(); }));
  route.setFault(peer::sso::ServerListFault::kHttp500);
  t_.run([&] { config->RequestHttpServerList(CConfigModule::kListConnectivityCheck); });
  ASSERT_TRUE(Until([&] { return fakes.reports.size() == 2; }));
  t_.run([&] {
    ASSERT_EQ(fakes.fetched.size(), 1u);
    EXPECT_EQ(fakes.fetched[0].httpList, (std::vector<HarlSsoAddress>{{"127.0.0.1", 8080}}));
    EXPECT_EQ(fakes.reports, (std::vector<int>{0, 1}));  // the 500 is a failure, not "ok"
    config.reset();
  });
  platform::Settings::set("harl.serverlist_url", oldUrl);
  platform::Settings::set("harl.serverlist_key", oldKey);
}

}  // namespace
}  // namespace harl
