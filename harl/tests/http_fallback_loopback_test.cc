// The HTTP fallback end to end on loopback: the packet module, the network manager, the TCP
// engine, the HTTP channel and the TCP checkers over real server lists (files in a temporary
// home). Every TCP listener refuses, so the link falls back to SSO over HTTP POST; once the
// TCP listener opens, the TCP checker brings the link back. Wi-Fi reachability, manual clock.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "harl/net/HarlLinkNeighbours.h"
#include "harl/net/HttpEngineEx.h"
#include "harl/net/NetworkMgrModule.h"
#include "harl/net/SSIDMgr.h"
#include "harl/net/ServerListInfoTable.h"
#include "harl/net/ServerListModule.h"
#include "harl/net/TcpChecker.h"
#include "harl/net/TcpEngine.h"
#include "harl/net/WifiInfoProvider.h"
#include "harl/net/networkChecker.h"
#include "harl/tests/PacketTestSupport.h"
#include "harl/tests/PortGate.h"
#include "harl/tests/support/LoopbackStack.h"
#include "tests/peer/sso/ServerListFixture.h"
#include "tests/peer/sso/SsoHttpServer.h"
#include "tests/peer/sso/SsoLinkServer.h"

namespace harl {
namespace {

using namespace std::chrono_literals;
using peer::sso::SsoHttpServer;
using peer::sso::SsoLinkServer;

class HttpFallbackTest : public testing::LoopbackStackTest {
 protected:
  void SetUp() override {
    HomeFixture::SetUp();
    tcp_ = std::make_unique<SsoLinkServer>(
        peer::sso::SsoLinkBehaviour{},
        [this](std::size_t, const std::string& frame) { return Route(frame); });
    gate_ = std::make_unique<testing::PortGate>(tcp_->port());
    gate_->Close();  // every TCP listener refuses
    http_ = std::make_unique<SsoHttpServer>(
        peer::sso::SsoHttpBehaviour{}, [this](const std::string& frame) { return Route(frame); });
    lists_ = std::make_unique<peer::sso::ServerListFixture>("127.0.0.1",
                                                            std::vector<int>{gate_->port()});
    params_.HarlUpdateTcpCheckParams(10, 60);
    StartStack();
  }

  void AddNeighbours(HarlNetworkMgrModule::Deps& md) override {
    // The stored list of this network names the HTTP listener.
    bool changed = false;
    servers_->DoReBuildServerList(true, "classroom", "aa:bb:cc:dd:ee:ff", &changed);
    HarlSsoList stored;
    stored.iTimeout = 10;
    stored.tcpList = {{"127.0.0.1", gate_->port()}};
    stored.httpList = {{"127.0.0.1", http_->port()}};
    servers_->HandleHttpServerList(stored);

    link_ = std::make_unique<HarlProductLinkNeighbours>(*servers_, seqMgr_);
    channel_ = std::make_unique<HarlHttpEngineEx>(link_.get(), &params_, &clock_);
    tcpChecker_ = std::make_unique<HarlTcpChecker>(link_.get(), &params_, &clock_);
    networkChecker_ = std::make_unique<HarlNetworkChecker>(link_.get(), &params_, &clock_);
    md.httpEngine = channel_.get();
    md.tcpChecker = tcpChecker_.get();
    md.networkChecker = networkChecker_.get();
  }
  void AfterPacketModule() override {
    link_->setManager(mgr_.get());
    link_->setPacketModule(module_.get());
  }
  void DestroyNeighbours() override {
    channel_.reset();
    tcpChecker_.reset();
    networkChecker_.reset();
    link_.reset();
  }

  void TearDown() override {
    StopStack();
    gate_->Close();
    gate_.reset();
    tcp_.reset();
    http_.reset();
    lists_.reset();
    HomeFixture::TearDown();
  }

  std::int32_t Send(const std::string& cmd, int timeout = 60) { return SendWithin(cmd, timeout); }
  // The command of the first request the HTTP channel wrote out: the first "hSend:" line
  // names the command and its connection, the first "write packet" line the connection whose
  // bytes left first. Empty when the first write was on another connection.
  static std::string FirstHttpWrite(const testing::LogCapture& log) {
    std::string cmd, conn;
    for (const auto& l : log.lines()) {
      const std::string& m = l.message;
      if (cmd.empty() && m.rfind("hSend:", 0) == 0) {
        cmd = m.substr(6, m.find(',') - 6);
        const auto at = m.find("connId:");
        if (at != std::string::npos) conn = m.substr(at + 7, m.find(',', at) - at - 7);
      } else if (m.find(")write packet, success write bytes:") != std::string::npos) {
        return !cmd.empty() && m.rfind("(" + conn + ")", 0) == 0 ? cmd : std::string();
      }
    }
    return std::string();
  }

