// The connection-and-receive measurement and its report file, on a manual clock.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harl/base/HarlDataFiles.h"
#include "harl/net/HarlParamMgr.h"
#include "harl/net/HavrelEventReporter.h"
#include "harl/net/SSIDMgr.h"
#include "harl/net/WifiInfoProvider.h"
#include "harl/tests/TestSupport.h"
#include "platform/Clock.h"
#include "platform/Paths.h"
#include "platform/RunLoopThread.h"
#include "proto/harl/monitor.pb.h"

namespace harl {
namespace {

using Morvane::Ombra::Monitor::Request_Conn;

class SettableWifi : public WifiInfoProvider {
 public:
  explicit SettableWifi(std::string* ssid) : ssid_(ssid) {}
  void CurrentWifi(std::string* ssid, std::string* bssid) override {
    *ssid = *ssid_;
    *bssid = "aa:bb:cc:dd:ee:ff";
  }

 private:
  std::string* ssid_;
};

class EventReportTest : public testing::HomeFixture {
 protected:
  void SetUp() override {
    HomeFixture::SetUp();
    ssid_mgr_ = std::make_unique<SSIDMgr>(std::make_unique<SettableWifi>(&ssid_));
    HarlHavrelEventReporter::Neighbours n;
    n.phoneNetworkType = [this] { return phoneType_; };
    n.ssidMgr = ssid_mgr_.get();
    n.params = &params_;
    n.requestHttpServerList = [this](int kind) { requests_.push_back(kind); };
    n.gatewayIp = [] { return std::string("127.0.0.1"); };
    n.isForeground = [] { return true; };
    n.clock = &clock_;
    loop_.postAndWait([&] { reporter_ = std::make_unique<HarlHavrelEventReporter>(n); });
  }
  void TearDown() override {
    loop_.postAndWait([&] { reporter_.reset(); });
    loop_.shutdown();
    HomeFixture::TearDown();
  }
  void On(std::function<void(HarlHavrelEventReporter&)> f) {
    loop_.postAndWait([&] { f(*reporter_); });
  }
  // Moves time on and lets due timers run.
  void Advance(int seconds) {
    for (int i = 0; i < seconds; ++i) {
      clock_.advance(std::chrono::seconds(1));
      loop_.postAndWait([] {});
    }
  }
  std::vector<Request_Conn> Records() {
    std::string content;
    std::vector<std::string> raw;
    std::vector<Request_Conn> out;
    if (!DeSerialize(GetConnReportPath(), &content, false)) return out;
    EXPECT_TRUE(ReadConnReports(content, &raw));
    for (const auto& r : raw) {
      Request_Conn conn;
      EXPECT_TRUE(conn.ParseFromString(r));
      out.push_back(conn);
    }
    return out;
  }

