// The network diagnostics: the HTTP and TCP tests against loopback peers, the test module's
// report, the white list file, and the connection checker's gate, answers and late rule.

#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "harl/net/NetworkRecords.h"
#include "harl/net/NetworkTestModule.h"
#include "harl/net/NetworkTester.h"
#include "harl/tests/LinkTestSupport.h"
#include "harl/tests/TestSupport.h"
#include "platform/Http.h"
#include "tests/peer/HttpServer.h"
#include "tests/peer/TcpServer.h"

namespace harl {
namespace {

using namespace std::chrono_literals;

// Runs the diagnostics against loopback servers on ports picked at run time, and drives the
// connection checker with a recording engine in place of a network. Test objects report their
// states on the fixture's thread while the test thread reads them, so the log takes its mutex on
// both sides and hands out copies. The fixture polls on that same thread until a wanted state
// shows, and tested objects that use the network are also destroyed there. Network answers arrive
// in real time, but report times, list expiry and lateness follow manual clocks.
class StateLog : public INetworkTestDelegate {
 public:
  void NetworkTestByHttpState(NetworkTestByHttp&, int state, const std::string&) override {
    std::lock_guard<std::mutex> lock(mu);
    http.push_back(state);
  }
  void NetworkTestByTcpState(NetworkTestByTcp&, int state, const std::string&) override {
    std::lock_guard<std::mutex> lock(mu);
    tcp.push_back(state);
  }
  std::vector<int> Http() {
    std::lock_guard<std::mutex> lock(mu);
    return http;
  }
  std::vector<int> Tcp() {
    std::lock_guard<std::mutex> lock(mu);
    return tcp;
  }
  std::mutex mu;
  std::vector<int> http, tcp;
};

class NetTestsTest : public testing::HomeFixture {
 protected:
  // Gives up after 1000 rounds of 10 ms, about ten seconds of real time. The predicate runs on the
  // fixture's thread, so it may read module state without a lock, and run() has finished before ok
  // is read.
  bool Until(std::function<bool()> pred) {
    for (int i = 0; i < 1000; ++i) {
      bool ok = false;
      t_.run([&] { ok = pred(); });
      if (ok) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  testing::HarlThreadFixture t_;
};

TEST_F(NetTestsTest, TcpTestWritesItsRequestAndCountsWhatComesBack) {
  EXPECT_EQ(NetworkTestByTcp::BuildRequest("site.test", 80, 110),
            "GET / HTTP/1.1\r\nHost: site.test\r\nUser-Agent: IOSHarlClient\r\n"
            "Connection: keep-alive\r\nAccept: */*\r\n"
            "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 110\r\n\r\n");
  // The reply size decides the end state: 2500 bytes end in 10, while 2000 and 10 bytes end in 11.
  // Exactly 2000 bytes is therefore still too few.
  struct Row {
    std::size_t replyBytes;
    std::vector<int> states;
  } rows[] = {{2500, {1, 3, 10}}, {2000, {1, 3, 11}}, {10, {1, 3, 11}}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.replyBytes);
    // The framer cuts at the blank line that ends the headers, so the server answers as soon as it
    // has them, although the request announces 110 bytes of content.
    peer::TcpServer server(peer::delimiterFramer("\r\n\r\n"), [&](size_t) {
      return [&](peer::TcpServer::Connection&, const std::string&) {
        return peer::TcpServer::Action{std::string(row.replyBytes, 'x'), true};
      };
    });
    StateLog log;
    auto test = std::make_unique<NetworkTestByTcp>(&log);
    t_.run([&] { test->connect("127.0.0.1", server.port(), 20); });
    // Waits for either end state, so that a wrong outcome fails at the comparison of states below
    // instead of running into the timeout.
    ASSERT_TRUE(Until([&] { return test->state() == 10 || test->state() == 11; }));
    EXPECT_EQ(log.Tcp(), row.states);
    ASSERT_TRUE(server.waitForFrames(1));
    // The server picks its own port, so the expected request is built again with that port. The
    // frame includes its closing blank line.
    EXPECT_EQ(server.frames()[0], NetworkTestByTcp::BuildRequest("127.0.0.1", server.port(), 110));
    // Destroyed on the thread it worked on, while the log it points to and the server still exist.
    t_.run([&] { test.reset(); });
  }
}

TEST_F(NetTestsTest, HttpTestAndTheModuleReport) {
  peer::HttpServer site(peer::HttpServer::Transport::kTls);
  site.route("GET", "/nettest/site",
             [](const peer::HttpRequestRecord&) { return peer::HttpReply::text("site"); });
  peer::TcpServer tcp(peer::delimiterFramer("\r\n\r\n"), [](size_t) {
    return [](peer::TcpServer::Connection&, const std::string&) {
      return peer::TcpServer::Action{std::string(3000, 'x'), true};
    };
  });
  platform::HttpClient::Options options;
  // The site speaks TLS with a test certificate, which the client accepts through this extra CA
  // file.
  options.extraCaFile = peer::testCaFile();
  platform::HttpClient client(options);
  std::unique_ptr<NetworkTestModule> module;
  t_.run([&] {
    module = std::make_unique<NetworkTestModule>(client, t_.clock(),
                                                 site.baseUrl() + "/nettest/site", tcp.port());
    module->startTestNetwork(5);
  });
  // Both tests must have ended in 10 before the clock moves. The keys appear as results come in,
  // and at() throws on a missing key, hence count() first.
  ASSERT_TRUE(Until([&] {
    const auto& p = module->paramsToReport();
    return p.count("HttpCode") && p.at("HttpCode") == 10 && p.count("TcpCode") &&
           p.at("TcpCode") == 10;
  }));
  // The report is due 20 seconds after the start on the manual clock: at 19 it is still empty, one
  // second later it is filled.
  t_.advance(19s);
  t_.run([&] { EXPECT_TRUE(module->lastReportForTesting().empty()); });
  t_.advance(1s);
  t_.run([&] {
    const auto& r = module->lastReportForTesting();
    EXPECT_EQ(r.at("connId"), 5);
    EXPECT_EQ(r.at("HttpCode"), 10);
    EXPECT_EQ(r.at("TcpCode"), 10);
    EXPECT_EQ(r.at("HttpInterval"), 0);  // the manual clock stood still
    module.reset();
  });

  // A refused HTTP test ends in 5.
  StateLog log;
  // Binding a server and letting it go yields a port with no listener, so the connection is
  // refused at once instead of timing out.
  int closed = 0;
  {
    peer::TcpServer gone;
    closed = gone.port();
  }
  auto http = std::make_unique<NetworkTestByHttp>(&log, client);
  t_.run([&] { http->httpRequest("https://127.0.0.1:" + std::to_string(closed) + "/", 20); });
  ASSERT_TRUE(Until([&] { return http->state() == 5; }));
  // A refused connection goes straight from 1 to 5, with no other state between.
  EXPECT_EQ(log.Http(), (std::vector<int>{1, 5}));
  t_.run([&] { http.reset(); });
}

// Sends nothing and returns the count so far as the request number: 1 for the first, 2 for the
// second. The test then plays the answers back by hand under those numbers.
class ImageEngine : public IHarlHttpSysEngine {
 public:
  int SendHttpRequest(const CHttpRequestSO& r, IHarlHttpSysEngineEvent* e) override {
    sent.push_back(r);
    return static_cast<int>(sent.size());
  }
  std::vector<CHttpRequestSO> sent;
};

TEST_F(NetTestsTest, WhiteListAndConnectionChecker) {
  platform::ManualClock clock(1'700'000'000'000);
  const std::string path = home_ + "/whitelist.json";
  {
    // The scope ends this object before the next check, so what the later objects know must have
    // come from the file.
    HarlNetTestWhiteList list(path, &clock);
    EXPECT_FALSE(list.isInWhiteList());  // no file
    list.setInWhiteList("10001");
    EXPECT_TRUE(list.isInWhiteList());
  }
  // An entry lasts seven days, 604,800 seconds. At an age of 604,799 it still counts; one second
  // later the age equals the limit and it has expired.
  clock.advance(std::chrono::seconds(604'799));
  EXPECT_TRUE(HarlNetTestWhiteList(path, &clock).isInWhiteList());
  clock.advance(1s);
  HarlNetTestWhiteList expired(path, &clock);
  EXPECT_FALSE(expired.isInWhiteList());

  HarlNetTestWhiteList listed(path, &clock);
  // Listing the account again, at the present clock time, leaves the switch as the one thing that
  // holds back the first check below.
  listed.setInWhiteList("10001");
  ImageEngine engine;
  CHarlNetworkTester tester(&engine, &listed, &clock, "https://127.0.0.1:1/image.png");
  t_.run([&] {
    tester.DoConnCheck(0, "10001", 3);
    EXPECT_TRUE(engine.sent.empty());  // disabled
    // The switch is static and so shared by every tester in the process, which is why the test
    // turns it off again at the end.
    CHarlNetworkTester::setEnabled(true);
    tester.DoConnCheck(0, "10001", 3);
    ASSERT_EQ(engine.sent.size(), 1u);
    EXPECT_EQ(engine.sent[0].url, "https://127.0.0.1:1/image.png");
    EXPECT_EQ(engine.sent[0].method, 0);
    EXPECT_EQ(engine.sent[0].seq, 1);
    // Answers request 1 with result 0. The 42 handed over here comes back as the last field of the
    // check result.
    tester.onHttpSysEngineResponse(CHttpResponseSO(1, 0, "", "png"), 42, 1);
    EXPECT_EQ(tester.lastAnsweredForTesting(), 1);
    EXPECT_EQ(tester.CheckResult(1, true), "");  // not late yet
    // With false the result is given whether late or not. Its last three fields are the seconds
    // since the check, the late mark and the 42: "|0|0|42" now, "|6|1|42" once six seconds have
    // passed.
    const std::string now = tester.CheckResult(1, false);
    EXPECT_EQ(now.substr(0, 18), "v20140506|10001|3|");
    EXPECT_EQ(now.substr(now.size() - 7), "|0|0|42");
    clock.advance(6s);
    const std::string late = tester.CheckResult(1, true);
    EXPECT_EQ(late.substr(late.size() - 7), "|6|1|42");
    // A failed check is dropped.
    tester.DoConnCheck(0, "10001", 3);
    // Result -1 for request 2 leaves no text to fetch, even when lateness is not asked for, and
    // the last answered number stays at 1.
    tester.onHttpSysEngineResponse(CHttpResponseSO(2, -1, "refused", ""), 5, 2);
    EXPECT_EQ(tester.CheckResult(2, false), "");
    EXPECT_EQ(tester.lastAnsweredForTesting(), 1);
    CHarlNetworkTester::setEnabled(false);
  });
}

}  // namespace
}  // namespace harl