  std::unique_ptr<SsoLinkServer> tcp_;
  std::unique_ptr<testing::PortGate> gate_;
  std::unique_ptr<SsoHttpServer> http_;
  std::unique_ptr<HarlProductLinkNeighbours> link_;
  std::unique_ptr<HarlHttpEngineEx> channel_;
  std::unique_ptr<HarlTcpChecker> tcpChecker_;
  std::unique_ptr<HarlNetworkChecker> networkChecker_;
};

TEST_F(HttpFallbackTest, RequestsTravelAsHttpPostWhileTcpRefusesAndTheLinkReturnsToTcp) {
  testing::LogCapture log(8);
  struct DumpOnFailure {
    testing::LogCapture& log;
    ~DumpOnFailure() {
      if (!::testing::Test::HasFailure()) return;
      for (const auto& l : log.lines()) printf("%s %s\n", l.tag.c_str(), l.message.c_str());
    }
  } dump{log};
  Login();
  peer::sso::SsoScript echo;
  echo.body = std::string("\x00\x00\x00\x0Bpeer!!!", 11);
  Script("Demo.Echo", echo);

  // The TCP build fails on the refusing listener; the changed network sends the manager to
  // HTTP (reason 51). A keyed request is queued meanwhile, in the same turn, so that it waits
  // when the first HTTP connection opens.
  const CNetworkRequestSO queued = Request("Demo.Echo", 60);
  Run([&] {
    mgr_->HarlConnect(false);
    module_->HarlSendPacket(queued, false);
  });
  const std::int32_t first = queued.seq;
  ASSERT_TRUE(Until([&] { return mgr_->connMode() == 2; }));
  EXPECT_EQ(mgr_->lastReasonForTesting(), 51);
  ASSERT_TRUE(Until([&] { return mgr_->isHttpConnected(); }));
  ASSERT_TRUE(http_->waitForFrames(1));
  EXPECT_NE(http_->rawRequests()[0].find("POST / HTTP/1.1\r\nHost: 127.0.0.1:" +
                                         std::to_string(http_->port())),
            std::string::npos);
  // The hello is the first request the channel writes, and the peer saw exactly that one
  // hello before the channel came up. The keyed request may leave on a second connection
  // before the hello is answered, so the peer may handle the two in either order.
  {
    std::lock_guard<std::mutex> lock(routerMu_);
    std::size_t hellos = 0;
    for (const auto& r : router_.requests()) hellos += r.command == "Heartbeat.Alive";
    EXPECT_EQ(hellos, 1u);
  }
  EXPECT_EQ(FirstHttpWrite(log), "Heartbeat.Alive");

  // The keyed request round-trips as an HTTP POST; its notice carries the peer's body.
  ASSERT_TRUE(Until([&] { return !rec_.For(first).empty(); }));
  auto notices = NoticesOf(first);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].state, 3);
  EXPECT_EQ(notices[0].data, echo.body);
  EXPECT_EQ(FramesWithSeq(first), 1u);
  EXPECT_EQ(tcp_->acceptedCount(), 0u);

  // A dropped response fails the request at its response time-out (the packet module writes
  // 22 s as 27 s; its own 5-s check would only see the request expire at 30 s); the request
  // leaves again.
  peer::sso::SsoScript never;
  never.drop = true;
  Script("Demo.Lost", never);
  std::int32_t lost = Send("Demo.Lost", 22);
  ASSERT_TRUE(Until([&] { return FramesWithSeq(lost) == 1; }));
  Script("Demo.Lost", echo);
  Advance(26s);
  EXPECT_EQ(FramesWithSeq(lost), 1u);
  Advance(1s);
  ASSERT_TRUE(Until([&] { return !rec_.For(lost).empty(); }));
  EXPECT_EQ(NoticesOf(lost)[0].state, 3);
  EXPECT_EQ(FramesWithSeq(lost), 2u);
  EXPECT_TRUE(log.contains("err:-1019"));

  // The resend came past the check interval: that send started a TCP check, which met the
  // refusing listener and armed the checker again.
  EXPECT_TRUE(log.contains("conn error:5"));

  // The TCP listener opens. Past the check interval the next send starts the TCP check; the
  // probe's hello is answered, and once the keep time has passed since arming, reason 61
  // rebuilds over TCP.
  ASSERT_TRUE(gate_->Open());
  Advance(11s);
  std::int32_t during = Send("Demo.Echo");
  ASSERT_TRUE(Until([&] { return !rec_.For(during).empty(); }));
  ASSERT_TRUE(Until([&] { return log.contains("recv normal"); }));
  Run([&] { EXPECT_TRUE(mgr_->isHttpConnected()); });
  Advance(60s);  // the probe's next hello, past the keep time
  ASSERT_TRUE(Until([&] { return mgr_->isTcpConnected(); }));
  EXPECT_EQ(mgr_->lastReasonForTesting(), 61);
  EXPECT_EQ(mgr_->connMode(), 1);

  const std::size_t httpFrames = http_->frames().size();
  std::int32_t after = Send("Demo.Echo");
  ASSERT_TRUE(Until([&] { return !rec_.For(after).empty(); }));
  EXPECT_EQ(NoticesOf(after)[0].state, 3);
  EXPECT_EQ(http_->frames().size(), httpFrames);  // it went over TCP
}

}  // namespace
}  // namespace harl