  platform::ManualClock clock_;
  platform::RunLoopThread loop_{"harlthread", &clock_};
  std::string ssid_ = "Net";
  std::unique_ptr<SSIDMgr> ssid_mgr_;
  HarlParamMgr params_;
  int phoneType_ = 1;
  std::vector<int> requests_;
  std::unique_ptr<HarlHavrelEventReporter> reporter_;
};

TEST_F(EventReportTest, StartGathersFiveSamplesASecondApart) {
  On([](auto& r) { r.startConnAndRecvEvent(1); });
  On([](auto& r) { EXPECT_EQ(r.samplesForTesting().size(), 1u); });
  phoneType_ = 2;
  Advance(3);
  On([](auto& r) { EXPECT_EQ(r.samplesForTesting().size(), 4u); });
  Advance(10);
  On([](auto& r) {
    const auto& s = r.samplesForTesting();
    ASSERT_EQ(s.size(), 5u);
    EXPECT_EQ(s[0].apn, "WiFi");
    EXPECT_EQ(s[0].networkType, 1);
    EXPECT_EQ(s[4].apn, "");
    EXPECT_EQ(s[4].networkType, 2);
    EXPECT_EQ(s[4].ssid, "Net");
    EXPECT_EQ(s[4].bssid, "aa:bb:cc:dd:ee:ff");
  });
  // A new start begins a new sample list.
  On([](auto& r) { r.startConnAndRecvEvent(0); });
  On([](auto& r) { EXPECT_EQ(r.samplesForTesting().size(), 1u); });
}

TEST_F(EventReportTest, TimeoutStartsACheckUnlessTooManyNetworkErrors) {
  struct Row {
    int netErrors;
    bool toConnTime;
    std::vector<int> requests;
    bool openAfter;
  } rows[] = {
      {0, true, {1}, true}, {4, true, {1}, true}, {5, true, {}, true}, {0, false, {}, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.netErrors) + (row.toConnTime ? "" : " never connecting"));
    requests_.clear();
    On([&](auto& r) {
      r.startConnAndRecvEvent(1);
      if (row.toConnTime) r.updateConnAndRecvEvent_ToConnTime();
      for (int i = 0; i < row.netErrors; ++i) r.updateConnAndRecvEvent(5, "10.0.0.1:80", false);
      r.updateConnAndRecvEvent(4, "10.0.0.2:80", false);  // another failure does not count
    });
    Advance(479);
    EXPECT_TRUE(requests_.empty());
    Advance(1);
    EXPECT_EQ(requests_, row.requests);
    On([&](auto& r) { EXPECT_EQ(r.eventOpenForTesting(), row.openAfter); });
    Advance(600);
    EXPECT_EQ(requests_, row.requests);
  }
  EXPECT_TRUE(Records().empty());
}

TEST_F(EventReportTest, CheckResultsAreRecordedOnlyWhenOutstanding) {
  On([](auto& r) {
    r.startConnAndRecvEvent(1);
    r.updateConnAndRecvEvent_ToConnTime();
    r.updateConnAndRecvEvent_HttpRequestRes(1);  // no check outstanding
    EXPECT_TRUE(r.eventOpenForTesting());
  });
  EXPECT_TRUE(Records().empty());
  Advance(480);
  ASSERT_EQ(requests_, std::vector<int>{1});
  On([](auto& r) { r.updateConnAndRecvEvent_HttpRequestRes(1); });
  On([](auto& r) {
    EXPECT_FALSE(r.eventOpenForTesting());
    r.updateConnAndRecvEvent_HttpRequestRes(0);  // the check is no longer outstanding
  });
  auto records = Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].result(), Morvane::Ombra::Monitor::Request_Result_logic_fail);
  EXPECT_EQ(records[0].cost_time(), 480000);
  EXPECT_TRUE(records[0].has_os_version());

  // A successful check is recorded as a failed connection.
  On([](auto& r) {
    r.startConnAndRecvEvent(1);
    r.updateConnAndRecvEvent_ToConnTime();
  });
  Advance(480);
  On([](auto& r) { r.updateConnAndRecvEvent_HttpRequestRes(0); });
  records = Records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1].result(), Morvane::Ombra::Monitor::Request_Result_fail);
}

TEST_F(EventReportTest, PacketTimesKeepTheFirstSend) {
  On([](auto& r) {
    r.updateConnAndRecvEvent_PacketTime(50, 0);  // no event: nothing
    EXPECT_EQ(r.sendTimeForTesting(), 0);
    r.startConnAndRecvEvent(1);
    r.updateConnAndRecvEvent_ToConnTime();
    r.updateConnAndRecvEvent_ConnSuccessTime();
    r.updateConnAndRecvEvent_PacketTime(100, 0);
    r.updateConnAndRecvEvent_PacketTime(200, 0);
    EXPECT_EQ(r.sendTimeForTesting(), 100);
    r.updateConnAndRecvEvent_PacketTime(100, 300);
    EXPECT_EQ(r.recvTimeForTesting(), 300);
    r.updateConnAndRecvEvent_PacketTime(400, 500);
    EXPECT_EQ(r.sendTimeForTesting(), 100);
    EXPECT_EQ(r.recvTimeForTesting(), 300);
    r.cancelConnAndRecvEvent();
    EXPECT_FALSE(r.eventOpenForTesting());
    EXPECT_EQ(r.sendTimeForTesting(), 0);
    r.endConnAndRecvEvent(1);  // nothing open: no record
  });
  EXPECT_TRUE(Records().empty());
}

