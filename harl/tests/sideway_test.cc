// The side channel: configuration, when copies leave, the parallel limit, failures marking the
// address, and the report interval. HTTP peer on loopback, wall time on a manual clock.

#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "harl/net/HarlSidewayHttpNetworkModule.h"
#include "harl/net/NetworkRecords.h"
#include "harl/tests/LinkTestSupport.h"
#include "harl/tests/TestSupport.h"
#include "platform/Http.h"
#include "tests/peer/HttpServer.h"

namespace harl {
namespace {

using namespace std::chrono_literals;

class SidewayTest : public ::testing::Test {
 protected:
  SidewayTest() : server_(peer::HttpServer::Transport::kPlain) {
    server_.route("POST", "/", [this](const peer::HttpRequestRecord&) {
      return peer::HttpReply::text("ignored", "text/plain", status_.load());
    });
    client_ = std::make_unique<platform::HttpClient>();
    SidewayHttpNetworkModule::Neighbours n;
    n.netStatus = [this] { return netStatus_; };
    n.mainLinkBusy = [] { return true; };
    n.buildFrame = [](const CNetworkRequestSO& r, std::string* frame) {
      *frame = "frame-of-" + std::to_string(r.seq);
      return true;
    };
    n.stampSendTime = [this](std::int32_t seq) { stamped_.push_back(seq); };
    n.hasValidAddressHttp = [this] { return valid_; };
    n.firstValidAddressHttp = [this] {
      ServerAddress a;
      a.ip = "127.0.0.1";
      a.port = port_;
      return a;
    };
    n.invalidateCurrAddrHttp = [this] { valid_ = false; };
    n.resetAddressesHttp = [this] {
      valid_ = true;
      ++resets_;
    };
    n.client = client_.get();
    n.clock = &t_.clock();
    port_ = server_.port();
    t_.run([&] { module_ = std::make_unique<SidewayHttpNetworkModule>(n); });
  }
  ~SidewayTest() override {
    t_.run([&] { module_.reset(); });
    client_.reset();
  }
  static CNetworkRequestSO Waiting(const std::string& cmd, int elapsed, int seq = 7) {
    CNetworkRequestSO r;
    r.event.serviceCmd = cmd;
    r.seq = seq;
    r.initialTimeout = 60;
    r.timeout = 60 - elapsed;
    return r;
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

  testing::HarlThreadFixture t_;
  peer::HttpServer server_;
  std::atomic<int> status_{200};
  int netStatus_ = 2;
  int port_ = 0;
  bool valid_ = true;
  int resets_ = 0;
  std::vector<std::int32_t> stamped_;
  std::unique_ptr<platform::HttpClient> client_;
  std::unique_ptr<SidewayHttpNetworkModule> module_;
};

TEST_F(SidewayTest, ConfigurationTexts) {
  t_.run([&] {
    module_->config("1|8000|15000");
    EXPECT_TRUE(module_->enabled());
    EXPECT_EQ(module_->carrierStart(), 8);
    EXPECT_EQ(module_->carrierInterval(), 15);
    EXPECT_EQ(module_->wifiStart(), 3);
    module_->config("0|9000|16000|4000|5000|20");
    EXPECT_FALSE(module_->enabled());
    EXPECT_EQ(module_->carrierStart(), 9);
    EXPECT_EQ(module_->carrierInterval(), 16);
    EXPECT_EQ(module_->wifiStart(), 4);
    EXPECT_EQ(module_->wifiInterval(), 5);
    EXPECT_EQ(module_->maxParallel(), 20);
    module_->config("1|8000|15000|3000|3000|500");  // never beyond the 100 slots
    EXPECT_EQ(module_->maxParallel(), 100);
    module_->config("0|1");  // two parts change nothing
    EXPECT_TRUE(module_->enabled());
  });
}

TEST_F(SidewayTest, CopiesLeaveAtEightAndTwentyTwoSecondsOfWaitingOnTheCarrier) {
  CNetworkRequestSO r = Waiting("MessageSvc.PbSendMsg", 0);
  std::vector<int> copiesAt;
  for (int elapsed = 0; elapsed <= 37; ++elapsed) {
    r.timeout = r.initialTimeout - elapsed;
    const int before = static_cast<int>(server_.requestCount());
    t_.run([&] { module_->doSidewaySendIfApplicable(r); });
    if (r.lastSidewayElapsed == elapsed) {
      copiesAt.push_back(elapsed);
      ASSERT_TRUE(server_.waitForRequests(static_cast<size_t>(before + 1)));
    }
  }
  EXPECT_EQ(copiesAt, (std::vector<int>{8, 22, 37}));
  auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].body, "frame-of-7");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_NE(r.sendTimeMs, 0u);
  t_.run([&] { EXPECT_EQ(stamped_.size(), 3u); });

  // Unlisted commands wait for the mark 2; on Wi-Fi the pair is 3 s / 3 s.
  CNetworkRequestSO other = Waiting("Other.Cmd", 3, 8);
  netStatus_ = 1;
  t_.run([&] { module_->doSidewaySendIfApplicable(other); });
  EXPECT_EQ(other.lastSidewayElapsed, -1);
  other.sidewayMark = 2;
  t_.run([&] { module_->doSidewaySendIfApplicable(other); });
  EXPECT_EQ(other.lastSidewayElapsed, 3);
  // A record whose remaining time exceeds its time-out is refused.
  CNetworkRequestSO odd = Waiting("MessageSvc.PbSendMsg", -1, 9);
  t_.run([&] { module_->doSidewaySendIfApplicable(odd); });
  EXPECT_EQ(odd.lastSidewayElapsed, -1);
}

TEST_F(SidewayTest, TheSixteenthParallelCopyIsRefusedAndFailuresMarkTheAddress) {
  testing::LogCapture log(8);
  peer::HttpFaults slow;
  slow.delay = 2s;
  server_.setFaults(slow);
  t_.run([&] {
    for (int i = 0; i < 16; ++i) {
      CNetworkRequestSO r = Waiting("MessageSvc.PbSendMsg", 8, 100 + i);
      module_->doSidewaySendIfApplicable(r);
    }
    EXPECT_EQ(module_->inFlightForTesting(), 15);
  });
  EXPECT_TRUE(log.contains("reach maxmum parallel request num"));
  server_.clearFaults();
  ASSERT_TRUE(Until([&] { return module_->inFlightForTesting() == 0; }));
  std::int64_t interval = 0;
  t_.run([&] {
    t_.clock().advance(1500ms);
    interval = module_->reportIntervalFromSuccess2reconnect();
  });
  EXPECT_EQ(interval, 1500);

  // A refused copy marks its address invalid; the next copy resets the marks first.
  server_.stop();
  t_.run([&] {
    CNetworkRequestSO r = Waiting("MessageSvc.PbSendMsg", 8, 200);
    module_->doSidewaySendIfApplicable(r);
  });
  ASSERT_TRUE(Until([&] { return !valid_; }));
  t_.run([&] {
    CNetworkRequestSO r = Waiting("MessageSvc.PbSendMsg", 8, 201);
    module_->doSidewaySendIfApplicable(r);
    EXPECT_EQ(resets_, 1);
    EXPECT_EQ(module_->reportIntervalFromSuccess2reconnect(), -1);  // no success since
  });
}

}  // namespace
}  // namespace harl