TEST_F(EventReportTest, ThreeMeasurementsReadBackWithTheirOwnSamples) {
  const char* names[] = {"first", "second", "third"};
  for (int i = 0; i < 3; ++i) {
    ssid_ = names[i];
    On([](auto& r) {
      r.startConnAndRecvEvent(1);
      r.updateConnAndRecvEvent_ToConnTime();
      r.updateConnAndRecvEvent(5, "10.0.0.9:14000", true);
    });
    Advance(i + 1);
    On([&](auto& r) {
      r.updateConnAndRecvEvent_ConnSuccessTime();
      r.endConnAndRecvEvent(i != 1);
    });
  }
  auto records = Records();
  ASSERT_EQ(records.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const auto& c = records[i];
    EXPECT_EQ(c.os(), Morvane::Ombra::Monitor::Request_OS_iOS);
    EXPECT_EQ(c.sdk_version(), "1.4.0");
    EXPECT_EQ(c.cost_time(), (i + 1) * 1000);
    EXPECT_EQ(c.result(), i == 1 ? Morvane::Ombra::Monitor::Request_Result_fail
                                 : Morvane::Ombra::Monitor::Request_Result_success);
    EXPECT_EQ(c.process_status(), Morvane::Ombra::Monitor::Request_ProcessStatus_Foreground);
    EXPECT_EQ(c.server_ip_port(), "10.0.0.9:14000");
    EXPECT_EQ(c.gateway_ip(), "127.0.0.1");
    // Ends after 1, 3 and 6 seconds in all.
    const int endedAt[] = {1, 3, 6};
    EXPECT_EQ(c.timestamp(), static_cast<std::uint32_t>(clock_.wallMs() / 1000) - 6 + endedAt[i]);
    ASSERT_EQ(c.env_size(), i + 2);
    for (const auto& env : c.env()) {
      EXPECT_EQ(env.wifi_ssid(), names[i]);
      EXPECT_EQ(env.apn(), "WiFi");
      EXPECT_EQ(env.rat(), 1);
    }
  }
}

TEST_F(EventReportTest, FileKeepsTheNewestTwoHundredRecords) {
  On([](auto& r) {
    for (int i = 1; i <= 201; ++i) {
      // Records may hold any bytes, "||" included.
      r.saveConnReportInfo("rec||" + std::to_string(i) + std::string(i % 3 ? 0 : 200, '\x80'));
    }
  });
  std::string content;
  ASSERT_TRUE(DeSerialize(GetConnReportPath(), &content, false));
  std::vector<std::string> records;
  ASSERT_TRUE(ReadConnReports(content, &records));
  ASSERT_EQ(records.size(), 200u);
  EXPECT_EQ(records.front().substr(0, 6), "rec||2");
  EXPECT_EQ(records.back().substr(0, 8), "rec||201");

  // Damaged content: the records before the damage are read, the rest refused.
  struct Row {
    std::string content;
    size_t records;
    bool ok;
  } rows[] = {{"", 0, true},
              {std::string("\x02"
                           "ab\x05"
                           "abc",
                           7),
               1, false},
              {std::string("\x02"
                           "ab\x80",
                           4),
               1, false},
              {std::string("\xff\xff\xff\xff\x0f", 5), 0, false}};
  for (const Row& row : rows) {
    EXPECT_EQ(ReadConnReports(row.content, &records), row.ok);
    EXPECT_EQ(records.size(), row.records);
  }
  // A damaged file keeps its readable records when a new one is appended.
  ASSERT_TRUE(Serialize(GetConnReportPath(),
                        std::string("\x02"
                                    "ab\x09"
                                    "x",
                                    5),
                        false));
  On([](auto& r) { r.saveConnReportInfo("new"); });
  ASSERT_TRUE(DeSerialize(GetConnReportPath(), &content, false));
  ASSERT_TRUE(ReadConnReports(content, &records));
  EXPECT_EQ(records, (std::vector<std::string>{"ab", "new"}));
}

}  // namespace
}  // namespace harl
